// Korean composition and the event translation: synthetic SDL events go through the platform's
// message translation, the main window procedure's first stop (CInputMan) and the window
// system, as in the running client.
#include <SDL2/SDL.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "CCtrlEditORG.h"
#include "CInputMan.h"
#include "CScreenShooter.h"
#include "plat/input.h"
#include "plat/msg.h"
#include "plat/text.h"
#include "ui_fixture.h"

namespace {

using Log = std::vector<std::string>;

std::string Cp(const char* utf8) { return plat::Utf8ToCp949(utf8); }

class TranslateTest : public FontUiTest {
protected:
    void SetUp() override {
        FontUiTest::SetUp();
        input_ = std::make_unique<CInputMan>();
        input_->Init();
        window_ = plat::CreateWindowHandle([this](plat::WindowHandle h, std::uint32_t m, plat::WParam w, plat::LParam l) {
            msgs_.push_back({m, w, l});
            std::intptr_t r = 0;
            if (input_->OnMessage(h, m, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(l), r)) return r;
            if (m >= plat::WM_MOUSEMOVE && m <= plat::WM_MOUSEWHEEL)
                sys_->OnMouse(m, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(l));
            else if (m == plat::WM_KEYDOWN || m == plat::WM_KEYUP || m == plat::WM_CHAR)
                sys_->OnKey(m, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(l));
            return plat::LResult{0};
        });
        ASSERT_TRUE(plat::input::StartMessageTranslation(window_));
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        CDialogDesc dd;
        dd.nWidth = 400;
        dd.nHeight = 200;
        dlg_.Create(dd);
    }
    void TearDown() override {
        dlg_.Destroy();
        plat::input::StopMessageTranslation();
        plat::DestroyWindowHandle(window_);
        input_.reset();
        FontUiTest::TearDown();
    }
    void MakeEdit(CCtrlEditORG& e, const std::string& text, std::uint32_t style = 513, std::uint32_t max = 255) {
        CEditDesc d;
        d.SetDefaults();
        d.pParent = &dlg_;
        d.strName = text;
        d.x = 10;
        d.y = 10;
        d.nWidth = 200;
        d.nHeight = 14;
        d.dwCtrlStyle = style;
        d.nMaxLength = max;
        e.CreateEdit(d);
        sys_->SetFocusWindow(e.GetId());
        e.CaretEnd(false);
    }
    static void Editing(const char* utf8, int start) {
        SDL_Event e{};
        e.type = SDL_TEXTEDITING;
        std::strncpy(e.edit.text, utf8, sizeof e.edit.text - 1);
        e.edit.start = start;
        e.edit.length = 0;
        SDL_PushEvent(&e);
    }
    static void Commit(const char* utf8) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        std::strncpy(e.text.text, utf8, sizeof e.text.text - 1);
        SDL_PushEvent(&e);
    }
    static void Key(SDL_Scancode sc, SDL_Keycode sym, std::uint16_t mod, bool down = true) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.scancode = sc;
        e.key.keysym.sym = sym;
        e.key.keysym.mod = mod;
        SDL_PushEvent(&e);
    }
    void Pump() { plat::PumpMessages(); }
    std::vector<std::uint32_t> Kinds() const {
        std::vector<std::uint32_t> k;
        for (auto& m : msgs_) k.push_back(m.message);
        return k;
    }

    struct Msg {
        std::uint32_t message;
        plat::WParam w;
        plat::LParam l;
    };
    std::unique_ptr<CInputMan> input_;
    plat::WindowHandle window_ = 0;
    std::vector<Msg> msgs_;
    CDialogWnd dlg_;
};

