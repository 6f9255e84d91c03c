// A frame of a running six-board match rendered onto the software surface and compared, pixel
// for pixel, with the stored picture match_frame_expected.png (both read back through
// ImageMagick). VY_UPDATE_GOLDEN=1 writes the picture anew from this rendering.
#include "CScreenShooter.h"
#include "VyEffect.h"
#include "match_scene.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace {

std::vector<unsigned char> ReadRgb(const std::string& file) {
    std::vector<unsigned char> out;
    FILE* p = popen(("convert '" + file + "' -depth 8 rgb:-").c_str(), "r");
    if (!p) return out;
    unsigned char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
    pclose(p);
    return out;
}

// Compares the whole screen with a stored picture.
void ExpectStoredPicture(matchscene::Scene& scene, const std::string& name) {
    GraphSurface& target = *scene.Graph().GetRenderTarget();
    const auto bmp = CScreenShooter::BuildBmp(target.Row(0), target.Pitch(), 800, 600, scene.Graph().GetPixelFormat());
    const std::string actual = testing::TempDir() + "/vy_" + name + "_" + std::to_string(::getpid()) + ".bmp";
    std::ofstream(actual, std::ios::binary).write(reinterpret_cast<const char*>(bmp.data()),
                                                  static_cast<std::streamsize>(bmp.size()));
    const std::string expected = std::string(VY_MATCH_TEST_DIR) + "/" + name;
    if (const char* u = std::getenv("VY_UPDATE_GOLDEN"); u && *u == '1') {
        ASSERT_EQ(std::system(("convert '" + actual + "' '" + expected + "'").c_str()), 0);
    }
    const auto got = ReadRgb(actual);
    const auto want = ReadRgb(expected);
    ASSERT_EQ(got.size(), 800u * 600u * 3u);
    ASSERT_EQ(want.size(), got.size()) << "stored picture missing or of another size";
    int differing = 0, firstX = -1, firstY = -1;
    for (std::size_t i = 0; i < got.size(); i += 3) {
        if (got[i] != want[i] || got[i + 1] != want[i + 1] || got[i + 2] != want[i + 2]) {
            if (differing++ == 0) {
                firstX = static_cast<int>((i / 3) % 800);
                firstY = static_cast<int>((i / 3) / 800);
            }
        }
    }
    EXPECT_EQ(differing, 0) << "first difference at (" << firstX << ", " << firstY << "); rendering kept in " << actual;
    if (differing == 0) std::filesystem::remove(actual);
}

TEST(MatchRender, AFrameOfARunningMatchAndOfItsResultMatchTheStoredPictures) {
    matchscene::Scene scene(VY_MATCH_PICTURES);
    scene.DrawFrame();
    GraphSurface& target = *scene.Graph().GetRenderTarget();
    // Something of every layer is there: a big board, a small board, the flying item.
    int lit = 0;
    for (int y = 0; y < 600; ++y) {
        for (int x = 0; x < 800; ++x) lit += target.Pixel(x, y) != 0x0841;
    }
    EXPECT_GT(lit, 5000);

    ExpectStoredPicture(scene, "match_frame_expected.png");

    // The round result rising over the boards.
    scene.ShowResult();
    scene.DrawFrame();
    ExpectStoredPicture(scene, "match_result_expected.png");
}

TEST(MatchRender, ShieldAndSlotFlashesRunThroughTheirFrames) {
    matchscene::Scene scene(VY_MATCH_PICTURES);
    // View 1 shows another player's board: small shield, slot frames from 3.
    VyShieldEffect shield;
    shield.Start(1);
    EXPECT_EQ(shield.m_Timer.GetDuration(), 12);  // a 6-frame picture, two ticks a frame
    std::vector<std::int32_t> frames;
    while (!shield.IsFinished()) {
        shield.Update(1);
        if (!shield.IsFinished()) frames.push_back(shield.m_nFrame);
    }
    EXPECT_EQ(frames, (std::vector<std::int32_t>{0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5}));

    VySlotEffect slot;
    slot.Start(1);
    ASSERT_NE(slot.m_pImage, nullptr);
    EXPECT_EQ(slot.m_pImage->GetFrameCount(), 6);
    EXPECT_EQ(slot.m_nFrameBase, 3);
    slot.Update(1);
    EXPECT_EQ(slot.m_nFrame, 3);
    // Drawn at the board's frame corner, in the picture's colour of that frame.
    GraphSurface& target = *scene.Graph().GetRenderTarget();
    target.Fill(target.Bounds(), 0);
    slot.Draw();
    const VyRect& rc = VyScreenLayout::GetInstance()->m_aSlotRecords[1].m_rcFrame;
    EXPECT_EQ(target.Pixel(rc.left + 5, rc.top + 5), 0xFFE0);  // colour 3
    EXPECT_EQ(target.Pixel(rc.left - 1, rc.top + 5), 0);
    slot.Update(2);
    EXPECT_EQ(slot.m_nFrame, 4);
    slot.Update(10);
    EXPECT_TRUE(slot.IsFinished());
}

}  // namespace
