// The toolkit demo's dialog rendered under SDL's dummy driver and compared, pixel for pixel,
// with the stored picture ui_demo_expected.png (both read back through ImageMagick).
// VY_UPDATE_GOLDEN=1 writes the picture anew from this rendering.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "CScreenShooter.h"
#include "plat/clock.h"
#include "ui_demo_scene.h"
#include "ui_fixture.h"

namespace {

// The fixed path wins when it exists; otherwise the shell looks the bare name up in PATH.
std::string ConvertTool() { return std::filesystem::exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert"; }

// The picture's pixels as 8-bit RGB, through ImageMagick.
std::vector<unsigned char> ReadRgb(const std::string& file) {
    // The tool's exit status is not looked at: a start or conversion that fails shows as an empty
    // or short vector, which the caller's size checks catch.
    std::vector<unsigned char> out;
    FILE* p = popen((ConvertTool() + " '" + file + "' -depth 8 rgb:-").c_str(), "r");
    if (!p) return out;
    unsigned char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
    pclose(p);
    return out;
}

class DemoRenderTest : public AssetUiTest {};

TEST_F(DemoRenderTest, DialogMatchesTheStoredPicture) {
    plat::SetFakeClock(0);  // the caret's blink is on in the first half of every second
    uidemo::DemoDialog dlg;
    CDialogDesc dd;
    dd.strImage = "Demo/Dialog";
    // Place and size are left for the dialog to work out; the two asserts below pin where it ends
    // up.
    dd.x = dd.y = dd.nWidth = dd.nHeight = WND_MARKER;
    dlg.Create(dd);
    sys_->SetFocusWindow(dlg.edits[0].GetId());
    dlg.edits[0].CaretEnd(false);
    ASSERT_EQ(dlg.GetScreenRect().x, 160);
    ASSERT_EQ(dlg.GetScreenRect().y, 120);

    GraphSurface& target = *graph_->GetRenderTarget();
    // Pixels the dialog does not paint would otherwise keep what was on the target before and
    // enter the comparison.
    target.Fill(target.Bounds(), 0);
    root_->Draw(*graph_);
    plat::UseRealClock();

    const CRect rc = dlg.GetScreenRect();
    // The pointer starts at the dialog's top left pixel while the pitch stays that of the whole
    // target, so stepping one pitch lands on the dialog's next row.
    const auto bmp = CScreenShooter::BuildBmp(target.Row(rc.y) + rc.x, target.Pitch(), rc.width, rc.height,
                                              graph_->GetPixelFormat());
    const std::string actual = testing::TempDir() + "/vy_ui_demo_" + std::to_string(::getpid()) + ".bmp";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before ImageMagick opens it.
    std::ofstream(actual, std::ios::binary).write(reinterpret_cast<const char*>(bmp.data()),
                                                  static_cast<std::streamsize>(bmp.size()));
    const std::string expected = std::string(VY_UI_TEST_DIR) + "/ui_demo_expected.png";
    if (const char* u = std::getenv("VY_UPDATE_GOLDEN"); u && *u == '1') {
        ASSERT_EQ(std::system((ConvertTool() + " '" + actual + "' '" + expected + "'").c_str()), 0);
    }

    const auto got = ReadRgb(actual);
    const auto want = ReadRgb(expected);
    // Three bytes a pixel. Both sizes must hold before the loop, which indexes the two vectors
    // together.
    ASSERT_EQ(got.size(), static_cast<std::size_t>(rc.width * rc.height * 3));
    ASSERT_EQ(want.size(), got.size()) << "stored picture missing or of another size";
    int differing = 0, firstX = -1, firstY = -1;
    for (std::size_t i = 0; i < got.size(); i += 3) {
        if (got[i] != want[i] || got[i + 1] != want[i + 1] || got[i + 2] != want[i + 2]) {
            if (differing++ == 0) {
                // Pixels lie row after row: in a dialog 100 wide, byte 750 is pixel 250, which is
                // (50, 2).
                firstX = static_cast<int>((i / 3) % static_cast<std::size_t>(rc.width));
                firstY = static_cast<int>((i / 3) / static_cast<std::size_t>(rc.width));
            }
        }
    }
    EXPECT_EQ(differing, 0) << "first difference at (" << firstX << ", " << firstY << ") of the dialog; "
                            << "rendering kept in " << actual;
    if (differing == 0) std::filesystem::remove(actual);
    dlg.Destroy();
}

}  // namespace