TEST_F(TranslateTest, SyllablesComposeInPlaceAndCommitWithTheNextOneInOneMessage) {
    CCtrlEditORG e;
    MakeEdit(e, "a");
    Editing("ㅎ", 1);
    Pump();
    EXPECT_EQ(e.GetText(), "a" + Cp("ㅎ"));
    EXPECT_EQ(e.GetCaret(), 1) << "the caret stays before the composition";
    EXPECT_EQ(e.GetCompositionLength(), 2);
    Editing("하", 1);
    Pump();
    Editing("한", 1);
    Pump();
    EXPECT_EQ(e.GetText(), "a" + Cp("한"));
    msgs_.clear();
    Commit("한");
    Editing("ㄱ", 1);
    Pump();
    ASSERT_EQ(Kinds(), (std::vector<std::uint32_t>{plat::WM_IME_COMPOSITION}));
    EXPECT_EQ(msgs_[0].l, static_cast<plat::LParam>(plat::GCS_RESULTSTR | plat::GCS_COMPSTR | plat::GCS_CURSORPOS));
    EXPECT_EQ(e.GetText(), "a" + Cp("한ㄱ"));
    EXPECT_EQ(e.GetCaret(), 3);
    EXPECT_EQ(e.GetCompositionLength(), 2);
    Commit("가");
    Pump();
    EXPECT_EQ(e.GetText(), "a" + Cp("한가"));
    EXPECT_EQ(e.GetCompositionLength(), 0);
    EXPECT_EQ(e.GetCaret(), 5);
    EXPECT_EQ(Kinds().back(), plat::WM_IME_ENDCOMPOSITION);
    e.Destroy();
}

TEST_F(TranslateTest, CancelledCompositionLeavesNothing) {
    CCtrlEditORG e;
    MakeEdit(e, "ab");
    Editing("하", 1);
    Pump();
    EXPECT_EQ(e.GetText(), "ab" + Cp("하"));
    Editing("", 0);
    Pump();
    EXPECT_EQ(e.GetText(), "ab");
    EXPECT_EQ(e.GetCompositionLength(), 0);
    e.Destroy();
}

TEST_F(TranslateTest, CompositionAtTheLengthLimitCommitsWhatFitsAndDropsTheLateCommit) {
    CCtrlEditORG e;
    MakeEdit(e, "abc", 513, 5);
    Editing("ㅎ", 1);
    Editing("하", 1);
    Pump();
    EXPECT_EQ(e.GetText(), "abc" + Cp("하"));
    // One key finishes the syllable and starts the next, which no longer fits.
    Commit("하");
    Editing("ㄴ", 1);
    Pump();
    EXPECT_EQ(e.GetText(), "abc" + Cp("하"));
    EXPECT_EQ(e.GetCompositionLength(), 0);
    // The input method commits the syllable it showed when it was reset: dropped.
    Commit("ㄴ");
    Pump();
    EXPECT_EQ(e.GetText(), "abc" + Cp("하"));
    EXPECT_EQ(e.GetCaret(), 5);
    e.Destroy();
}

TEST_F(TranslateTest, PasswordEditHasNoInputMethodButTakesAsciiFromTheKeys) {
    CCtrlEditORG e;
    MakeEdit(e, "", 1 | ES_PASSWORD | ES_ASCII);
    Editing("ㅎ", 1);
    Commit("한");
    Key(SDL_SCANCODE_A, SDLK_a, KMOD_NONE);
    Key(SDL_SCANCODE_1, SDLK_1, KMOD_LSHIFT);
    Pump();
    EXPECT_EQ(e.GetText(), "a!");
    for (std::uint32_t m : Kinds()) EXPECT_NE(m, plat::WM_IME_COMPOSITION);
    e.Destroy();
}

TEST_F(TranslateTest, AsciiCommitsArriveAsCharacters) {
    CCtrlEditORG e;
    MakeEdit(e, "");
    Commit("Hi");
    Pump();
    EXPECT_EQ(e.GetText(), "Hi");
    EXPECT_EQ(Kinds(), (std::vector<std::uint32_t>{plat::WM_CHAR, plat::WM_CHAR}));
    e.Destroy();
}

