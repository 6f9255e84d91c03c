// The display: set-up, standard colours, presentation, surface loss, brightness and fades.
#include "plat/clock.h"
#include "graphics_fixture.h"

namespace {

using Device = GraphTest;

// In 5-6-5 the colour key 0xF81F is full red and full blue with no green, and yellow 0xFFE0 is
// full red and full green.
TEST_F(Device, StandardColoursArePackedForTheDisplay) {
    EXPECT_EQ(graph_->GetPixelFormat(), kPixelFormat565);
    EXPECT_EQ(g_wColorKey, 0xF81F);
    EXPECT_EQ(g_wDefaultTextColor, 0x0000);
    EXPECT_EQ(g_wDefaultTextColor2, 0xFFFF);
    EXPECT_EQ(g_wLightGray, Make565Color(196, 196, 196));
    EXPECT_EQ(g_wDarkGray, Make565Color(64, 64, 64));
    EXPECT_EQ(g_wYellow, 0xFFE0);
    // Open builds a new CGraph, and the colour globals are packed again for its layout. With five
    // bits of green, full red and blue become 31 x 1024 + 31 = 0x7C1F, so a packed value kept from
    // before the switch would no longer match the key.
    Open(plat::PixelFormat::Rgb555);
    EXPECT_EQ(graph_->GetPixelFormat(), kPixelFormat555);
    EXPECT_EQ(g_wColorKey, 0x7C1F);
    EXPECT_EQ(g_wYellow, 0x7FE0);
    // Every drawing surface carries the key.
    auto s = graph_->CreateSurface(3, 3, 0);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->HasColorKey());
    EXPECT_EQ(s->ColorKey(), 0x7C1F);
}

TEST_F(Device, RunsWithoutThreeDHardwareInSystemMemory) {
    EXPECT_EQ(graph_->IsD3DInUse(), 0);
    EXPECT_EQ(graph_->IsSystemMemory(), 1);
    EXPECT_EQ(graph_->HasTextureFormat(), 0);
    // Without a 3D device a texture request gives null and BeginScene gives 0, so callers have to
    // cope with both.
    EXPECT_EQ(graph_->CreateTexture(8, 8), nullptr);
    EXPECT_EQ(graph_->BeginScene(), 0);
    ASSERT_NE(graph_->GetScratchSurface(), nullptr);
    EXPECT_EQ(graph_->GetScratchSurface()->Width(), kWidth);
}

TEST_F(Device, OnlySixteenBitDisplaysAreAccepted) {
    // Create returns 0 on success, as the fixture asserts, so 1 means refused. A new CGraph is
    // used because the fixture's own is already set up.
    graph_.reset(new CGraph);
    EXPECT_EQ(graph_->Create(nullptr, 64, 48, 32, 0, 0), 1);
    EXPECT_EQ(graph_->Create(nullptr, 64, 48, 8, 0, 0), 1);
}

TEST_F(Device, DeviceQuirksReadTheLowerCasedDescription) {
    struct Case {
        const char* description;
        int flip_allowed;
        int alpha_texture;
    } cases[] = {
        {"NVIDIA RIVA TNT2 Model 64", 0, 1}, {"Vanta", 0, 1}, {"S3 Savage4 S325", 1, 1},
        {"ATI RADEON 7000", 1, 0},          {"Software", 1, 0},
    };
    for (const Case& c : cases) {
        // No Create is needed here: the quirks come from the description text alone.
        CGraph g;
        g.ReadDeviceQuirks(c.description);
        EXPECT_EQ(g.IsFlipAllowed(), c.flip_allowed) << c.description;
        EXPECT_EQ(g.IsAlphaTexture(), c.alpha_texture) << c.description;
        // Windowed: no separate render target for the radeon.
        EXPECT_EQ(g.HasSeparateRenderTarget(), 0) << c.description;
    }
    CGraph g;
    // The bytes C7 D1 are one double-byte CP949 character. Lower-casing may change the letters
    // around it but must leave both bytes as they are.
    g.ReadDeviceQuirks("ABC\xC7\xD1Z");
    EXPECT_STREQ(g.GetDeviceDescription(), "abc\xC7\xD1z");
    // A description longer than the store is cut to its first 511 characters, not rejected.
    const std::string long_text(600, 'Q');
    g.ReadDeviceQuirks(long_text.c_str());
    EXPECT_EQ(std::string(g.GetDeviceDescription()), std::string(511, 'q'));
}

// Counts surface-loss recoveries.
class Owner : public CGraphOwner {
public:
    plat::WindowHandle GetWindow() override { return 7; }
    void RestoreImages() override { ++restores; }
    int restores = 0;
};

TEST_F(Device, PresentShowsTheFrameButKeyPixelsKeepTheScreen) {
    // The first Present puts blue on the primary surface. Two pixels are then changed: the key at
    // (0, 0), which the copy must skip, and red at (1, 0), which must get through.
    target().Fill(target().Bounds(), 0x001F);
    graph_->Present();
    target().SetPixel(0, 0, g_wColorKey);
    target().SetPixel(1, 0, 0xF800);
    graph_->Present();
    int w, h;
    std::vector<std::uint32_t> shown;
    ASSERT_TRUE(plat::ReadDisplayPixels(w, h, shown));
    ASSERT_EQ(w, kWidth);
    EXPECT_EQ(shown[0], 0x0000FFu);  // still the blue of the first frame
    EXPECT_EQ(shown[1], 0xFF0000u);
    EXPECT_EQ(graph_->GetPrimarySurface()->Pixel(0, 0), 0x001F);
}

