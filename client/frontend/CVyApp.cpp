/*
 * Starts, runs and ends the client. Init reads the settings, takes the launcher's hand-off and
 * creates the services in an order where later ones use earlier ones; Run hands control to the
 * main system's message loop; Exit takes everything down. The services are made with new and found
 * later through their GetInstance or Instance calls, so Exit can delete whatever exists after a
 * start that stopped halfway. Other modules reach back through callbacks installed here, which
 * look the services up when they are called.
 */
#include "CVyApp.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "CChannelList.h"
#include "CConfig.h"
#include "CData.h"
#include "CDockingFacade.h"
#include "CFontMan.h"
#include "CGameNoticeMessage.h"
#include "CGameObject.h"
#include "CGraph.h"
#include "CImageLib.h"
#include "CInputMan.h"
#include "CItemInventoryMan.h"
#include "CLUMAgent.h"
#include "CLocalPlayerInfo.h"
#include "CMainWindow.h"
#include "CNetworkFacade.h"
#include "CPingThread.h"
#include "CPackSysMan.h"
#include "CScreenShooter.h"
#include "CSoundMan.h"
#include "CStage.h"
#include "CStringMan.h"
#include "CVyMainSystem.h"
#include "DevLogin.h"
#include "GameLinks.h"
#include "MemberWeb.h"
#include "Common/CException.h"
#include "Common/ClientShare/ShareContext.h"
#include "Common/Crc32.h"
#include "Common/Utility.h"
#include "FrontEndLink.h"
#include "client/foundation/input/MI2Input.h"
#include "NoticeDlg.h"
#include "OnePipe.h"
#include "CLevelIconEffector.h"
#include "CUserDetailInfoDialog.h"
#include "CUserList.h"
#include "VyBall.h"
#include "VyDebugOutput.h"
#include "VyGameResult.h"
#include "VyGameLink.h"
#include "VyItemKindTable.h"
#include "VyMap.h"
#include "VyMapPreview.h"
#include "VyPlayManager.h"
#include "VyRoomInfo.h"
#include "VyScreenLayout.h"
#include "client/foundation/udp/CUDPPeerMan.h"
#include "client/foundation/udp/MTUDP.h"
#include "plat/clock.h"
#include "plat/debug.h"
#include "plat/input.h"
#include "plat/settings.h"
#include "plat/text.h"
#include "plat/video.h"

char g_szCommandLine[kCommandLineSize] = {};
std::int32_t g_fQuit = 0;

void SetCommandLine(const std::string& strCommandLine) {
    // One byte is kept back for the terminator; a longer command line is cut.
    const std::size_t n = std::min(strCommandLine.size(), kCommandLineSize - 1);
    std::memcpy(g_szCommandLine, strCommandLine.data(), n);
    g_szCommandLine[n] = '\0';
}

// Accepts exactly four decimal parts of one to three digits, each at most 255, with nothing before
// or after them; the parts 1, 2, 3 and 4 give 0x01020304. dwAddress is written only on success, so
// the caller's value survives a bad text. psz must not be null.
bool ParseDottedAddress(const char* psz, std::uint32_t& dwAddress) {
    std::uint32_t parts[4] = {};
    int part = 0;
    int digits = 0;
    for (const char* p = psz;; ++p) {
        if (*p >= '0' && *p <= '9') {
            parts[part] = parts[part] * 10 + static_cast<std::uint32_t>(*p - '0');
            if (++digits > 3 || parts[part] > 255) return false;
        } else if ((*p == '.' || *p == '\0') && digits > 0) {
            // Reached with at least one digit read, so an empty text or one that ends in a dot
            // goes to the refusal below instead.
            if (*p == '\0') break;
            // Refuses a fifth part before it could be written past the array.
            if (++part > 3) return false;
            digits = 0;
        } else {
            return false;
        }
    }
    if (part != 3) return false;
    dwAddress = parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3];
    return true;
}

// The flag is kept in a global as well, because a start-up failure can come before the main system
// exists.
void SetQuitFlag() {
    g_fQuit = 1;
    if (CMainSystem* system = CMainSystem::Instance()) system->SetQuit(true);
}

bool IsQuitFlagSet() {
    if (g_fQuit) return true;
    const CMainSystem* system = CMainSystem::Instance();
    return system != nullptr && system->IsQuit();
}

