// Image entries, JPEG pictures and the image library, read from packs the Python tools wrote.
#include <fstream>
#include <iterator>

#include "CImageLib.h"
#include "CPackSysMan.h"
#include "Common/CException.h"
#include "plat/debug.h"
#include "graphics_fixture.h"

namespace {

// The fixture folder is written once per test program.
// Written at build time (see CMakeLists.txt).
const std::string& FixtureDir() {
    static const std::string dir = VY_GFX_FIXTURES;
    return dir;
}

// ---------------------------------------------------------------------------------------------
// The run-length stream, from bytes written by hand.

struct RleCase {
    const char* what;
    int width, height;
    std::vector<std::uint8_t> stream;
    // Whether the decoder must accept the whole stream.
    bool ok;
    std::vector<std::uint16_t> pixels;  // row by row; 0xAAAA where nothing was written
};

// Decodes into a buffer filled with 0xAAAA beforehand, so a pixel the decoder skipped can be told
// from one it wrote. The row pitch is given in bytes, hence width * 2. A failed decode must also
// leave an error text, which is checked here for every case.
std::vector<std::uint16_t> DecodeCase(const RleCase& c, bool write_key, bool to555, bool& ok) {
    std::vector<std::uint16_t> out(static_cast<std::size_t>(c.width * c.height), 0xAAAA);
    std::string error;
    ok = DecodeRle16Rows(out.data(), c.width * 2, c.stream.data(), c.stream.size(), c.width, c.height, write_key,
                         0xF81F, to555, error);
    if (!ok) {
        EXPECT_FALSE(error.empty());
    }
    return out;
}

// The low six bits of a run byte are its length and the high bits its kind: 0x80 set is
// transparent, 0x40 alone is a fill with one value, and neither is a list of literal values. Pixel
// values are stored low byte first.
TEST(Rle, RunKindsAndRowEnds) {
    const std::uint16_t K = 0xF81F, X = 0xAAAA;
    // In the first case 0x82 gives two key pixels and 0x42 00 F8 two of 0xF800, which completes
    // row 1. Then 0x03 takes three literals and 0x81 adds one key pixel to complete row 2.
    const RleCase cases[] = {
        {"transparent, fill, literal", 4, 2, {0x82, 0x42, 0x00, 0xF8, 0x03, 0xE0, 0x07, 0x1F, 0x00, 0xFF, 0xFF, 0x81}, true,
         {K, K, 0xF800, 0xF800, 0x07E0, 0x001F, 0xFFFF, K}},
        {"0xC5 is five transparent pixels", 5, 1, {0xC5}, true, {K, K, K, K, K}},
        {"0x40 is a fill of none that still takes its value", 1, 1, {0x40, 0x34, 0x12, 0x41, 0x78, 0x56}, true, {0x5678}},
        {"0x00 is a literal of none", 1, 1, {0x00, 0x01, 0x21, 0x43}, true, {0x4321}},
        {"a run past the row end", 3, 2, {0x84}, false, {X, X, X, X, X, X}},
        {"stream ends early", 2, 2, {0x82}, false, {K, K, X, X}},
        {"fill value cut", 2, 1, {0x42, 0x01}, false, {X, X}},
        {"literal values cut", 2, 1, {0x02, 0x01, 0x02, 0x03}, false, {X, X}},
    };
    for (const RleCase& c : cases) {
        bool ok;
        // Failed decodes are compared too. A run that is too long for its row or cut short writes
        // none of its pixels, while rows finished earlier stay: in "stream ends early" the first
        // row is K, K and the second is untouched.
        EXPECT_EQ(DecodeCase(c, true, false, ok), c.pixels) << c.what;
        EXPECT_EQ(ok, c.ok) << c.what;
    }
}

TEST(Rle, FiveFiveFiveDisplaysAndSkippedKeys) {
    const RleCase c{"", 3, 1, {0x41, 0xFF, 0xFF, 0x01, 0x1F, 0xF8, 0x81}, true, {}};
    bool ok;
    // The fill 0xFFFF becomes 0x7FFF and the literal 0xF81F becomes 0x7C1F, but the transparent
    // pixel is written as the key exactly as passed. A caller must therefore pass the key already
    // packed for the display.
    EXPECT_EQ(DecodeCase(c, true, true, ok), (std::vector<std::uint16_t>{0x7FFF, 0x7C1F, 0xF81F}));
    // Without the key flag transparent pixels keep what was there.
    EXPECT_EQ(DecodeCase(c, false, false, ok), (std::vector<std::uint16_t>{0xFFFF, 0xF81F, 0xAAAA}));
}

TEST(Rle, HeaderAndFrameTableAreCheckedAgainstTheEntry) {
    // One frame of a 2 x 1 picture.
    std::vector<std::uint8_t> e = {1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0};
    // In order: left, top, right, bottom, hot spot x and y, shadow.
    const std::int32_t frame[7] = {0, 0, 2, 1, 1, 0, -1};
    // Each value is appended low byte first. The cast to unsigned makes the shift well defined for
    // -1, which becomes four FF bytes.
    for (std::int32_t v : frame)
        for (int k = 0; k < 4; ++k) e.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * k)));
    e.insert(e.end(), {0, 0, 0, 0, 0x82});
    I16Layout layout;
    std::string error;
    ASSERT_TRUE(ParseI16Entry(e.data(), e.size(), layout, error)) << error;
    EXPECT_EQ(layout.nWidth, 2u);
    EXPECT_EQ(layout.frames.size(), 1u);
    EXPECT_EQ(layout.frames[0].nHotX, 1);
    // 16 header bytes, 28 for the one frame (7 x 4) and the 4 zero bytes after it put the pixel
    // stream at 48; the entry is 49 bytes long.
    EXPECT_EQ(layout.nPixelOffset, 48u);

    // Each case changes one byte of the good entry. Byte 0 is the frame count: 2 frames would need
    // 16 + 56 bytes, more than the 49 there are. Byte 19 is the top byte of the frame's left edge,
    // so 0xFF makes it negative, and byte 14 set to 1 turns height 1 into 65537.
    struct Bad {
        const char* what;
        std::size_t at;
        std::uint8_t value;
        // Length the entry is cut to after the change; 0 leaves it whole.
        std::size_t cut;
    } bad[] = {
        {"too short for its frames", 0, 2, 0},  {"width 0", 8, 0, 0},     {"frame right past width", 24, 3, 0},
        {"frame left negative", 19, 0xFF, 0},   {"height too large", 14, 1, 0},
        {"header only", 0, 1, 18},
    };
    for (const Bad& b : bad) {
        std::vector<std::uint8_t> x = e;
        x[b.at] = b.value;
        if (b.cut) x.resize(b.cut);
        EXPECT_FALSE(ParseI16Entry(x.data(), x.size(), layout, error)) << b.what;
        // The layout still holds a frame from the good parse when the loop starts, so this shows
        // that a refusal clears old results.
        EXPECT_TRUE(layout.frames.empty()) << b.what;
    }
}

