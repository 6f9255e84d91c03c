// Registry settings over the settings store, with the fake clock for the one-day switch.
#include <plat/clock.h>
#include <plat/settings.h>
#include <plat/text.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "CConfig.h"

namespace st = plat::settings;

namespace {

// The game key sits directly beneath the family key. Tests create neither key, the family key
// alone, or both, because what Load and Save do depends on which of them exists.
const char* const kGame = "SOFTWARE\\Wendmoor\\HollowFair\\Vy";
const char* const kFamily = "SOFTWARE\\Wendmoor\\HollowFair";

class ConfigTest : public ::testing::Test {
protected:
    // Each test gets an empty settings directory, named by process id so that parallel runs do not
    // share one. The clock is frozen at 23:59 on 7 December 2026, so the date that PCheck is
    // compared with cannot change during a run.
    void SetUp() override {
        dir_ = testing::TempDir() + "/vy_config_" + std::to_string(::getpid());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
        plat::LocalTime t;
        t.year = 2026;
        t.month = 12;
        t.day = 7;
        t.hour = 23;
        t.minute = 59;
        plat::SetFakeLocalTime(t);
    }
    // The fake clock outlives the fixture object, so it has to be switched off here or later tests
    // in the same process would still see the frozen date.
    void TearDown() override {
        plat::UseRealClock();
        std::filesystem::remove_all(dir_);
    }
    // Stores the bytes exactly as given, so the caller supplies the terminating zero. A failed
    // ASSERT here returns from Put only; the calling test carries on.
    void Put(const char* name, const std::string& bytes) {
        ASSERT_TRUE(st::CreateKey(kGame));
        ASSERT_TRUE(st::WriteValue(kGame, name, bytes));
    }
    std::string dir_;
};

// GetInstance follows the lifetime of the object, so the tests that simulate a restart close the
// scope of one CConfig before building the next.
TEST_F(ConfigTest, IsASingleton) {
    EXPECT_EQ(CConfig::GetInstance(), nullptr);
    {
        CConfig config;
        EXPECT_EQ(CConfig::GetInstance(), &config);
    }
    EXPECT_EQ(CConfig::GetInstance(), nullptr);
}

TEST_F(ConfigTest, WithoutTheFamilyKeyDefaultsHoldAndNothingIsWritten) {
    CConfig config;
    config.Load();
    EXPECT_TRUE(config.IsEffectOn());
    EXPECT_TRUE(config.IsBgmOn());
    EXPECT_FALSE(config.IsSoftwareRender());
    EXPECT_FALSE(config.IsMuteWhisper());
    EXPECT_TRUE(config.IsAutoReply());
    EXPECT_FALSE(config.IsDayCheck());
    config.SetEffectOn(false);
    config.Save();
    // Without the family key, SetMacro changes only the copy in memory; the checks below show that
    // neither the key nor the store file comes into being.
    config.SetMacro(3, "hello");
    EXPECT_EQ(config.GetMacro(3), "hello") << "kept for the run";
    EXPECT_FALSE(st::KeyExists(kFamily));
    EXPECT_FALSE(std::filesystem::exists(st::StorePath()));
}

TEST_F(ConfigTest, GameKeyIsCreatedUnderAnExistingFamilyKey) {
    ASSERT_TRUE(st::CreateKey(kFamily));
    CConfig config;
    config.Load();
    EXPECT_TRUE(st::KeyExists(kGame));
    EXPECT_TRUE(config.IsEffectOn());
    EXPECT_TRUE(config.IsBgmOn());
}

TEST_F(ConfigTest, FlagValues) {
    struct Case {
        const char* what;
        const char* value;
        std::string bytes;  // empty: value absent
        bool on;
    };
    // Strings that hold a zero byte are built with an explicit length, since the plain constructor
    // stops at the first zero. The limit counts the terminator: 31 digits plus the zero make 32
    // bytes and are read, while 32 digits plus the zero make 33 and are not.
    const Case cases[] = {
        {"0 turns effects off", "Effect", std::string("0\0", 2), false},
        {"2 turns them on", "Effect", std::string("2\0", 2), true},
        {"missing keeps the default", "Effect", "", true},
        {"not terminated keeps the default", "Effect", "0", true},
        {"longer than 32 bytes keeps the default", "Effect", std::string(32, '0') + '\0', true},
        {"32 bytes are read", "Effect", std::string(31, '0') + '\0', false},
        {"not a number is 0", "Effect", std::string("on\0", 3), false},
        {"Bgm 0", "Bgm", std::string("0\0", 2), false},
        {"SoftwareRender 1", "SoftwareRender", std::string("1\0", 2), true},
        {"MuteWhisper 7", "MuteWhisper", std::string("7\0", 2), true},
        {"MuteWhisper not terminated", "MuteWhisper", "1", false},
    };
    for (const Case& c : cases) {
        // Starts each case without the value of the case before; otherwise the row for a missing
        // Effect would find the "2" written by the previous row.
        st::DeleteKey(kFamily);
        ASSERT_TRUE(st::CreateKey(kGame));
        if (!c.bytes.empty()) {
            ASSERT_TRUE(st::WriteValue(kGame, c.value, c.bytes));
        }
        CConfig config;
        config.Load();
        const std::string v = c.value;
        // Names other than the first three fall through to IsMuteWhisper, so a case for a further
        // switch needs its own branch here.
        const bool on = v == "Effect" ? config.IsEffectOn()
                        : v == "Bgm"  ? config.IsBgmOn()
                        : v == "SoftwareRender" ? config.IsSoftwareRender()
                                                : config.IsMuteWhisper();
        EXPECT_EQ(on, c.on) << c.what;
    }
}

TEST_F(ConfigTest, SaveWritesTheSwitchesOnly) {
    ASSERT_TRUE(st::CreateKey(kGame));
    // Stored before Load and compared after Save, this shows that saving the switches leaves an
    // existing macro as it was.
    ASSERT_TRUE(st::WriteString(kGame, "UserMacro5", "stored macro"));
    CConfig config;
    config.Load();
    config.SetEffectOn(false);
    config.SetMuteWhisper(true);
    // Auto-reply is moved away from its default, yet Save must leave no AutoReply value: the
    // setting lasts only for the run.
    config.SetAutoReply(false);
    config.Save();
    EXPECT_EQ(st::ReadValue(kGame, "Effect"), std::string("0\0", 2));
    EXPECT_EQ(st::ReadValue(kGame, "Bgm"), std::string("1\0", 2));
    EXPECT_EQ(st::ReadValue(kGame, "SoftwareRender"), std::string("0\0", 2));
    EXPECT_EQ(st::ReadValue(kGame, "MuteWhisper"), std::string("1\0", 2));
    EXPECT_EQ(st::ReadString(kGame, "UserMacro5"), "stored macro");
    EXPECT_FALSE(st::ReadValue(kGame, "UserMacro0")) << "Save writes no macro";
    EXPECT_FALSE(st::ReadValue(kGame, "AutoReply"));
}

TEST_F(ConfigTest, MacrosAreWrittenAtOnceAndSurviveARestart) {
    ASSERT_TRUE(st::CreateKey(kFamily));
    // CP949 text contains bytes of 0x80 and above, so this also checks that the store and the
    // macro buffer keep such bytes unchanged.
    const std::string korean = plat::Utf8ToCp949("안녕하세요 /w 친구");
    {
        CConfig config;
        config.Load();
        config.SetMacro(3, korean.c_str());
        EXPECT_EQ(st::ReadValue(kGame, "UserMacro3"), korean + '\0') << "written with its terminator";
        config.SetMacro(9, "/w last");  // the tenth and last macro
        EXPECT_EQ(config.GetMacro(9), "/w last");
        // Valid macro indexes are 0 to 9. Setting one outside that range is ignored, and reading
        // index 10 gives an empty string.
        config.SetMacro(10, "ignored");
        config.SetMacro(-1, "ignored");
        EXPECT_EQ(config.GetMacro(10), "");
        config.SetBgmOn(false);
        config.Save();
    }
    CConfig again;
    again.Load();
    EXPECT_EQ(again.GetMacro(3), korean);
    EXPECT_EQ(again.GetMacro(9), "/w last");
    EXPECT_EQ(again.GetMacro(0), "");
    EXPECT_FALSE(again.IsBgmOn());
    EXPECT_TRUE(again.IsAutoReply()) << "auto-reply starts on in every run";
}

// The buffer holds 255 bytes including the terminator: 254 letters plus the zero fit, 255 letters
// plus the zero do not. A value that is too long is dropped whole, not cut, so the macro stays
// empty.
TEST_F(ConfigTest, MacroLongerThanItsBufferIsNotRead) {
    Put("UserMacro1", std::string(254, 'm') + '\0');
    Put("UserMacro2", std::string(255, 'm') + '\0');
    CConfig config;
    config.Load();
    EXPECT_EQ(config.GetMacro(1), std::string(254, 'm'));
    EXPECT_EQ(config.GetMacro(2), "");
}

TEST_F(ConfigTest, PCheckHoldingTodaySetsTheDayFlagOnce) {
    // Eight digits and the terminator make nine bytes, in the order year, month, day, and match
    // the date frozen by SetUp.
    Put("PCheck", std::string("20261207\0", 9));
    {
        CConfig config;
        config.Load();
        EXPECT_TRUE(config.IsDayCheck());
    }
    // Load replaces the value with a lone zero byte, which is why the second CConfig below no
    // longer finds today's date.
    EXPECT_EQ(st::ReadValue(kGame, "PCheck"), std::string("\0", 1)) << "emptied when read";
    CConfig next;
    next.Load();
    EXPECT_FALSE(next.IsDayCheck()) << "the next run finds it empty";
}

TEST_F(ConfigTest, PCheckOfAnotherDayOrMissingLeavesTheFlagClear) {
    const std::string cases[] = {
        std::string("20261206\0", 9),   // yesterday
        std::string("20261208\0", 9),   // tomorrow
        std::string("2026127\0", 8),    // not zero-padded
        std::string("202612070\0", 10), // longer than its buffer
    };
    for (const std::string& value : cases) {
        // Put overwrites the emptied value that the previous pass left behind, so each pass starts
        // with its own date string.
        Put("PCheck", value);
        CConfig config;
        config.Load();
        EXPECT_FALSE(config.IsDayCheck()) << value;
        EXPECT_EQ(st::ReadValue(kGame, "PCheck"), std::string("\0", 1));
    }
    // With the value gone altogether, Load still writes the lone zero byte, so PCheck exists after
    // a Load whether or not it did before.
    st::DeleteValue(kGame, "PCheck");
    CConfig config;
    config.Load();
    EXPECT_FALSE(config.IsDayCheck());
    EXPECT_EQ(st::ReadValue(kGame, "PCheck"), std::string("\0", 1)) << "written back even when absent";
}

TEST_F(ConfigTest, DayFlagFollowsTheClock) {
    Put("PCheck", std::string("20270101\0", 9));
    // Replaces the date from SetUp before Load runs. The month and day of 1 must become "01" each
    // to match "20270101".
    plat::LocalTime t;
    t.year = 2027;
    t.month = 1;
    t.day = 1;
    plat::SetFakeLocalTime(t);
    CConfig config;
    config.Load();
    EXPECT_TRUE(config.IsDayCheck());
}

}  // namespace
