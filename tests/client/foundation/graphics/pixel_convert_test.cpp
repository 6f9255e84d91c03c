// Packing and colour adjustment: the stated cases, and random cases against a Python model.
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "graphics_fixture.h"

namespace {

// Checks the 16-bit packing, HSL and 24-to-16 row routines in two ways: against fixed
// expectations, and against a Python script that computes the same answers. For the second, the
// last test fills two parallel vectors, text lines describing the cases and the answers computed
// here. Model then passes the case lines to the script through files in a temporary folder and
// returns its answer lines. Index i therefore has to mean the same case in all three vectors, so
// each case line is pushed together with its own answer.
TEST(PixelConvert, StatedPackings) {
    struct Case {
        unsigned r, g, b;
        std::uint16_t v565, v555;
    } cases[] = {
        {255, 255, 255, 0xFFFF, 0x7FFF}, {0, 0, 0, 0, 0},           {252, 0, 0, 0xF800, 0x7C00},
        {4, 2, 4, 0x0821, 0x0401},       {3, 1, 3, 0, 0},           {255, 0, 255, 0xF81F, 0x7C1F},
        {0, 252, 0, 0x07E0, 0x03E0},     {0, 253, 0, 0x07E0, 0x03E0}, {196, 196, 196, 0xCE39, 0x6739},
    };
    for (const Case& c : cases) {
        // Channels round to the nearest step and are capped at the top one: red 4 gives (4 + 4) >>
        // 3 = 1 and red 3 gives 0, while 255 stays at 31 instead of carrying into 32. Green has
        // steps of 4 in 565 but 8 in 555, so green 2 packs to 1 in the first layout and 0 in the
        // second.
        EXPECT_EQ(Make565Color(c.r, c.g, c.b), c.v565) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(Make555Color(c.r, c.g, c.b), c.v555) << c.r << "," << c.g << "," << c.b;
    }
}

TEST(PixelConvert, StatedColourAdjustments) {
    double h, l, s;
    RgbToHsl(255, 255, 255, h, l, s);
    EXPECT_EQ(l, 1.0);
    EXPECT_EQ(s, 0.0);
    std::uint8_t r, g, b;
    HslToRgb(h, l, s, r, g, b);
    EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{255, 255, 255}));
    RgbToHsl(255, 0, 0, h, l, s);
    // Pure red comes back as 360, not 0, which is why the hue shifts further down start from 360.
    EXPECT_EQ(h, 360.0);  // pure red
    Widen16(kPixelFormat565, 0x07E0, r, g, b);
    // Widening takes whole bytes around each field, so red keeps green's top three bits: 0x07E0 >>
    // 8 = 7, and 0x07E0 >> 3 cut to a byte = 252.
    EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{7, 252, 0}));

    // White stays white when lightened; the key is left alone; hue wraps both ways.
    std::uint16_t px[4] = {0xFFFF, 0xF81F, 0xF800, 0x001F};
    AdjustHsl16Rows(px, 8, 4, 1, 0.0, 0.15, 0.0, kPixelFormat565);
    EXPECT_EQ(px[0], 0xFFFF);
    EXPECT_EQ(px[1], 0xF81F);
    std::uint16_t red[1] = {0xF800};
    AdjustHsl16Rows(red, 2, 1, 1, 10.0, 0.0, 0.0, kPixelFormat565);  // 360 + 10 -> 10
    // The same widening as Widen16 does for 565; the casts drop the bits above each byte.
    RgbToHsl(static_cast<std::uint8_t>(red[0] >> 8), static_cast<std::uint8_t>(red[0] >> 3),
             static_cast<std::uint8_t>(red[0] << 3), h, l, s);
    // The tolerance is for the 5 and 6 bit channels, which cannot hold a hue of exactly 10
    // degrees.
    EXPECT_NEAR(h, 10.0, 2.0);
    std::uint16_t red2[1] = {0xF800};
    AdjustHsl16Rows(red2, 2, 1, 1, -380.0, 0.0, 0.0, kPixelFormat565);  // 360 - 380 -> -20 -> 340
    RgbToHsl(static_cast<std::uint8_t>(red2[0] >> 8), static_cast<std::uint8_t>(red2[0] >> 3),
             static_cast<std::uint8_t>(red2[0] << 3), h, l, s);
    EXPECT_NEAR(h, 340.0, 2.0);
}

TEST(PixelConvert, Convert24To16RowsPacksBgrRowsAtThePitch) {
    const std::uint8_t bgr[] = {0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255};  // 2 x 2
    std::uint16_t out[8] = {};
    // The pitch is in bytes: 8 bytes are 4 pixels, so the second row starts at out[4], and out[2]
    // and out[3] must stay untouched. The source rows are 6 bytes each, with no padding.
    Convert24To16Rows(out, 8, bgr, 2, 2, kPixelFormat565);
    EXPECT_EQ((std::vector<std::uint16_t>(out, out + 8)),
              (std::vector<std::uint16_t>{0xF800, 0x07E0, 0, 0, 0x001F, 0xFFFF, 0, 0}));
    Convert24To16Rows(out, 4, bgr, 2, 2, kPixelFormat555);
    // With a pitch of 4 the rows touch, and only these four entries are rewritten; the rest still
    // hold the first call's output.
    EXPECT_EQ((std::vector<std::uint16_t>(out, out + 4)),
              (std::vector<std::uint16_t>{0x7C00, 0x03E0, 0x001F, 0x7FFF}));
}

