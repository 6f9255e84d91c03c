/*
 * Runs the platform's file functions on real files and checks the results with std::filesystem and
 * plain streams, so that a mistake in those functions cannot hide itself. The fixture makes a
 * fresh temporary folder the working directory, which lets the tests use short relative paths. The
 * path tests rely on a file system that tells upper and lower case apart.
 */
#include "plat/fs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "plat/error.h"

namespace fs = std::filesystem;

namespace {

class FsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array.
        char tmpl[] = "/tmp/vy_fs_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        // Must be read before the change of directory below, as TearDown returns there.
        m_oldCwd = fs::current_path();
        fs::current_path(m_dir);
    }
    void TearDown() override {
        // Leaves the folder before it is removed, so the process never stands in a deleted working
        // directory.
        fs::current_path(m_oldCwd);
        fs::remove_all(m_dir);
    }
    static std::string Slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path m_dir;
    fs::path m_oldCwd;
};

TEST(FsPath, NormalisationTurnsBackslashesIntoSlashes) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Patch\\Info", "Patch/Info"},
        {"..\\Patch\\Script", "../Patch/Script"},
        {"a\\\\b//c", "a/b/c"},
        {"/abs\\x", "/abs/x"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(plat::NormalizePath(c.in), c.out) << c.in;
}

TEST_F(FsTest, WriteReadAppendExistsDelete) {
    // Length 5 covers x, the zero byte, y, CR and LF: a stop at the zero or a line-end conversion
    // would show up in the size or the contents.
    const std::string data("x\0y\r\n", 5);
    ASSERT_TRUE(plat::WriteFile("f.bin", data));
    EXPECT_TRUE(plat::Exists("f.bin"));
    EXPECT_EQ(plat::FileSize("f.bin"), 5u);
    ASSERT_TRUE(plat::AppendFile("f.bin", std::string_view("ab")));
    EXPECT_EQ(plat::ReadTextFile("f.bin"), data + "ab");
    ASSERT_TRUE(plat::WriteFile("f.bin", std::string_view("new")));  // replaces
    EXPECT_EQ(Slurp("f.bin"), "new");
    EXPECT_TRUE(plat::DeleteFile("f.bin"));
    EXPECT_FALSE(plat::Exists("f.bin"));
}

TEST_F(FsTest, AppendCreatesAMissingFile) {
    ASSERT_TRUE(plat::AppendFile("log.txt", std::string_view("one\n")));
    ASSERT_TRUE(plat::AppendFile("log.txt", std::string_view("two\n")));
    EXPECT_EQ(Slurp("log.txt"), "one\ntwo\n");
}

TEST_F(FsTest, MissingFilesFailWithTheSystemError) {
    EXPECT_FALSE(plat::ReadFile("nope").has_value());
    // Read right after the failing call, before another platform call can set a new code.
    EXPECT_EQ(plat::LastErrorCode(), static_cast<std::uint32_t>(ENOENT));
    EXPECT_FALSE(plat::DeleteFile("nope"));
    EXPECT_EQ(plat::LastErrorCode(), static_cast<std::uint32_t>(ENOENT));
    EXPECT_FALSE(plat::WriteFile("no_dir\\f.txt", std::string_view("x")));  // folders are not made
    EXPECT_FALSE(plat::FileSize("nope").has_value());
}

TEST_F(FsTest, FoldersAreNeitherReadNorDeletedAsFiles) {
    fs::create_directory("sub");
    EXPECT_TRUE(plat::IsDirectory("SUB"));
    EXPECT_FALSE(plat::ReadFile("sub").has_value());
    EXPECT_FALSE(plat::DeleteFile("sub"));
    EXPECT_TRUE(fs::exists("sub"));
}

TEST_F(FsTest, WindowsStylePathsFindFilesWhateverTheirCase) {
    fs::create_directories("Patch/data");
    std::ofstream("Patch/data/Info.TXT") << "hello";
    // Each part of the path takes its spelling from the disk, and the result stays relative.
    EXPECT_EQ(plat::ResolvePath("PATCH\\DATA\\info.txt"), "Patch/data/Info.TXT");
    EXPECT_EQ(plat::ReadTextFile("patch\\Data\\INFO.txt"), "hello");
    EXPECT_TRUE(plat::Exists("PATCH\\data\\info.txt"));
    // A new file lands in the existing folder under the caller's name.
    ASSERT_TRUE(plat::WriteFile("PATCH\\DATA\\New.bin", std::string_view("n")));
    EXPECT_TRUE(fs::exists("Patch/data/New.bin"));
    // Writing to an existing file in another case replaces that file instead of adding a second.
    ASSERT_TRUE(plat::WriteFile("patch\\data\\INFO.TXT", std::string_view("bye")));
    EXPECT_EQ(Slurp("Patch/data/Info.TXT"), "bye");
    // fs::exists compares case exactly, so a lower-case "patch" here would mean a write had made a
    // second folder.
    EXPECT_FALSE(fs::exists("patch"));
    // Climbs out of the working directory and back in by its own name, so matching also has to
    // work after "..".
    EXPECT_TRUE(plat::DeleteFile("..\\" + m_dir.filename().string() + "\\patch\\DATA\\info.txt"));
    EXPECT_FALSE(fs::exists("Patch/data/Info.TXT"));
}

TEST_F(FsTest, ExactCaseWinsOverOtherMatches) {
    std::ofstream("readme") << "lower";
    std::ofstream("README") << "upper";
    EXPECT_EQ(plat::ReadTextFile("README"), "upper");
    EXPECT_EQ(plat::ReadTextFile("readme"), "lower");
    // Both names match when case is ignored; 'R' (0x52) sorts before 'r' (0x72), so the choice
    // does not depend on the order the folder is listed in.
    EXPECT_EQ(plat::ResolvePath("ReadMe"), "README");  // no exact match: the smallest name
}

}  // namespace
