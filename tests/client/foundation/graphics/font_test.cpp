// Bitmap fonts from font files a Python fixture wrote.
#include "CFontMan.h"
#include "graphics_fixture.h"

namespace {

// Written at build time (see CMakeLists.txt).
const std::string& FontDir() {
    static const std::string dir = VY_GFX_FIXTURES;
    return dir;
}

const char kHan[] = "\xC7\xD1";  // U+D55C in CP949
constexpr std::uint16_t C1 = 0x1111, C2 = 0x2222;
const std::map<std::uint16_t, char> kInk = {{0, '.'}, {C1, '1'}, {C2, '2'}};

class Fonts : public GraphTest {
protected:
    void SetUp() override {
        GraphTest::SetUp();
        fonts_.reset(new CFontMan);
        ASSERT_TRUE(fonts_->Init((FontDir() + "/font.fft").c_str()));
        graph_->SetClipRect({0, 0, kWidth, kHeight});
    }
    void TearDown() override {
        fonts_.reset();
        GraphTest::TearDown();
    }
    struct Deleter {
        void operator()(CObject* p) const { delete p; }
    };
    std::unique_ptr<CFontMan, Deleter> fonts_;
};

TEST_F(Fonts, WidthsOfNarrowAndWideUnits) {
    for (int font = -1; font <= 4; ++font) {
        EXPECT_EQ(fonts_->GetCharWidth(font), 6);
        EXPECT_EQ(fonts_->GetWideCharWidth(font), 12);
        EXPECT_EQ(fonts_->GetTextWidth((std::string("A") + kHan).c_str(), -1, font), 18);
    }
    EXPECT_EQ(fonts_->GetTextWidth("", -1, 0), 0);
    EXPECT_EQ(fonts_->GetTextWidth("ABC", 2, 0), 12);
    // Only the first 1023 units count.
    const std::string long_text(1100, 'A');
    EXPECT_EQ(fonts_->GetTextWidth(long_text.c_str(), -1, 0), 1023 * 6);
    EXPECT_EQ(fonts_->GetCacheHeight(), 14);
}

TEST_F(Fonts, BadFontFilesFailAndAnEmptyOneLoads) {
    for (const char* name : {"font_h10.fft", "font_mixed.fft", "font_reversed.fft", "font_short.fft", "missing.fft"}) {
        CFontMan f;
        EXPECT_FALSE(f.Init((FontDir() + "/" + name).c_str())) << name;
    }
    std::unique_ptr<CFontMan, Deleter> empty(new CFontMan);
    ASSERT_TRUE(empty->Init((FontDir() + "/font_empty.fft").c_str()));
    empty->DrawText(0, 0, 0, "ABC", -1, C1, C2);
    EXPECT_EQ(Region(0, 0, 20, 12, kInk), std::vector<std::string>(12, std::string(20, '.')));
}

TEST_F(Fonts, PlainGlyphsNarrowAndWide) {
    // "A": one pixel at (0, 0); "B": the whole 6 x 12 cell; "C": column 5 only (bits past the
    // glyph width are ignored); the wide glyph: (0, 0) and (11, 11); "?" has no glyph.
    fonts_->DrawText(0, 2, 1, (std::string("A?BC") + kHan).c_str(), -1, C1, C2);
    const auto rows = Region(0, 0, 44, 14, kInk);
    EXPECT_EQ(rows[1], "..1...........111111.....11.................");
    for (int y = 2; y <= 11; ++y) EXPECT_EQ(rows[y], "..............111111.....1..................") << y;
    EXPECT_EQ(rows[12], "..............111111.....1...........1......");
    EXPECT_EQ(rows[0], std::string(44, '.'));
    EXPECT_EQ(rows[13], std::string(44, '.'));
}

TEST_F(Fonts, DerivedSlots) {
    struct Case {
        int font;
        std::vector<std::string> rows;  // 5 x 4 around "A" drawn at (2, 1)
    } cases[] = {
        {0, {".....", "..1..", ".....", "....."}},
        {1, {".....", "..1..", "...2.", "....."}},
        {2, {".222.", ".212.", ".222.", "....."}},
        {3, {".....", "..11.", ".....", "....."}},
    };
    for (const Case& c : cases) {
        target().Fill(target().Bounds(), 0);
        fonts_->DrawText(c.font, 2, 1, "A", -1, C1, C2);
        EXPECT_EQ(Region(0, 0, 5, 4, kInk), c.rows) << "font " << c.font;
    }
}

TEST_F(Fonts, GlyphsAreClippedPerPixelAndTheViewMovesThem) {
    graph_->SetClipRect({0, 0, 5, 40});
    fonts_->DrawText(0, 0, 0, "B", -1, C1, C2);
    EXPECT_EQ(Region(0, 0, 7, 1, kInk)[0], "11111..");
    // CGraph::DrawText adds the view position and the drawing origin.
    graph_->SetClipRect({10, 20, 30, 20});
    graph_->SetOrigin(1, 2);
    graph_->DrawText(0, 3, 4, "A", -1, C1, C2);
    EXPECT_EQ(target().Pixel(14, 26), C1);
}

TEST_F(Fonts, TextLeftOfTheScreenIsCutNotShifted) {
    fonts_->DrawText(0, -6, 0, "AB", -1, C1, C2);
    // The "A" lies off screen; the "B" starts at x 0.
    EXPECT_EQ(Region(0, 0, 8, 1, kInk)[0], "111111..");
    // Text starting far left, wider than the glyph cache: nothing on screen, nothing written
    // past the cache.
    target().Fill(target().Bounds(), 0);
    const std::string many(400, 'B');
    fonts_->DrawText(2, -2000, 3, many.c_str(), -1, C1, C2);
    fonts_->DrawText(0, -2000, 3, many.c_str(), -1, C1, C2);
    EXPECT_EQ(Region(0, 0, kWidth, kHeight, kInk), std::vector<std::string>(kHeight, std::string(kWidth, '.')));
}

TEST_F(Fonts, ALostCacheCostsOneCallAndIsRecreated) {
    fonts_->GetCache()->MarkLost();
    fonts_->DrawText(0, 0, 0, "A", -1, C1, C2);
    EXPECT_EQ(target().Pixel(0, 0), 0);
    fonts_->DrawText(0, 0, 0, "A", -1, C1, C2);
    EXPECT_EQ(target().Pixel(0, 0), C1);
}

}  // namespace