namespace {

// A static inside the function, so a login can be installed before a CVyApp exists.
CVyApp::DevLogin& DeveloperLogin() {
    static CVyApp::DevLogin login;
    return login;
}

// The texts of the start-up failures (CP949 at run time).
const std::string& DirectXText() {
    // Converted on the first call and then kept, so the returned reference stays valid.
    static const std::string text = plat::Utf8ToCp949(
        "! 이 게임은 DirectX 7.0이상에서만 실행됩니다. Microsoft 다운로드 사이트에서 DirectX 최신 버전을 "
        "다시 설치해 보세요. 최신 버전으로 업데이트 하시고도 실행이 안된다면 시스템 관리자에게 문의하시기 "
        "바랍니다.");
    return text;
}
constexpr const char kFontFailedText[] = "! Failed in loading font files";
constexpr const char kInventoryFailedText[] = "! Failed to Init ItemInventoryMan Object";
constexpr const char kStringTable[] = "Etc/RyLang";
constexpr std::uint16_t kKoreanLanguage = 0x412;
constexpr const char kMemberDomainValue[] = "MemberDomain";

template <class T>
void DeleteService(T* p) {
    // delete accepts null, so a service that was not made needs no test in Exit.
    delete p;
}

}  // namespace

CVyApp::CVyApp(void* hInstance) : CApp(kAppName, hInstance) {
    // Runs before the assignments so that they have the last word. Full screen is the default
    // until the settings file says otherwise.
    InitHandOffBlock(m_HandOff);
    m_HandOff.byFullscreen = 1;
    m_HandOff.arcWindow[0] = 0;
    m_HandOff.arcWindow[1] = 0;
}

CVyApp::~CVyApp() {
    if (m_bRunning) Exit();
}

// Has to be called before Init reaches the login step; Init puts in the built-in login only when
// none is set.
void CVyApp::SetDeveloperLogin(DevLogin login) { DeveloperLogin() = std::move(login); }

// False until Init has made the docking service, so it tells nothing before step 4.
bool CVyApp::IsLauncherAttached() const {
    const CDockingFacade* docking = CDockingFacade::GetInstance();
    return docking != nullptr && docking->IsAttached();
}

void CVyApp::ReadFileSettings() { ReadFileSettings(kSettingsFile, m_HandOff.byFullscreen); }

// Looks for lines whose first word is fullscreen and whose second is true or false, in upper or
// lower case. A missing file, another value or a missing second word leaves byFullscreen
// unchanged; with several valid lines the last one wins.
void CVyApp::ReadFileSettings(const char* pszPath, std::uint8_t& byFullscreen) {
    std::FILE* file = std::fopen(pszPath, "r");
    if (file == nullptr) return;
    // Words end at blanks, tabs, line ends and double quotes. A carriage return counts as a line
    // end too: the file is often written on the portal's own system, whose text mode drops it.
    const auto nextWord = [](char*& p) -> const char* {
        auto sep = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"'; };
        while (*p != '\0' && sep(*p)) ++p;
        if (*p == '\0') return nullptr;
        const char* word = p;
        while (*p != '\0' && !sep(*p)) ++p;
        // Ends the word inside the line buffer and steps past the separator, so the next call goes
        // on behind it: fullscreen "true" gives fullscreen and then true. At the end of the text p
        // stays on the terminator, and the next call returns null.
        if (*p != '\0') *p++ = '\0';
        return word;
    };
    const auto equalsNoCase = [](const char* a, const char* b) {
        for (; *a != '\0' && *b != '\0'; ++a, ++b) {
            // The casts are needed because tolower is undefined for negative values, which a plain
            // char can give for bytes above 127.
            if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
        }
        // Both texts must have ended here, so a mere prefix does not match.
        return *a == *b;
    };
    // fgets hands over a longer line in pieces of up to 255 bytes, and each piece is parsed as a
    // line.
    char line[256];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        char* p = line;
        const char* first = nextWord(p);
        if (first == nullptr || std::strncmp(first, "//", 2) == 0 || !equalsNoCase(first, "fullscreen")) continue;
        const char* second = nextWord(p);
        if (second == nullptr) continue;
        if (equalsNoCase(second, "true")) byFullscreen = 1;
        else if (equalsNoCase(second, "false")) byFullscreen = 0;
    }
    std::fclose(file);
}

