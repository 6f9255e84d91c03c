/*
 * Checks 16-bit surfaces first on their own and then through a display. The surface tests paint
 * small pictures, run one operation and compare all pixels, including those that must not change.
 * The display tests use SDL's dummy driver, so they need no screen: they set the pixel format,
 * open the display, present a frame and read back what would be shown as 24-bit colours. Pixel
 * format and gamma ramp are set apart from opening the display, so tests that change them put them
 * back.
 */
#include "plat/video.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

using plat::PixelFormat;
using plat::Surface;
using plat::SurfaceRect;

// Rows of a surface as plain vectors, for comparing whole pictures.
std::vector<std::vector<std::uint16_t>> rows(const Surface& s) {
    std::vector<std::vector<std::uint16_t>> out;
    // Takes only Width() pixels of each row, which leaves out the padding that the pitch may add.
    for (int y = 0; y < s.Height(); ++y) out.emplace_back(s.Row(y), s.Row(y) + s.Width());
    return out;
}

// Writes the picture from the top left corner; pixels the lists don't cover keep their value.
void paint(Surface& s, const std::vector<std::vector<std::uint16_t>>& px) {
    for (int y = 0; y < static_cast<int>(px.size()); ++y)
        for (int x = 0; x < static_cast<int>(px[y].size()); ++x) s.SetPixel(x, y, px[y][x]);
}

TEST(Surface, PitchCoversRowsAndStartsCleared) {
    Surface s(3, 2, PixelFormat::Rgb565);
    // Three pixels of two bytes need 6 bytes; with the multiple of 8 checked next, the smallest
    // pitch that passes is 8.
    EXPECT_GE(s.Pitch(), 6);
    EXPECT_EQ(s.Pitch() % 8, 0);
    EXPECT_EQ(rows(s), (std::vector<std::vector<std::uint16_t>>{{0, 0, 0}, {0, 0, 0}}));
}

TEST(Surface, FillAndInvertStayInsideTheirRectangle) {
    Surface s(4, 3, PixelFormat::Rgb565);
    // Right and bottom edges are exclusive: this fills columns 1 and 2 of rows 0 and 1. The invert
    // below meets it only at column 2, row 1, where 0x1234 becomes 0xEDCB; its other pixels go
    // from 0 to 0xFFFF.
    ASSERT_TRUE(s.Fill({1, 0, 3, 2}, 0x1234));
    ASSERT_TRUE(s.Invert({2, 1, 4, 3}));
    EXPECT_EQ(rows(s), (std::vector<std::vector<std::uint16_t>>{
                           {0, 0x1234, 0x1234, 0}, {0, 0x1234, 0xEDCB, 0xFFFF}, {0, 0, 0xFFFF, 0xFFFF}}));
}

TEST(Surface, RectanglesOutsideTheSurfaceAreRefusedWhole) {
    Surface s(4, 4, PixelFormat::Rgb565);
    Surface src(2, 2, PixelFormat::Rgb565);
    src.Fill(src.Bounds(), 7);
    // The calls run while the array is being built, so all of them are done before the first
    // check.
    struct Case {
        const char* what;
        bool ok;
    } cases[] = {
        {"fill past right", s.Fill({2, 0, 5, 1}, 1)},
        {"fill negative", s.Fill({-1, 0, 1, 1}, 1)},
        {"invert past bottom", s.Invert({0, 3, 1, 5})},
        {"blit past right", s.Blit(3, 0, src, src.Bounds(), false)},
        {"blit negative", s.Blit(0, -1, src, src.Bounds(), false)},
        {"blit source past edge", s.Blit(0, 0, src, {1, 1, 3, 2}, false)},
        {"stretch source past edge", s.StretchBlit({0, 0, 4, 4}, src, {0, 0, 2, 3}, false)},
        {"inverted rectangle", s.Fill({2, 2, 1, 1}, 1)},
    };
    for (const Case& c : cases) EXPECT_FALSE(c.ok) << c.what;
    // A fresh surface is all zero, so equality proves that no refused call drew even the part that
    // would have fitted.
    EXPECT_EQ(rows(s), rows(Surface(4, 4, PixelFormat::Rgb565)));
}

