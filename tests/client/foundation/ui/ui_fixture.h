// A window system on a CGraph under SDL's dummy video driver (800 x 600), a root window, and
// windows that record what reaches them.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <unistd.h>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CDataI16.h"
#include "CDialogWnd.h"
#include "CGraph.h"
#include "CMainSystem.h"
#include "CWnd.h"
#include "plat/winmsg.h"

// An image whose frames and pixels the test gives; kKey marks the colour key.
class TestImage : public CDataI16 {
public:
    // One more than the largest 16-bit value, so it cannot collide with a real pixel colour in a
    // test's rows.
    static constexpr std::uint32_t kKey = 0x10000;
    // Takes at least one row, and every row must be as long as the first, because the width is
    // read from rows[0]. The surface comes from the CGraph instance, so images can be built only
    // after UiTest::SetUp has created it.
    TestImage(const std::vector<std::vector<std::uint32_t>>& rows, std::vector<I16Frame> frames) {
        const int h = static_cast<int>(rows.size());
        const int w = static_cast<int>(rows[0].size());
        m_pSurface = CGraph::Instance()->CreateSurface(w, h, 1);
        m_pSurface->SetColorKey(g_wColorKey);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                m_pSurface->SetPixel(x, y, rows[y][x] == kKey ? g_wColorKey : static_cast<std::uint16_t>(rows[y][x]));
        m_frames = std::move(frames);
        // Counts m_frames and not the parameter, which has just been moved from.
        m_nFrames = static_cast<int>(m_frames.size());
    }
    // A plain w x h block of one colour, one frame with the hot spot given.
    static std::unique_ptr<TestImage> Block(int w, int h, std::uint16_t colour, int hx = 0, int hy = 0) {
        std::vector<std::vector<std::uint32_t>> rows(static_cast<std::size_t>(h),
                                                     std::vector<std::uint32_t>(static_cast<std::size_t>(w), colour));
        return std::make_unique<TestImage>(rows, std::vector<I16Frame>{Frame(0, 0, w, h, hx, hy)});
    }
    // The right and bottom edges are exclusive: Frame(2, 0, 5, 2) covers columns 2 to 4 and rows 0
    // to 1, which makes it 3 x 2.
    static I16Frame Frame(int l, int t, int r, int b, int hx = 0, int hy = 0) {
        I16Frame f;
        f.nLeft = l;
        f.nTop = t;
        f.nRight = r;
        f.nBottom = b;
        f.nHotX = hx;
        f.nHotY = hy;
        return f;
    }
};

// The main loop's work that modal loops run nested, counted.
class FakeMainSystem : public CMainSystem {
public:
    void ProcessPackets() override { log.push_back("packets"); ++packets; }
    void PingTick() override { ++pings; }
    void Render() override {
        // The counter goes up before the callback runs, so a callback that reads it sees the
        // current pass included; UpdateStage does the same.
        ++renders;
        if (onRender) onRender();
    }
    void UpdateStage() override {
        ++updates;
        if (onUpdate) onUpdate();
    }
    bool IsStageChangeRequested() const override { return stageChange; }

    std::vector<std::string> log;
    int packets = 0, pings = 0, renders = 0, updates = 0;
    bool stageChange = false;
    std::function<void()> onRender, onUpdate;
};

// A window that writes every message it gets into a shared log as "name:msg@x,y".
template <class Base>
class LogWndT : public Base {
public:
    // Keeps a reference to the caller's log and not a copy, so several windows can share one
    // ordered record. The log must outlive each window that writes to it.
    LogWndT(std::string tag, std::vector<std::string>& log) : tag_(std::move(tag)), log_(log) {}
    std::int32_t OnMouse(std::uint32_t msg, std::int32_t x, std::int32_t y, std::uint32_t wParam) override {
        // Written before the base class handles the message, so lines caused by that handling come
        // after it. The coordinates are those the window was given, relative to its own corner.
        log_.push_back(tag_ + ":" + std::to_string(msg) + "@" + std::to_string(x) + "," + std::to_string(y));
        return Base::OnMouse(msg, x, y, wParam);
    }
    void OnKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) override {
        log_.push_back(tag_ + ":key" + std::to_string(msg) + "/" + std::to_string(wParam));
        Base::OnKey(msg, wParam, lParam);
    }
    // Focus, activation, draw and idle are only recorded and do not reach the base class, so a
    // LogDlg paints nothing. Mouse, key and capture messages are passed on, which lets a logged
    // dialog still be dragged.
    void OnSetFocus() override { log_.push_back(tag_ + ":setfocus"); }
    void OnKillFocus() override { log_.push_back(tag_ + ":killfocus"); }
    void OnActivate(bool a) override { log_.push_back(tag_ + (a ? ":activate" : ":deactivate")); }
    void OnCaptureChanged(bool c) override {
        log_.push_back(tag_ + (c ? ":capture" : ":release"));
        Base::OnCaptureChanged(c);
    }
    void OnDraw(CGraph&) override { log_.push_back(tag_ + ":draw"); }
    void OnIdle() override { log_.push_back(tag_ + ":idle"); }

private:
    std::string tag_;
    std::vector<std::string>& log_;
};
using LogWnd = LogWndT<CWnd>;
using LogDlg = LogWndT<CDialogWnd>;