void ReportDownloadAgent() {
    // Said once at the start: without the library no pack is ever downloaded in this run.
    const std::string why = CLUMAgent::CheckLibrary();
    if (why.empty()) return;
    const std::string line = "download agent: " + why + "; no files are downloaded in this run\n";
    std::fputs(line.c_str(), stderr);
    plat::DebugOutput(line);
}

// Records the reason and raises the quit flag but does not leave Init; the caller decides whether
// to return.
void CVyApp::StopInit(const std::string& strWhy) {
    m_strStartFailure = strWhy;
    SetQuitFlag();
}

// A value that is absent or empty falls back to the default, so the domain is set on either path.
void ApplyMemberDomainSetting() {
    if (auto domain = plat::settings::ReadString(CConfig::kGameKey, kMemberDomainValue); domain && !domain->empty()) {
        CLocalPlayerInfo::SetMemberDomain(*domain);
    } else {
        CLocalPlayerInfo::SetMemberDomain(CLocalPlayerInfo::DEFAULT_MEMBER_DOMAIN);
    }
}

// Fills the callbacks in one go. They look their service up when called, so Init can install them
// before the services exist. A query made in that time gets a neutral answer: -1 for a channel
// index, 0 for a count, serial or ticket, and an empty string for an id or password.
void InstallFrontEndLink() {
    FrontEndLink& link = GetFrontEndLink();
    link.SetQuitFlag = [] { SetQuitFlag(); };
    link.HasWindowSystem = [] { return CVyMainSystem::Instance() != nullptr && CGraph::HasInstance(); };
    link.ShowNotice = [](const std::string& text) {
        if (CVyMainSystem* system = CVyMainSystem::Instance()) system->ShowNetworkNotice(text);
    };
    link.ShowMessageBox = [](const std::string& text, const std::string& caption) {
        plat::MessageBox(CMainWindow::GetWindowHandleOrNull(), text, caption, plat::MB_OK);
    };
    link.FindChannelIndex = [](std::uint8_t byGameId, std::uint16_t wNumber) -> std::int32_t {
        const CChannelList* list = CChannelList::GetInstance();
        return list ? list->FindIndex(byGameId, wNumber) : -1;
    };
    link.GetLocalPlayerCount = [] {
        const CLocalPlayerInfo* players = CLocalPlayerInfo::GetInstance();
        return players ? players->GetCount() : 0;
    };
    link.GetLoginId = [](int i) {
        const CLocalPlayerInfo* players = CLocalPlayerInfo::GetInstance();
        return players ? players->GetId(i) : std::string();
    };
    link.GetPassword = [](int i) {
        const CLocalPlayerInfo* players = CLocalPlayerInfo::GetInstance();
        return players ? players->GetPassword(i) : std::string();
    };
    link.GetUserSerial = [](int i) -> std::uint32_t {
        const CLocalPlayerInfo* players = CLocalPlayerInfo::GetInstance();
        return players ? players->GetUserSerial(i) : 0;
    };
    link.GetLoginTicket = [](int i) -> std::uint32_t {
        const CLocalPlayerInfo* players = CLocalPlayerInfo::GetInstance();
        return players ? players->GetLoginTicket(i) : 0;
    };
}

// Opens the Foundation pack and then the Game pack. The paths depend on how the client was
// started: ../Ry and Kw with the launcher, Ry and Kw/Kw without it.
void CVyApp::OpenPacks(bool fLauncher) {
    CPackSysMan* packs = new CPackSysMan();
    const char* names[2] = {fLauncher ? "../Ry" : "Ry", fLauncher ? "Kw" : "Kw/Kw"};
    const EPackMount mounts[2] = {EPackMount::Foundation, EPackMount::Game};
    for (int i = 0; i < 2; ++i) {
        // Success is judged by the entry count: a pack that adds no entries is treated as failed.
        const int before = packs->GetEntryCount();
        packs->Open(names[i], CPackSysMan::GetIndexKey(mounts[i]));
        // The pack service leaves a pack out quietly; without either of these the client has
        // nothing to show, so the start ends here with the reason.
        if (packs->GetEntryCount() == before) throw CAppException(StrFormat("! Failed to open the pack %s", names[i]));
    }
}

void CVyApp::LoadStringTable() {
    CStringMan* strings = new CStringMan();
    strings->SetLanguage(kKoreanLanguage, 0);
    // CStringMan::Load drops a missing or damaged table without a word, and every text lookup
    // would then end the client later; the start ends here instead, saying why.
    CData data;
    // The buffer is not read when the load has failed, since the second test is then skipped.
    if (!data.Load(kStringTable) ||
        !strings->LoadFromBuffer(data.GetBuffer(), static_cast<std::size_t>(data.GetSize()))) {
        throw CAppException(StrFormat("! Failed to load the string table %s", kStringTable));
    }
}

