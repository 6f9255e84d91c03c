// Writes at an offset and the write time of an open file.
#include "plat/fsops.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "plat/filetime.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a new directory under /tmp and the path of a file in it that does not exist yet,
// so Open has to create it. TearDown removes the whole directory.
class FsOpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vy_fsops_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_path = std::string(tmpl) + "/f.bin";
    }
    void TearDown() override { fs::remove_all(fs::path(m_path).parent_path()); }
    std::string m_path;
};

TEST_F(FsOpsTest, WriteAtPutsBytesAtTheOffsetAndLeavesThePositionAlone) {
    plat::RandomAccessFile f;
    ASSERT_EQ(f.Open(m_path, plat::RandomAccessFile::Mode::CreateTruncate), 0);
    const std::vector<std::uint8_t> tail = {7, 8, 9};
    const std::vector<std::uint8_t> head = {1, 2};
    // Three bytes at offset 5 of an empty file make it 8 bytes long and leave a gap at 0 to 4.
    ASSERT_EQ(f.WriteAt(5, tail), 0);
    // The position is still 0: a plain write lands at the start.
    ASSERT_EQ(f.Write(head), 0);
    // Filled with 0xFF so that the zeros expected at 2 to 4 can only come from the file's gap.
    std::vector<std::uint8_t> all(8, 0xFF);
    ASSERT_EQ(f.ReadAt(0, all), 8);
    EXPECT_EQ(all, (std::vector<std::uint8_t>{1, 2, 0, 0, 0, 7, 8, 9}));
}

TEST_F(FsOpsTest, SetWriteTimeOnTheOpenFileOutlastsItsWrites) {
    plat::RandomAccessFile f;
    ASSERT_EQ(f.Open(m_path, plat::RandomAccessFile::Mode::CreateTruncate), 0);
    const std::vector<std::uint8_t> block(100, 1);
    ASSERT_EQ(f.WriteAt(0, block), 0);
    // 2001-02-03 04:05:06.7 in 100 ns units since 1601.
    const std::uint64_t when = 126256467067000000ULL;
    // Set after the write, since a write would move the time on, and before Close, which must not
    // change it either.
    ASSERT_EQ(f.SetWriteTime(when), 0);
    f.Close();
    EXPECT_EQ(plat::FileWriteTime(m_path), when);
}

}  // namespace
