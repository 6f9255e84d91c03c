// The sounds the toolkit plays: a button's hover and press sounds and a dialog's confirm sound,
// each by its effect number, once while it still plays. The effect table holds a sound only
// under the number a case expects (every other number names a missing entry), and a probe
// effect played afterwards counts the effects started before it by its play serial.
#include "CCtrlButton.h"
#include "CPackSysMan.h"
#include "CSoundMan.h"
#include "ui_fixture.h"

#include <array>
#include <functional>

namespace {

constexpr int kHover = 6, kPress = 1, kConfirm = 1, kProbe = 39;

class SoundCueTest;

struct SoundCue {
    const char* what;
    int cue;                     // the only effect number with a sound behind it
    std::uint32_t buttonStyle;   // control style of the button under test
    std::uint32_t buttonSound;   // the button's sound switch
    std::function<void(SoundCueTest&)> act;
    std::uint32_t started;       // effects started by the action
};
void PrintTo(const SoundCue& c, std::ostream* os) { *os << c.what; }

class SoundCueTest : public UiTest, public ::testing::WithParamInterface<SoundCue> {
public:
    void Move(int x, int y) { Mouse(plat::WM_MOUSEMOVE, x, y); }
    void Press() { Mouse(plat::WM_LBUTTONDOWN, 120, 120); }
    void Key(std::uint32_t vk) { sys_->OnKey(plat::WM_KEYDOWN, vk, 0); }
    void FocusButton() { sys_->SetFocusWindow(button_.GetId()); }
    CDialogWnd& Dialog() { return dlg_; }

protected:
    void SetUp() override {
        UiTest::SetUp();
        packs_ = std::make_unique<CPackSysMan>();
        packs_->Open(VY_SOUND_PACK, CPackSysMan::GetIndexKey(EPackMount::Foundation));
        ASSERT_TRUE(packs_->HasEntry("Wave/Bomb"));
        sound_ = std::make_unique<CSoundMan>(1, 1);
        ASSERT_TRUE(sound_->IsStarted());
        table_.fill("Wave/Nothing");
        // A three-second sound: still playing when a case repeats its action.
        table_[static_cast<std::size_t>(GetParam().cue)] = "Wave/Bomb";
        table_[kProbe] = "Wave/Hit";
        ASSERT_TRUE(sound_->SetSoundTable(table_.data(), kSoundTableSize));

        CDialogDesc dd;
        dd.x = 100;
        dd.y = 100;
        dd.nWidth = 300;
        dd.nHeight = 200;
        dlg_.Create(dd);
        CCtrlDesc d;
        d.pParent = &dlg_;
        d.x = 10;
        d.y = 10;
        d.nWidth = 50;
        d.nHeight = 20;
        d.dwStyle = WS_CHILD_WND | WS_FOCUSABLE;
        d.dwCtrlStyle = GetParam().buttonStyle;
        d.nCtrlId = 7;
        button_.CreateControl(d);
        button_.m_bSound = GetParam().buttonSound;
    }
    void TearDown() override {
        button_.Destroy();
        dlg_.Destroy();
        sound_.reset();
        packs_.reset();
        UiTest::TearDown();
    }

    std::unique_ptr<CPackSysMan> packs_;
    std::unique_ptr<CSoundMan> sound_;
    std::array<const char*, kSoundTableSize> table_{};
    CDialogWnd dlg_;
    CCtrlButton button_;
};

TEST_P(SoundCueTest, PlaysItsEffectNumberOnce) {
    const SoundCue& c = GetParam();
    c.act(*this);
    EXPECT_EQ(sound_->PlaySound(kProbe), c.started + 1) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SoundCueTest,
    ::testing::Values(
        SoundCue{"mouse entering a button", kHover, 1, 1, [](SoundCueTest& t) { t.Move(120, 120); }, 1},
        SoundCue{"entering again while its sound plays",
                 kHover, 1, 1,
                 [](SoundCueTest& t) {
                     t.Move(120, 120);
                     t.Move(300, 250);  // inside the dialog, off the button
                     t.Move(120, 120);
                 },
                 1},
        SoundCue{"press of a push button", kPress, 1, 1, [](SoundCueTest& t) { t.Press(); }, 1},
        SoundCue{"space bar on a push button", kPress, 1, 1,
                 [](SoundCueTest& t) {
                     t.FocusButton();
                     t.Key(plat::VK_SPACE);
                 },
                 1},
        SoundCue{"press of a toggle button", kPress, 1 | BS_TOGGLE, 1, [](SoundCueTest& t) { t.Press(); }, 0},
        SoundCue{"button with its sound off", kPress, 1, 0, [](SoundCueTest& t) { t.Press(); }, 0},
        SoundCue{"dialog confirmed", kConfirm, 1, 1, [](SoundCueTest& t) { t.Dialog().OnCommand(IDC_OK); }, 1},
        SoundCue{"dialog cancelled", kConfirm, 1, 1, [](SoundCueTest& t) { t.Dialog().OnCommand(IDC_CANCEL); }, 0}),
    CaseName());

}  // namespace