// A test name from a case's description: letters and digits, the rest as '_'.
struct CaseName {
    // Works for any parameter type with a "what" string. Test names must be unique and may hold
    // only letters, digits and '_', so the index is appended: "first move enters" at index 0
    // becomes "first_move_enters_0". The cast keeps isalnum defined for negative char values.
    template <class P>
    std::string operator()(const ::testing::TestParamInfo<P>& info) const {
        std::string out;
        for (const char* p = info.param.what; *p; ++p) out += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return out + "_" + std::to_string(info.index);
    }
};

class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        // SDL reads these variables when it starts its video and audio, so they are set before the
        // CGraph is created. The final 1 overrides a value already in the environment.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        graph_ = std::make_unique<CGraph>();
        ASSERT_EQ(graph_->Create(nullptr, 800, 600, 16, 0, 0), 0);
        sys_ = std::make_unique<FakeMainSystem>();
        root_ = std::make_unique<CWnd>();
        CWndDesc d;
        d.strName = "root";
        d.nWidth = 800;
        d.nHeight = 600;
        d.dwStyle = 0;
        root_->Create(d);
        sys_->SetRootWindow(root_.get());
    }
    void TearDown() override {
        // The hook is static and would carry over into the next test. After it the objects go in
        // the reverse order of SetUp: root, window system, graph.
        CDialogWnd::SetModalHook({});
        root_->Destroy();
        root_.reset();
        sys_.reset();
        graph_.reset();
    }

    // x and y are relative to the parent, or to the screen when the parent is null.
    static CWndDesc Desc(CWnd* parent, int x, int y, int w, int h, std::uint32_t style, const char* name = "") {
        CWndDesc d;
        d.strName = name;
        d.pParent = parent;
        d.x = x;
        d.y = y;
        d.nWidth = w;
        d.nHeight = h;
        d.dwStyle = style;
        return d;
    }
    void Mouse(std::uint32_t msg, int x, int y, std::uint32_t keys = 0) {
        // Both coordinates are packed into one lParam at 16 bits each, so x = 65535 and x = -1
        // give the same message.
        sys_->OnMouse(msg, keys, plat::MakeMouseLParam(x, y));
    }

    std::unique_ptr<CGraph> graph_;
    std::unique_ptr<FakeMainSystem> sys_;
    std::unique_ptr<CWnd> root_;
};

// A font file whose glyphs are empty: the toolkit measures text by it (6 pixels a narrow
// character, 12 a wide one) without drawing anything.
#include <fstream>

#include "CFontMan.h"

// Writes a header of 8 bytes (first code 0x20, last code 0x7E, then the value 12), low byte first,
// followed by 12 zero bytes for each of the 95 codes: 1140 in all. The process id in the name
// keeps test programs running at the same time from sharing a file, and the stream is closed on
// return, before the caller opens the path.
inline std::string WriteMeasureFont() {
    const std::string path = testing::TempDir() + "/vy_ui_font_" + std::to_string(::getpid()) + ".fft";
    std::ofstream f(path, std::ios::binary);
    auto u16 = [&](unsigned v) { f.put(static_cast<char>(v & 0xFF)); f.put(static_cast<char>(v >> 8)); };
    auto u32 = [&](unsigned v) { u16(v & 0xFFFF); u16(v >> 16); };
    u16(0x20);
    u16(0x7E);
    u32(12);
    for (int i = 0; i < (0x7E - 0x20 + 1) * 12; ++i) f.put(0);
    return path;
}

class FontUiTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        fonts_ = std::make_unique<CFontMan>();
        // The temporary string lives until the end of the full expression, so the pointer stays
        // valid throughout Init.
        ASSERT_TRUE(fonts_->Init(WriteMeasureFont().c_str()));
    }
    void TearDown() override {
        fonts_.reset();
        UiTest::TearDown();
    }
    std::unique_ptr<CFontMan> fonts_;
};

// The toolkit demo's pack and font mounted, with an image library.
#include "CImageLib.h"
#include "CPackSysMan.h"

class AssetUiTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        packs_.reset(new CPackSysMan);
        // The path is built by joining adjacent string literals, so VY_UI_FIXTURES has to be a
        // string literal macro.
        packs_->Open(VY_UI_FIXTURES "/ui", CPackSysMan::GetIndexKey(EPackMount::Foundation));
        // Ends the setup here when the pack did not mount, so the cause shows up at once and not
        // as a missing image later.
        ASSERT_TRUE(packs_->HasEntry("Demo/Dialog"));
        images_.reset(new CImageLib);
        fonts_ = std::make_unique<CFontMan>();
        ASSERT_TRUE(fonts_->Init(VY_UI_FIXTURES "/RyDefault.fft"));
    }
    void TearDown() override {
        fonts_.reset();
        images_.reset();
        packs_.reset();
        UiTest::TearDown();
    }
    // Deletes through a CObject pointer, which needs a virtual destructor there. Since make_unique
    // yields only the default deleter, SetUp fills these two pointers with reset(new ...).
    struct Deleter {
        void operator()(CObject* p) const { delete p; }
    };
    std::unique_ptr<CPackSysMan, Deleter> packs_;
    std::unique_ptr<CImageLib, Deleter> images_;
    std::unique_ptr<CFontMan> fonts_;
};
