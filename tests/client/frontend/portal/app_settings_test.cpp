// The application's settings file, command line, and the stage base's fade and frame counter.
#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <ostream>
#include <cstdlib>
#include <string>

#include "CConfig.h"
#include "CGraph.h"
#include "CLocalPlayerInfo.h"
#include "CPingThread.h"
#include "CStage.h"
#include "CVyApp.h"
#include "NoticeDlg.h"
#include "plat/clock.h"
#include "plat/icmp.h"
#include "plat/settings.h"

namespace {

// Tests how the settings file, command line and member domain are read, how a notice is laid out,
// how a stage fades and counts frames, and what the application's exit tears down. A table of file
// texts runs through one parameterised test that writes each to a temporary file. The stage tests
// never wait: they set a fake clock and then step or render. The application tests work on
// process-wide state, such as singletons, an environment variable and replaced ICMP calls, so they
// undo it in a fixed order before they end.
struct SettingsCase {
    const char* name;
    const char* text;  // nullptr: no file
    // The flag goes in holding this value, so a line that must be ignored shows as the value
    // surviving, and a line that counts shows as a change.
    std::uint8_t start;
    std::uint8_t expected;
};

// In the case with a quote inside a word, the second word read is fal, which is neither true nor
// false, so the starting 1 stays.
const SettingsCase kSettings[] = {
    {"missing file keeps the default", nullptr, 1, 1},
    {"comment line skipped, capitals match", "// fullscreen false\nFULLSCREEN TRUE\n", 0, 1},
    {"false", "fullscreen false\n", 1, 0},
    {"case of both words ignored", "FullScreen FaLsE\n", 1, 0},
    {"other second word leaves it", "fullscreen maybe\n", 1, 1},
    {"lone word leaves it", "fullscreen\n", 0, 0},
    {"quotes end words", "\"fullscreen\" \"false\"\n", 1, 0},
    {"quote inside a word ends it", "fullscreen fal\"se\n", 1, 1},
    {"blanks and tabs around", "  \tfullscreen\t\tfalse   \n", 1, 0},
    {"other keys ignored", "windowed true\nfullscreenx false\n", 1, 1},
    {"last line wins", "fullscreen false\nfullscreen true\n", 1, 1},
    {"carriage returns end lines", "fullscreen false\r\n", 1, 0},
    {"no line end at the end", "fullscreen false", 1, 0},
    {"comment marker needs both slashes", "/fullscreen false\n", 1, 1},
    {"third word ignored", "fullscreen false true\n", 1, 0},
};

// A case prints as its name: its test's name then stays the same from build to build (the bytes
// of its pointers would change with every run).
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class FileSettings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(FileSettings, ReadsTheFullscreenFlag) {
    const SettingsCase& c = GetParam();
    char path[] = "/tmp/filesetting-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    if (c.text == nullptr) {
        // mkstemp has already created the file, so it must go again for the reader to meet a
        // missing one.
        std::remove(path);
    } else {
        std::FILE* f = std::fopen(path, "w");
        std::fputs(c.text, f);
        std::fclose(f);
    }
    std::uint8_t flag = c.start;
    CVyApp::ReadFileSettings(path, flag);
    EXPECT_EQ(flag, c.expected) << c.name;
    std::remove(path);
}

// The prefix names this suite Table/FileSettings, which keeps it apart from the plain FileSettings
// suite of the next test; googletest rejects two fixture classes under one suite name.
INSTANTIATE_TEST_SUITE_P(Table, FileSettings, ::testing::ValuesIn(kSettings));

TEST(FileSettings, LinesLongerThan255CharactersGoOnAsTheirOwnLine) {
    // The reader takes 255 characters at a time: the rest of a long line is read as a line.
    char path[] = "/tmp/filesetting-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::FILE* f = std::fopen(path, "w");
    // The first read takes exactly the 255 x characters and the second starts at fullscreen, so
    // the flag drops to 0. Read as one line, the first word would be the x run joined to
    // fullscreen and the flag would stay 1.
    std::fputs((std::string(255, 'x') + "fullscreen false\n").c_str(), f);
    std::fclose(f);
    std::uint8_t flag = 1;
    CVyApp::ReadFileSettings(path, flag);
    EXPECT_EQ(flag, 0);
    std::remove(path);
}