// ---------------------------------------------------------------------------------------------
// Entries from packs.

class Images : public GraphTest {
protected:
    void SetUp() override {
        GraphTest::SetUp();
        packs_.reset(new CPackSysMan);
        packs_->Open((FixtureDir() + "/gfx").c_str(), CPackSysMan::GetIndexKey(EPackMount::Foundation));
        // Stops the test here if the fixture pack was not found, before the later checks fail in
        // confusing ways.
        ASSERT_TRUE(packs_->HasEntry("Test/Sprite"));
        trace_.clear();
        // The sink captures this, so TearDown has to remove it before the fixture object goes
        // away.
        plat::SetDebugSink([this](std::string_view t) { trace_ += t; });
    }
    void TearDown() override {
        plat::SetDebugSink({});
        // The library goes first, while the packs and the graph whose surfaces its images use
        // still exist.
        lib_.reset();
        packs_.reset();
        GraphTest::TearDown();
    }
    struct Deleter {
        void operator()(CObject* p) const { delete p; }
    };
    std::unique_ptr<CPackSysMan, Deleter> packs_;
    std::unique_ptr<CImageLib, Deleter> lib_;
    std::string trace_;
};

TEST_F(Images, SpriteDecodesWithFramesAndHotSpots) {
    CDataI16 img;
    ASSERT_EQ(img.LoadImage("Test/Sprite", 0, 0, 0), 1);
    ASSERT_EQ(img.GetFrameCount(), 2);
    const I16Frame& f0 = img.GetFrame(0);
    const I16Frame& f1 = img.GetFrame(1);
    // Right and bottom are exclusive: frame 0 covers columns 0 and 1, and frame 1 covers columns 2
    // and 3 of the 4-pixel-wide picture.
    EXPECT_EQ((std::vector<int>{f0.nLeft, f0.nTop, f0.nRight, f0.nBottom, f0.nHotX, f0.nHotY, f0.nShadow}),
              (std::vector<int>{0, 0, 2, 2, 1, 1, 0}));
    EXPECT_EQ((std::vector<int>{f1.nLeft, f1.nTop, f1.nRight, f1.nBottom, f1.nHotX, f1.nHotY, f1.nShadow}),
              (std::vector<int>{2, 0, 4, 3, 0, 2, -1}));
    GraphSurface* s = img.GetSurface();
    ASSERT_NE(s, nullptr);
    std::vector<std::uint16_t> px;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) px.push_back(s->Pixel(x, y));
    EXPECT_EQ(px, (std::vector<std::uint16_t>{0xF81F, 0xF81F, 0xF800, 0xF800, 0x07E0, 0x001F, 0xFFFF, 0xF81F, 0x1234,
                                              0x1234, 0x1234, 0x1234}));
    // The entry bytes are gone once the surface holds the picture; all surfaces are system memory.
    EXPECT_EQ(img.GetBuffer(), nullptr);
    EXPECT_EQ(img.IsSystemMemory(), 1);
    EXPECT_EQ(img.IsTexture(), 0);
    EXPECT_EQ(img.RestoreSurface(), 1);
    EXPECT_EQ(img.GetSurface(), s);  // nothing reloaded

    // Drawn at (10, 10): frame 1's hot spot (0, 2) puts its top-left at (10, 8).
    graph_->SetClipRect({0, 0, kWidth, kHeight});
    graph_->DrawImageFrame(10, 10, &img, 1);
    // With the top-left at (10, 8), screen (11, 9) is picture pixel (3, 1), which holds the key
    // and is skipped, and (11, 10) is picture pixel (3, 2), which holds 0x1234.
    EXPECT_EQ(target().Pixel(10, 8), 0xF800);
    EXPECT_EQ(target().Pixel(11, 9), 0);  // transparent
    EXPECT_EQ(target().Pixel(11, 10), 0x1234);
}

