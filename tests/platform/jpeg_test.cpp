/*
 * Checks the JPEG decoder against pictures that ImageMagick's command line tool makes while the
 * test runs. The fixture owns a scratch directory; tests that need a real picture write it there
 * through the shell, load the file whole into memory and pass the bytes to the size reader or the
 * decoder. One test compares the pixels with ImageMagick's own decoding of the same file. The
 * others hand over empty, meaningless, cut-off or oversized input and expect a refusal.
 */
#include "plat/jpeg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The bare name leaves the search to the shell's PATH when the tool is not at the fixed place.
std::string convert_tool() { return fs::exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert"; }

std::vector<std::uint8_t> read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class Jpeg : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps test processes that run at the same time out of each
        // other's directory.
        dir_ = fs::temp_directory_path() / ("vy_jpeg_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(Jpeg, DecodesWithinATouchOfImageMagick) {
    // A colourful gradient with a sharp edge, 4:2:0 sampled as usual.
    const fs::path jpg = dir_ / "pic.jpg";
    const fs::path raw = dir_ / "pic.bgr";
    // With && the shell's status is non-zero if either command fails, so one check covers both.
    // The raw file has no header: 37 * 23 * 3 = 2553 bytes, directly comparable with the decoder's
    // output.
    const std::string make = convert_tool() + " -size 37x23 gradient:red-blue -fill lime -draw 'rectangle 5,5 15,12' -quality 90 " +
                             jpg.string() + " && " + convert_tool() + " " + jpg.string() + " -depth 8 bgr:" + raw.string();
    ASSERT_EQ(std::system(make.c_str()), 0);
    const auto data = read_all(jpg);
    const auto want = read_all(raw);

    int w = 0, h = 0;
    ASSERT_TRUE(plat::ReadJpegSize(data, w, h));
    EXPECT_EQ(w, 37);
    EXPECT_EQ(h, 23);
    std::vector<std::uint8_t> bgr;
    ASSERT_TRUE(plat::DecodeJpegBgr(data, w, h, bgr));
    ASSERT_EQ(bgr.size(), want.size());
    int worst = 0;
    // Bytes are promoted to int before the subtraction, so a negative difference does not wrap.
    for (std::size_t i = 0; i < bgr.size(); ++i) worst = std::max(worst, std::abs(bgr[i] - want[i]));
    // JPEG decoders may round differently, so equality would be too strict.
    EXPECT_LE(worst, 3);
    // Upright and in blue-green-red order: the top-left pixel is red, the inside of the box green.
    EXPECT_LT(bgr[0], 40);
    EXPECT_GT(bgr[2], 200);
    // Column 10 of row 8 lies inside the rectangle 5,5 to 15,12. (8 * 37 + 10) * 3 = 918 is its
    // blue byte, so green is at +1 and red at +2.
    const std::size_t box = (8 * 37 + 10) * 3;
    EXPECT_GT(bgr[box + 1], 200);
    EXPECT_LT(bgr[box + 2], 40);
}

TEST_F(Jpeg, RefusesWhatIsNoJpeg) {
    int w = 0, h = 0;
    // Starts filled, so that the check for an empty vector shows that a refusal clears old
    // contents.
    std::vector<std::uint8_t> bgr{1, 2, 3};
    const std::vector<std::uint8_t> empty;
    const std::vector<std::uint8_t> junk(100, 0x55);
    const std::vector<std::uint8_t> soi_only{0xFF, 0xD8, 0xFF};
    EXPECT_FALSE(plat::DecodeJpegBgr(empty, w, h, bgr));
    EXPECT_FALSE(plat::DecodeJpegBgr(junk, w, h, bgr));
    EXPECT_TRUE(bgr.empty());
    EXPECT_FALSE(plat::DecodeJpegBgr(soi_only, w, h, bgr));
    EXPECT_FALSE(plat::ReadJpegSize(junk, w, h));
}

TEST_F(Jpeg, RefusesAPictureLargerThanTheLimitBeforeDecoding) {
    const fs::path jpg = dir_ / "big.jpg";
    const std::string make = convert_tool() + " -size 8x8 xc:white " + jpg.string();
    ASSERT_EQ(std::system(make.c_str()), 0);
    auto data = read_all(jpg);
    // Rewrite the frame header's size to 65000 x 65000.
    for (std::size_t i = 0; i + 8 < data.size(); ++i) {
        // FF C0 and FF C2 open a baseline and a progressive frame header. Two length bytes and one
        // precision byte follow, then height and width, high byte first, at i + 5 to i + 8; 0xFDE8
        // is 65000.
        if (data[i] == 0xFF && (data[i + 1] == 0xC0 || data[i + 1] == 0xC2)) {
            data[i + 5] = 0xFD;
            data[i + 6] = 0xE8;
            data[i + 7] = 0xFD;
            data[i + 8] = 0xE8;
            break;
        }
    }
    int w = 0, h = 0;
    std::vector<std::uint8_t> bgr;
    // At three bytes a pixel the claimed size would come to about 12.7 billion bytes.
    EXPECT_FALSE(plat::DecodeJpegBgr(data, w, h, bgr));
    EXPECT_TRUE(bgr.empty());
}

}  // namespace
