/*
 * Tests the reader for the version resource of Windows executables. Small fixture images go in
 * either by path or as bytes in memory, and the version numbers found are compared with the ones
 * they were built with. The remaining tests use missing, unsuitable, shortened and damaged images,
 * where no result is a valid answer.
 */
#include "plat/pe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

const std::string kDir = PE_FIXTURE_DIR;

std::vector<std::uint8_t> Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

struct VersionCase {
    const char* file;
    std::uint32_t fileMS, fileLS, productMS, productLS;
};

TEST(PeReader, ReadsTheFixedVersionOfExecutablesBuiltByWindres) {
    // Fixtures are linked with FILEVERSION a,b,c,d and PRODUCTVERSION d,c,b,a.
    const VersionCase cases[] = {
        {"v1234.exe", 0x00010002, 0x00030004, 0x00040003, 0x00020001},
        {"vbig.exe", 0xFFFF0000, 0x123400FF, 0x00FF1234, 0x0000FFFF},
        {"vzero.exe", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // Names the fixture in a failure message, since the cases share the same checks.
        SCOPED_TRACE(c.file);
        auto info = plat::ReadPeVersion(kDir + "/" + c.file);
        ASSERT_TRUE(info.has_value());
        ASSERT_TRUE(info->fixed.has_value());
        EXPECT_EQ(info->fixed->fileVersionMS, c.fileMS);
        EXPECT_EQ(info->fixed->fileVersionLS, c.fileLS);
        EXPECT_EQ(info->fixed->productVersionMS, c.productMS);
        EXPECT_EQ(info->fixed->productVersionLS, c.productLS);

        // The same image again from memory, so that both entry points have to agree.
        auto fromMemory = plat::ParsePeVersion(Slurp(kDir + "/" + c.file));
        ASSERT_TRUE(fromMemory && fromMemory->fixed);
        EXPECT_EQ(fromMemory->fixed->fileVersionLS, c.fileLS);
    }
}

TEST(PeReader, NoVersionForMissingFilesNonImagesAndImagesWithoutVersionResource) {
    EXPECT_FALSE(plat::ReadPeVersion(kDir + "/does-not-exist.exe"));
    EXPECT_FALSE(plat::ReadPeVersion(kDir + "/noversion.exe"));

    const std::string text = kDir + "/text.exe";
    // The temporary stream is closed at the end of the statement, so the text is on disk before it
    // is read. It has the two-letter signature of an executable and no headers behind it.
    std::ofstream(text) << "MZ but nothing else of an executable";
    EXPECT_FALSE(plat::ReadPeVersion(text));
    EXPECT_FALSE(plat::ParsePeVersion({}));
}

TEST(PeReader, WindowsPathsWithBackslashesAndOtherLetterCaseAreFound) {
    auto info = plat::ReadPeVersion(kDir + "\\mixed\\CASENAME.EXE");
    ASSERT_TRUE(info && info->fixed);
    EXPECT_EQ(info->fixed->fileVersionMS, 0x00090008u);
    EXPECT_EQ(info->fixed->fileVersionLS, 0x00070006u);
}

TEST(PeReader, TruncatedImagesNeverReadPastTheirEnd) {
    const auto image = Slurp(kDir + "/v1234.exe");
    ASSERT_GT(image.size(), 512u);
    // Tries each length from 0 to one byte short of the whole.
    for (std::size_t n = 0; n < image.size(); ++n) {
        auto info = plat::ParsePeVersion(std::span(image.data(), n));
        // A cut behind the version data may still give a result, but then it has to be the true
        // one.
        if (info && info->fixed) {
            EXPECT_EQ(info->fixed->fileVersionLS, 0x00030004u);
        }
    }
}

TEST(PeReader, CorruptedBytesGiveAResultOrNothingButNeverCrash) {
    auto image = Slurp(kDir + "/v1234.exe");
    for (std::size_t i = 0; i < image.size(); ++i) {
        const std::uint8_t saved = image[i];
        // 0x00 and 0xFF push a count or offset towards its smallest and largest value. The outcome
        // is ignored; the call only has to return.
        for (std::uint8_t v : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
            image[i] = v;
            (void)plat::ParsePeVersion(image);
        }
        // Restored, so that exactly one byte is wrong at a time.
        image[i] = saved;
    }
}

}  // namespace
