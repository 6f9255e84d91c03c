/*
 * Exercises the read-only view of plat::MappedFile on real files: contents, closing, the two ways
 * opening fails, path separators and moving. The fixture writes the files a test needs into a
 * temporary folder and removes it afterwards.
 */
#include "plat/filemap.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class MappedFileTest : public ::testing::Test {
protected:
    // The process id keeps test programs running side by side apart; tests within one process
    // reuse the same path, which TearDown has emptied.
    void SetUp() override { dir_ = fs::temp_directory_path() / ("vy_filemap_" + std::to_string(::getpid())); fs::create_directories(dir_); }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Write(const std::string& name, const std::string& bytes) {
        std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    fs::path dir_;
};

TEST_F(MappedFileTest, MapsTheWholeFile) {
    // The explicit length of 7 keeps the bytes after the embedded zero; a plain literal would end
    // at "abc".
    std::string path = Write("data.idd", std::string("abc\0def", 7));
    plat::MappedFile map;
    ASSERT_TRUE(map.Open(path));
    ASSERT_TRUE(map.is_open());
    EXPECT_EQ(map.size(), 7u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(map.data()), map.size()), std::string("abc\0def", 7));
    EXPECT_TRUE(map.Close());
    EXPECT_FALSE(map.is_open());
    EXPECT_TRUE(map.Close()) << "closing twice is harmless";
}

TEST_F(MappedFileTest, MissingFileFailsToOpen) {
    plat::MappedFile map;
    EXPECT_FALSE(map.Open((dir_ / "none.idd").string()));
    EXPECT_EQ(map.error(), plat::MapError::OpenFailed);
    EXPECT_EQ(map.error_code(), ENOENT);
}

TEST_F(MappedFileTest, EmptyFileCannotBeMapped) {
    plat::MappedFile map;
    EXPECT_FALSE(map.Open(Write("empty.idd", "")));
    // A mapping cannot have zero length, so the failure is told apart from a missing file's
    // OpenFailed.
    EXPECT_EQ(map.error(), plat::MapError::MapFailed);
    EXPECT_FALSE(map.is_open());
}

TEST_F(MappedFileTest, BackslashesAreSeparators) {
    fs::create_directories(dir_ / "Kw");
    Write("Kw/Kw.idd", "x");
    plat::MappedFile map;
    ASSERT_TRUE(map.Open(dir_.string() + "\\Kw\\Kw.idd"));
    EXPECT_EQ(map.size(), 1u);
}

TEST_F(MappedFileTest, MoveHandsTheViewOver) {
    plat::MappedFile a;
    ASSERT_TRUE(a.Open(Write("m.idd", "xyz")));
    plat::MappedFile b(std::move(a));
    // The moved-from object must report itself closed, so that the view has one owner.
    EXPECT_FALSE(a.is_open());
    ASSERT_TRUE(b.is_open());
    EXPECT_EQ(b.data()[2], 'z');
}

}  // namespace
