// The main loop against the fake game server over loopback: stage switching and dispatch, pings,
// broken connections, the packets every stage handles, the main window's input and the notices.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "DevLogin.h"
#include "CLocalPlayerInfo.h"
#include "CWebWnd.h"
#include "WebWindow.h"
#include "effect_sounds.h"
#include "net_fixture.h"
#include "portal_fixture.h"
#include "plat/settings.h"
#include "test_support.h"

namespace {

// CP949 bytes of the texts, from Python's cp949 codec.
const std::string kNetworkErrorNotice =
    "\x20\xB3\xD7\xC6\xAE\xBF\xF6\xC5\xA9\x20\xBF\xA1\xB7\xAF\xB7\xCE\x20\xC0\xCE\xC7\xCF\xBF\xA9\x20\xB4\xF5"
    "\x20\xC0\xCC\xBB\xF3\x20\xB0\xD4\xC0\xD3\xC0\xBB\x20\xC1\xF8\xC7\xE0\xC7\xD2\x20\xBC\xF6\x20\xBE\xF8\xBD"
    "\xC0\xB4\xCF\xB4\xD9\x2E";
const std::string kConnectionClosedNotice =
    "\x20\xBC\xAD\xB9\xF6\xBF\xCD\x20\xBF\xAC\xB0\xE1\xC0\xCC\x20\xB2\xF7\xBE\xEE\xC1\xB3\xBD\xC0\xB4\xCF\xB4"
    "\xD9\x2E";
const std::string kLoginConnectFailedStart =
    "\xB7\xCE\xB1\xD7\xC0\xCE\x20\xBC\xAD\xB9\xF6\x20\xC1\xA2\xBC\xD3\xBF\xA1\x20\xBD\xC7\xC6\xD0\xC7\xDF\xBD"
    "\xC0\xB4\xCF\xB4\xD9\x2E\x20\x28";
const std::string kOverloaded =
    "\xC0\xCF\xBD\xC3\xC0\xFB\xC0\xB8\xB7\xCE\x20\xBC\xAD\xB9\xF6\xBF\xA1\x20\xBA\xCE\xC7\xCF\xB0\xA1\x20\xB8"
    "\xB9\xBE\xC6\xBC\xAD\x20\xC1\xA2\xBC\xD3\xC7\xD2\x20\xBC\xF6\x20\xBE\xF8\xBD\xC0\xB4\xCF\xB4\xD9\x2E\x20"
    "\xB4\xD9\xB8\xA5\x20\xBC\xAD\xB9\xF6\xBF\xA1\x20\xC1\xA2\xBC\xD3\xC7\xD8\x20\xBA\xB8\xBC\xBC\xBF\xE4\x2E";
const std::string kCutDuringInit =
    "\xC3\xCA\xB1\xE2\xC8\xAD\x20\xB5\xB5\xC1\xDF\xBF\xA1\x20\xBC\xAD\xB9\xF6\xBF\xCD\x20\xC1\xA2\xBC\xD3\xC0"
    "\xCC\x20\xB2\xF7\xBE\xEE\xC1\xB3\xBD\xC0\xB4\xCF\xB4\xD9\x2E";

constexpr std::uint32_t SC_KEYMENU = 0xF100;

// A decoded field of a "RECV" line of the fake server, e.g. Field(line, "time").
long long Field(const std::string& line, const std::string& name) {
    const auto at = line.find("\"" + name + "\": ");
    if (at == std::string::npos) return -1;
    return std::stoll(line.substr(at + name.size() + 4));
}

class MainLoop : public PortalTest {
protected:
    void Connect(FakeGameServer& server) {
        // The first-packet wait pauses for real even under the fake clock.
        net->SetPause([](std::uint32_t) { usleep(2000); });
        system->SetChannel(1, 3, plat::kLoopback, server.Port());
        ASSERT_EQ(system->ConnectServer(true), 1);
    }
};

// The developer login against a silent server: each of its two answer waits gives up after 100
// attempts 100 ms apart (the pauses are the test's, so no time passes).
class DevLoginWait : public MainLoop {
protected:
    struct OkForm : DevLoginUi {
        int Run(DevLoginModel&) override { return DevLoginModel::kOk; }
    };
    void SetUp() override {
        Build(false);
        players.SetCount(1);
        net->SetPause([](std::uint32_t) { usleep(2000); });
        SetDevLoginUi(std::make_unique<OkForm>());
        SetDevLoginPause([this](std::uint32_t ms) {
            EXPECT_EQ(ms, 100u);
            ++pauses;
            if (onPause) onPause(pauses);
        });
        table.nRecords = 1;
        table.dwAddress = plat::kLoopback;
        table.wPort = server.Port();
    }
    void TearDown() override {
        SetDevLoginPause({});
        SetDevLoginUi(nullptr);
        MainLoop::TearDown();
    }
    // DevLogin's result, with the message boxes it wrote (stderr without a screen).
    bool Login(std::string& boxes) {
        testing::internal::CaptureStderr();
        const bool ok = DevLogin(table);
        boxes = testing::internal::GetCapturedStderr();
        return ok;
    }

