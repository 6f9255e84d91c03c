// Graphics demo: images, a JPEG picture and bitmap text from a pack, drawn by CGraph into a
// window for a few seconds; ends with a screen shot in the working folder.
//
// usage: graphics_demo ASSETDIR [FRAMES]
//   ASSETDIR holds "demo.idx"/"demo.idd" and "RyDefault.fft" (make_demo_assets.py writes them).
//   VY_FULLSCREEN=1 covers the screen.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "CDataI16.h"
#include "CFontMan.h"
#include "CGraph.h"
#include "CImageLib.h"
#include "CPackSysMan.h"
#include "CScreenShooter.h"
#include "PixelConvert.h"
#include "plat/clock.h"
#include "plat/text.h"
#include "plat/video.h"

namespace {

constexpr int kWidth = 800, kHeight = 600;
constexpr int kBalls = 24;

// One deleter serves all the owned classes here, since each of them converts to a CObject pointer.
struct Deleter {
    void operator()(CObject* p) const { delete p; }
};
template <class T>
using Owned = std::unique_ptr<T, Deleter>;

class DemoWindow : public CGraphOwner {
public:
    plat::WindowHandle GetWindow() override { return handle; }
    // The window exists before the image library does, so a restore that comes early has to find
    // no instance and do nothing.
    void RestoreImages() override {
        if (CVyImageLib::HasInstance()) CVyImageLib::Instance()->RestoreSurfaces();
    }
    plat::WindowHandle handle = plat::CreateWindowHandle();
};

// Speeds are in pixels per frame, not per second, so the motion follows the frame rate.
struct Ball {
    double x, y, vx, vy;
    int frame;
};

}  // namespace