TEST_F(Images, RowsAreMadeOfWholeRuns) {
    // Width 126: a transparent run of 63 and a fill run of 63 make a row; the next byte starts row 2.
    CDataI16 wide;
    ASSERT_EQ(wide.LoadImage("Test/Wide", 0, 0, 0), 1);
    ASSERT_NE(wide.GetSurface(), nullptr);
    // 63 is the longest run six bits can express. Columns 62 and 63 lie on either side of the
    // border between the two runs, and checking both rows shows that the second starts at the
    // right byte.
    for (int y = 0; y < 2; ++y) {
        EXPECT_EQ(wide.GetSurface()->Pixel(0, y), g_wColorKey);
        EXPECT_EQ(wide.GetSurface()->Pixel(62, y), g_wColorKey);
        EXPECT_EQ(wide.GetSurface()->Pixel(63, y), 0x8410);
        EXPECT_EQ(wide.GetSurface()->Pixel(125, y), 0x8410);
    }
}

TEST_F(Images, MissingEntryLoadsNothing) {
    CDataI16 img;
    EXPECT_EQ(img.LoadImage("Test/Nothing", 0, 0, 0), 0);
    EXPECT_EQ(img.GetFrameCount(), 0);
    EXPECT_EQ(img.GetSurface(), nullptr);
}