TEST(Surface, KeyedBlitSkipsKeyPixelsAndCopiesTheRest) {
    // Wide enough that the eight-pixel path and the tail both run.
    Surface src(11, 1, PixelFormat::Rgb565);
    Surface dst(12, 1, PixelFormat::Rgb565);
    src.SetColorKey(0xF81F);
    // Columns 0, 3, 6 and 9 get the key colour, the others their own index.
    for (int x = 0; x < 11; ++x) src.SetPixel(x, 0, x % 3 == 0 ? 0xF81F : static_cast<std::uint16_t>(x));
    dst.Fill(dst.Bounds(), 0xAAAA);
    // Shifted right by one, so the skipped pixels leave 0xAAAA at 1, 4, 7 and 10, and column 0 is
    // never touched.
    ASSERT_TRUE(dst.Blit(1, 0, src, src.Bounds(), true));
    std::vector<std::uint16_t> want = {0xAAAA, 0xAAAA, 1, 2, 0xAAAA, 4, 5, 0xAAAA, 7, 8, 0xAAAA, 10};
    EXPECT_EQ(rows(dst)[0], want);
    // Without the key flag every pixel is copied.
    ASSERT_TRUE(dst.Blit(1, 0, src, src.Bounds(), false));
    EXPECT_EQ(dst.Pixel(1, 0), 0xF81F);
}

TEST(Surface, OverlappingCopyWithinOneSurfaceReadsTheOldPixels) {
    Surface s(4, 1, PixelFormat::Rgb565);
    paint(s, {{1, 2, 3, 4}});
    // Copying left to right in place would smear the first pixel into 1, 1, 1, 1.
    ASSERT_TRUE(s.Blit(1, 0, s, {0, 0, 3, 1}, false));
    EXPECT_EQ(rows(s)[0], (std::vector<std::uint16_t>{1, 1, 2, 3}));
}

TEST(Surface, StretchTakesTheNearestSourcePixel) {
    Surface src(2, 2, PixelFormat::Rgb565);
    paint(src, {{1, 2}, {3, 4}});
    Surface dst(4, 3, PixelFormat::Rgb565);
    ASSERT_TRUE(dst.StretchBlit({0, 0, 4, 3}, src, src.Bounds(), false));
    // Columns double from two to four. The three rows take source rows 0, 0 and 1, which is y * 2
    // / 3 in whole numbers.
    EXPECT_EQ(rows(dst), (std::vector<std::vector<std::uint16_t>>{{1, 1, 2, 2}, {1, 1, 2, 2}, {3, 3, 4, 4}}));
    // A zero-size destination draws nothing and is no error.
    EXPECT_TRUE(dst.StretchBlit({1, 1, 1, 3}, src, src.Bounds(), false));
}

TEST(Surface, LostSurfaceRefusesLocksAndBlitsUntilRestored) {
    Surface s(2, 2, PixelFormat::Rgb565);
    Surface src(2, 2, PixelFormat::Rgb565);
    s.MarkLost();
    std::uint16_t* bits = nullptr;
    int pitch = 0;
    EXPECT_FALSE(s.Lock(bits, pitch));
    // A lost surface is refused as the target here and as the source in the next call.
    EXPECT_FALSE(s.Blit(0, 0, src, src.Bounds(), false));
    EXPECT_FALSE(src.Blit(0, 0, s, s.Bounds(), false));
    s.Restore();
    EXPECT_TRUE(s.Lock(bits, pitch));
    EXPECT_EQ(pitch, s.Pitch());
}

// The driver has to be chosen before a display is opened. Closing it in TearDown also covers tests
// that a failed ASSERT ends early.
class Display : public ::testing::Test {
protected:
    void SetUp() override { setenv("SDL_VIDEODRIVER", "dummy", 1); }
    void TearDown() override { plat::CloseDisplay(); }
};

