/*
 * Runs a login for development, from an account file to the address of a game server. DevLogin
 * first tries the login server, closes that connection and lets a DevLoginUi fill the
 * DevLoginModel. It then reconnects, sends the login, waits for the answer, asks for the game
 * server and leaves the network facade pointing at it. The model's Accept puts the accounts into
 * CLocalPlayerInfo, whose player count the answer must match. HandleLoginAnswer stores an accepted
 * answer in CShareContext and CLocalPlayerInfo.
 */
#include "DevLogin.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include <termios.h>
#include <unistd.h>
#include <vector>

#include "CDockingFacade.h"
#include "CLocalPlayerInfo.h"
#include "CMainWindow.h"
#include "CNetworkFacade.h"
#include "CReceivedPacketBase.h"
#include "CSendPacket.h"
#include "CStringMan.h"
#include "CVyMainSystem.h"
#include "Common/ClientShare/ShareContext.h"
#include "NetResult.h"
#include "plat/clock.h"
#include "plat/text.h"
#include "plat/video.h"

namespace {

constexpr const char kCaption[] = "Stub Login";
constexpr std::uint8_t kLoginServerGameId = 1;
constexpr std::uint8_t kThisGameId = 50;
// Both waits in DevLogin poll up to this many times with the pause below, so each gives up after
// about 100 * 100 ms = 10 seconds.
constexpr int kAttempts = 100;
constexpr std::uint32_t kAttemptPauseMs = 100;
constexpr std::uint8_t kPacketLogin = 3;
constexpr std::uint8_t kPacketGameServer = 7;
constexpr std::uint8_t kPacketGameServerRequest = 12;

// A static inside a function is built on first use, so it is ready whatever the order of static
// initialisation. SetDevLoginUi fills it; DevLogin puts a DevLoginWindowUi in when it is empty.
std::unique_ptr<DevLoginUi>& Ui() {
    static std::unique_ptr<DevLoginUi> ui;
    return ui;
}

std::function<void(std::uint32_t)>& Pause() {
    static std::function<void(std::uint32_t)> pause;
    return pause;
}

// A function set with SetDevLoginPause replaces the real sleep, so the polling can run without
// spending real time.
void Wait() {
    if (Pause()) Pause()(kAttemptPauseMs);
    else plat::Sleep(kAttemptPauseMs);
}

void Box(const std::string& strText) {
    plat::MessageBox(CMainWindow::GetWindowHandleOrNull(), strText, kCaption, plat::MB_ICONERROR);
}

// Gives the address with the first number in the highest byte: 1, 2, 3, 4 become 0x01020304. The
// last %c should find nothing; text after the fourth number makes sscanf return 5 and the address
// is refused. dwAddress is written only on success.
bool ParseAddress(const std::string& s, std::uint32_t& dwAddress) {
    unsigned a, b, c, d;
    char tail;
    if (std::sscanf(s.c_str(), "%3u.%3u.%3u.%3u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 || b > 255 || c > 255 ||
        d > 255) {
        return false;
    }
    dwAddress = a << 24 | b << 16 | c << 8 | d;
    return true;
}

// A password line read from the terminal without showing it (plain read when the input is not
// a terminal).
void ReadSecretLine(std::string& strOut) {
    termios saved{};
    // The terminal is changed only when its settings could be read, since the saved copy is what
    // restores them.
    const bool tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::getline(std::cin, strOut);
    if (tty) {
        // The settings belong to the terminal and outlive the process, so echo has to come back
        // on. The newline stands in for the Enter that was not echoed.
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::cout << "\n";
    }
}

void Close() {
    if (CNetworkFacade* net = CNetworkFacade::GetInstance()) net->Disconnect();
}

// One attempt of the answer waits: -1 the connection is gone, 1 a packet was taken, 0 none yet.
int TakePacket(CReceivedPacketBase& packet) {
    CNetworkFacade* net = CNetworkFacade::GetInstance();
    if (net == nullptr || net->GetSocket() == nullptr) return -1;
    // The socket is looked at again after the read, so that a connection dropped by the read also
    // counts as gone.
    if (net->ReadSocket() == kNetClosed || net->GetSocket() == nullptr) return -1;
    return net->ReceivePacket(packet) == kNetDone ? 1 : 0;
}

}  // namespace

// Words are split at white space: an optional leading "server" with address and port, then
// records, each a 1 or 2 followed by that many id and password pairs. Reading stops at the first
// thing that does not fit; the records before it are kept, and one is enough for true. Without a
// server entry the caller's address and port stay.
bool ReadDevAccounts(const char* pszPath, DevAccountTable& table) {
    std::ifstream file(pszPath);
    if (!file) return false;
    table.nRecords = 0;
    std::string word;
    bool first = true;
    while (table.nRecords < DevAccountTable::kMaxRecords && file >> word) {
        // Recognised only as the very first word; later it ends the reading like any other unknown
        // word. A bad address or port also ends it, with no records and so with false.
        if (first && word == "server") {
            std::string address;
            unsigned port = 0;
            std::uint32_t dwAddress = 0;
            if (file >> address >> port && ParseAddress(address, dwAddress) && port > 0 && port <= 65535) {
                table.dwAddress = dwAddress;
                table.wPort = static_cast<std::uint16_t>(port);
            } else {
                break;
            }
            first = false;
            continue;
        }
        first = false;
        if (word != "1" && word != "2") break;
        const int n = word[0] - '0';
        // Filled aside, so that a record cut off by the end of the file is not stored. After a 1
        // the second account stays empty, which marks a record for one player.
        DevAccount accounts[2];
        bool complete = true;
        for (int i = 0; i < n; ++i) {
            if (!(file >> accounts[i].strId >> accounts[i].strPassword)) {
                complete = false;
                break;
            }
            if (accounts[i].strId.size() > DevAccountTable::kMaxId) accounts[i].strId.resize(DevAccountTable::kMaxId);
            if (accounts[i].strPassword.size() > DevAccountTable::kMaxPassword) {
                accounts[i].strPassword.resize(DevAccountTable::kMaxPassword);
            }
        }
        if (!complete) break;
        table.aRecords[table.nRecords][0] = accounts[0];
        table.aRecords[table.nRecords][1] = accounts[1];
        ++table.nRecords;
    }
    return table.nRecords > 0;
}

// k counts from 0. A number without a record clears all four fields, so that nothing from an
// earlier choice remains.
void DevLoginModel::FillFromRecord(int k) {
    if (k >= 0 && k < m_table.nRecords) {
        strId1 = m_table.aRecords[k][0].strId;
        strPassword1 = m_table.aRecords[k][0].strPassword;
        strId2 = m_table.aRecords[k][1].strId;
        strPassword2 = m_table.aRecords[k][1].strPassword;
    } else {
        strId1.clear();
        strPassword1.clear();
        strId2.clear();
        strPassword2.clear();
    }
}

// The second id alone decides the number of players; a password without it is ignored. With an
// empty first id nothing is handed to CLocalPlayerInfo, and the dialogs ask again. Fields that are
// too long are cut to kFieldLimit, not refused.
bool DevLoginModel::Accept() {
    for (std::string* s : {&strId1, &strPassword1, &strId2, &strPassword2}) {
        if (s->size() > kFieldLimit) s->resize(kFieldLimit);
    }
    if (strId1.empty()) return false;
    CLocalPlayerInfo* players = CLocalPlayerInfo::GetInstance();
    if (players == nullptr) return false;
    if (!strId2.empty()) {
        players->SetCount(2);
        players->SetIdPassword(0, strId1, strPassword1);
        players->SetIdPassword(1, strId2, strPassword2);
    } else {
        players->SetCount(1);
        players->SetIdPassword(0, strId1, strPassword1);
    }
    return true;
}

// Takes ownership; passing null makes DevLogin create its default window again.
void SetDevLoginUi(std::unique_ptr<DevLoginUi> ui) { Ui() = std::move(ui); }

void SetDevLoginPause(std::function<void(std::uint32_t)> pause) { Pause() = std::move(pause); }

namespace {

// The dialog's layout (dialog units): the 1P and 2P groups side by side, OK and Cancel at the
// right, the six record buttons below.
plat::dialog::Template QuickLoginTemplate() {
    using plat::dialog::Kind;
    using Ui = DevLoginWindowUi;
    plat::dialog::Template t;
    t.caption = "Quick Login";
    t.font = plat::Utf8ToCp949("굴림");
    t.points = 9;
    t.cx = 203;
    t.cy = 79;
    const std::string id = plat::Utf8ToCp949("아뒤"), password = plat::Utf8ToCp949("비번");
    t.controls = {
        {Kind::DefPushButton, Ui::kOkButton, 172, 6, 27, 14, "OK", 0},
        {Kind::PushButton, Ui::kCancelButton, 172, 24, 27, 14, "Cancel", 0},
        {Kind::GroupBox, -1, 4, 2, 80, 44, "1P", 0},
        {Kind::Label, -1, 9, 15, 20, 8, id, 0},
        {Kind::Edit, Ui::kId1, 30, 13, 50, 12, "", plat::dialog::ES_AUTOHSCROLL},
        {Kind::Label, -1, 9, 29, 20, 8, password, 0},
        {Kind::Edit, Ui::kPassword1, 30, 27, 50, 12, "", plat::dialog::ES_PASSWORD | plat::dialog::ES_AUTOHSCROLL},
        {Kind::GroupBox, -1, 88, 2, 80, 44, "2P", 0},
        {Kind::Label, -1, 93, 15, 20, 8, id, 0},
        {Kind::Edit, Ui::kId2, 114, 13, 50, 12, "", plat::dialog::ES_AUTOHSCROLL},
        {Kind::Label, -1, 93, 29, 20, 8, password, 0},
        {Kind::Edit, Ui::kPassword2, 114, 27, 50, 12, "", plat::dialog::ES_PASSWORD | plat::dialog::ES_AUTOHSCROLL},
    };
    // Six buttons, 33 units apart: the last starts at 4 + 33 * 5 = 169 and ends at 199, inside the
    // width of 203. Their ids run on from kRecord1, which DialogProc relies on to get the record
    // index.
    for (int k = 0; k < 6; ++k) {
        t.controls.push_back({Kind::PushButton, Ui::kRecord1 + k, 4 + 33 * k, 54, 30, 18, "&" + std::to_string(k + 1), 0});
    }
    return t;
}

}  // namespace

void DevLoginWindowUi::DialogProc(DevLoginModel& model, plat::dialog::Dialog& dialog, std::uint32_t message, int id) {
    if (message == plat::dialog::WM_INITDIALOG) {
        dialog.SetFocus(kId1);
        return;
    }
    if (message != plat::dialog::WM_COMMAND) return;
    // Both arrays keep the same order, so that one index pairs a control with its model string.
    const int fields[4] = {kId1, kPassword1, kId2, kPassword2};
    std::string* values[4] = {&model.strId1, &model.strPassword1, &model.strId2, &model.strPassword2};
    if (id >= kRecord1 && id < kRecord1 + DevAccountTable::kMaxRecords) {
        // A record button only fills the fields; the accounts can still be edited before OK, which
        // reads them back from the controls.
        model.FillFromRecord(id - kRecord1);
        for (int i = 0; i < 4; ++i) dialog.SetItemText(fields[i], *values[i]);
    } else if (id == kOkButton) {
        for (int i = 0; i < 4; ++i) *values[i] = dialog.GetItemText(fields[i], DevLoginModel::kFieldLimit);
        if (model.Accept()) {
            dialog.End(DevLoginModel::kOk);
        } else {
            plat::MessageBox(CMainWindow::GetWindowHandleOrNull(), plat::Utf8ToCp949("아아.. 피곤하다. 그러지마라."),
                             "Quick Login", plat::MB_ICONERROR);
        }
    } else if (id == kCancelButton || id == plat::dialog::IDCANCEL) {
        dialog.End(DevLoginModel::kCancel);
    }
}

int DevLoginWindowUi::Run(DevLoginModel& model) {
    const int result = plat::dialog::RunModal(
        QuickLoginTemplate(),
        [&model](plat::dialog::Dialog& dialog, std::uint32_t message, int id) { DialogProc(model, dialog, message, id); });
    // Any other result is the answer from the window. Only a missing display leads on to the
    // terminal, with the same model.
    if (result != plat::dialog::kNoDisplay) return result;
    std::fprintf(stderr, "Quick Login: no display for its window; asking on the terminal\n");
    std::fflush(stderr);
    return DevLoginConsoleUi().Run(model);
}

int DevLoginConsoleUi::Run(DevLoginModel& model) {
    const DevAccountTable& table = model.Table();
    for (;;) {
        std::cout << "Quick Login\n";
        for (int k = 0; k < table.nRecords; ++k) {
            std::cout << "  &" << k + 1 << "  1P " << table.aRecords[k][0].strId;
            if (!table.aRecords[k][1].strId.empty()) std::cout << "  2P " << table.aRecords[k][1].strId;
            std::cout << "\n";
        }
        std::cout << "record (1-6), i to type the accounts, q to cancel: " << std::flush;
        std::string line;
        // The end of input counts as cancel; otherwise the loop would print the menu for ever.
        if (!std::getline(std::cin, line)) return DevLoginModel::kCancel;
        if (line == "q") return DevLoginModel::kCancel;
        if (line == "i") {
            std::cout << "1P id: " << std::flush;
            std::getline(std::cin, model.strId1);
            std::cout << "1P password: " << std::flush;
            ReadSecretLine(model.strPassword1);
            std::cout << "2P id (empty for one player): " << std::flush;
            std::getline(std::cin, model.strId2);
            // When this is skipped strPassword2 may keep an older value; Accept does not use it
            // without a second id.
            if (!model.strId2.empty()) {
                std::cout << "2P password: " << std::flush;
                ReadSecretLine(model.strPassword2);
            }
        } else if (line.size() == 1 && line[0] >= '1' && line[0] <= '6') {
            // A digit beyond the listed records empties the model, which Accept then refuses.
            model.FillFromRecord(line[0] - '1');
        } else {
            continue;
        }
        if (model.Accept()) return DevLoginModel::kOk;
        plat::MessageBox(CMainWindow::GetWindowHandleOrNull(), plat::Utf8ToCp949("아아.. 피곤하다. 그러지마라."),
                         "Quick Login", plat::MB_ICONERROR);
    }
}

// Ignored means the packet is not a usable login answer and DevLogin keeps waiting; Refused fills
// strMessage and DevLogin stops. nPlayers must not exceed 2, the size of the players array below.
LoginAnswer HandleLoginAnswer(CReceivedPacketBase& packet, int nPlayers, std::string& strMessage) {
    packet.SetPosition(0);
    if (packet.ReadByte() != kPacketLogin || packet.GetLength() < 2) return LoginAnswer::Ignored;
    static const char* const refusals[] = {nullptr, "wrong id | password", "id running", "unknown fault",
                                           "connection forbidden"};
    const int result = packet.ReadByte();
    // Code 0 accepts and 1 to 4 index the texts, so 2 gives "id running"; the null at index 0 is
    // never used.
    if (result > 4) return LoginAnswer::Ignored;
    if (result != 0) {
        strMessage = refusals[result];
        return LoginAnswer::Refused;
    }
    // Read whole before anything is stored: an answer for another number of players, or one
    // that ends early, changes nothing.
    struct Game {
        std::uint8_t byId, byDefault;
        std::string s1, s2, s3;
        std::uint8_t v1 = 0, v2 = 0;
    };
    struct Player {
        std::uint32_t dwSerial, dwTicket, dwPremiumAll, dwRights;
        std::uint8_t byAccountType, byCommunity, byAdult, byFemale, byInfo4;
        std::uint16_t wPremiumGames, wInfo1, wInfo2, wInfo3;
        std::string strMember;
    };
    const std::uint16_t wLoginNumber = packet.ReadWord();
    const std::string strServerMessage = packet.ReadStringValue();
    const int nGames = packet.ReadByte();
    std::vector<Game> games;
    for (int k = 0; k < nGames; ++k) {
        Game g;
        g.byId = packet.ReadByte();
        g.byDefault = packet.ReadByte();
        // A game marked as default sends no more than its id and this mark; its texts and numbers
        // come from GetGameDefaults when the table is filled.
        if (g.byDefault == 0) {
            g.s1 = packet.ReadStringValue();
            g.s2 = packet.ReadStringValue();
            g.s3 = packet.ReadStringValue();
            g.v1 = packet.ReadByte();
            g.v2 = packet.ReadByte();
        }
        games.push_back(g);
    }
    // This check, like the one after the last byte, relies on a read past the end not moving the
    // position: that tells a missing count from a real 0.
    const std::uint32_t before = packet.GetPosition();
    const int count = packet.ReadByte();
    if (packet.GetPosition() == before || count != nPlayers) return LoginAnswer::Ignored;
    Player players[2] = {};
    for (int i = 0; i < count; ++i) {
        Player& p = players[i];
        p.dwSerial = packet.ReadDWord();
        // Reads whose result is dropped still move the position; without them the fields that
        // follow would be taken from the wrong bytes.
        packet.ReadStringValue();
        p.byAccountType = packet.ReadByte();
        packet.ReadWord();
        p.dwTicket = packet.ReadDWord();
        p.byCommunity = packet.ReadByte();
        p.strMember = packet.ReadStringValue();
        p.byAdult = packet.ReadByte();
        p.byFemale = packet.ReadByte();
        p.dwPremiumAll = packet.ReadDWord();
        p.wPremiumGames = packet.ReadWord();
        p.wInfo1 = packet.ReadWord();
        p.wInfo2 = packet.ReadWord();
        p.wInfo3 = packet.ReadWord();
        p.byInfo4 = packet.ReadByte();
        p.dwRights = packet.ReadDWord();
    }
    packet.ReadStringValue();
    const std::uint8_t byLogin1 = packet.ReadByte();
    const std::uint32_t last = packet.GetPosition();
    const std::uint8_t byLogin2 = packet.ReadByte();
    if (packet.GetPosition() == last) return LoginAnswer::Ignored;  // the answer ended early

    CShareContext* share = CShareContext::GetInstance();
    CLocalPlayerInfo* local = CLocalPlayerInfo::GetInstance();
    if (share != nullptr) {
        share->SetLoginNumber(wLoginNumber);
        share->SetServerMessage(strServerMessage);
        // Cleared first, so that games of an earlier answer do not stay beside the new ones.
        share->ClearGameTable();
        for (const Game& g : games) {
            std::string name = g.s1, folder = g.s2, description = g.s3;
            std::uint32_t first = g.v1, third = g.v2;
            if (g.byDefault != 0) share->GetGameDefaults(g.byId, name, folder, description, first, third);
            share->AddGame(g.byId, name, folder, description, first, third);
        }
        share->SetLoginBytes(byLogin1, byLogin2);
    }
    if (local != nullptr) {
        // One zero ticket among the players is enough to turn this off.
        bool allTickets = true;
        for (int i = 0; i < count; ++i) {
            const Player& p = players[i];
            local->SetUserSerial(i, p.dwSerial);
            local->SetAccountType(i, p.byAccountType);
            local->SetLoginTicket(i, p.dwTicket);
            local->SetCommunity(i, p.byCommunity);
            local->SetMemberMail(i, p.strMember);
            local->SetAdultState(i, p.byAdult);
            local->SetFemaleState(i, p.byFemale);
            local->SetPremiumAll(i, p.dwPremiumAll);
            local->SetPremiumGames(i, p.wPremiumGames);
            local->SetMyInfo1(i, p.wInfo1);
            local->SetMyInfo2(i, p.wInfo2);
            local->SetMyInfo3(i, p.wInfo3);
            local->SetMyInfo4(i, p.byInfo4);
            local->m_dwRights[i] = p.dwRights;
            allTickets &= p.dwTicket != 0;
        }
        local->SetAllTicketsValid(allTickets ? 1 : 0);
    }
    return LoginAnswer::Accepted;
}

// Code 1 has no text of its own because DevLogin treats it as success; it and other unlisted
// codes, such as 3, get the default.
const char* GameServerFailureText(int nResult) {
    switch (nResult) {
    case 0: return "Connect To Game Server Failed";
    case 2: return "Premium Recommended";
    case 4: return "Client Version Invalid";
    case 5: return "Game Not Active";
    case 6: return "Game Server Not Available";
    default: return "Failed To Connect To Game Server";
    }
}

bool DevLogin(const DevAccountTable& table) {
    if (table.nRecords == 0) return false;
    CNetworkFacade* net = CNetworkFacade::GetInstance();
    CVyMainSystem* system = CVyMainSystem::Instance();
    if (net == nullptr || system == nullptr) return false;
    const auto loginServer = [&] {
        net->SetServer(kLoginServerGameId, static_cast<std::uint32_t>(-1), table.dwAddress, table.wPort);
    };
    loginServer();
    // This first connection is only a trial: accounts are asked for only when the server can be
    // reached. It is closed at once, so that it does not stay open while the dialog waits for the
    // user.
    if (!system->ConnectServer(false)) {
        plat::MessageBox(CMainWindow::GetWindowHandleOrNull(), GetStringText("AppMain", "ErrCannotLogin"),
                         GetStringText("AppMain", "ErrCannotLoginCaption"), plat::MB_OK);
        return false;
    }
    Close();
    DevLoginModel model(table);
    if (!Ui()) Ui() = std::make_unique<DevLoginWindowUi>();
    if (Ui()->Run(model) != DevLoginModel::kOk) return false;

    loginServer();
    if (!system->ConnectServer(false)) {
        Box("Login Fail");
        return false;
    }
    CShareContext* share = CShareContext::GetInstance();
    if (share != nullptr) {
        share->SetMemberLoginUrl("");
        share->SetMemberCheckUrl("");
    }
    net->SendLogin();
    const CLocalPlayerInfo* local = CLocalPlayerInfo::GetInstance();
    // Accept has set 1 or 2. An answer for another number of players is ignored, and the wait goes
    // on until the attempts run out.
    const int nPlayers = local ? local->GetCount() : 0;
    bool loggedIn = false;
    for (int attempt = 0; attempt < kAttempts && !loggedIn; ++attempt) {
        CReceivedPacketBase packet;
        const int got = TakePacket(packet);
        if (got < 0) {
            Close();
            Box("Login Fail");
            return false;
        }
        if (got > 0) {
            std::string message;
            switch (HandleLoginAnswer(packet, nPlayers, message)) {
            case LoginAnswer::Refused:
                Close();
                Box(message);
                return false;
            case LoginAnswer::Accepted:
                loggedIn = true;
                // Applies to the for loop, not the switch: it skips the pause, and the loop then
                // ends because loggedIn is set.
                continue;
            case LoginAnswer::Ignored:
                break;
            }
        }
        Wait();
    }
    if (!loggedIn) {
        Close();
        Box("Time out");
        return false;
    }
    if (share != nullptr) share->SetGameId(kThisGameId);

    CSendPacket request(kPacketGameServerRequest);
    request.AddByte(kThisGameId);
    net->SendPacket(request);
    for (int attempt = 0;; ++attempt) {
        if (attempt == kAttempts) {
            Close();
            Box("Time out");
            return false;
        }
        CReceivedPacketBase packet;
        const int got = TakePacket(packet);
        if (got < 0) {
            Close();
            Box("Channel Fail");
            return false;
        }
        if (got == 0) {
            Wait();
            continue;
        }
        packet.SetPosition(0);
        // Stricter than the login wait: here a packet of another kind ends the login instead of
        // being passed over.
        if (packet.ReadByte() != kPacketGameServer) {
            Close();
            Box("Illegal Packet Arrived!");
            return false;
        }
        const int result = packet.ReadByte();
        if (result != 1) {
            Close();
            Box(GameServerFailureText(result));
            return false;
        }
        const std::uint8_t byGameId = packet.ReadByte();
        // Only the low 16 bits are the channel: 0x00020005 gives 5.
        const auto nChannel = static_cast<std::int32_t>(packet.ReadDWord() & 0xFFFF);
        const std::uint32_t dwAddress = packet.ReadDWord();
        const std::uint16_t wPort = packet.ReadWord();
        // Checked before the hand-off block is filled, so a zero address or port does not get into
        // it.
        if (dwAddress == 0 || wPort == 0) {
            Close();
            Box("Cannot connect to specified server, ip = o or port = 0");
            return false;
        }
        if (CDockingFacade* docking = CDockingFacade::GetInstance()) {
            HandOffBlock* block = docking->GetHandOffBlock();
            block->byServerGameId = byGameId;
            block->nServerChannel = nChannel;
            block->dwServerAddress = dwAddress;
            block->wServerPort = wPort;
        }
        // The login connection is closed before the facade is pointed at the game server. True
        // therefore means that the target is set, not that it is connected; DevLogin makes no
        // ConnectServer call for it.
        Close();
        net->SetServer(byGameId, static_cast<std::uint32_t>(nChannel), dwAddress, wPort);
        return true;
    }
}

// The command line address is the fallback: a server entry in the file overwrites it. False comes
// back before any connection is tried when the file cannot be opened or holds no record.
bool RunDeveloperLogin(std::uint32_t dwCommandLineAddress) {
    DevAccountTable table;
    table.dwAddress = dwCommandLineAddress;
    if (!ReadDevAccounts("selfdebug.txt", table)) return false;
    return DevLogin(table);
}