TEST_F(Images, BrokenPicturesAreRefusedWithATraceLineAndDrawNothing) {
    graph_->SetClipRect({0, 0, kWidth, kHeight});
    for (const char* name : {"Bad/RunPastRow", "Bad/LongTable", "Bad/FrameOutside", "Bad/ShortStream"}) {
        // Cleared for each name, so a line left by an earlier picture cannot satisfy the checks.
        trace_.clear();
        CDataI16 img;
        // The result is 1 even though the picture is refused; 0 is for an entry that does not
        // exist. Callers recognise a refused picture by its frame count of 0.
        EXPECT_EQ(img.LoadImage(name, 0, 0, 0), 1) << name;
        EXPECT_EQ(img.GetFrameCount(), 0) << name;
        EXPECT_NE(trace_.find(name), std::string::npos) << name << ": " << trace_;
        EXPECT_NE(trace_.find("refused"), std::string::npos) << trace_;
        // Frame 0 does not exist in this image, so the draw call has to check the index itself.
        graph_->DrawImageFrame(5, 5, &img, 0);
    }
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) ASSERT_EQ(target().Pixel(x, y), 0);
}

TEST_F(Images, AnEntryFailingItsCheckRaisesThePackException) {
    CDataI16 img;
    // Caught by hand because the exception's name is compared as well as its type.
    try {
        img.LoadImage("Bad/Corrupt", 0, 0, 0);
        ADD_FAILURE() << "no exception";
    } catch (const CAppException& e) {
        EXPECT_EQ(e.GetName(), "Oskel-Tarrin-Vemmik's On-flow Algorithm Crashed!");
    }
    lib_.reset(new CImageLib);
    // The exception passes through the library, and the count below shows that no half-loaded
    // image stays in the cache.
    EXPECT_THROW(lib_->GetImage("Bad/Corrupt", 0, 0, 0), CAppException);
    EXPECT_EQ(lib_->GetImageCount(), 0u);
}

TEST_F(Images, ShadowIsLightenedWhenItCannotBeATexture) {
    CDataI16Shadow shadow;
    ASSERT_EQ(shadow.Load("Shadow/Shadow"), 1);
    std::uint16_t want = 0x07E0;
    // Works out the expected colour with the converter itself, on one pixel with a 2-byte pitch.
    // The amount goes through float first because 0.15f widened to double is slightly more than
    // 0.15, and that could change the rounding.
    AdjustHsl16Rows(&want, 2, 1, 1, 0.0, static_cast<double>(0.15f), 0.0);
    // Guards the test itself: if the colour had not changed, the comparison below would also pass
    // without any lightening.
    EXPECT_NE(want, 0x07E0);
    EXPECT_EQ(shadow.GetSurface()->Pixel(0, 0), want);
    // Lightening must skip the key pixels; a changed key would be drawn as a visible colour.
    EXPECT_EQ(shadow.GetSurface()->Pixel(1, 0), g_wColorKey);
    graph_->SetClipRect({0, 0, kWidth, kHeight});
    shadow.Draw(3, 3, 0);  // opaque without a 3D device
    EXPECT_EQ(target().Pixel(3, 3), want);
    EXPECT_EQ(target().Pixel(4, 3), 0);
}

TEST_F(Images, FiveFiveFiveDisplayConvertsStoredPixels) {
    // Only the graph is rebuilt and the packs stay open, so the same stored entry is now decoded
    // for another layout.
    Open(plat::PixelFormat::Rgb555);
    CDataI16 img;
    ASSERT_EQ(img.LoadImage("Test/Sprite", 0, 0, 0), 1);
    EXPECT_EQ(img.GetSurface()->Pixel(0, 0), 0x7C1F);  // transparent: the 5-5-5 key
    // Full red moves down one bit, from 0xF800 to 0x7C00.
    EXPECT_EQ(img.GetSurface()->Pixel(2, 0), 0x7C00);
    EXPECT_EQ(img.GetSurface()->Pixel(2, 1), 0x7FFF);
}

