/*
 * Checks the list file format in both directions, the CRC and size helpers for files on disk, and
 * the removal of the temporary folder. A Python model, run as a command, writes list files for the
 * parser and reads back those the encoder made, so both sides must agree on the bytes. The disk
 * tests work with relative names inside a temporary directory.
 */
#include "LUMCrc.h"
#include "LUMJob.h"
#include "LUMListFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lum_test_util.h"

namespace {

using lumtest::Bytes;
using namespace lum;

// Gathers the records the parser hands to its callback. Records read before a fault stay in the
// result, so `whole` is needed to tell a complete file from a broken one.
std::vector<LUMListEntry> Parse(const Bytes& data, bool* whole = nullptr) {
    std::vector<LUMListEntry> out;
    const bool ok = ParseListFile(data, [&](const LUMListEntry& e) { out.push_back(e); });
    if (whole) *whole = ok;
    return out;
}

TEST(LumListFile, ReadsListFilesThatPythonWrote) {
    lumtest::TempDir dir;
    const auto path = dir.path() / "LUM.lst";
    struct Case {
        const char* what;
        std::string args;
        bool whole;
        std::vector<std::string> names;
    };
    // A wrong version yields no records at all, while a count that is too high or a cut last
    // record still yields the records before the gap. A negative count reads as an empty list that
    // is whole.
    const Case cases[] = {
        {"three records", "a.pak:10:0xCBF43926 data\\\\b.pak:0:0 c:4294967295:0xFFFFFFFF", true,
         {"a.pak", "data\\b.pak", "c"}},
        {"no records", "", true, {}},
        {"version 101", "--version=101 a.pak:1:2", false, {}},
        {"count 3, two records", "--count=3 a:1:2 b:3:4", false, {"a", "b"}},
        {"last record cut short", "--cut=1 a:1:2 b:3:4", false, {"a"}},
        {"negative count", "--count=-1 a:1:2", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one path, so a failed model run has to end the test; otherwise the file
        // of the case before would be parsed again.
        ASSERT_EQ(lumtest::RunWireModel("listfile '" + path.string() + "' " + c.args), 0);
        bool whole = false;
        auto entries = Parse(lumtest::ReadBytes(path), &whole);
        EXPECT_EQ(whole, c.whole);
        std::vector<std::string> names;
        for (auto& e : entries) names.push_back(e.strName);
        EXPECT_EQ(names, c.names);
        if (std::string(c.what) == "three records") {
            ASSERT_EQ(entries.size(), 3u);
            EXPECT_EQ(entries[0].dwSize, 10u);
            EXPECT_EQ(entries[0].dwCrc, 0xCBF43926u);
            // The largest 32-bit value must come through unsigned.
            EXPECT_EQ(entries[2].dwSize, 0xFFFFFFFFu);
        }
    }
}

TEST(LumListFile, HandWrittenBytesAndPythonReadsOurs) {
    // version 100, count 1, "ab" of size 0x0102 and CRC 0x0A0B0C0D.
    const Bytes bytes = {100, 0, 0, 0, 1, 0, 0, 0, 2, 'a', 'b', 0x02, 0x01, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A};
    auto entries = Parse(bytes);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].strName, "ab");
    EXPECT_EQ(entries[0].dwSize, 0x0102u);
    EXPECT_EQ(entries[0].dwCrc, 0x0A0B0C0Du);

