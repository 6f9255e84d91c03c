// The platform's modal dialogs under SDL's dummy video driver: keys, text and clicks pushed as
// the window system's events reach the controls as they would from a person.
#include "plat/dialog.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "plat/input.h"
#include "plat/text.h"

namespace {

namespace dlg = plat::dialog;

constexpr int kName = 100, kSecret = 101, kOk = 110, kCancel = 111, kThird = 112;
constexpr int kNothingEnded = -99;

dlg::Template Form() {
    dlg::Template t;
    t.caption = "Form";
    t.font = "DejaVu Sans";
    t.cx = 160;
    t.cy = 60;
    t.controls = {
        {dlg::Kind::GroupBox, -1, 2, 2, 100, 40, "&Who", 0},
        {dlg::Kind::Edit, kName, 8, 12, 80, 12, "", dlg::ES_AUTOHSCROLL},
        {dlg::Kind::Edit, kSecret, 8, 26, 80, 12, "", dlg::ES_PASSWORD},
        {dlg::Kind::DefPushButton, kOk, 110, 4, 40, 14, "OK", 0},
        {dlg::Kind::PushButton, kCancel, 110, 20, 40, 14, "Cancel", 0},
        {dlg::Kind::PushButton, kThird, 110, 36, 40, 14, "&3", 0},
    };
    return t;
}

void PushKey(SDL_Keycode key, Uint16 mods = 0) {
    for (Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
        SDL_Event e{};
        e.type = type;
        e.key.keysym.sym = key;
        e.key.keysym.mod = mods;
        SDL_PushEvent(&e);
    }
}

void PushText(const char* utf8) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    SDL_strlcpy(e.text.text, utf8, sizeof e.text.text);
    SDL_PushEvent(&e);
}

void PushEditing(const char* utf8) {
    SDL_Event e{};
    e.type = SDL_TEXTEDITING;
    SDL_strlcpy(e.edit.text, utf8, sizeof e.edit.text);
    e.edit.start = 1;
    SDL_PushEvent(&e);
}

void PushReturnKey(Uint32 type) {
    SDL_Event e{};
    e.type = type;
    e.key.keysym.sym = SDLK_RETURN;
    e.key.keysym.scancode = SDL_SCANCODE_RETURN;
    SDL_PushEvent(&e);
}

void PushClick(int x, int y) {
    for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
        SDL_Event e{};
        e.type = type;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.x = x;
        e.button.y = y;
        SDL_PushEvent(&e);
    }
}

// Runs the form: `script` pushes its events on the first pass; every command is recorded and
// ends the dialog with its id, unless keep_open says otherwise; once all events are taken
// without an end, the run ends with kNothingEnded. The state of the form at the
// end is read by `check`.
struct FormRun {
    std::vector<int> commands;
    int focus_at_start = 0;
    int result = 0;
};

FormRun RunForm(const std::function<void()>& script, const std::function<void(dlg::Dialog&)>& check = {},
            const std::function<bool(int)>& keep_open = {}) {
    FormRun run;
    bool pushed = false;
    dlg::SetPassHook([&](dlg::Dialog& d) {
        if (pushed) {
            // Every event was taken and nothing ended the dialog.
            SDL_PumpEvents();
            if (!SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) d.End(kNothingEnded);
            return;
        }
        script();
        pushed = true;
    });
    run.result = dlg::RunModal(Form(), [&](dlg::Dialog& d, std::uint32_t msg, int id) {
        if (msg == dlg::WM_INITDIALOG) {
            run.focus_at_start = d.GetFocus();
            d.SetFocus(kName);
            return;
        }
        run.commands.push_back(id);
        if (keep_open && keep_open(id)) return;
        if (check) check(d);
        d.End(id);
    });
    dlg::SetPassHook(nullptr);
    return run;
}

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("SDL_VIDEODRIVER", "dummy", 1); }
};