TEST_F(Display, PresentsFramesThroughTheGammaRamp) {
    plat::SetDisplayPixelFormat(PixelFormat::Rgb565);
    ASSERT_EQ(plat::OpenDisplay(1, 8, 4, false, "test"), 0);
    EXPECT_TRUE(plat::IsDisplayOpen());
    Surface frame(8, 4, PixelFormat::Rgb565);
    frame.Fill({0, 0, 4, 4}, 0xF800);  // red
    frame.Fill({4, 0, 8, 4}, 0x07E0);  // green
    for (int turn = 0; turn < 3; ++turn) ASSERT_TRUE(plat::PresentSurface(frame));
    int w = 0, h = 0;
    std::vector<std::uint32_t> shown;
    ASSERT_TRUE(plat::ReadDisplayPixels(w, h, shown));
    ASSERT_EQ(w, 8);
    ASSERT_EQ(h, 4);
    // Values read back are 0xRRGGBB; a 5- or 6-bit field with all bits set widens to 0xFF.
    EXPECT_EQ(shown[0], 0xFF0000u);
    EXPECT_EQ(shown[7], 0x00FF00u);

    // Half brightness: the last frame is shown again at once through the new ramp.
    std::uint16_t ramp[256];
    // Entry 255 is 128 * 256 - 1 = 0x7FFF, whose high byte 0x7F is what full red turns into. Entry
    // 0 is 127, high byte 0, so black stays black.
    for (int k = 0; k < 256; ++k) ramp[k] = static_cast<std::uint16_t>(128 * (k + 1) - 1);
    plat::SetGammaRamp(ramp, ramp, ramp);
    ASSERT_TRUE(plat::ReadDisplayPixels(w, h, shown));
    EXPECT_EQ(shown[0], 0x7F0000u);
    EXPECT_EQ(shown[7], 0x007F00u);
    // k * 257 puts k into both bytes, 255 giving 0xFFFF, so colours pass unchanged again.
    for (int k = 0; k < 256; ++k) ramp[k] = static_cast<std::uint16_t>(k * 257);
    plat::SetGammaRamp(ramp, ramp, ramp);

    EXPECT_FALSE(plat::PumpDisplayEvents());
    Surface wrong(4, 4, PixelFormat::Rgb565);
    // A frame must match the display's size; 4 by 4 is refused on 8 by 4.
    EXPECT_FALSE(plat::PresentSurface(wrong));
}

TEST_F(Display, FiveFiveFiveFramesWidenPerField) {
    plat::SetDisplayPixelFormat(PixelFormat::Rgb555);
    ASSERT_EQ(plat::OpenDisplay(1, 2, 1, false, "test"), 0);
    Surface frame(2, 1, PixelFormat::Rgb555);
    // Full red in 5-5-5. Read as 5-6-5 it would be half red mixed with green, so a mix-up of the
    // formats shows.
    frame.SetPixel(0, 0, 0x7C00);
    frame.SetPixel(1, 0, 0x03E0);
    ASSERT_TRUE(plat::PresentSurface(frame));
    int w, h;
    std::vector<std::uint32_t> shown;
    ASSERT_TRUE(plat::ReadDisplayPixels(w, h, shown));
    EXPECT_EQ(shown[0], 0xFF0000u);
    EXPECT_EQ(shown[1], 0x00FF00u);
    plat::SetDisplayPixelFormat(PixelFormat::Rgb565);
}

TEST_F(Display, MessageBoxWithoutScreenWritesToStderr) {
    // Capturing has to start before the call. No display is open in this test, so the box returns
    // IDOK without waiting for anyone.
    testing::internal::CaptureStderr();
    EXPECT_EQ(plat::MessageBox(0, "disk \xC7\xD1 full", "Title", plat::MB_ICONERROR), plat::IDOK);
    // CP949 0xC7D1 is U+D55C, written as UTF-8.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Title: disk \xED\x95\x9C full\n");
}

}  // namespace