    // The second name holds a two-byte character that the model prints as the UTF-8 bytes EA B0
    // 80, so the encoder must pass the name's bytes through unchanged.
    const std::vector<LUMListEntry> ours = {{"ab", 0x0102, 0x0A0B0C0D}, {"data\\\xB0\xA1.pak", 7, 0xCBF43926}};
    const Bytes encoded = EncodeListFile(ours);
    ASSERT_GE(encoded.size(), bytes.size());
    EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 4), Bytes(bytes.begin(), bytes.begin() + 4));
    EXPECT_EQ(encoded[4], 2);
    // The count differs (2 against 1), so the comparison skips bytes 4 to 7 and takes the first
    // record, bytes 8 to 18. The size check above keeps this range inside the buffer.
    EXPECT_EQ(Bytes(encoded.begin() + 8, encoded.begin() + 19), Bytes(bytes.begin() + 8, bytes.end()));
    lumtest::TempDir dir;
    lumtest::WriteBytes(dir.path() / "ours.lst", encoded);
    ASSERT_EQ(lumtest::RunWireModel("readlist '" + (dir.path() / "ours.lst").string() + "'", dir.path() / "out.txt"), 0);
    EXPECT_EQ(lumtest::ReadText(dir.path() / "out.txt"),
              "VERSION 100 COUNT 2\nab 258 0a0b0c0d\ndata\\\xEA\xB0\x80.pak 7 cbf43926\nEND ok\n");
}

TEST(LumFileCrc, WholeFilesInBlocks) {
    lumtest::TempDir dir;
    lumtest::InDir in(dir.path());
    Bytes exact(8192);
    for (std::size_t i = 0; i < exact.size(); ++i) exact[i] = static_cast<std::uint8_t>(i * 7);
    lumtest::WriteBytes("exact.bin", exact);
    lumtest::WriteBytes("digits.txt", Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'});
    lumtest::WriteBytes("empty.bin", {});
    std::filesystem::create_directories("sub");
    lumtest::WriteBytes("sub/deep.bin", Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'});

    const std::uint32_t whole = Crc32(0, exact);
    EXPECT_EQ(GetFileCRC("exact.bin", 8192, true), whole);   // needs the second, empty read
    EXPECT_EQ(GetFileCRC("exact.bin", 65536), whole);
    // Eight full blocks and a last one of 192 bytes, so the CRC must carry over from block to
    // block.
    EXPECT_EQ(GetFileCRC("exact.bin", 1000), whole);
    EXPECT_EQ(GetFileCRC("digits.txt", 8192), 0xCBF43926u);
    EXPECT_EQ(GetFileCRC("sub\\deep.bin", 8192), 0xCBF43926u);  // backslashes between folders
    EXPECT_EQ(GetFileCRC("SUB\\Deep.BIN", 8192), 0xCBF43926u);  // letter case aside
    EXPECT_EQ(GetFileSize("Sub\\DEEP.bin"), 9u);
    EXPECT_EQ(GetFileCRC("empty.bin", 8192), 0u);
    // A missing file gives the same 0 as an empty one, so the CRC alone cannot show that a file
    // exists.
    EXPECT_EQ(GetFileCRC("missing.bin", 8192), 0u);
    EXPECT_EQ(GetFileSize("exact.bin"), 8192u);
    EXPECT_EQ(GetFileSize("sub\\deep.bin"), 9u);
    EXPECT_EQ(GetFileSize("missing.bin"), 0u);
    EXPECT_EQ(GetFileSize("sub"), 0u);
}

TEST(LumTempFolder, IsRemovedWithItsContentsButNothingOutside) {
    lumtest::TempDir dir;
    lumtest::InDir in(dir.path());
    std::filesystem::create_directories("LUMPreloadTemp/a/b");
    std::filesystem::create_directories("outside");
    lumtest::WriteBytes("outside/keep.bin", {1});
    lumtest::WriteBytes("LUMPreloadTemp/a/b/x.bin", {1});
    lumtest::WriteBytes("LUMPreloadTemp/y.bin", {1});
    // The link leads out of the folder. Removal must take away the link itself and not follow it,
    // or keep.bin would be lost.
    std::filesystem::create_directory_symlink(dir.path() / "outside", "LUMPreloadTemp/link");
    EXPECT_TRUE(DeleteTempFile("LUMPreloadTemp\\y.bin"));
    // The file is already gone, and a delete that removes nothing reports false.
    EXPECT_FALSE(DeleteTempFile("LUMPreloadTemp\\y.bin"));
    DeleteTempFolder();
    EXPECT_FALSE(std::filesystem::exists("LUMPreloadTemp"));
    EXPECT_TRUE(std::filesystem::exists("outside/keep.bin"));
    DeleteTempFolder();  // nothing there: no harm
}

}  // namespace
