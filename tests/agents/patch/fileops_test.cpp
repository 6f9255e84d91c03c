/*
 * Covers making folders, deleting, moving, and putting off a move that cannot be done now. A
 * put-off request becomes a target=source line under [Rename] in an ini file;
 * RunDeferredFileOperations later works through those lines and drops what it has done. The
 * fixture points XDG_CONFIG_HOME at a temporary folder, so each test starts without that file.
 */
#include "Errors.h"
#include "FileOps.h"
#include "PatchTestSupport.h"

using namespace patchtest;

namespace {

class FileOpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
        ::setenv("XDG_CONFIG_HOME", (tmp_ / "config").c_str(), 1);
    }
    void TearDown() override {
        // An empty old_ stands for a variable that was not set, so it is removed, not set to an
        // empty string.
        if (old_.empty()) ::unsetenv("XDG_CONFIG_HOME");
        else ::setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
    }
    std::string Ini() { return tmp_ / "config/HollowFair/WinInit.ini"; }
    TempDir tmp_;
    std::string old_;
};

// The part after the last separator is not created, while a path that ends in a separator is made
// whole. Backslashes separate too.
TEST_F(FileOpsTest, CreateDirectoryPathMakesEveryFolderBeforeASeparator) {
    CreateDirectoryPath(tmp_ / "a/b/c.txt");
    EXPECT_TRUE(fs::is_directory(tmp_ / "a/b"));
    EXPECT_FALSE(fs::exists(tmp_ / "a/b/c.txt"));
    CreateDirectoryPath(tmp_ / "x\\y\\");
    EXPECT_TRUE(fs::is_directory(tmp_ / "x/y"));
}

TEST_F(FileOpsTest, CreateDirectoryPathReportsTheFolderThatFailed) {
    WriteFile(tmp_ / "file", "x");
    try {
        CreateDirectoryPath(tmp_ / "file/sub/z");
        FAIL();
    } catch (Win32Error& e) {
        EXPECT_NE(e.Code(), 0);
        // The message names the first folder that could not be made, here the plain file in the
        // way, then the full path asked for.
        EXPECT_EQ(e.Detail(), "Cannot Create Directory \"" + (tmp_ / "file") + "\" in \"" + (tmp_ / "file/sub/z") + "\"\r\n");
    }
}

// True means that nothing is left at the path, so a missing file counts as success.
TEST_F(FileOpsTest, DeleteFileIfPresent) {
    EXPECT_TRUE(DeleteFileIfPresent(tmp_ / "missing"));
    WriteFile(tmp_ / "ro", "x");
    fs::permissions(tmp_ / "ro", fs::perms::owner_read);
    EXPECT_TRUE(DeleteFileIfPresent(tmp_ / "ro"));
    EXPECT_FALSE(fs::exists(tmp_ / "ro"));
}

TEST_F(FileOpsTest, MoveOntoReadOnlyTargetReplacesAtOnce) {
    WriteFile(tmp_ / "new", "fresh");
    WriteFile(tmp_ / "dir/target", "old");
    fs::permissions(tmp_ / "dir/target", fs::perms::owner_read);
    // False means the move was done at once, true that it was put off for a later start.
    EXPECT_FALSE(MoveFileOrDefer(tmp_ / "new", tmp_ / "dir/target"));
    EXPECT_EQ(ReadFile(tmp_ / "dir/target"), "fresh");
    EXPECT_FALSE(fs::exists(tmp_ / "new"));
    EXPECT_FALSE(fs::exists(Ini()));
}

TEST_F(FileOpsTest, MoveCreatesTheTargetsFolders) {
    WriteFile(tmp_ / "new", "fresh");
    EXPECT_FALSE(MoveFileOrDefer(tmp_ / "new", tmp_ / "p/q/target"));
    EXPECT_EQ(ReadFile(tmp_ / "p/q/target"), "fresh");
}