TEST_F(TranslateTest, EditingKeysReachTheEditAndEnterReachesTheDialog) {
    struct D : CDialogWnd {
        Log log;
        void OnKey(std::uint32_t msg, std::uint32_t w, std::uint32_t l) override {
            if (msg == plat::WM_KEYDOWN) log.push_back(std::to_string(w));
            CDialogWnd::OnKey(msg, w, l);
        }
    } dlg;
    CDialogDesc dd;
    dlg.Create(dd);
    CCtrlEditORG e;
    CEditDesc d;
    d.SetDefaults();
    d.pParent = &dlg;
    d.strName = "abc";
    d.nWidth = 100;
    d.nHeight = 14;
    e.CreateEdit(d);
    sys_->SetFocusWindow(e.GetId());
    Key(SDL_SCANCODE_LEFT, SDLK_LEFT, KMOD_NONE);
    Key(SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, KMOD_NONE);
    Key(SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_NONE);
    Pump();
    EXPECT_EQ(e.GetText(), "ac");
    EXPECT_EQ(dlg.log, (Log{"13"})) << "only Enter went on, through the control to its dialog";
    EXPECT_EQ(dlg.GetResult(), DLG_OK);
    e.Destroy();
    dlg.Destroy();
}

// A Hangul input method in Hangul mode takes Return's press to commit the syllable it shows:
// the window system saw the press, SDL gives no key, and the commit comes before or after that
// is known. Enter still reaches the dialog, once, after the syllable is in the edit.
TEST_F(TranslateTest, EnterWhoseKeyTheInputMethodTookArrivesAfterItsCommit) {
    for (const bool commitLater : {false, true}) {
        SCOPED_TRACE(commitLater ? "the commit in a later turn" : "the commit in the same turn");
        struct D : CDialogWnd {
            std::string textAtEnter;
            CCtrlEditORG* edit = nullptr;
            void OnKey(std::uint32_t msg, std::uint32_t w, std::uint32_t l) override {
                if (msg == plat::WM_KEYDOWN && w == 13) textAtEnter += "[" + edit->GetText() + "]";
                CDialogWnd::OnKey(msg, w, l);
            }
        } dlg;
        CDialogDesc dd;
        dlg.Create(dd);
        CCtrlEditORG e;
        CEditDesc d;
        d.SetDefaults();
        d.pParent = &dlg;
        d.nWidth = 100;
        d.nHeight = 14;
        e.CreateEdit(d);
        dlg.edit = &e;
        sys_->SetFocusWindow(e.GetId());
        Editing("하", 1);
        Pump();
        plat::input::SimulateTakenReturnForTesting();
        if (commitLater) {
            Pump();
            EXPECT_EQ(dlg.textAtEnter, "") << "Enter waits for the commit";
        }
        Commit("하");
        Pump();
        EXPECT_EQ(dlg.textAtEnter, "[" + Cp("하") + "]");
        EXPECT_EQ(dlg.GetResult(), DLG_OK);
        e.Destroy();
        dlg.Destroy();
    }
}

TEST_F(TranslateTest, ReturnThatSdlGivesIsOneEnter) {
    CCtrlEditORG e;
    MakeEdit(e, "");
    // The window system's press followed by SDL's own key: one Enter, none made up.
    plat::input::SimulateTakenReturnForTesting();
    Key(SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_NONE);
    Key(SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_NONE, false);
    Pump();
    int downs = 0;
    for (const Msg& m : msgs_) downs += m.message == plat::WM_KEYDOWN && m.w == 13;
    EXPECT_EQ(downs, 1);
    e.Destroy();
}