TEST_F(DialogTest, KeysPressTheRightButtons) {
    struct Case {
        const char* name;
        std::function<void()> script;
        int command;
    } cases[] = {
        {"Return presses the default button", [] { PushKey(SDLK_RETURN); }, kOk},
        {"Escape cancels", [] { PushKey(SDLK_ESCAPE); }, dlg::IDCANCEL},
        {"Alt and a marked character press its button", [] { PushKey(SDLK_3, KMOD_LALT); }, kThird},
        {"Return on a focused button presses that one",
         [] {
             for (int i = 0; i < 3; ++i) PushKey(SDLK_TAB);  // name -> secret -> OK -> Cancel
             PushKey(SDLK_RETURN);
         },
         kCancel},
        {"Shift+Tab goes back; Space presses the focused button",
         [] {
             PushKey(SDLK_TAB, KMOD_LSHIFT);  // name -> "&3", the last control
             PushKey(SDLK_SPACE);
         },
         kThird},
        {"closing the window cancels",
         [] {
             SDL_Event e{};
             e.type = SDL_WINDOWEVENT;
             e.window.event = SDL_WINDOWEVENT_CLOSE;
             SDL_PushEvent(&e);
         },
         dlg::IDCANCEL},
    };
    for (const Case& c : cases) {
        const FormRun run = RunForm(c.script);
        ASSERT_FALSE(run.commands.empty()) << c.name;
        EXPECT_EQ(run.commands.front(), c.command) << c.name;
        EXPECT_EQ(run.result, c.command) << c.name;
        EXPECT_EQ(run.focus_at_start, -1) << c.name;
    }
}

TEST_F(DialogTest, TypedTextGoesIntoTheFocusedEditAndPasswordsShowStars) {
    std::string name, secret, shownSecret, shownName;
    RunForm(
        [] {
            PushText("가나");
            PushText("x");
            PushKey(SDLK_BACKSPACE);  // takes the x
            PushKey(SDLK_BACKSPACE);  // takes 나, both of its bytes
            PushText("b");
            PushKey(SDLK_TAB);
            // The password edit has no input method: the keys type, an input method's text
            // and composition are not taken.
            PushKey(SDLK_p);
            PushKey(SDLK_w, KMOD_LSHIFT);
            PushText("가w");
            PushKey(SDLK_1, KMOD_LALT);  // no button is marked 1: nothing is pressed, nothing typed
            PushKey(SDLK_9);
            PushKey(SDLK_x);
            PushEditing("하");
            PushKey(SDLK_BACKSPACE);  // takes the x: nothing is being composed here
            PushKey(SDLK_RETURN);
        },
        [&](dlg::Dialog& d) {
            name = d.GetItemText(kName, 30);
            secret = d.GetItemText(kSecret, 30);
            shownName = d.ShownText(kName);
            shownSecret = d.ShownText(kSecret);
        });
    EXPECT_EQ(name, plat::Utf8ToCp949("가b"));
    EXPECT_EQ(shownName, name);
    EXPECT_EQ(secret, "pW9");
    EXPECT_EQ(shownSecret, "***");
}

