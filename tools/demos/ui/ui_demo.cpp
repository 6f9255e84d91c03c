// Toolkit demo: a dialog with every control kind of the window toolkit, run in its modal loop.
// Typing, the mouse and the Korean input method work when a display is there. After FRAMES
// passes (0: until the dialog is closed) it takes a screen shot in the working folder and ends.
//
// usage: ui_demo ASSETDIR [FRAMES]
//   ASSETDIR holds "ui.idx"/"ui.idd" and "RyDefault.fft" (make_ui_assets.py writes them).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "CCursor.h"
#include "CImageLib.h"
#include "CInputMan.h"
#include "CMainSystem.h"
#include "CPackSysMan.h"
#include "CScreenShooter.h"
#include "plat/clock.h"
#include "plat/input.h"
#include "plat/msg.h"
#include "plat/video.h"
#include "plat/winmsg.h"
#include "ui_demo_scene.h"

namespace {

struct Deleter {
    void operator()(CObject* p) const { delete p; }
};
template <class T>
using Owned = std::unique_ptr<T, Deleter>;

class DemoOwner : public CGraphOwner {
public:
    plat::WindowHandle GetWindow() override { return handle; }
    void RestoreImages() override {
        if (CImageLib::HasInstance()) CImageLib::Instance()->RestoreSurfaces();
    }
    plat::WindowHandle handle = 0;
};

// The window system with the frame the modal loop renders.
class DemoSystem : public CMainSystem {
public:
    void Render() override {
        CGraph& g = *CGraph::Instance();
        if (g.BeginScene() == 0) {
            if (CWnd* root = GetRootWindow()) {
                root->Draw(g);
                g.SetClipRect(root->GetScreenRect());
            }
            if (CCursor* c = CCursor::Instance()) c->Draw(g);
            g.EndScene();
        }
        g.Present();
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s ASSETDIR [FRAMES]\n", argv[0]);
        return 2;
    }
    const std::string assets = argv[1];
    const int frames = argc > 2 ? std::atoi(argv[2]) : 0;

    DemoOwner owner;
    Owned<DemoSystem> sys(new DemoSystem);
    Owned<CInputMan> input(new CInputMan);
    owner.handle = plat::CreateWindowHandle([&](plat::WindowHandle h, std::uint32_t m, plat::WParam w, plat::LParam l) {
        std::intptr_t r = 0;
        const auto w32 = static_cast<std::uint32_t>(w), l32 = static_cast<std::uint32_t>(l);
        if (input->OnMessage(h, m, w32, l32, r)) return static_cast<plat::LResult>(r);
        if (m >= plat::WM_MOUSEMOVE && m <= plat::WM_MOUSEWHEEL) sys->OnMouse(m, w32, l32);
        else if ((m >= plat::WM_KEYDOWN && m <= plat::WM_SYSCHAR) || m == plat::WM_SYSCOMMAND) sys->OnKey(m, w32, l32);
        else if (m == plat::WM_CLOSE) sys->SetQuit(true);
        else if (m == plat::WM_ACTIVATEAPP) sys->SetAppActive(w != 0);
        return plat::LResult{0};
    });

    Owned<CPackSysMan> packs(new CPackSysMan);
    packs->Open((assets + "/ui").c_str(), CPackSysMan::GetIndexKey(EPackMount::Foundation));
    if (!packs->HasEntry("Demo/Dialog")) {
        std::fprintf(stderr, "ui_demo: no toolkit pack in %s\n", assets.c_str());
        return 1;
    }
    Owned<CGraph> graph(new CGraph);
    if (graph->Create(&owner, 800, 600, 16, 0, 0) != 0) {
        std::fprintf(stderr, "ui_demo: the display could not be set up\n");
        return 1;
    }
    Owned<CImageLib> images(new CImageLib);
    Owned<CFontMan> fonts(new CFontMan);
    if (!fonts->Init((assets + "/RyDefault.fft").c_str())) {
        std::fprintf(stderr, "ui_demo: ! Failed in loading font files\n");
        return 1;
    }
    input->Init();
    plat::input::StartMessageTranslation(owner.handle);

    CWnd root;
    CWndDesc rd;
    rd.strName = "root";
    rd.nWidth = 800;
    rd.nHeight = 600;
    rd.dwStyle = 0;
    root.Create(rd);
    sys->SetRootWindow(&root);
    Owned<CCursor> cursor(new CCursor(images->GetImage("game/cursor", 0, 0, 0)));
    // The pointer rests on the OK button in the picture.
    sys->OnMouse(plat::WM_MOUSEMOVE, 0, plat::MakeMouseLParam(460, 452));

    uidemo::DemoDialog dlg;
    CDialogDesc dd;
    dd.strName = "toolkit demo";
    dd.strImage = "Demo/Dialog";
    dd.x = dd.y = dd.nWidth = dd.nHeight = WND_MARKER;
    dlg.Create(dd);
    // The first field shows its caret, not a selection.
    sys->SetFocusWindow(dlg.edits[0].GetId());
    dlg.edits[0].CaretEnd(false);

    int pass = 0;
    bool shot = false;
    CDialogWnd::SetModalHook([&](CDialogWnd& d) {
        if (frames > 0 && ++pass > frames) {
            CScreenShooter shooter;
            shot = shooter.Shoot();
            d.EndDialog(DLG_CANCEL);
        }
    });
    const std::uint32_t result = dlg.DoModal();
    if (frames == 0) {
        CScreenShooter shooter;
        shot = shooter.Shoot();
    }
    std::printf("ui_demo: dialog ended with %u%s\n", result, shot ? ", screen shot taken" : "");

    cursor.reset();
    root.Destroy();
    plat::input::StopMessageTranslation();
    return shot ? 0 : 1;
}