// Recorded orders of one Return press under an input method that shows 하: the window system's
// report of the press (R), the method's commit (C), SDL's key down and up (K, U; absent when the
// method took the key) and the ends of pumps (|). Every order gives one Enter (down, character,
// up), after the syllable whenever the commit came first.
TEST_F(TranslateTest, EveryOrderOfAReturnPressAndItsCommitIsOneEnter) {
    struct Case {
        const char* events;
        int presses;
    };
    const Case cases[] = {
        {"RKU", 1},       // no method between: SDL's own key
        {"RC", 1},        // the method took the key and committed at once
        {"R|C", 1},       // ... committed a pump later
        {"RCKU", 1},      // the method committed and passed the key on
        {"R|CKU", 1},     // ... a pump after the press
        {"RC|KU", 1},     // ... its key a pump after the commit
        {"CRKU", 1},      // the commit came before the press
        {"CR|KU", 1},     // ... and the key a pump later
        {"RCKU|RKU", 2},  // a second press after a passed-on key is an Enter of its own
        {"RC|R|C", 2},    // two taken presses
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.events);
        struct D : CDialogWnd {
            std::string textAtEnter;
            CCtrlEditORG* edit = nullptr;
            void OnKey(std::uint32_t msg, std::uint32_t w, std::uint32_t l) override {
                if (msg == plat::WM_KEYDOWN && w == 13) textAtEnter += "[" + edit->GetText() + "]";
            }
        } dlg;
        CDialogDesc dd;
        dlg.Create(dd);
        CCtrlEditORG e;
        CEditDesc d;
        d.SetDefaults();
        d.pParent = &dlg;
        d.nWidth = 100;
        d.nHeight = 14;
        e.CreateEdit(d);
        dlg.edit = &e;
        sys_->SetFocusWindow(e.GetId());
        Editing("하", 1);
        Pump();
        msgs_.clear();
        for (const char* p = c.events; *p; ++p) {
            switch (*p) {
                case 'R': plat::input::PushReturnPressForTesting(); break;
                case 'C': Commit("하"); break;
                case 'K': Key(SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_NONE); break;
                case 'U': Key(SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_NONE, false); break;
                case '|': Pump(); break;
            }
        }
        Pump();
        int downs = 0, chars = 0, ups = 0;
        for (const Msg& m : msgs_) {
            downs += m.message == plat::WM_KEYDOWN && m.w == 13;
            chars += m.message == plat::WM_CHAR && m.w == 13;
            ups += m.message == plat::WM_KEYUP && m.w == 13;
        }
        EXPECT_EQ(downs, c.presses);
        EXPECT_EQ(chars, c.presses);
        EXPECT_EQ(ups, c.presses);
        if (c.presses == 1) EXPECT_EQ(dlg.textAtEnter, "[" + Cp("하") + "]");
        e.Destroy();
        dlg.Destroy();
    }
}

TEST_F(TranslateTest, ReturnTakenWithoutAnInputMethodIsNoEnter) {
    CCtrlEditORG e;
    MakeEdit(e, "", 1 | ES_PASSWORD | ES_ASCII);  // no input method here
    plat::input::SimulateTakenReturnForTesting();
    Pump();
    for (const Msg& m : msgs_) EXPECT_NE(m.message, plat::WM_KEYDOWN);
    e.Destroy();
}