TEST_F(FileOpsTest, MoveWithoutTargetDeletes) {
    WriteFile(tmp_ / "gone", "x");
    EXPECT_FALSE(MoveFileOrDefer(tmp_ / "gone", ""));
    EXPECT_FALSE(fs::exists(tmp_ / "gone"));
}

// RunDeferredFileOperations returns how many requests it carried out: 0 while the folder is in the
// way, 1 once it is gone. The ini file disappears when nothing is left in it.
TEST_F(FileOpsTest, ARefusedMoveIsRememberedAndDoneAtTheNextStart) {
    WriteFile(tmp_ / "new", "fresh");
    // A folder in the target's place cannot be replaced by a file now.
    WriteFile(tmp_ / "target/inside", "x");
    EXPECT_TRUE(MoveFileOrDefer(tmp_ / "new", tmp_ / "target"));
    EXPECT_TRUE(fs::is_directory(tmp_ / "target"));
    EXPECT_EQ(ReadFile(Ini()), "[Rename]\r\n" + (tmp_ / "target") + "=" + (tmp_ / "new") + "\r\n");
    // Still in the way: the request stays.
    EXPECT_EQ(RunDeferredFileOperations(), 0);
    EXPECT_TRUE(fs::exists(Ini()));
    fs::remove_all(tmp_ / "target");
    EXPECT_EQ(RunDeferredFileOperations(), 1);
    EXPECT_EQ(ReadFile(tmp_ / "target"), "fresh");
    EXPECT_FALSE(fs::exists(Ini()));
}

// A missing [Rename] section is added at the end, newer requests go in above older ones, and a
// deletion has NUL as its target. The files need not exist when a request is noted.
TEST_F(FileOpsTest, DeferredRequestsGoRightAfterTheRenameHeader) {
    fs::create_directories(tmp_ / "config/HollowFair");
    WriteFile(Ini(), "[Other]\r\nk=v\r\n");
    RememberDeferredOperation("/a/new1", "/a/t1");
    EXPECT_EQ(ReadFile(Ini()), "[Other]\r\nk=v\r\n[Rename]\r\n/a/t1=/a/new1\r\n");
    RememberDeferredOperation("/a/gone", "");
    EXPECT_EQ(ReadFile(Ini()), "[Other]\r\nk=v\r\n[Rename]\r\nNUL=/a/gone\r\n/a/t1=/a/new1\r\n");
}

TEST_F(FileOpsTest, RunDeferredCarriesOutInFileOrderAndKeepsOtherSections) {
    WriteFile(tmp_ / "n1", "one");
    WriteFile(tmp_ / "del", "x");
    fs::create_directories(tmp_ / "config/HollowFair");
    WriteFile(Ini(), "[Rename]\r\n" + (tmp_ / "t1") + "=" + (tmp_ / "n1") + "\r\nNUL=" + (tmp_ / "del") +
                         "\r\n[Other]\r\nk=v\r\n");
    EXPECT_EQ(RunDeferredFileOperations(), 2);
    EXPECT_EQ(ReadFile(tmp_ / "t1"), "one");
    EXPECT_FALSE(fs::exists(tmp_ / "del"));
    EXPECT_EQ(ReadFile(Ini()), "[Other]\r\nk=v\r\n");
}

TEST_F(FileOpsTest, AnEmptyRenameSectionLeavesTheNextSectionAlone) {
    // Another program's lines after an empty section are no requests of ours: nothing of theirs
    // is deleted or moved, and their section stays.
    WriteFile(tmp_ / "keep", "x");
    fs::create_directories(tmp_ / "config/HollowFair");
    // The NUL line belongs to [Other]; reading on past that header would delete keep. The empty
    // [Rename] header itself is removed.
    WriteFile(Ini(), "[Rename]\r\n[Other]\r\nNUL=" + (tmp_ / "keep") + "\r\n");
    EXPECT_EQ(RunDeferredFileOperations(), 0);
    EXPECT_TRUE(fs::exists(tmp_ / "keep"));
    EXPECT_EQ(ReadFile(Ini()), "[Other]\r\nNUL=" + (tmp_ / "keep") + "\r\n");
}

}  // namespace
