/*
 * Exercises a registry-style store of keys and values that lives in one text file under the user's
 * config directory. Each test gets its own empty temporary directory through XDG_CONFIG_HOME, so
 * nothing carries over between tests and the real settings stay untouched. A key has to be created
 * before a value can be written, and the tests follow that order. Results are checked through the
 * store's own calls, and in places by reading or writing the file directly.
 */
#include "plat/settings.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
namespace st = plat::settings;

namespace {

constexpr const char kFamily[] = "SOFTWARE\\Wendmoor\\HollowFair";
constexpr const char kGame[] = "SOFTWARE\\Wendmoor\\HollowFair\\Vy";

class SettingsTest : public ::testing::Test {
protected:
    // mkdtemp replaces the X's in place, so the template has to be a writable array; dir_ copies
    // the result before that array goes out of scope.
    void SetUp() override {
        char tmpl[] = "/tmp/vy_settings_XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Reads the raw bytes past the store's own parser. A file that can't be opened gives an empty
    // string.
    std::string FileText() {
        std::ifstream f(st::StorePath(), std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    std::string dir_;
};

TEST_F(SettingsTest, StoreLivesUnderXdgConfigHome) {
    EXPECT_EQ(st::ConfigDirectory(), dir_ + "/HollowFair");
    EXPECT_EQ(st::StorePath(), dir_ + "/HollowFair/registry.txt");
}

TEST_F(SettingsTest, KeyExistsOnlyOnceCreatedAndParentsFollow) {
    EXPECT_FALSE(st::KeyExists(kFamily));
    EXPECT_FALSE(fs::exists(st::StorePath())) << "asking must not create anything";
    ASSERT_TRUE(st::CreateKey(kGame));
    EXPECT_TRUE(st::KeyExists(kGame));
    EXPECT_TRUE(st::KeyExists(kFamily)) << "a parent of a created key exists";
    EXPECT_TRUE(st::KeyExists("software\\wendmoor\\hollowfair\\VY")) << "case does not matter";
    EXPECT_FALSE(st::KeyExists("SOFTWARE\\Wendmoor\\Hollow")) << "a prefix of a component is no key";
    EXPECT_FALSE(st::KeyExists(""));
    // Deleting the parent also removes the key below it, which the next check looks up.
    EXPECT_TRUE(st::DeleteKey(kFamily));
    EXPECT_FALSE(st::KeyExists(kGame));
}

TEST_F(SettingsTest, WritingNeedsAnExistingKey) {
    EXPECT_FALSE(st::WriteString(kGame, "Effect", "1"));
    EXPECT_FALSE(st::ReadValue(kGame, "Effect"));
    ASSERT_TRUE(st::CreateKey(kGame));
    EXPECT_TRUE(st::WriteString(kGame, "Effect", "1"));
    // The length is explicit because a string built from a plain literal would stop at the NUL.
    // ReadValue returns both bytes, ReadString drops the terminator.
    EXPECT_EQ(st::ReadValue(kGame, "effect"), std::string("1\0", 2)) << "strings keep their terminator";
    EXPECT_EQ(st::ReadString(kGame, "EFFECT"), "1");
}

TEST_F(SettingsTest, ValuesRoundTripByteForByte) {
    ASSERT_TRUE(st::CreateKey(kGame));
    // Picked to clash with the file's own syntax: line breaks, equals sign, brackets, quotes and
    // percent sign, plus bytes that aren't valid UTF-8.
    const std::string cases[] = {
        std::string("", 0),
        std::string("\0", 1),
        std::string("no terminator"),
        std::string("a\0b\0", 4),
        std::string("line\r\nbreak=[x] \"quoted\" 100%\0", 30),
        std::string("\xC7\xD1\xB1\xDB\0", 5),  // CP949 text
        std::string("\xFF\x01\x7F", 3),
    };
    int i = 0;
    for (const std::string& value : cases) {
        std::string name = "v" + std::to_string(i++) + "=[odd name]";
        ASSERT_TRUE(st::WriteValue(kGame, name, value));
        // The first case is empty, so a present but empty value must differ from a missing one.
        EXPECT_EQ(st::ReadValue(kGame, name), value) << name;
    }
    EXPECT_TRUE(st::DeleteValue(kGame, "V0=[ODD NAME]"));
    EXPECT_FALSE(st::ReadValue(kGame, "v0=[odd name]"));
}

TEST_F(SettingsTest, OverwriteKeepsOneValue) {
    ASSERT_TRUE(st::CreateKey(kGame));
    ASSERT_TRUE(st::WriteString(kGame, "Bgm", "1"));
    ASSERT_TRUE(st::WriteString(kGame, "BGM", "0"));
    EXPECT_EQ(st::ReadString(kGame, "Bgm"), "0");
    std::string text = FileText();
    // The search is case-sensitive, so it tells the stored "Bgm" from the later "BGM".
    EXPECT_EQ(text.find("BGM"), std::string::npos) << "the first spelling stays: " << text;
}

TEST_F(SettingsTest, ValuesSurviveARestartInAnotherProcess) {
    ASSERT_TRUE(st::CreateKey(kGame));
    ASSERT_TRUE(st::WriteString(kGame, "UserMacro3", "hello"));
    // The child reports through its exit code, because a failed expectation there would never
    // reach this process.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A fresh process sees the value and adds one of its own.
        bool ok = st::ReadString(kGame, "UserMacro3") == std::optional<std::string>("hello") &&
                  st::WriteString(kGame, "PCheck", "20261217");
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // A copy of the store held here since before the fork would miss this value.
    EXPECT_EQ(st::ReadString(kGame, "PCheck"), "20261217");
}

TEST_F(SettingsTest, HandEditedFileIsRead) {
    fs::create_directories(st::ConfigDirectory());
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // first read. LF and CRLF endings are mixed on purpose.
    std::ofstream(st::StorePath()) << "# edited by hand\n"
                                      "orphan=\"ignored\"\n"
                                      "[SOFTWARE\\Wendmoor\\HollowFair\\Vy]\r\n"
                                      "Effect=\"0\"\r\n"
                                      "Broken line\n"
                                      "Raw=raw:\"2%00x\"\n";
    EXPECT_EQ(st::ReadString(kGame, "Effect"), "0");
    // %00 in a raw value stands for one NUL byte, so 2%00x is three bytes long.
    EXPECT_EQ(st::ReadValue(kGame, "Raw"), std::string("2\0x", 3));
    // The orphan line comes before any section header and so belongs to no key.
    EXPECT_FALSE(st::ReadValue(kGame, "orphan"));
}

}  // namespace