    FakeGameServer server{{"--hello", "5"}};
    CLocalPlayerInfo players;
    DevAccountTable table;
    int pauses = 0;
    std::function<void(int)> onPause;
};

TEST_F(DevLoginWait, NoLoginAnswerIsGivenUpAfter100Attempts) {
    std::string boxes;
    EXPECT_FALSE(Login(boxes));
    EXPECT_EQ(pauses, 100);
    EXPECT_NE(boxes.find("Stub Login: Time out"), std::string::npos) << boxes;
}

TEST_F(DevLoginWait, NoGameServerAnswerIsGivenUpAfter100Attempts) {
    int loginPauses = 0;  // the pauses before the login answer was taken
    onPause = [&](int n) {
        if (players.GetUserSerial(0) == 7) return;
        ++loginPauses;
        if (n != 1) return;
        ASSERT_TRUE(server.Command(R"({"op":"login_answer","result":0,"players":[{"serial":7}]})"));
        net->GetSocket()->Select(5000);
    };
    std::string boxes;
    EXPECT_FALSE(Login(boxes));
    EXPECT_GE(loginPauses, 1);
    EXPECT_EQ(pauses - loginPauses, 100);  // the whole game server wait
    EXPECT_NE(boxes.find("Stub Login: Time out"), std::string::npos) << boxes;
    EXPECT_EQ(players.GetUserSerial(0), 7u) << "the login answer was taken";
}

TEST_F(MainLoop, StartEntersServerSelectOnceAndTheSameRequestChangesNothing) {
    Build(false);
    EXPECT_EQ(StageLog(), std::vector<std::string>{"enter 10 HFStage"});
    EXPECT_EQ(system->GetRoot()->GetStageId(), kStageSelectServer);
    EXPECT_EQ(system->GetFocusWnd(), system->GetRoot()->GetId());
    system->RequestStage(kStageSelectServer);
    for (int i = 0; i < 3; ++i) system->Turn();
    EXPECT_EQ(StageLog(), std::vector<std::string>{"enter 10 HFStage"});
}

TEST_F(MainLoop, AStageChangeLeavesAndDestroysTheOldStageBeforeEnteringTheNew) {
    Build(false);
    system->RequestStage(kStageLobby);
    EXPECT_TRUE(system->IsStageChangeRequested());
    system->Turn();
    const std::vector<std::string> expected = {"enter 10 HFStage", "leave 10", "gone 10", "enter 11 HFStage"};
    EXPECT_EQ(StageLog(), expected);
    EXPECT_EQ(Current()->m_id, kStageLobby);
    EXPECT_EQ(Current()->updates, 0);  // the switch takes its whole turn
    system->Turn();
    EXPECT_EQ(Current()->updates, 1);
}

TEST_F(MainLoop, APacketBehindAStageRequestReachesOnlyTheNewStage) {
    Build(false);
    FakeGameServer server({"--hello", "5"});
    Connect(server);
    // Packet 64 sends any stage to the lobby; the operator message right behind it arrives in
    // the same read.
    ASSERT_TRUE(server.Command(R"({"op":"send","fields":[["byte",64]],"hold":true})"));
    ASSERT_TRUE(server.Command(R"({"op":"send","fields":[["byte",26],["string","6869"]]})"));
    ASSERT_TRUE(TurnUntil([&] { return Logged("packet 11 26"); })) << ::testing::PrintToString(StageLog());
    EXPECT_TRUE(Logged("packet 10 64"));
    EXPECT_FALSE(Logged("packet 10 26"));
}

TEST_F(MainLoop, FirstPingLeavesJustAfterStartThenEveryFiveSeconds) {
    plat::SetFakeClock(100000);
    fakeClock = true;
    Build(false);
    FakeGameServer server({"--hello", "5"});
    Connect(server);
    plat::SetFakeClock(100000);
    // Start put the last ping 5000 ms back: the first turn (no time passed) sends nothing, the
    // next one, 5 ms later, does. Every turn sleeps 5 ms of the fake clock.
    while (plat::TickCount() < 100000 + 3 * 5005 + 20) system->Turn();
    std::vector<long long> times;
    for (std::string line; times.size() < 3 && !(line = server.WaitEvent("RECV", 5000)).empty();) {
        ASSERT_EQ(Field(line, "type"), 20) << line;
        times.push_back(Field(line, "time"));
    }
    ASSERT_EQ(times.size(), 3u);
    EXPECT_EQ(times[0], 100005);
    EXPECT_EQ(times[1], 100005 + 5005);  // the first turn with more than 5000 ms
    EXPECT_EQ(times[2], 100005 + 2 * 5005);
}

TEST_F(MainLoop, AChannelMoveConnectsToTheNewServer) {
    Build(false);
    FakeGameServer first({"--hello", "5"}), second({"--hello", "6"});
    Connect(first);
    system->Disconnect();
    system->SetChannel(1, 4, plat::kLoopback, second.Port());
    ASSERT_EQ(system->ConnectServer(true), 1);
    EXPECT_EQ(system->GetServerPort(), second.Port());
    EXPECT_EQ(system->GetChannelNumber(), 4);
    system->SendPing();
    const std::string line = second.WaitEvent("RECV", 10000);
    EXPECT_EQ(Field(line, "type"), 20) << line;
    EXPECT_FALSE(first.WaitEvent("PEER_CLOSED", 10000).empty());
}

TEST_F(MainLoop, TheFadeInRunsFourHundredMillisecondsAndStartsAgainWithEveryStage) {
    plat::SetFakeClock(50000);
    fakeClock = true;
    Build(true);
    system->Turn();  // first frame: the fade starts
    EXPECT_EQ(Current()->GetFade(), 1);
    // Every turn sleeps 5 ms of the fake clock; the frame stops brightening once past 256.
    while (Current()->GetFade() <= CStage::kFullBrightness) system->Turn();
    // The frame at 405 ms gave (405 << 8) / 400 = 259, the first value above 256 (then its sleep).
    EXPECT_EQ(plat::TickCount(), 50000u + 410);
    const std::int32_t done = Current()->GetFade();
    EXPECT_EQ(done, 259);
    for (int i = 0; i < 10; ++i) system->Turn();
    EXPECT_EQ(Current()->GetFade(), done);
    system->RequestStage(kStageGame);
    system->Turn();  // the switch
    system->Turn();  // the new stage's first frame
    EXPECT_EQ(Current()->m_id, kStageGame);
    EXPECT_EQ(Current()->GetFade(), 1);
}

TEST_F(MainLoop, PingAnswerReachesTheStage) {
    Build(false);
    FakeGameServer server({"--hello", "5"});
    Connect(server);
    ASSERT_TRUE(server.Command(R"({"op":"send","fields":[["byte",20],["dword",1234],["dword",99]]})"));
    EXPECT_TRUE(TurnUntil([&] { return Logged("ping 1234 99"); })) << ::testing::PrintToString(StageLog());
}

TEST_F(MainLoop, ABrokenFrameEndsTheRunWithOneNotice) {
    Build(true);
    // The player reads the notice for a few turns of its loop before closing it.
    int passes = 0;
    answer = [&](CDialogWnd& d) {
        EXPECT_FALSE(IsQuitFlagSet());
        if (++passes == 3) d.EndDialog(DLG_OK);
    };
    FakeGameServer server({"--hello", "5"});
    Connect(server);
    ASSERT_TRUE(server.Command(R"({"op":"send","fields":[["byte",26],["string","6869"]],"corrupt":"crc"})"));
    ASSERT_TRUE(TurnUntil([&] { return IsQuitFlagSet(); }));
    EXPECT_EQ(passes, 3);
    EXPECT_EQ(notices, std::vector<std::string>{kNetworkErrorNotice});
    EXPECT_EQ(net->GetSocket(), nullptr);  // closed before the notice was shown
    EXPECT_FALSE(system->Turn());
}

TEST_F(MainLoop, AServerThatClosesEndsTheRunWithOneNotice) {
    Build(true);
    // The player reads the notice for a few turns of its loop before closing it.
    int passes = 0;
    answer = [&](CDialogWnd& d) {
        EXPECT_FALSE(IsQuitFlagSet());
        if (++passes == 3) d.EndDialog(DLG_OK);
    };
    FakeGameServer server({"--hello", "5"});
    Connect(server);
    ASSERT_TRUE(server.Command(R"({"op":"close"})"));
    ASSERT_TRUE(TurnUntil([&] { return IsQuitFlagSet(); }));
    EXPECT_EQ(passes, 3);
    EXPECT_EQ(notices, std::vector<std::string>{kConnectionClosedNotice});
    EXPECT_EQ(net->GetSocket(), nullptr);
}

TEST_F(MainLoop, LevelRecordIsBoundedToTwoPlayersAndItsPointsClamped) {
    Build(false);
    FakeGameServer server({"--hello", "5"});
    Connect(server);
    // count 1: player 0 only; 4,000,000 points are kept as 3,000,000.
    ASSERT_TRUE(server.Command(R"({"op":"send","fields":[["byte",21],["byte",1],["word",7],["dword",4000000]]})"));
    ASSERT_TRUE(TurnUntil([&] { return Logged("packet 10 21"); }));
    EXPECT_EQ(record->m_aEntries[0].wLevel, 7);
    EXPECT_EQ(record->m_aEntries[0].dwPoints, 3000000u);
    EXPECT_EQ(record->m_aEntries[1].wLevel, 0);
    StageLog().clear();
    // count 200 with five pairs: two are taken, negative points become 0, the rest is left.
    ASSERT_TRUE(server.Command(
        R"({"op":"send","fields":[["byte",21],["byte",200],["word",3],["dword",4294967295],["word",9],["dword",12],)"
        R"(["word",1],["dword",1],["word",1],["dword",1],["word",1],["dword",1]]})"));
    ASSERT_TRUE(server.Command(R"({"op":"send","fields":[["byte",20],["dword",5],["dword",6]]})"));
    ASSERT_TRUE(TurnUntil([&] { return Logged("ping 5 6"); }));
    EXPECT_EQ(record->m_aEntries[0].wLevel, 3);
    EXPECT_EQ(record->m_aEntries[0].dwPoints, 0u);
    EXPECT_EQ(record->m_aEntries[1].wLevel, 9);
    EXPECT_EQ(record->m_aEntries[1].dwPoints, 12u);
    EXPECT_EQ(record->m_aEntries[1].wGrade, 0);
}

TEST_F(MainLoop, TheChannelListIsAskedForOncePerRun) {
    Build(false);
    FakeGameServer server({"--hello", "5"});
    Connect(server);
    ASSERT_TRUE(server.Command(R"({"op":"send","fields":[["byte",71]]})"));
    ASSERT_TRUE(TurnUntil([&] { return Logged("packet 10 71"); }));
    // The answer went out while the packet was handled; pings may come before it.
    const auto nextNotPing = [&] {
        for (std::string line; !(line = server.WaitEvent("RECV", 10000)).empty();) {
            if (Field(line, "type") != 20) return line;
        }
        return std::string();
    };
    const std::string first = nextNotPing();
    ASSERT_FALSE(first.empty()) << ::testing::PrintToString(StageLog());
    EXPECT_EQ(Field(first, "checksum"), 0);  // no cached list
    // Another 71, also in a later stage: handled, but nothing is sent. The ping sent after it
    // is the next packet the server sees.
    system->RequestStage(kStageLobby);
    ASSERT_TRUE(server.Command(R"({"op":"send","fields":[["byte",71]]})"));
    ASSERT_TRUE(TurnUntil([&] { return Logged("packet 11 71"); }));
    // A leave-room packet sent now is the next one the server sees.
    system->LeaveRoom();
    EXPECT_EQ(Field(nextNotPing(), "type"), 67);
}

TEST_F(MainLoop, QuitPostedDuringThePumpEndsTheLoopAfterTheTurn) {
    Build(false);
    system->Turn();
    const int before = Current()->updates;
    plat::PostQuitMessage(0);
    EXPECT_FALSE(system->Turn());
    EXPECT_EQ(Current()->updates, before + 1);  // the rest of the turn still ran
    EXPECT_TRUE(IsQuitFlagSet());
    EXPECT_EQ(system->MessageLoop(), 0);
}

TEST_F(MainLoop, AMinimisedWindowDrawsNothingWhileTheStageGoesOn) {
    Build(true);
    const plat::WindowHandle hWnd = window->GetWindow();
    system->Turn();
    ASSERT_GT(Current()->renders, 0);
    const int renders = Current()->renders;
    const int updates = Current()->updates;
    plat::SendMessage(hWnd, plat::WM_SIZE, plat::SIZE_MINIMIZED, 0);
    for (int i = 0; i < 3; ++i) system->Turn();
    EXPECT_EQ(Current()->renders, renders);
    EXPECT_EQ(Current()->updates, updates + 3);
    plat::SendMessage(hWnd, plat::WM_SIZE, plat::SIZE_RESTORED, 0);
    system->Turn();
    EXPECT_EQ(Current()->renders, renders + 1);
}

TEST_F(MainLoop, AltDigitReachesTheFocusWindowAndNoOtherAltKeyDoesAnything) {
    Build(false);
    const plat::WindowHandle hWnd = window->GetWindow();
    EXPECT_EQ(plat::SendMessage(hWnd, plat::WM_SYSCOMMAND, SC_KEYMENU, '1'), 0);
    EXPECT_EQ(plat::SendMessage(hWnd, plat::WM_SYSCOMMAND, SC_KEYMENU, 'f'), 0);
    const std::vector<std::string> expected = {"enter 10 HFStage", "key 10 274 61696 49"};
    EXPECT_EQ(StageLog(), expected);
}

TEST_F(MainLoop, EnterAndEscapeNeverEndTheRootWindow) {
    Build(true);
    system->Turn();
    const int renders = Current()->renders;
    plat::SendMessage(window->GetWindow(), plat::WM_KEYDOWN, plat::VK_RETURN, 0);
    plat::SendMessage(window->GetWindow(), plat::WM_KEYDOWN, plat::VK_ESCAPE, 0);
    system->Turn();
    EXPECT_EQ(Current()->renders, renders + 1);
    EXPECT_EQ(system->GetRoot()->GetResult(), DLG_RUNNING);
}

TEST_F(MainLoop, TheCloseButtonQuits) {
    Build(false);
    plat::SendMessage(window->GetWindow(), plat::WM_CLOSE, 0, 0);
    EXPECT_FALSE(system->Turn());
}

TEST_F(MainLoop, FunctionKeysOfEveryStage) {
    Build(false);
    const plat::WindowHandle hWnd = window->GetWindow();
    const bool effects = config->IsEffectOn();
    const auto stored = [] { return plat::settings::ReadString(CConfig::kGameKey, "Effect").value_or("?"); };
    // The sound service follows: the effects are heard or not.
    chat_test::EffectSounds sounds;
    ASSERT_TRUE(sounds.Start(effects));
    plat::SendMessage(hWnd, plat::WM_KEYDOWN, 0x76, 0);  // F7
    EXPECT_NE(config->IsEffectOn(), effects);
    EXPECT_EQ(stored(), effects ? "0" : "1");  // saved
    EXPECT_EQ(sounds.Heard(), !effects);
    plat::SendMessage(hWnd, plat::WM_KEYDOWN, 0x76, 0);
    EXPECT_EQ(config->IsEffectOn(), effects);
    EXPECT_EQ(stored(), effects ? "1" : "0");
    EXPECT_EQ(sounds.Heard(), effects);
    EXPECT_FALSE(system->IsFpsShown());
    plat::SendMessage(hWnd, plat::WM_KEYDOWN, 0x7B, 0);  // F12
    EXPECT_TRUE(system->IsFpsShown());
}

// A window in place of the stage: it alone gets the keys and is drawn.
class Overlay : public CWnd {
public:
    void OnKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t) override {
        if (msg == plat::WM_KEYDOWN) keys.push_back(wParam);
    }
    void Draw(CGraph&) override { ++draws; }
    std::vector<std::uint32_t> keys;
    int draws = 0;
};