// Reads the whole file as bytes. A file that cannot be opened gives an empty vector, which the
// caller's size check catches.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(Images, JpegPictureMatchesImageMagicksDecode) {
    CDataJpg jpg;
    ASSERT_EQ(jpg.LoadImage("Pic/Photo", 3), 1);
    EXPECT_EQ(jpg.GetWidth(), 40);
    EXPECT_EQ(jpg.GetHeight(), 30);
    EXPECT_EQ(jpg.GetFlag(), 3);
    const std::vector<std::uint8_t> bgr = ReadFile(FixtureDir() + "/photo.bgr");
    ASSERT_EQ(bgr.size(), 40u * 30u * 3u);
    int worst = 0;
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            const std::uint8_t* p = &bgr[(y * 40 + x) * 3];
            const std::uint16_t got = jpg.GetSurface()->Pixel(x, y);
            // The reference stores blue, green, red for each pixel, so the indexes run backwards.
            const std::uint16_t want = Make565Color(p[2], p[1], p[0]);
            // Red, green and blue are compared separately, because one step of red changes the
            // packed word by 2048. One step of difference is accepted, since JPEG decoders may
            // round differently.
            worst = std::max({worst, std::abs((got >> 11) - (want >> 11)), std::abs(((got >> 5) & 63) - ((want >> 5) & 63)),
                              std::abs((got & 31) - (want & 31))});
        }
    }
    EXPECT_LE(worst, 1) << "in 5/6-bit steps";
    EXPECT_EQ(jpg.RestoreSurface(), 1);
    EXPECT_EQ(jpg.GetFlag(), 3);

    // Stretched over the whole frame, without clip and key.
    graph_->DrawFullScreen(&jpg);
    EXPECT_EQ(target().Pixel(0, 0), jpg.GetSurface()->Pixel(0, 0));
    EXPECT_EQ(target().Pixel(kWidth - 1, kHeight - 1), jpg.GetSurface()->Pixel(39, 29));

    CDataJpg bad;
    // Unlike CDataI16, which returns 1 for a refused picture, CDataJpg returns 0 both for an
    // undecodable entry and for a missing one.
    EXPECT_EQ(bad.LoadImage("Pic/NotJpeg", 0), 0);
    EXPECT_EQ(bad.LoadImage("Pic/Missing", 0), 0);
    EXPECT_EQ(bad.GetSurface(), nullptr);
}

TEST_F(Images, LibraryCachesByExactNameAndRecordsTheLastRequest) {
    lib_.reset(new CImageLib);
    CDataI16* a = lib_->GetImage("Test/Sprite", 1, 0, 0);
    ASSERT_NE(a, nullptr);
    // The flags are not part of the cache key: a request with other flags gets the image already
    // loaded. It is still recorded as the last request, with its own flags.
    EXPECT_EQ(lib_->GetImage("Test/Sprite", 0, 1, 1), a);
    EXPECT_EQ(lib_->GetLastRequest().strName, "Test/Sprite");
    EXPECT_EQ(lib_->GetLastRequest().bTexture, 0);
    EXPECT_EQ(lib_->GetLastRequest().bDither, 1);
    EXPECT_EQ(lib_->GetLastRequest().bSystemMemory, 1);
    // Another letter case is another cache entry of the same pack entry.
    CDataI16* b = lib_->GetImage("test/sprite", 0, 0, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b, a);
    EXPECT_EQ(lib_->GetImageCount(), 2u);
    EXPECT_EQ(lib_->GetImage("Test/Nothing", 0, 0, 0), nullptr);
    // A failed request adds no cache entry, although its name is recorded below.
    EXPECT_EQ(lib_->GetImageCount(), 2u);
    EXPECT_EQ(lib_->GetLastRequest().strName, "Test/Nothing");

    CDataJpg* j = lib_->GetJpg("Pic/Photo", 0);
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(lib_->GetJpg("Pic/Photo", 1), j);
    EXPECT_EQ(lib_->GetJpg("Pic/NotJpeg", 0), nullptr);
    EXPECT_EQ(lib_->RestoreSurfaces(), 1);
    lib_->ReleaseJpg("Pic/Photo");
    // The count reaches 0 after one release, so the failed "Pic/NotJpeg" request left nothing
    // behind.
    EXPECT_EQ(lib_->GetJpgCount(), 0u);
}