TEST_F(TranslateTest, MouseKeysAndWindowEventsKeepTheWindowsNumbers) {
    // F4 reaches the dialog, which shoots the screen into the current folder: a folder of the
    // test's own, never the folder the test was started from.
    const std::string shots = testing::TempDir() + "/vy_ime_keys_" + std::to_string(::getpid());
    std::filesystem::remove_all(shots);
    std::filesystem::create_directories(shots);
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(shots);
    CScreenShooter::ResetShotTime();  // a shot of an earlier test must not hold this one back
    SDL_Event ev{};
    ev.type = SDL_MOUSEMOTION;
    ev.motion.x = 300;
    ev.motion.y = 200;
    SDL_PushEvent(&ev);
    ev = SDL_Event{};
    ev.type = SDL_MOUSEBUTTONDOWN;
    ev.button.button = SDL_BUTTON_LEFT;
    ev.button.clicks = 2;
    ev.button.x = 300;
    ev.button.y = 200;
    SDL_PushEvent(&ev);
    ev.type = SDL_MOUSEBUTTONUP;
    ev.button.button = SDL_BUTTON_RIGHT;
    ev.button.clicks = 1;
    SDL_PushEvent(&ev);
    ev = SDL_Event{};
    ev.type = SDL_MOUSEWHEEL;
    ev.wheel.y = -1;
    SDL_PushEvent(&ev);
    Key(SDL_SCANCODE_3, SDLK_3, KMOD_LALT);
    Key(SDL_SCANCODE_F4, SDLK_F4, KMOD_NONE);
    Key(SDL_SCANCODE_F4, SDLK_F4, KMOD_NONE, false);
    for (Uint8 we : {SDL_WINDOWEVENT_FOCUS_LOST, SDL_WINDOWEVENT_MINIMIZED, SDL_WINDOWEVENT_RESTORED,
                     SDL_WINDOWEVENT_FOCUS_GAINED, SDL_WINDOWEVENT_CLOSE}) {
        ev = SDL_Event{};
        ev.type = SDL_WINDOWEVENT;
        ev.window.event = we;
        SDL_PushEvent(&ev);
    }
    ev = SDL_Event{};
    ev.type = SDL_QUIT;
    SDL_PushEvent(&ev);
    Pump();
    std::filesystem::current_path(cwd);
    int written = 0;
    for (const auto& f : std::filesystem::directory_iterator(shots)) written += f.path().extension() == ".bmp";
    std::filesystem::remove_all(shots);
    EXPECT_EQ(written, 1);
    struct Want {
        std::uint32_t m;
        plat::WParam w;
        plat::LParam l;
    };
    const std::vector<Want> want = {
        {plat::WM_MOUSEMOVE, 0, static_cast<plat::LParam>(plat::MakeMouseLParam(300, 200))},
        {plat::WM_LBUTTONDBLCLK, 0, static_cast<plat::LParam>(plat::MakeMouseLParam(300, 200))},
        {plat::WM_RBUTTONUP, 0, static_cast<plat::LParam>(plat::MakeMouseLParam(300, 200))},
        {plat::WM_MOUSEWHEEL, static_cast<plat::WParam>(0xFF88u << 16), static_cast<plat::LParam>(plat::MakeMouseLParam(300, 200))},
        {plat::WM_SYSKEYDOWN, '3', static_cast<plat::LParam>(1 | (0x04 << 16))},
        {plat::WM_SYSCHAR, '3', static_cast<plat::LParam>(1 | (0x04 << 16))},
        {plat::WM_SYSCOMMAND, plat::SC_KEYMENU, '3'},
        {plat::WM_KEYDOWN, plat::VK_F4, static_cast<plat::LParam>(1 | (0x3E << 16))},
        {plat::WM_KEYUP, plat::VK_F4, static_cast<plat::LParam>(1u | (0x3Eu << 16) | (1u << 30) | (1u << 31))},
        {plat::WM_ACTIVATEAPP, 0, 0},
        {plat::WM_SIZE, plat::SIZE_MINIMIZED, 0},
        {plat::WM_SIZE, plat::SIZE_RESTORED, 0},
        {plat::WM_ACTIVATEAPP, 1, 0},
        {plat::WM_CLOSE, 0, 0},
    };
    ASSERT_EQ(msgs_.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(msgs_[i].message, want[i].m) << i;
        EXPECT_EQ(msgs_[i].w, want[i].w) << i;
        EXPECT_EQ(static_cast<std::uint32_t>(msgs_[i].l), static_cast<std::uint32_t>(want[i].l)) << i;
    }
}

TEST_F(TranslateTest, StartingTheInputServiceKeepsTheClipboard) {
    plat::input::SetClipboardText("keep me");
    CInputMan other;
    other.Init();
    EXPECT_EQ(plat::input::GetClipboardText(100).value_or(""), "keep me");
}

}  // namespace