TEST(CommandLine, OnlyADottedIpv4AddressIsAnAddress) {
    const struct {
        const char* text;
        bool ok;
        std::uint32_t address;
    } cases[] = {
        {"127.0.0.1", true, 0x7F000001}, {"0.0.0.0", true, 0}, {"255.255.255.255", true, 0xFFFFFFFF},
        {"10.1.2.3", true, 0x0A010203},  {"", false, 0},       {"localhost", false, 0},
        {"1.2.3", false, 0},             {"1.2.3.4.5", false, 0}, {"256.1.1.1", false, 0},
        {"1..2.3", false, 0},            {".1.2.3", false, 0},    {"1.2.3.", false, 0},
        {"0001.2.3.4", false, 0},        {"1.2.3.4 ", false, 0},  {"-1.2.3.4", false, 0},
    };
    for (const auto& c : cases) {
        std::uint32_t address = 0x12345678;
        EXPECT_EQ(ParseDottedAddress(c.text, address), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(address, c.address) << c.text;
        }
    }
}

TEST(CommandLine, IsCutTo255Characters) {
    SetCommandLine(std::string(300, 'a'));
    EXPECT_EQ(std::string(g_szCommandLine), std::string(255, 'a'));
    // A shorter text after the long one shows that nothing of the old text remains behind it.
    SetCommandLine("127.0.0.1");
    EXPECT_STREQ(g_szCommandLine, "127.0.0.1");
    SetCommandLine("");
    EXPECT_STREQ(g_szCommandLine, "");
}

TEST(NoticeLayout, ShortTextsAreCentredInTheSevenLines) {
    // The values follow (7 - lines) / 2 rounded down and held at 0: two lines give 2, six give 0,
    // and forty give 0 instead of a negative count.
    const int cases[][2] = {{0, 3}, {1, 3}, {2, 2}, {3, 2}, {5, 1}, {6, 0}, {7, 0}, {8, 0}, {40, 0}};
    for (const auto& c : cases) EXPECT_EQ(NoticePaddingLines(c[0]), c[1]) << c[0] << " lines";
}

TEST(NoticeLayout, KindZeroAsksOkOrCancelOtherKindsYesOrNo) {
    CRetNoticeDlg ok(0), yes(1), other(7);
    EXPECT_STREQ(ok.YesPicture(), "Dialog/BtRetNoticeOk");
    EXPECT_STREQ(ok.NoPicture(), "Dialog/BtRetNoticeCancel");
    EXPECT_STREQ(yes.YesPicture(), "Dialog/BtRetNoticeYes");
    EXPECT_STREQ(yes.NoPicture(), "Dialog/BtRetNoticeNo");
    EXPECT_STREQ(other.YesPicture(), "Dialog/BtRetNoticeYes");
}

class StageClock : public ::testing::Test {
protected:
    // The fake clock outlives a test, and TearDown runs even after a failed assertion, so later
    // tests get real time back.
    void TearDown() override { plat::UseRealClock(); }
};

TEST_F(StageClock, FadeInRisesOverFourHundredMilliseconds) {
    plat::SetFakeClock(10000);
    CStage stage;
    EXPECT_EQ(stage.GetFade(), 0);
    stage.FadeStep();  // starts the fade
    // This 1 comes from starting the fade; the formula below would give 0 for no elapsed time.
    EXPECT_EQ(stage.GetFade(), 1);
    // (elapsed << 8) / 400 after the start.
    const std::pair<std::uint32_t, std::int32_t> steps[] = {{100, 64}, {200, 128}, {399, 255}, {400, 256}, {402, 257}};
    for (const auto& [elapsed, value] : steps) {
        plat::SetFakeClock(10000 + elapsed);
        stage.FadeStep();
        EXPECT_EQ(stage.GetFade(), value) << elapsed << " ms";
    }
}

TEST_F(StageClock, FadeInSurvivesTheClockWrapping) {
    plat::SetFakeClock(0xFFFFFF00u);  // the clock wraps during the fade
    CStage stage;
    stage.FadeStep();
    // The sum wraps to 44, yet the unsigned difference from the start is still 300, and 300 * 256
    // / 400 = 192.
    plat::SetFakeClock(0xFFFFFF00u + 300);
    stage.FadeStep();
    EXPECT_EQ(stage.GetFade(), 192);
}

TEST_F(StageClock, FrameCounterShowsTheLastCompleteSecond) {
    plat::SetFakeClock(5000);
    CStage stage;
    CGraph graph;  // not created: the base draws nothing without a background or the counter
    for (std::uint32_t t : {5000u, 5200u, 5400u, 5600u, 5999u}) {
        plat::SetFakeClock(t);
        stage.Render(graph);
    }
    EXPECT_EQ(stage.GetFps(), 0);
    plat::SetFakeClock(6000);
    stage.Render(graph);
    // The render that reaches the full second counts towards the second it closes: five before it
    // plus this one.
    EXPECT_EQ(stage.GetFps(), 6);
    for (std::uint32_t t : {6100u, 6500u, 6900u}) {
        plat::SetFakeClock(t);
        stage.Render(graph);
        EXPECT_EQ(stage.GetFps(), 6);
    }
    plat::SetFakeClock(7000);
    stage.Render(graph);
    // The render at 6000 is not counted again: three renders plus this one make 4.
    EXPECT_EQ(stage.GetFps(), 4);
}

