// Drawing operations, pixel by pixel on a small screen.
#include <cmath>
#include <random>

#include "graphics_fixture.h"

namespace {

using Rows = std::vector<std::string>;
// Full red, green, blue and white in the 5-6-5 layout; tests that open a 5-5-5 screen write their
// values out instead.
constexpr std::uint16_t R = 0xF800, G = 0x07E0, B = 0x001F, W = 0xFFFF;
const std::map<std::uint16_t, char> kNames = {{0, '.'}, {R, 'R'}, {G, 'G'}, {B, 'B'}, {W, 'W'}, {0x1234, 'x'}};

// 3 x 2 sprite: R G key / B W R, one frame with hot spot (1, 1).
std::unique_ptr<TestImage> Sprite() {
    return std::make_unique<TestImage>(std::vector<std::vector<std::uint32_t>>{{R, G, TestImage::kKey}, {B, W, R}},
                                       std::vector<I16Frame>{MakeFrame(0, 0, 3, 2, 1, 1)});
}

using Draw = GraphTest;

// The screen is 64 x 48. The view {-5, 2, 20, 100} loses 5 columns on the left, leaving 15, and
// keeps rows 2 to 47, which makes 46. A view that is empty or wholly off the screen gives the
// all-zero rectangle.
TEST_F(Draw, ClipRectangleIsTheViewCutToTheScreenAndResetsTheOrigin) {
    struct Case {
        CRect view;
        CRect clip;
    } cases[] = {
        {{10, 5, 20, 10}, {10, 5, 20, 10}},
        {{-5, 2, 20, 100}, {0, 2, 15, 46}},
        {{60, 40, 10, 10}, {60, 40, 4, 8}},
        {{70, 0, 10, 10}, {0, 0, 0, 0}},
        {{0, 0, 0, 10}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // A non-zero origin is set before each case, so the checks for 0 below prove that
        // SetClipRect resets it.
        graph_->SetOrigin(3, 4);
        graph_->SetClipRect(c.view);
        const CRect& got = graph_->GetClipRect();
        EXPECT_EQ((std::vector<int>{got.x, got.y, got.width, got.height}),
                  (std::vector<int>{c.clip.x, c.clip.y, c.clip.width, c.clip.height}));
        EXPECT_EQ(graph_->GetOriginX(), 0);
        EXPECT_EQ(graph_->GetOriginY(), 0);
    }
    graph_->SetClipRect({1, 2, 3, 4});
    // PushClipRect returns the rectangle it replaces, so a caller can put it back afterwards.
    const CRect old = graph_->PushClipRect({5, 6, 7, 8});
    EXPECT_EQ((std::vector<int>{old.x, old.y, old.width, old.height}), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(graph_->GetViewRect().x, 5);
}

// Until SetClipRect is called the clip is empty, which is why the other tests set one before
// drawing.
TEST_F(Draw, NothingIsDrawnBeforeAClipRectangleIsSet) {
    auto img = Sprite();
    graph_->DrawImageFrame(5, 5, img.get(), 0);
    graph_->FillRect(0, 0, 10, 10, W);
    EXPECT_EQ(Region(0, 0, 10, 10, kNames), Rows(10, ".........."));
}

TEST_F(Draw, FrameGoesToItsHotSpotThroughViewAndOriginSkippingTheKey) {
    auto img = Sprite();
    // The background is neither black nor a sprite colour, so a skipped key pixel shows as 'x' and
    // cannot be mistaken for a black pixel that was drawn.
    target().Fill({0, 0, kWidth, kHeight}, 0x1234);
    graph_->SetClipRect({2, 1, 40, 40});
    graph_->SetOrigin(1, 0);
    // Screen position (2 + 1 + 3 - 1, 1 + 0 + 2 - 1) = (5, 2).
    graph_->DrawImageFrame(3, 2, img.get(), 0);
    EXPECT_EQ(Region(4, 1, 5, 4, kNames), (Rows{"xxxxx", "xRGxx", "xBWRx", "xxxxx"}));
}

TEST_F(Draw, FramePartlyOutsideTheClipDrawsOnlyItsInsidePart) {
    auto img = Sprite();
    graph_->SetClipRect({5, 5, 10, 10});
    // Frame placed with its top-left at (4, 4): its left column and top row fall outside.
    graph_->DrawImageFrame(0, 0, img.get(), 0);  // hot spot (1, 1): top-left at view - 1
    // Of the sprite only W and R from its second row remain, at screen (5, 5) and (6, 5).
    EXPECT_EQ(Region(3, 3, 5, 4, kNames), (Rows{".....", ".....", "..WR.", "....."}));
    // Right and bottom edges cut the same way.
    graph_->SetClipRect({0, 0, 20, 19});
    graph_->DrawImageFrame(19, 19, img.get(), 0);  // top-left at (18, 18)
    // Right and bottom edges are exclusive: columns 18 and 19 and row 18 are inside, while the
    // third column (20) and the second row (19) are cut off.
    EXPECT_EQ(Region(17, 17, 4, 4, kNames), (Rows{"....", ".RG.", "....", "...."}));
}

TEST_F(Draw, BadFramesAndNullImagesDrawNothing) {
    auto img = Sprite();
    // A frame whose rectangle leaves its surface is refused rather than read out of bounds.
    TestImage broken({{R, R}}, {MakeFrame(0, 0, 5, 3)});
    // The clip covers the whole screen, so an empty result comes from refusing the frame and not
    // from clipping. The image has one frame, which makes 1 and -1 bad indexes.
    graph_->SetClipRect({0, 0, kWidth, kHeight});
    graph_->DrawImageFrame(5, 5, img.get(), 1);
    graph_->DrawImageFrame(5, 5, img.get(), -1);
    graph_->DrawImageFrame(5, 5, nullptr, 0);
    graph_->DrawImageFrame(5, 5, &broken, 0);
    graph_->DrawImageFrameAlpha(5, 5, &broken, 0, 128);
    graph_->DrawImageFrameFilled(5, 5, &broken, 0, W);
    graph_->DrawImageFrameLens(5, 5, &broken, 0);
    EXPECT_EQ(Region(0, 0, 12, 12, kNames), Rows(12, "............"));
}

TEST_F(Draw, FillAndInvertAreCutToTheClipAndIgnoreInvertedRectangles) {
    graph_->SetClipRect({2, 2, 4, 3});
    graph_->FillRect(0, 0, 3, 2, W);   // screen (2,2)-(5,4)
    graph_->FillRect(3, 1, -2, 1, R);  // inverted: nothing
    // Inversion works on what is already there: the white pixel at (4, 3) turns black, and the
    // black ones inside the cut rectangle turn white.
    graph_->InvertRect(2, 1, 10, 10);  // screen (4,3) onwards, cut at (6,5)
    graph_->InvertRect(1, 1, 0, 5);    // empty: nothing
    EXPECT_EQ(Region(1, 1, 6, 5, kNames), (Rows{"......", ".WWW..", ".WW.W.", "...WW.", "......"}));
}

TEST_F(Draw, StretchCutsTheSourceInProportion) {
    TestImage img({{R, G}, {B, W}}, {MakeFrame(0, 0, 2, 2)});
    graph_->SetClipRect({0, 0, 3, 10});
    // Destination (0,0)-(4,4) cut to (0,0)-(3,4): source right = 3 * 2 / 4 = 1.
    graph_->StretchBlt(img.GetSurface(), {0, 0, 2, 2}, {0, 0, 4, 4});
    // The clip removes the fourth column, and the cut source is only its left column, R over B.
    // Each source row fills two of the four destination rows.
    EXPECT_EQ(Region(0, 0, 5, 5, kNames), (Rows{"RRR..", "RRR..", "BBB..", "BBB..", "....."}));
    // Clears the first picture, so that anything drawn by the two calls below would show.
    target().Fill(target().Bounds(), 0);
    graph_->StretchBlt(img.GetSurface(), {0, 0, 2, 2}, {1, 1, 1, 5});  // zero width
    graph_->StretchBlt(nullptr, {0, 0, 2, 2}, {0, 0, 2, 2});
    EXPECT_EQ(Region(0, 0, 5, 5, kNames), Rows(5, "....."));
}

// The blend of one channel as the formula reads, with real floor division.
int ReferenceChannel(int d, int s, int a, int bits) {
    // The offset of 64 keeps the product from going negative, as a channel difference is never
    // below -63. It adds a / 4, which the last term takes off again. For d = 0, s = 31, a = 128:
    // 95 * 128 / 256 = 47 rounded down, minus 32, gives 15.
    const int v = d + static_cast<int>(std::floor((s - d + 64) * a / 256.0)) - static_cast<int>(std::floor(a / 4.0));
    // In C++ the remainder takes the sign of the left operand; adding the modulus once before the
    // second % brings the result into 0 to 2^bits - 1.
    return ((v % (1 << bits)) + (1 << bits)) % (1 << bits);
}

std::uint16_t ReferenceBlend(std::uint16_t d, std::uint16_t s, int a, bool is555) {
    // Red starts at bit 11 in 5-6-5 and at bit 10 in 5-5-5, where green has five bits instead of
    // six. Green starts at bit 5 and blue at bit 0 in both.
    const int rs = is555 ? 10 : 11, gb = is555 ? 5 : 6, gm = (1 << gb) - 1;
    const int r = ReferenceChannel((d >> rs) & 31, (s >> rs) & 31, a, 5);
    const int g = ReferenceChannel((d >> 5) & gm, (s >> 5) & gm, a, gb);
    const int b = ReferenceChannel(d & 31, s & 31, a, 5);
    return static_cast<std::uint16_t>((r << rs) | (g << 5) | b);
}

void CheckBlendAgainstFormula(CGraph& graph, bool is555) {
    // 37 is four groups of eight pixels with five left over.
    const int n = 37;  // the eight-pixel path and the tail both run
    auto src = graph.CreateSurface(n, 1, 1);
    auto dst = graph.CreateSurface(n, 1, 1);
    // The fixed seed gives the same pixels in every run, so a reported mismatch can be repeated.
    std::mt19937 rng(is555 ? 555 : 565);
    // In 5-5-5 bit 15 belongs to no channel and ReferenceBlend returns it clear, so the random
    // pixels keep it clear as well.
    const std::uint16_t value_mask = is555 ? 0x7FFF : 0xFFFF;
    for (int alpha : {0, 1, 3, 4, 63, 64, 127, 128, 129, 200, 255, 256}) {
        for (int round = 0; round < 20; ++round) {
            std::vector<std::uint16_t> s(n), d(n);
            for (int i = 0; i < n; ++i) {
                s[i] = static_cast<std::uint16_t>(rng() & value_mask);
                d[i] = static_cast<std::uint16_t>(rng() & value_mask);
                // Random values would hardly ever hit the colour key, so about one source pixel in
                // five is set to it on purpose.
                if (rng() % 5 == 0) s[i] = g_wColorKey;
                src->SetPixel(i, 0, s[i]);
                dst->SetPixel(i, 0, d[i]);
            }
            // A null rectangle means the whole source surface, and 0 reports success.
            ASSERT_EQ(graph.BlendRect(dst.get(), src.get(), 0, 0, nullptr, alpha), 0);
            for (int i = 0; i < n; ++i) {
                // A key pixel in the source leaves the destination as it was at every alpha,
                // including 256.
                const std::uint16_t want = s[i] == g_wColorKey ? d[i] : ReferenceBlend(d[i], s[i], alpha, is555);
                ASSERT_EQ(dst->Pixel(i, 0), want) << "alpha " << alpha << " pixel " << i << " s " << s[i] << " d " << d[i];
            }
        }
    }
}

TEST_F(Draw, BlendFollowsTheFormulaIn565) { CheckBlendAgainstFormula(*graph_, false); }

TEST_F(Draw, BlendFollowsTheFormulaIn555) {
    // Reopens the screen before graph_ is used, since the pixel layout and g_wColorKey follow the
    // format.
    Open(plat::PixelFormat::Rgb555);
    CheckBlendAgainstFormula(*graph_, true);
}

TEST_F(Draw, BlendEdgeCases) {
    auto src = graph_->CreateSurface(2, 1, 1);
    auto dst = graph_->CreateSurface(2, 1, 1);
    src->SetPixel(0, 0, 0x001F);  // blue 31
    src->SetPixel(1, 0, g_wColorKey);
    // Puts the destination back before each blend, because the result depends on what is already
    // there. The value 0x4321 lies under the key pixel and must survive.
    auto reset = [&] {
        dst->SetPixel(0, 0, 0);
        dst->SetPixel(1, 0, 0x4321);
    };
    reset();
    graph_->BlendRect(dst.get(), src.get(), 0, 0, nullptr, 128);
    EXPECT_EQ(dst->Pixel(0, 0), 15);  // 0 -> 31 at half is 15
    EXPECT_EQ(dst->Pixel(1, 0), 0x4321);
    reset();
    graph_->BlendRect(dst.get(), src.get(), 0, 0, nullptr, 256);
    EXPECT_EQ(dst->Pixel(0, 0), 0x001F);
    reset();
    graph_->BlendRect(dst.get(), src.get(), 0, 0, nullptr, 0);
    EXPECT_EQ(dst->Pixel(0, 0), 0);
    reset();
    graph_->BlendRect(dst.get(), src.get(), 0, 0, nullptr, 999);  // limited to 256
    EXPECT_EQ(dst->Pixel(0, 0), 0x001F);
    // A rectangle that cannot be locked: -1, nothing changed.
    reset();
    // Two pixels placed at x = 1 would end at 3 in a surface 2 wide. The call is refused as a
    // whole; it does not draw the one pixel that would fit.
    EXPECT_EQ(graph_->BlendRect(dst.get(), src.get(), 1, 0, nullptr, 256), -1);
    // Here the source rectangle is at fault: it is 3 wide on a source of 2.
    plat::SurfaceRect outside{0, 0, 3, 1};
    EXPECT_EQ(graph_->BlendRect(dst.get(), src.get(), 0, 0, &outside, 256), -1);
    EXPECT_EQ(dst->Pixel(0, 0), 0);
}

TEST_F(Draw, AlphaFrameRunsInSoftwareWithAlphaLimitedTo256) {
    auto img = Sprite();
    img->MakeTexture();  // no 3D device: the texture path declines and software draws
    graph_->SetClipRect({0, 0, kWidth, kHeight});
    // Alpha 300 counts as 256, which replaces the background entirely, so the colours come out
    // unchanged. The hot spot (1, 1) puts the top-left corner at (1, 1).
    graph_->DrawImageFrameAlpha(2, 2, img.get(), 0, 300);
    EXPECT_EQ(Region(1, 1, 3, 2, kNames), (Rows{"RG.", "BWR"}));
    target().Fill(target().Bounds(), 0);
    graph_->DrawImageFrameAlpha(2, 2, img.get(), 0, 128);
    // Blue 31 over black at 128: 15.
    EXPECT_EQ(target().Pixel(1, 2), 15);
    EXPECT_EQ(target().Pixel(3, 1), 0);  // key pixel
}

TEST_F(Draw, FilledFrameIsTheSilhouetteInOneColour) {
    auto img = Sprite();
    graph_->SetClipRect({0, 0, kWidth, kHeight});
    graph_->DrawImageFrameFilled(1, 1, img.get(), 0, 0x1234);
    // The top-right corner stays black because the key pixel is not part of the silhouette.
    EXPECT_EQ(Region(0, 0, 4, 3, kNames), (Rows{"xx..", "xxx.", "...."}));
}

TEST_F(Draw, TintBlendsTowardTheTintByTheGreenWeightAndStopsAtTheClip) {
    // Frame: green (weight 252), red (weight 0: background), key.
    TestImage img({{G, R, TestImage::kKey, G}}, {MakeFrame(0, 0, 4, 1)});
    // Each column tests one case. Columns 1 and 2 get their own background, so leaving them alone
    // can be told from painting them black; column 3 is green like column 0 and stays black only
    // because of the clip.
    target().Fill(target().Bounds(), 0);
    target().SetPixel(1, 0, 0x1234);
    target().SetPixel(2, 0, B);
    graph_->SetClipRect({0, 0, 3, 10});
    // Full green is 63, and 63 * 4 gives the weight 252. By the blend formula a 5-bit channel
    // becomes 95 * 252 / 256 = 93, less 63, so 30; the 6-bit one becomes 127 * 252 / 256 = 125,
    // less 63, so 62.
    graph_->DrawImageFrameBlendSoft(0, 0, &img, 0, W);
    // Black toward white by 252/256: 5-bit 30, 6-bit 62.
    EXPECT_EQ(target().Pixel(0, 0), (30 << 11) | (62 << 5) | 30);
    EXPECT_EQ(target().Pixel(1, 0), 0x1234);  // weight 0: the background
    EXPECT_EQ(target().Pixel(2, 0), B);       // key
    EXPECT_EQ(target().Pixel(3, 0), 0);       // outside the clip
}

TEST_F(Draw, LensShowsTheBackgroundPushedOutAndIgnoresTheClip) {
    // 26 x 1 frame of one colour over a background whose pixel value is its column.
    TestImage img({std::vector<std::uint32_t>(26, W)}, {MakeFrame(0, 0, 26, 1)});
    // As each background pixel encodes its own column, a pixel read back after the effect tells
    // which column it was taken from.
    for (int x = 0; x < kWidth; ++x) target().SetPixel(x, 0, static_cast<std::uint16_t>(100 + x));
    graph_->SetClipRect({0, 0, 1, 1});
    graph_->DrawImageFrameLens(0, 0, &img, 0);
    // cw = 13: column c shows 13 + trunc(1.12 (c - 13)), limited to 0..25.
    const int want[] = {0, 0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 23, 24, 25, 25};
    for (int c = 0; c < 26; ++c) EXPECT_EQ(target().Pixel(c, 0), 100 + want[c]) << "column " << c;
}

TEST_F(Draw, ScratchEffectsRefuseFramesLargerThanHalfTheScreen) {
    // On a screen 64 wide this frame has 33 columns, one more than the half that is allowed.
    TestImage img({std::vector<std::uint32_t>(kWidth / 2 + 1, W)}, {MakeFrame(0, 0, kWidth / 2 + 1, 1)});
    graph_->SetClipRect({0, 0, kWidth, kHeight});
    graph_->DrawImageFrameLens(0, 0, &img, 0);
    graph_->DrawImageFrameBlendSoft(0, 0, &img, 0, W);
    EXPECT_EQ(Region(0, 0, kWidth, 1, kNames), Rows(1, std::string(kWidth, '.')));
}

TEST_F(Draw, NumbersAreDrawnUnitsFirstAsDigitFrames) {
    // Ten 1 x 1 frames: digit d has the pixel value d + 1.
    std::vector<std::uint32_t> row;
    std::vector<I16Frame> frames;
    // The value d + 1 keeps a drawn zero apart from the black background. The third argument of
    // MakeFrame is the right edge, not the width, hence d + 1 there too.
    for (int d = 0; d < 10; ++d) {
        row.push_back(static_cast<std::uint32_t>(d + 1));
        frames.push_back(MakeFrame(d, 0, d + 1, 1));
    }
    TestImage digits({row}, frames);
    graph_->SetClipRect({0, 0, kWidth, kHeight});
    auto line = [&](int y) {
        std::vector<int> v;
        for (int x = 0; x < 8; ++x) v.push_back(target().Pixel(x, y));
        return v;
    };
    // Three places 2 pixels apart put the units at x = 2 * (3 - 1) = 4. The number 0 still draws
    // its one digit, and the places before it stay empty.
    graph_->DrawNumber(&digits, 0, 0, 2, 3, 0, 1, 0);
    EXPECT_EQ(line(0), (std::vector<int>{0, 0, 0, 0, 1, 0, 0, 0}));
    // The padded form fills every place: 007 gives the pixel values 1, 1 and 8 at x = 0, 2 and 4.
    graph_->DrawNumberPadded(&digits, 0, 1, 2, 3, 7, 0);
    EXPECT_EQ(line(1), (std::vector<int>{1, 0, 1, 0, 8, 0, 0, 0}));
    // For 305 in four places the units 5 land at x = 3, then 0 at x = 2 and 3 at x = 1. The zero
    // inside the number is drawn; the unused first place is not.
    graph_->DrawNumber(&digits, 0, 2, 1, 4, 305, 1, 0);
    EXPECT_EQ(line(2), (std::vector<int>{0, 4, 1, 6, 0, 0, 0, 0}));
}

TEST_F(Draw, GlyphBitsStayInsideTheClipAndTheBuffer) {
    std::vector<std::uint16_t> buf(4 * 3, 0);
    // Two rows of 10 pixels, every bit set (bit 0 leftmost).
    const std::uint8_t bits[] = {0xFF, 0x03, 0xFF, 0x03};
    graph_->SetClipRect({3, 0, 100, 100});
    // Buffer origin on screen at (1, 0): screen x below 3 is clipped; buffer x above 3 is cut.
    graph_->PutGlyphBits(buf.data(), 8, 4, 3, 0, 1, 10, 2, bits, 7, 1, 0);
    // Buffer column x is screen column x + 1, so the clip at 3 lets columns 2 and 3 through. The
    // glyph starts at row 1, which leaves row 0 empty.
    EXPECT_EQ(buf, (std::vector<std::uint16_t>{0, 0, 0, 0, 0, 0, 7, 7, 0, 0, 7, 7}));
    // Far left of the buffer: nothing written, nothing out of bounds.
    graph_->PutGlyphBits(buf.data(), 8, 4, 3, -5000, -2, 10, 2, bits, 9, 5000, 0);
    // The pixel still has the 7 of the first call and not the 9 of the second.
    EXPECT_EQ(buf[6], 7);
}

TEST_F(Draw, FiveFiveFiveFramesKeepTheirLayout) {
    Open(plat::PixelFormat::Rgb555);
    // In 5-5-5 the key is full red and full blue without green: 0x7C00 | 0x001F.
    EXPECT_EQ(g_wColorKey, 0x7C1F);
    TestImage img({{0x7C00, TestImage::kKey}}, {MakeFrame(0, 0, 2, 1)});
    graph_->SetClipRect({0, 0, kWidth, kHeight});
    graph_->DrawImageFrame(0, 0, &img, 0);
    EXPECT_EQ(target().Pixel(0, 0), 0x7C00);
    EXPECT_EQ(target().Pixel(1, 0), 0);
}

}  // namespace