TEST_F(Images, HeldImagesSurviveAStageSwitchAndPlainOnesAreFreed) {
    lib_.reset(new CImageLib);
    CDataI16* held = lib_->GetImage("Test/Sprite", 0, 0, 0);
    CDataI16* plain = lib_->GetImage("Test/Blue", 0, 0, 0);
    ASSERT_TRUE(held && plain);
    lib_->GetJpg("Pic/Photo", 0);
    CImageRef ref(held);  // a template keeping its image for the whole run
    {
        // Each copy of a reference adds one hold and gives it back when it goes out of scope.
        CImageRef copy = ref;
        EXPECT_EQ(lib_->GetHoldCount(held), 2);
    }
    EXPECT_EQ(lib_->GetHoldCount(held), 1);

    // Frees every image without a hold and the JPEG pictures too. The pointer in plain is dead
    // from here on; held stays valid because ref still counts.
    lib_->ReleaseImages(false);  // the stage switch
    EXPECT_EQ(lib_->GetImageCount(), 1u);
    EXPECT_EQ(lib_->GetJpgCount(), 0u);
    EXPECT_EQ(lib_->GetImage("Test/Sprite", 0, 0, 0), held);
    // Still drawable after the switch.
    graph_->SetClipRect({0, 0, kWidth, kHeight});
    graph_->DrawImageFrame(10, 10, ref.Get(), 0);
    // Frame 0 has its hot spot at (1, 1), so its top-left lands on (9, 9) and screen (10, 10)
    // shows picture pixel (1, 1), 0x001F.
    EXPECT_EQ(target().Pixel(10, 10), 0x001F);
    // The plain image is loaded anew.
    EXPECT_EQ(lib_->GetImageCount(), 1u);
    ASSERT_NE(lib_->GetImage("Test/Blue", 0, 0, 0), nullptr);
    EXPECT_EQ(lib_->GetImageCount(), 2u);

    // Gives up the last hold, so the next release takes this image along with the reloaded one and
    // the count falls from 2 to 0.
    ref.Reset();
    lib_->ReleaseImages(false);
    EXPECT_EQ(lib_->GetImageCount(), 0u);
}

TEST_F(Images, GameLibraryKeepsItsResidentImages) {
    struct Deleter {
        void operator()(CObject* p) const { delete p; }
    };
    std::unique_ptr<CVyImageLib, Deleter> vy(new CVyImageLib);
    // Both Instance functions must give this one object, so code that knows only CImageLib reaches
    // the game's library as well.
    EXPECT_EQ(CImageLib::Instance(), vy.get());
    EXPECT_EQ(CVyImageLib::Instance(), vy.get());
    EXPECT_EQ(vy->GetCursor()->GetFrameCount(), 1);
    EXPECT_EQ(vy->GetLevelIcons()->IsSystemMemory(), 1);
    EXPECT_NE(vy->GetShadow()->GetSurface(), nullptr);
    // Even with true as the argument, the resident images keep their surfaces.
    vy->ReleaseImages(true);
    EXPECT_NE(vy->GetCursor()->GetSurface(), nullptr);
    EXPECT_EQ(vy->RestoreSurfaces(), 1);
    // Destroyed here and not at scope end, so that the next line can check that the instance is
    // gone.
    vy.reset();
    EXPECT_FALSE(CImageLib::HasInstance());
}

}  // namespace