// Runs the Python model over `cases` and returns its answer lines.
std::vector<std::string> Model(const std::vector<std::string>& cases) {
    const std::string dir = TempDirFor("colour");
    {
        // The inner scope closes the stream, so the whole file is on disk before the script
        // starts.
        std::ofstream in(dir + "/in.txt");
        for (const auto& c : cases) in << c << "\n";
    }
    const std::string cmd = std::string(VY_PYTHON) + " " VY_SOURCE_DIR
                            "/tests/client/foundation/graphics/colour_model.py " + dir + "/in.txt " + dir + "/out.txt";
    // EXPECT, because gtest's ASSERT macros need a function returning void.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream out(dir + "/out.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    std::filesystem::remove_all(dir);
    return lines;
}

std::string Fmt(double v) {
    char buf[64];
    // 17 significant digits are enough to read back the identical double, which the exact
    // comparison with the model depends on.
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

TEST(PixelConvert, AgreesWithThePythonModel) {
    std::mt19937 rng(20261217);
    std::vector<std::string> cases;
    std::vector<std::string> mine;
    // Packing: every channel value with random partners.
    for (int v = 0; v < 256; ++v) {
        const unsigned r = v, g = rng() & 255, b = rng() & 255;
        cases.push_back("m565 " + std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b));
        mine.push_back(std::to_string(Make565Color(r, g, b)));
        cases.push_back("m555 " + std::to_string(g) + " " + std::to_string(b) + " " + std::to_string(r));
        mine.push_back(std::to_string(Make555Color(g, b, r)));
    }
    // The two conversions, exactly (both sides compute in double).
    for (int i = 0; i < 400; ++i) {
        const std::uint8_t r = rng() & 255, g = rng() & 255, b = rng() & 255;
        double h, l, s;
        RgbToHsl(r, g, b, h, l, s);
        cases.push_back("hsl " + std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b));
        mine.push_back(Fmt(h) + " " + Fmt(l) + " " + Fmt(s));
        std::uint8_t r2, g2, b2;
        // Hue runs from 0 to 359.99 in hundredths; lightness and saturation run from 0 to 1 in
        // thousandths, both ends included.
        const double H = (rng() % 36000) / 100.0, L = (rng() % 1001) / 1000.0, S = (rng() % 1001) / 1000.0;
        HslToRgb(H, L, S, r2, g2, b2);
        cases.push_back("rgb " + Fmt(H) + " " + Fmt(L) + " " + Fmt(S));
        mine.push_back(std::to_string(r2) + " " + std::to_string(g2) + " " + std::to_string(b2));
    }
    // Whole adjustments in both layouts, with the shadow's lightening among them.
    const double shifts[][3] = {{0, static_cast<double>(0.15f), 0}, {-40, 0.1, -0.2}, {200, -0.3, 0.5}, {370, 0, 0}};
    for (int fmt : {kPixelFormat565, kPixelFormat555}) {
        for (const auto& sh : shifts) {
            for (int i = 0; i < 150; ++i) {
                std::uint16_t p = static_cast<std::uint16_t>(rng());
                if (fmt == kPixelFormat555) p &= 0x7FFF;
                // The first pixel of every batch is the magenta key, so each shift is also tried
                // on a colour that random values would rarely hit.
                if (i == 0) p = MakeColor(fmt, 255, 0, 255);
                std::uint16_t q = p;
                AdjustHsl16Rows(&q, 2, 1, 1, sh[0], sh[1], sh[2], fmt);
                cases.push_back("adj " + std::to_string(fmt) + " " + std::to_string(p) + " " + Fmt(sh[0]) + " " +
                                Fmt(sh[1]) + " " + Fmt(sh[2]));
                mine.push_back(std::to_string(q));
            }
        }
    }
    std::vector<std::string> want = Model(cases);
    // Must stop here on a mismatch, since the loop indexes mine and cases by the size of want.
    ASSERT_EQ(want.size(), mine.size());
    // Python prints doubles by repr; compare them as numbers.
    for (std::size_t i = 0; i < want.size(); ++i) {
        std::istringstream a(want[i]), b(mine[i]);
        double x, y;
        while (a >> x) {
            ASSERT_TRUE(static_cast<bool>(b >> y)) << cases[i];
            ASSERT_EQ(x, y) << cases[i] << " -> model " << want[i] << ", ours " << mine[i];
        }
    }
}

}  // namespace