TEST_F(MainLoop, AnOverlayTakesTheKeysAndTheDrawingFromTheStage) {
    Build(true);
    Overlay overlay;
    CMainWnd* root = system->GetRoot();
    EXPECT_EQ(root->SetModalDialog(&overlay), nullptr);
    const int renders = Current()->renders;
    plat::SendMessage(window->GetWindow(), plat::WM_KEYDOWN, 0x7B, 0);
    system->Turn();
    EXPECT_EQ(overlay.keys, std::vector<std::uint32_t>{0x7B});
    EXPECT_FALSE(system->IsFpsShown());
    EXPECT_EQ(Current()->renders, renders);
    EXPECT_EQ(overlay.draws, 1);
    EXPECT_EQ(root->SetModalDialog(nullptr), &overlay);
    system->Turn();
    EXPECT_EQ(Current()->renders, renders + 1);
}

TEST_F(MainLoop, TheWebWindowIsTheOverlayWhileShownAndGivesTheOldOneBack) {
    // No display: the browser helper gives up at once and the window waits for its exit button.
    const char* display = std::getenv("DISPLAY");
    const std::string savedDisplay = display ? display : "";
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    Build(true);
    CMainWnd* root = system->GetRoot();
    Overlay previous;
    root->SetModalDialog(&previous);
    std::vector<std::string> seen;
    answer = [&](CDialogWnd& dialog) {
        auto* web = dynamic_cast<CWebWnd*>(&dialog);
        ASSERT_NE(web, nullptr);
        seen.push_back(std::string(root->GetOverlay() == web ? "overlay" : "not overlay") +
                       (system->GetWebWindow() == web->GetId() && web->GetId() != 0 ? " known" : " unknown"));
        // A key while it is shown goes to it, never to the stage or the previous overlay.
        plat::SendMessage(window->GetWindow(), plat::WM_KEYDOWN, 0x7B, 0);
        web->OnCommand(CWebWnd::kExitButtonId);
    };
    char reply[256] = "old";
    EXPECT_EQ(ShowWebWindow("http://127.0.0.1:9/", reply), static_cast<std::int32_t>(CWebWnd::kResultClosed));
    if (!savedDisplay.empty()) setenv("DISPLAY", savedDisplay.c_str(), 1);
    EXPECT_EQ(seen, std::vector<std::string>{"overlay known"});
    EXPECT_STREQ(reply, "");
    EXPECT_EQ(root->GetOverlay(), &previous);
    EXPECT_EQ(system->GetWebWindow(), 0u);
    EXPECT_TRUE(previous.keys.empty());
    EXPECT_FALSE(Logged("key " + std::to_string(kStageSelectServer) + " " + std::to_string(plat::WM_KEYDOWN) + " 123 0"));
    root->SetModalDialog(nullptr);
}