TEST_F(Device, LostSurfacesAreRestoredAndTheOwnerReloadsItsImages) {
    Owner owner;
    // The fixture's graph was created with a null owner, so a second one is needed to see the
    // RestoreImages call.
    graph_.reset(new CGraph);
    ASSERT_EQ(graph_->Create(&owner, kWidth, kHeight, 16, 0, 0), 0);
    graph_->GetPrimarySurface()->MarkLost();
    graph_->Present();  // this frame is lost
    EXPECT_EQ(owner.restores, 1);
    EXPECT_FALSE(graph_->GetPrimarySurface()->IsLost());
    // With the primary surface restored, this frame must arrive in full and the owner must not be
    // called a second time.
    target().Fill(target().Bounds(), 0xFFFF);
    graph_->Present();
    EXPECT_EQ(graph_->GetPrimarySurface()->Pixel(5, 5), 0xFFFF);
    EXPECT_EQ(owner.restores, 1);
}

TEST_F(Device, BrightnessScalesTheShownFrameAndLimitsTheLevel) {
    target().Fill(target().Bounds(), 0xFFFF);
    graph_->Present();
    int w, h;
    std::vector<std::uint32_t> shown;
    graph_->SetBrightness(128);  // entry 255 = 128 x 256 - 1
    ASSERT_TRUE(plat::ReadDisplayPixels(w, h, shown));
    // Ramp entries are 16 bits wide and the shown byte is the high one: 128 x 256 - 1 = 32767 =
    // 0x7FFF gives 0x7F in each channel. No new Present is needed, because the ramp acts on the
    // frame already shown.
    EXPECT_EQ(shown[0], 0x7F7F7Fu);
    graph_->SetBrightness(0);  // entry k = -1, limited to 0
    ASSERT_TRUE(plat::ReadDisplayPixels(w, h, shown));
    EXPECT_EQ(shown[0], 0u);
    graph_->SetBrightness(1000);  // limited to 256: identity
    ASSERT_TRUE(plat::ReadDisplayPixels(w, h, shown));
    EXPECT_EQ(shown[0], 0xFFFFFFu);
}

// Runs full screen on a fake clock, so fade times can be counted exactly and no test really waits.
// SetUp replaces the base version instead of calling it, since Open already does all of that work.
class Fade : public GraphTest {
protected:
    void SetUp() override {
        plat::SetFakeClock(100000);
        Open(plat::PixelFormat::Rgb565, kWidth, kHeight, 1);
    }
    void TearDown() override {
        // The fake clock is global state; left on, it would carry over into later tests.
        plat::UseRealClock();
        GraphTest::TearDown();
    }
    std::uint32_t Shown0() {
        int w, h;
        std::vector<std::uint32_t> shown;
        EXPECT_TRUE(plat::ReadDisplayPixels(w, h, shown));
        // 0xDEAD stands for "no pixels read" and equals neither the black nor the white the tests
        // look for.
        return shown.empty() ? 0xDEAD : shown[0];
    }
};

TEST_F(Fade, StepFadeEndsOnBlackAndLeavesTheRampToTheCaller) {
    target().Fill(target().Bounds(), 0xFFFF);
    graph_->Present();
    const std::uint32_t start = plat::TickCount();
    // 300 lies above the top level, so the fade starts from 256 and lasts 160 ms.
    graph_->FadeOut(300, 0);  // 256 in steps of 8: 32 turns of 5 ms
    EXPECT_EQ(plat::TickCount() - start, 32u * 5);
    EXPECT_EQ(graph_->GetPrimarySurface()->Pixel(0, 0), 0);
    EXPECT_EQ(graph_->HasGammaControl(), 1);
    // A level that is no multiple of 8 ends too (13 turns), instead of wrapping around.
    const std::uint32_t again = plat::TickCount();
    // Twelve turns bring 100 down to 4, and the thirteenth uses up the rest, which makes 65 ms.
    graph_->FadeOut(100, 0);
    EXPECT_EQ(plat::TickCount() - again, 13u * 5);
    target().Fill(target().Bounds(), 0xFFFF);
    graph_->Present();
    // The caller puts the identity ramp back with level 256 before the white frame shows
    // unchanged.
    graph_->SetBrightness(256);
    EXPECT_EQ(Shown0(), 0xFFFFFFu);
}

TEST_F(Fade, TimedFadeIsLimitedTo3000MsAndAFirstSlowFadeDisablesFading) {
    const std::uint32_t start = plat::TickCount();
    graph_->FadeOut(300, 5000);
    const std::uint32_t took = plat::TickCount() - start;
    EXPECT_GE(took, 3000u);
    // The 10 ms of slack allow the last turn to run past the limit.
    EXPECT_LE(took, 3010u);
    // It took 3000 ms or more: fades and brightness do nothing for the rest of the run.
    EXPECT_EQ(graph_->HasGammaControl(), 0);
    target().Fill(target().Bounds(), 0xFFFF);
    graph_->Present();
    // With gamma control on, level 0 would turn the display black; here the white frame has to
    // stay.
    graph_->SetBrightness(0);
    EXPECT_EQ(Shown0(), 0xFFFFFFu);
}

TEST_F(Fade, WindowedRunsDoNotFade) {
    // Reopens the display with the full-screen argument at its default of 0. The clock not moving
    // shows that no fade turn ran.
    Open(plat::PixelFormat::Rgb565);
    const std::uint32_t start = plat::TickCount();
    graph_->FadeOut(256, 1000);
    EXPECT_EQ(plat::TickCount(), start);
}

}  // namespace