TEST(Application, ExitWithoutInitDestroysNothingAndTellsNoLauncher) {
    CVyApp app(nullptr);
    app.Exit();
    // Exit leaves the instance pointer set; the object is still alive here.
    EXPECT_EQ(CVyApp::Instance(), &app);
    EXPECT_TRUE(app.GetStartFailure().empty());
}

TEST(Application, ExitStopsTheRunningPingThreadAtOnce) {
    // Measuring on, an hour between echoes: only the stop can end the pause.
    (new CPingThread(3600 * 1000, true))->Resume();
    ASSERT_NE(CPingThread::GetInstance(), nullptr);
    {
        CVyApp app(nullptr);
        // Exit must wait for the thread to finish, because the next check reads the instance
        // without any delay. The test deletes nothing itself, since the thread frees its own
        // object.
        app.Exit();
        // The thread has ended and deleted its object.
        EXPECT_EQ(CPingThread::GetInstance(), nullptr);
        app.Exit();  // a second exit finds nothing to stop
    }
    EXPECT_EQ(CPingThread::GetInstance(), nullptr);
}

TEST(Application, TodaysPCheckReadAtStartSwitchesThePingThreadsMeasuringOn) {
    char tmpl[] = "/tmp/portal-pcheck-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    // Must precede every settings call, so that they work in the empty temporary directory.
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char today[40];
    std::snprintf(today, sizeof today, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    ASSERT_TRUE(plat::settings::CreateKey(CConfig::kGameKey));
    ASSERT_TRUE(plat::settings::WriteString(CConfig::kGameKey, "PCheck", today));

    std::mutex mutex;
    std::condition_variable echoed;
    int echoes = 0;
    // Both replacements have to be in place before the thread is resumed, or it could reach the
    // real ICMP calls.
    plat::SetIcmpOpenForTesting([] { return 0; });
    plat::SetIcmpEchoForTesting([&](std::uint32_t, std::span<const std::uint8_t>, std::uint32_t,
                                    const std::atomic<bool>&) {
        std::lock_guard<std::mutex> lock(mutex);
        ++echoes;
        echoed.notify_all();
        return plat::IcmpEchoResult{true, {}, 1, 0};
    });
    // The start-up order: the settings are loaded before the ping thread is made.
    auto* config = new CConfig();
    config->Load();
    // Loading uses the value up by emptying it. The fallback "?" tells a missing value from an
    // emptied one.
    EXPECT_EQ(plat::settings::ReadString(CConfig::kGameKey, "PCheck").value_or("?"), "");
    auto* ping = new CPingThread();
    // Loopback with its bytes in the opposite order to the 0x7F000001 that ParseDottedAddress
    // gives; the replaced echo ignores it.
    ping->SetTarget(0x0100007F);
    ping->Resume();
    {
        // The predicate also covers an echo that came before the wait began. The lock must be
        // released before Exit: an echo blocked on the mutex would keep the thread from ending
        // while Exit waits for it.
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(echoed.wait_for(lock, std::chrono::seconds(30), [&] { return echoes > 0; }));
    }
    CVyApp app(nullptr);
    app.Exit();  // stops the thread and destroys the settings
    EXPECT_EQ(CPingThread::GetInstance(), nullptr);
    EXPECT_EQ(CConfig::GetInstance(), nullptr);
    // Cleared only once the thread has ended, because the echo replacement refers to locals of
    // this test.
    plat::SetIcmpEchoForTesting({});
    plat::SetIcmpOpenForTesting({});
    unsetenv("XDG_CONFIG_HOME");
    std::system(("rm -rf " + dir).c_str());
}

TEST(Application, MemberDomainIsASettingWithThePortalsDomainAsDefault) {
    char tmpl[] = "/tmp/portal-domain-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    // No key exists yet, so this call covers the default.
    ApplyMemberDomainSetting();
    EXPECT_EQ(CLocalPlayerInfo::GetMemberDomain(), CLocalPlayerInfo::DEFAULT_MEMBER_DOMAIN);
    ASSERT_TRUE(plat::settings::CreateKey(CConfig::kGameKey));
    ASSERT_TRUE(plat::settings::WriteString(CConfig::kGameKey, "MemberDomain", "members.example"));
    ApplyMemberDomainSetting();
    EXPECT_EQ(CLocalPlayerInfo::GetMemberDomain(), "members.example");
    // The domain is static and outlasts the test, so it is put back by hand.
    CLocalPlayerInfo::SetMemberDomain(CLocalPlayerInfo::DEFAULT_MEMBER_DOMAIN);
    unsetenv("XDG_CONFIG_HOME");
    std::system(("rm -rf " + dir).c_str());
}

}  // namespace