// Recorded orders of one Return press under an input method that shows 하 in the name edit: the
// window system's report of the press (R), the method's commit (C), SDL's key down and up (K, U;
// absent when the method took the key) and the ends of the dialog's turns (|). Every order
// presses the default button once, with the syllable in the edit when the method committed it.
TEST_F(DialogTest, EveryOrderOfAReturnPressAndItsCommitPressesTheDefaultButtonOnce) {
    const char* const orders[] = {"RKU", "RC", "R|C", "RCKU", "R|CKU", "RC|KU", "CRKU", "CR|KU"};
    for (const char* order : orders) {
        SCOPED_TRACE(order);
        std::vector<std::string> turns(1);
        for (const char* p = order; *p; ++p) {
            if (*p == '|') turns.emplace_back();
            else turns.back() += *p;
        }
        std::size_t turn = 0;
        dlg::SetPassHook([&](dlg::Dialog& d) {
            if (turn == turns.size()) {
                SDL_PumpEvents();
                if (!SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) d.End(kNothingEnded);
                return;
            }
            if (turn == 0) PushEditing("하");
            for (char c : turns[turn]) {
                switch (c) {
                    case 'R': plat::input::PushReturnPressForTesting(); break;
                    case 'C': PushText("하"); break;
                    case 'K': PushReturnKey(SDL_KEYDOWN); break;
                    case 'U': PushReturnKey(SDL_KEYUP); break;
                }
            }
            ++turn;
        });
        std::vector<std::string> namesAtOk;
        const int result = dlg::RunModal(Form(), [&](dlg::Dialog& d, std::uint32_t msg, int id) {
            if (msg == dlg::WM_INITDIALOG) d.SetFocus(kName);
            else if (id == kOk) namesAtOk.push_back(d.GetItemText(kName, 30));
        });
        dlg::SetPassHook(nullptr);
        EXPECT_EQ(result, kNothingEnded);
        ASSERT_EQ(namesAtOk.size(), 1u);
        if (std::string(order).find('C') != std::string::npos) EXPECT_EQ(namesAtOk[0], plat::Utf8ToCp949("하"));
    }
}

TEST_F(DialogTest, ItemTextsAreSetReadAndCutByCharacters) {
    std::string cut;
    RunForm([] { PushKey(SDLK_RETURN); },
            [&](dlg::Dialog& d) {
                d.SetItemText(kName, plat::Utf8ToCp949("한글abc"));
                cut = d.GetItemText(kName, 3);
            });
    EXPECT_EQ(cut, plat::Utf8ToCp949("한글a"));
}

TEST_F(DialogTest, AClickPressesAButtonAndFocusesAnEdit) {
    // Dialog units are 3/2 pixels: the Cancel button covers (165, 30)-(225, 51), the password
    // edit (12, 39)-(132, 57).
    std::string secret;
    const FormRun run = RunForm(
        [] {
            PushClick(20, 45);
            PushKey(SDLK_z);
            PushClick(190, 40);
        },
        [&](dlg::Dialog& d) { secret = d.GetItemText(kSecret, 30); });
    ASSERT_EQ(run.commands.size(), 1u);
    EXPECT_EQ(run.commands[0], kCancel);
    EXPECT_EQ(secret, "z");
}

TEST_F(DialogTest, TheDialogStaysUntilItsProcedureEndsIt) {
    const FormRun run = RunForm([] {
        PushKey(SDLK_RETURN);
        PushKey(SDLK_ESCAPE);
    },
                            {}, [](int id) { return id == kOk; });
    EXPECT_EQ(run.commands, (std::vector<int>{kOk, dlg::IDCANCEL}));
    EXPECT_EQ(run.result, dlg::IDCANCEL);
}

TEST_F(DialogTest, TheControlsAreDrawn) {
    int white = 0, dark = 0, width = 0, height = 0;
    RunForm([] { PushKey(SDLK_RETURN); },
            [&](dlg::Dialog& d) {
                d.SetItemText(kName, "WWWW");
                std::vector<std::uint32_t> rgb;
                ASSERT_TRUE(dlg::ReadDialogPixels(d, width, height, rgb));
                for (std::uint32_t p : rgb) {
                    white += p == 0xFFFFFF;
                    dark += p == 0x000000;
                }
            });
    EXPECT_EQ(width, 240);
    EXPECT_EQ(height, 90);
    // The two edits' white insides, and the black of the default button's frame and the texts.
    EXPECT_GT(white, 2 * 110 * 14);
    EXPECT_GT(dark, 2 * 60 + 2 * 21);
}

TEST_F(DialogTest, WithoutAWindowSystemTheDialogSaysSo) {
    setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
    bool called = false;
    EXPECT_EQ(dlg::RunModal(Form(), [&](dlg::Dialog&, std::uint32_t, int) { called = true; }), dlg::kNoDisplay);
    EXPECT_FALSE(called);
}

}  // namespace
