/*
 * Tests whisper mode at two levels: the button alone, and the chat stage that acts on the button's
 * command. The button tests feed mouse and key messages or set its state directly, then look at
 * the on state and the frame picked. The stage tests set the button first and then send its
 * command, since the stage reads the button to decide between opening the id dialog and ending the
 * mode. The dialog's answer comes from values the test stores in the stage.
 */
#include "CBtWhisper.h"
#include "chat_fixture.h"
#include "plat/winmsg.h"

using namespace chat_test;

namespace {

// A whisper button that is not on screen: hover and the clock come from the test, and the
// command goes to a recording parent.
class TestButton : public CBtWhisper {
public:
    std::uint32_t now = 0;
    int sounds = 0;

protected:
    bool IsHovered() const override { return false; }
    std::uint32_t Now() const override { return now; }
    void PlayPressSound() override { ++sounds; }
};

}  // namespace

TEST(WhisperButton, PressAndReleaseSequences) {
    struct Case {
        const char* what;
        // A toggle needs a press that is still held when the release comes. Leaving with the mouse
        // or pressing another key (65) drops the press, so the release of the button or of space
        // (32) does nothing.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> events;  // (mouse or key message, key)
        bool on;
    } cases[] = {
        {"click", {{plat::WM_LBUTTONDOWN, 0}, {plat::WM_LBUTTONUP, 0}}, true},
        {"drag off before release", {{plat::WM_LBUTTONDOWN, 0}, {WM_MOUSE_LEAVE, 0}, {plat::WM_LBUTTONUP, 0}}, false},
        {"release without press", {{plat::WM_LBUTTONUP, 0}}, false},
        {"space", {{plat::WM_KEYDOWN, 32}, {plat::WM_KEYUP, 32}}, true},
        {"space cancelled by another key", {{plat::WM_KEYDOWN, 32}, {plat::WM_KEYDOWN, 65}, {plat::WM_KEYUP, 32}}, false},
        {"two clicks", {{plat::WM_LBUTTONDOWN, 0}, {plat::WM_LBUTTONUP, 0}, {plat::WM_LBUTTONDOWN, 0},
                        {plat::WM_LBUTTONUP, 0}}, false},
    };
    for (const Case& c : cases) {
        // A fresh button for each case, so it starts off and not pressed.
        TestButton b;
        for (auto [msg, key] : c.events) {
            if (msg == plat::WM_KEYDOWN || msg == plat::WM_KEYUP) b.OnKey(msg, key, 0);
            else b.OnMouse(msg, 0, 0, 0);
        }
        EXPECT_EQ(b.IsOn(), c.on) << c.what;
        EXPECT_FALSE(b.IsPressed()) << c.what;
    }
}

TEST(WhisperButton, FramesShowThePressedInverseAndAnimateOnHover) {
    TestButton b;
    EXPECT_EQ(b.PickFrame(false, 0, 6), 0);
    b.m_fPressed = 1;
    EXPECT_EQ(b.PickFrame(false, 0, 6), 1) << "pressed shows the opposite of off";
    b.m_fPressed = 0;
    b.SetOn(true);
    EXPECT_EQ(b.PickFrame(true, 0, 6), 1);
    b.SetOn(false);
    // The animation counts from this time. After 100 it is still on frame 3, after 180 on 4, after
    // 360 on 5, after 540 back on 3 and after 720 on 4.
    b.m_dwFrameTime = 1000;
    std::vector<int> frames;
    for (std::uint32_t t : {1000u, 1100u, 1180u, 1360u, 1540u, 1720u})
        frames.push_back(b.PickFrame(true, t, 6));
    EXPECT_EQ(frames, (std::vector<int>{3, 3, 4, 5, 3, 4}));
    // Disabled wins over hover and has frame 2 to itself.
    b.SetEnabled(false);
    EXPECT_EQ(b.PickFrame(true, 2000, 6), 2);
}

TEST_F(ChatTest, WhisperButtonCommand) {
    struct Case {
        const char* what;
        // The result and the typed text are what the replaced dialog hands back to the stage.
        std::uint32_t result;
        std::string typed;
        bool on;
        std::string target;
        bool notice;
    } cases[] = {
        {"ok", DLG_OK, "friend1", true, "friend1", false},
        {"three letters", DLG_OK, "abc", false, "", false},
        {"own id", DLG_OK, "AlPhA", false, "", true},
        {"cancel", DLG_CANCEL, "friend1", false, "", false},
        {"korean id", DLG_OK, K("친구하나"), true, K("친구하나"), false},
    };
    // All cases share one stage, so "three letters" also proves that a refused id clears the
    // target "friend1" left by the case before. Only the own id, compared without regard to case,
    // gives a notice; the other failures just turn the button off.
    for (const Case& c : cases) {
        stage.notices.clear();
        stage.lines.clear();
        stage.whisperResult = c.result;
        stage.whisperTyped = c.typed;
        stage.GetWhisperButton().SetOn(true);  // the button flipped on, then its command runs
        stage.OnCommand(CChatStage::kWhisperButtonId);
        EXPECT_EQ(stage.IsWhisperButtonOn(), c.on) << c.what;
        EXPECT_EQ(stage.GetWhisperTarget(), c.target) << c.what;
        if (c.notice) {
            ASSERT_EQ(stage.notices.size(), 1u) << c.what;
            EXPECT_EQ(stage.notices[0], K(" 자기 자신에게는 귓속말을 할 수 없습니다.\n"));
        } else {
            EXPECT_TRUE(stage.notices.empty()) << c.what;
        }
        EXPECT_TRUE(stage.lines.empty()) << c.what;
    }
}

TEST_F(ChatTest, WhisperButtonOffEndsModeAndDialogStartsFromTheLastSender) {
    // The name before the colon becomes the last sender, which the dialog then offers as its
    // initial text.
    Receive(Bytes().u8(27).str("bob1: hi"));
    stage.whisperTyped = "bob1";
    stage.GetWhisperButton().SetOn(true);
    stage.OnCommand(CChatStage::kWhisperButtonId);
    EXPECT_EQ(stage.whisperInitial, "bob1");
    EXPECT_EQ(stage.GetWhisperTarget(), "bob1");
    // Switching off opens no dialog, so the count stays at 1, and it forgets the last sender along
    // with the target.
    stage.GetWhisperButton().SetOn(false);
    stage.OnCommand(CChatStage::kWhisperButtonId);
    EXPECT_EQ(stage.GetWhisperTarget(), "");
    EXPECT_EQ(stage.GetLastWhisperFrom(), "");
    EXPECT_EQ(stage.whisperDialogs, 1);
    stage.OnCommand(1234);  // other ids do nothing
    EXPECT_EQ(stage.whisperDialogs, 1);
}