// Sets up pack, display, images and fonts in that order, as each step builds on earlier ones, and
// locals go in reverse order at the end. Returns 2 for a missing argument, 1 when a step fails and
// 0 on success.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s ASSETDIR [FRAMES]\n", argv[0]);
        return 2;
    }
    const std::string assets = argv[1];
    // Text that isn't a number gives 0, and then no frame is drawn.
    const int frames = argc > 2 ? std::atoi(argv[2]) : 180;
    const char* full = std::getenv("VY_FULLSCREEN");

    DemoWindow window;
    Owned<CPackSysMan> packs(new CPackSysMan);
    packs->Open((assets + "/demo").c_str(), CPackSysMan::GetIndexKey(EPackMount::Foundation));
    // The entry lookup also stands in for a check that the pack opened.
    if (!packs->HasEntry("Demo/Balls")) {
        std::fprintf(stderr, "graphics_demo: no demo pack in %s\n", assets.c_str());
        return 1;
    }
    Owned<CGraph> graph(new CGraph);
    // Only the first character counts: unset, empty or "0" gives a window.
    if (const int rc = graph->Create(&window, kWidth, kHeight, 16, full && *full == '1', 0); rc != 0) {
        plat::MessageBox(window.handle, "The display could not be set up.", "graphics_demo", plat::MB_ICONERROR);
        return 1;
    }
    Owned<CVyImageLib> images(new CVyImageLib);
    Owned<CFontMan> fonts(new CFontMan);
    if (!fonts->Init((assets + "/RyDefault.fft").c_str())) {
        std::fprintf(stderr, "graphics_demo: ! Failed in loading font files\n");
        return 1;
    }

    // These pointers are borrowed from the library, which may drop the images behind them when it
    // releases them.
    CDataI16* balls = images->GetImage("Demo/Balls", 0, 0, 0);
    CDataI16* digits = images->GetImage("Demo/Digits", 0, 0, 0);
    CDataI16* panel = images->GetImage("Demo/Panel", 1, 0, 0);
    CDataJpg* sky = images->GetJpg("Back/Sky", 0);
    if (!balls || !digits || !panel || !sky) {
        std::fprintf(stderr, "graphics_demo: pictures missing from the pack\n");
        return 1;
    }
    // Kept across the stage switch below, as an object template keeps its image.
    CImageRef held(balls);

    Ball b[kBalls];
    // The remainders scatter the balls without random numbers, so each run looks the same. Ball 8,
    // for example, starts at x = 60 + 776 % 680 = 156 and y = 80 + 424 % 380 = 124, with speeds
    // 3.6 and -3.
    for (int i = 0; i < kBalls; ++i)
        b[i] = {60.0 + (i * 97) % 680, 80.0 + (i * 53) % 380, 1.5 + (i % 5) * 0.7, -1.0 - (i % 3), i % 8};

    // The source text is UTF-8 while the fonts are given CP949, so the strings are converted once,
    // ahead of the loop.
    const std::string hello = plat::Utf8ToCp949("안녕하세요! Hello from the bitmap fonts.");
    const std::string styles[4] = {plat::Utf8ToCp949("0 plain / 한글 비트맵 글꼴"), plat::Utf8ToCp949("1 shadowed / 그림자"),
                                   plat::Utf8ToCp949("2 outlined / 테두리"), plat::Utf8ToCp949("3 bold / 굵게")};
    const std::uint16_t white = g_wDefaultTextColor2, black = g_wDefaultTextColor, yellow = g_wYellow;
    CDataI16Shadow* shadow = images->GetShadow();
    int score = 0;

    for (int f = 0; f < frames; ++f) {
        if (plat::PumpDisplayEvents()) break;
        if (f == frames / 2) {
            // A stage switch: plain images go, the held one stays.
            images->ReleaseImages(false);
            // The release made the old pointers unusable, so they are fetched again before this
            // frame draws with them. The balls are drawn through held and need no new lookup.
            digits = images->GetImage("Demo/Digits", 0, 0, 0);
            panel = images->GetImage("Demo/Panel", 1, 0, 0);
            sky = images->GetJpg("Back/Sky", 0);
        }
        graph->BeginScene();
        graph->SetClipRect({0, 0, kWidth, kHeight});
        graph->DrawFullScreen(sky);

        for (Ball& ball : b) {
            ball.x += ball.vx;
            ball.y += ball.vy;
            ball.vy += 0.15;
            // No clamp is needed: the sideways speed is constant, so the next step takes the ball
            // back to where it was inside the edge.
            if (ball.x < 16 || ball.x > kWidth - 16) ball.vx = -ball.vx;
            if (ball.y > kHeight - 40) {
                ball.y = kHeight - 40;
                // The fixed 0.5 keeps the balls from coming to rest. A speed of 10 bounces back as
                // 10.3; above 25 the 2% loss outweighs it, so speeds settle instead of growing.
                ball.vy = -std::abs(ball.vy) * 0.98 - 0.5;
                ++score;
            }
            const int x = static_cast<int>(ball.x), y = static_cast<int>(ball.y);
            // Drawn at floor height whatever the ball's own height, and before the ball, so that
            // the ball covers it.
            shadow->Draw(x, kHeight - 22, 0);
            graph->DrawImageFrame(x, y, held.Get(), ball.frame);
        }
        // A lens sweeping across and a flashing white silhouette.
        graph->DrawImageFrameLens(100 + (f * 4) % 600, 300, held.Get(), 7);
        // On during odd groups of 15 frames: 15 to 29, 45 to 59 and so on.
        if ((f / 15) % 2) graph->DrawImageFrameBlendSoft(740, 60, held.Get(), 1, white);

        // The text panel, blended over the picture, clipped to a window-like view.
        graph->DrawImageFrameAlpha(20, 20, panel, 0, 170);
        // The previous clip rectangle is kept so that it can be put back after the panel's text,
        // otherwise the drawing that follows would be cut off at the panel.
        const CRect old = graph->PushClipRect({20, 20, 320, 120});
        graph->SetOrigin(8, 6);
        // The index picks both the font style and the row; rows are 18 pixels apart, at 4, 22, 40
        // and 58.
        for (int s = 0; s < 4; ++s)
            graph->DrawText(s, 0, 4 + 18 * s, styles[s].c_str(), -1, s == 2 ? white : yellow, black);
        graph->SetClipRect(old);
        graph->DrawText(2, 360, 24, hello.c_str(), -1, white, black);
        graph->DrawNumber(digits, 360, 50, 16, 5, static_cast<unsigned>(score), 1, 0);
        // Swings between x = 660 and x = 740.
        graph->DrawImageFrame(700 + static_cast<int>(40 * std::sin(f / 10.0)), 520, images->GetCursor(), 0);
        graph->EndScene();

        // Fade in over the first frames.
        graph->SetBrightness(static_cast<unsigned>(std::min(256, 32 + f * 8)));
        graph->Present();
        plat::Sleep(16);
    }

    CScreenShooter shooter;
    if (!shooter.Shoot()) {
        std::fprintf(stderr, "graphics_demo: the screen shot could not be written\n");
        return 1;
    }
    // The counter has already moved past the file just written, hence the minus one.
    std::printf("graphics_demo: %d frames drawn, screen shot %s\n", frames,
                shooter.MakeFileName(shooter.GetCounter() - 1).c_str());
    return 0;
}