// The steps build on each other, so their order matters. A failure ends in one of three ways: an
// exception for packs, texts, graphics, fonts or the inventory; false when there is no login; or a
// raised quit flag with Init running on when the server cannot be reached. The datagram and peer
// sockets may fail without ending the start.
bool CVyApp::Init() {
    // 1
    ReadFileSettings();
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    InstallFrontEndLink();
    // 2
    CApp::Init();
    // 3
    plat::BeginTimerPeriod(1);
    // Remembered so that Exit ends the timer period only if it was begun.
    m_fTimerPeriod = true;
    BuildCrc32Table();
    ReportDownloadAgent();
    // 4: the Scroll Lock key decides whether a client started by the launcher runs in a window.
    CDockingFacade* docking = new CDockingFacade(OnePipe::Process(), plat::input::IsScrollLockOn());
    // The sink looks the network service up when it is called. That service is made in step 8, so
    // a server passed on earlier is dropped; LoadContext runs in step 9, after it.
    docking->SetServerSink([](std::uint8_t byGameId, std::int32_t nChannel, std::uint32_t dwAddress,
                              std::uint16_t wPort) {
        if (CNetworkFacade* net = CNetworkFacade::GetInstance()) {
            net->SetServer(byGameId, static_cast<std::uint32_t>(nChannel), dwAddress, wPort);
        }
    });
    docking->SetWindowRectSource([](std::int32_t (&rect)[4]) { return CMainWindow::GetWindowRect(rect); });
    docking->ReceiveHandOff();
    // Read after the hand-off, then used to choose the pack paths, the login step and the font
    // path.
    const bool fLauncher = docking->IsAttached() != 0;
    // 5
    (new CConfig())->Load();
    ApplyMemberDomainSetting();
    // 6, 7
    OpenPacks(fLauncher);
    LoadStringTable();
    // Set once the string table is loaded and before the share context is created, so its lookups
    // find their texts.
    CShareContext::SetStringLookup(
        [](const std::string& category, const std::string& key) { return GetStringText(category, key); });
    // 8
    new CNetworkFacade();
    new CShareContext();
    new CLocalPlayerInfo();
    new CLevelRecord();
    new CChannelList();
    new CUserList();
    // 9
    docking->LoadContext();
    // The cache's file name takes the server number the launcher's context brought.
    (new CChannelCache())->Load(CShareContext::GetInstance()->GetServerNumber(), CChannelCache::kSuffix);
    new CGameNoticeMessage(50);
    SetMemberWeb(std::make_unique<CWebRequestMemberWeb>());
    // 12
    CMainWindow* mainWindow = new CMainWindow();
    // byFullscreen was settled in step 1, so the settings file has to be read before the window is
    // made.
    mainWindow->CreateMainWindow(m_HandOff.byFullscreen != 0);
    (new CVyMainSystem())->SetChannelCacheChecksum(CChannelCache::GetInstance()->GetChecksum());
    // 13
    if (!fLauncher) {
        // Stays 0 when the command line holds no valid address.
        std::uint32_t dwAddress = 0;
        ParseDottedAddress(g_szCommandLine, dwAddress);
        CNetworkFacade::GetInstance()->SetServer(kDefaultGameId, static_cast<std::uint32_t>(-1), dwAddress,
                                                 kDefaultGamePort);
        DevLogin& login = DeveloperLogin();
        // A login set through SetDeveloperLogin takes precedence. The address is captured by value
        // because the lambda is kept in a static and outlives this block.
        if (!login) login = [dwAddress] { return RunDeveloperLogin(dwAddress); };
        if (!login()) {
            StopInit("! No launcher and no developer login");
            return false;
        }
    }
    // 14
    mainWindow->Show();
    // 15
    CGraph* graph = new CGraph();
    // Needs the window from step 12. Create answers 0 on success, and any other result is reported
    // with the DirectX text.
    if (graph->Create(mainWindow, 800, 600, 16, m_HandOff.byFullscreen, 0) != 0) throw CAppException(DirectXText());
    // 16
    if (CVyMainSystem::Instance()->ConnectServer(true)) {
        CNetworkFacade::GetInstance()->SendEnterRequest();
    } else {
        // Does not return, unlike the missing login above: the remaining services are still built,
        // with the quit flag raised and a quit message posted.
        StopInit("! Failed to connect to the game server");
        CMainWindow::PostQuitMessage(0);
    }
    // 17
    (new CInputMan())->Init();
    new CVyImageLib();
    CFontMan* fonts = new CFontMan();
    // The font file lies one folder up when the launcher started the client, as the first pack
    // does.
    if (!fonts->Init(fLauncher ? "../RyDefault.fft" : "RyDefault.fft")) throw CAppException(kFontFailedText);
    // 18
    new CGameObjectTemplateLib();
    new VyDebugOutput();
    (new MI2Input())->Init(m_hInstance, mainWindow->GetWindow());
    // 19: the puzzle game's services, in this order.
    new VyBallPool();
    new VyRoomInfo();
    new VyPlayManager();
    (new VyItemKindTable())->Build();
    (new VyMapMgr())->LoadMaps();
    CItemInventoryMan* inventory = new CItemInventoryMan();
    // Load answers 0 on failure, and the start does not go on without the inventory.
    if (inventory->Load() == 0) throw CAppException(kInventoryFailedText);
    new VyMapPreview();
    {
        // Arrange gets 2 for two local players and 1 for any other count, including none. The
        // player list was made in step 8, so it is not tested here.
        const CLocalPlayerInfo* players = CLocalPlayerInfo::GetInstance();
        (new VyScreenLayout())->Arrange(4, 18, players->GetCount() == 2 ? 2 : 1);
    }
    // 20: the sound service before the datagram transport. The screen shot's sound is sound 0,
    // never played twice at once.
    CConfig* config = CConfig::GetInstance();
    CSoundMan* sound = new CSoundMan(1, 1);
    plat::DebugOutput(sound->IsStarted() ? "sound service: started\n" : "sound service: no sound device\n");
    sound->SetSoundTable(g_SoundTable);
    // Both switches are taken from the settings here; later the F7 and F8 keys in CStage::OnKey
    // change setting and service together.
    sound->SetMusicOn(config->IsBgmOn());
    sound->SetEffectsOn(config->IsEffectOn());
    InstallGameLinks();
    // Looks the sound service up at each shot, and Exit takes this callback out before it deletes
    // that service.
    CScreenShooter::SetShotSound([] {
        if (CSoundMan* s = CSoundMan::Instance()) s->PlaySound(0, true, false);
    });
    // 21: the datagram socket the main loop reads first, then the peer links of a game room;
    // both sockets' notices come to the main window. Without a socket the room still works
    // through the game server, only without direct ticks.
    {
        MTUDP* udp = new MTUDP();
        try {
            udp->Startup(static_cast<std::uint32_t>(mainWindow->GetWindow()));
            plat::DebugOutput(StrFormat("datagram socket: port %u\n", unsigned{udp->GetLocalPort()}));
        } catch (const std::exception& e) {
            // The object stays after a failed start, and Exit shuts it down and deletes it like a
            // working one.
            std::fprintf(stderr, "datagram socket: %s\n", e.what());
        }
        CUDPPeerMan* peers = new CUDPPeerMan();
        // Has a try of its own, so the peer socket is started even if the datagram socket failed,
        // and the hooks below are installed in either case.
        try {
            peers->Startup(mainWindow->GetWindow(), kMsgPeerSocket);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "peer socket: %s\n", e.what());
        }
        GetVyGameLink().DrawLevelIcon = [](CGraph& graph, int x, int y, int nLevel) {
            DrawLevelIcon(graph, x, y, nLevel);
        };
        VyGameResult::s_fnLevelFromExperience = LevelFromExperience;
        // Shows the details and hands back the dialog's result, which is 4 for a whisper. Fill
        // needs the window the constructor creates, and it comes before DoModal so that the
        // details are in place when the dialog runs.
        CChatStage::SetUserDetailRunner([](const CUserDetailInfo& info) -> std::uint32_t {
            CUserDetailInfoDialog dialog;
            dialog.Fill(info);
            return dialog.DoModal();
        });
        // The peer service is looked up at each call, since Exit deletes it before it resets this
        // link.
        GetVyGameLink().SendToAllPeers = [](const std::uint8_t* pData, std::uint16_t nLength) {
            if (CUDPPeerMan* p = CUDPPeerMan::GetInstance()) p->SendToAllPeers(pData, nLength);
        };
    }
    // 22
    plat::input::ShowSystemCursor(false);
    // The ping thread takes the day's measuring switch ("PCheck") that CConfig::Load read.
    (new CPingThread())->Resume();
    // 23
    docking->SendStarted();
    // 24
    CVyMainSystem::Instance()->Start();
    // Reached also after a failed connection; the quit flag tells the two cases apart.
    return true;
}