TEST_F(MainLoop, NoticeAnswersAndAStageChangeEndsANotice) {
    Build(true);
    answer = [](CDialogWnd& d) { d.EndDialog(DLG_OK); };
    EXPECT_EQ(AskYesNo("a", 0, 0, 0), 1);
    answer = [](CDialogWnd& d) { d.EndDialog(DLG_CANCEL); };
    EXPECT_EQ(AskYesNo("b", 1, 0, 0), 0);
    // Nobody answers; the stage asks for the lobby meanwhile: the question ends as not confirmed.
    answer = [this](CDialogWnd&) { system->RequestStage(kStageLobby); };
    EXPECT_EQ(AskYesNo("c", 1, 0, 0), 0);
    EXPECT_EQ(notices, (std::vector<std::string>{"a", "b", "c"}));
    answer = nullptr;
    ShowNotice("d", 0, 0);  // the stage change is still pending: ends at once
    system->Turn();
    EXPECT_EQ(Current()->m_id, kStageLobby);
}

plat::LParam Point(std::uint32_t x, std::uint32_t y) { return static_cast<plat::LParam>(x | y << 16); }

TEST_F(MainLoop, InputReachesTheStageUnlessANoticeRuns) {
    Build(true);
    const plat::WindowHandle hWnd = window->GetWindow();
    struct Case {
        const char* name;
        std::uint32_t msg;
        plat::WParam wParam;
        plat::LParam lParam;
        const char* outside;  // what the stage logs with no notice up ("" for nothing)
    };
    const Case cases[] = {
        {"click", plat::WM_LBUTTONDOWN, plat::MK_LBUTTON, Point(100, 120), "click 10 100 120"},
        {"click left of a captured window", plat::WM_LBUTTONDOWN, plat::MK_LBUTTON, Point(65535, 700),
         "click 10 0 599"},
        {"key", plat::WM_KEYDOWN, 0x7B, 0, "key 10 256 123 0"},
        {"Alt+digit", plat::WM_SYSCOMMAND, SC_KEYMENU, '2', "key 10 274 61696 50"},
    };
    for (const Case& c : cases) {
        StageLog().clear();
        plat::SendMessage(hWnd, c.msg, c.wParam, c.lParam);
        EXPECT_EQ(StageLog(), std::vector<std::string>{c.outside}) << c.name;
    }
    system->ToggleFps();  // back off after the F12 above
    // While a notice runs it takes everything: the stage hears nothing, Escape answers no.
    answer = [&](CDialogWnd&) {
        StageLog().clear();
        for (const Case& c : cases) plat::SendMessage(hWnd, c.msg, c.wParam, c.lParam);
        EXPECT_EQ(StageLog(), std::vector<std::string>{}) << "a notice is up";
        plat::SendMessage(hWnd, plat::WM_KEYDOWN, plat::VK_ESCAPE, 0);
    };
    EXPECT_EQ(AskYesNo("?", 1, 0, 0), 0);
    EXPECT_FALSE(system->IsFpsShown());
    // The notice is gone: the focus is the root window's again.
    StageLog().clear();
    plat::SendMessage(hWnd, plat::WM_LBUTTONDOWN, plat::MK_LBUTTON, Point(5, 6));
    EXPECT_EQ(StageLog(), std::vector<std::string>{"click 10 5 6"});
    EXPECT_EQ(system->GetFocusWnd(), system->GetRoot()->GetId());
    EXPECT_EQ(system->GetModalWnd(), system->GetRoot()->GetId());
}