// Returns when the message loop ends, or at once without a main system; the result is true in both
// cases.
bool CVyApp::Run() {
    CApp::Run();
    if (CVyMainSystem* system = CVyMainSystem::Instance()) system->MessageLoop();
    return true;
}

// Broadly the reverse of Init: stage, peer links, the puzzle game's services, input, ping thread,
// main system, sound, graphics, window and settings, with the launcher connection close to the
// end.
void CVyApp::Exit() {
    // The current stage goes first, while everything its leaving and destruction may use still
    // exists (the game stage clears the maps' random cells and stops the play manager when it
    // ends). The order used to destroy the puzzle game's services first and the stage with the
    // main system only later.
    if (CVyMainSystem* system = CVyMainSystem::Instance()) system->DropStage();

    // The peer links before the boards: no tick may reach a board that is gone.
    if (CUDPPeerMan* peers = CUDPPeerMan::GetInstance()) {
        // The peers are reset while their service still runs; then it is shut down, and only then
        // deleted.
        peers->ResetAllPeers();
        peers->Shutdown();
        delete peers;
    }
    // The links and hooks are emptied before the game services below are deleted, so no callback
    // leads to one that is gone.
    ResetVyGameLink();
    CChatStage::SetUserDetailRunner(nullptr);
    VyGameResult::s_fnLevelFromExperience = nullptr;
    DeleteService(VyScreenLayout::GetInstance());
    DeleteService(VyMapPreview::GetInstance());
    DeleteService(CItemInventoryMan::GetInstance());
    DeleteService(VyMapMgr::GetInstance());
    DeleteService(VyItemKindTable::GetInstance());
    DeleteService(VyPlayManager::GetInstance());
    DeleteService(VyRoomInfo::GetInstance());
    delete VyBallPool::GetInstance();
    DeleteService(MI2Input::GetInstance());
    DeleteService(VyDebugOutput::GetInstance());
    // Waits until the thread has ended; the thread deletes its object itself.
    if (CPingThread* ping = CPingThread::GetInstance()) ping->Stop();
    DeleteService(CUserList::GetInstance());
    if (MTUDP* udp = MTUDP::GetInstance()) {
        udp->Shutdown();
        delete udp;
    }
    // The stage was dropped at the top, so the main system goes without one.
    DeleteService(CVyMainSystem::Instance());
    DeleteService(CShareContext::GetInstance());
    DeleteService(CLocalPlayerInfo::GetInstance());
    DeleteService(CLevelRecord::GetInstance());
    DeleteService(CChannelList::GetInstance());
    DeleteService(CGameNoticeMessage::GetInstance());
    CScreenShooter::SetShotSound(nullptr);
    DeleteService(CSoundMan::Instance());
    DeleteService(CGameObjectTemplateLib::GetInstance());
    DeleteService(CFontMan::Instance());
    DeleteService(CVyImageLib::Instance());
    DeleteService(CPackSysMan::Instance());
    DeleteService(CInputMan::Instance());
    DeleteService(CStringMan::Instance());
    // The graphics object was created on the main window, so it goes before the window does.
    DeleteService(CGraph::Instance());
    DeleteService(CMainWindow::GetInstance());
    DeleteService(CConfig::GetInstance());
    // The period has to be ended with the value it was begun with, 1 ms. The flag is reset so that
    // a second Exit does not end it twice.
    if (m_fTimerPeriod) {
        plat::EndTimerPeriod(1);
        m_fTimerPeriod = false;
    }
    CApp::Exit();
    // The launcher gets the exit code only now, after the window, the sockets and the settings
    // object are gone.
    if (CDockingFacade* docking = CDockingFacade::GetInstance()) {
        docking->SendExitCode();
        delete docking;
    }
    // A fresh link drops the callbacks that InstallFrontEndLink set. It comes this late so that
    // the services deleted above could still use them.
    GetFrontEndLink() = FrontEndLink{};
    DeleteService(CChannelCache::GetInstance());
    SetMemberWeb(nullptr);
}