TEST_F(MainLoop, ShortNoticeTextsSitInTheMiddleOfTheView) {
    Build(true);
    std::vector<std::size_t> lines;
    answer = [&](CDialogWnd& d) {
        lines.push_back(dynamic_cast<CNoticeDlg&>(d).GetView().GetLines().size());
        d.EndDialog(DLG_OK);
    };
    ShowNotice("one line", 0, 0);
    ShowNotice("1\n2\n3\n4\n5\n6", 0, 0);
    ShowNotice("1\n2\n3\n4\n5\n6\n7\n8", 0, 0);
    EXPECT_EQ(lines, (std::vector<std::size_t>{4, 6, 8}));
}

struct ConnectCase {
    const char* name;
    std::vector<std::string> server;  // fake server options; empty: nothing listens
    std::string expectedStart;
};

TEST_F(MainLoop, AFailedConnectionSaysWhy) {
    Build(true);
    const ConnectCase cases[] = {
        {"refused", {}, kLoginConnectFailedStart},
        {"no first packet", {}, kOverloaded},
        {"wrong first packet", {}, kCutDuringInit},
    };
    net->SetPause([](std::uint32_t) { usleep(1000); });
    for (const ConnectCase& c : cases) {
        SCOPED_TRACE(c.name);
        notices.clear();
        std::unique_ptr<FakeGameServer> server;
        std::uint16_t port = 1;  // nothing listens there for an unprivileged test
        if (std::string(c.name) != "refused") {
            server = std::make_unique<FakeGameServer>(c.server);
            port = server->Port();
        }
        system->SetChannel(1, 3, plat::kLoopback, port);
        std::thread answer;
        if (std::string(c.name) == "wrong first packet") {
            // Answer the connection with a first packet of another type.
            answer = std::thread([&] { server->Command(R"({"op":"hello","type":5})"); });
        }
        EXPECT_EQ(system->ConnectServer(true), 0);
        if (answer.joinable()) answer.join();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].substr(0, c.expectedStart.size()), c.expectedStart);
        if (std::string(c.name) == "refused") {
            EXPECT_EQ(notices[0].substr(notices[0].size() - 4), "DEF1");
        }
        EXPECT_EQ(net->GetSocket(), nullptr);
    }
}

TEST_F(MainLoop, DestroyingTheMainSystemLeavesTheStageFirst) {
    Build(false);
    delete system;
    system = nullptr;
    const std::vector<std::string> expected = {"enter 10 HFStage", "leave 10", "gone 10"};
    EXPECT_EQ(StageLog(), expected);
    EXPECT_EQ(CMainWnd::GetInstance(), nullptr);
    EXPECT_EQ(CMainSystem::Instance(), nullptr);
}

}  // namespace
