// The chat stage's keys: F7 and F8 switch the effects and the music and say so, F9 opens the
// macro editor, Alt with a digit types that macro into the chat edit, Enter opens the temporary
// chat edit and Enter in the edit sends its line.
#include <memory>

#include "CMainSystem.h"
#include "CWnd.h"
#include "chat_fixture.h"
#include "plat/winmsg.h"

using namespace chat_test;

namespace {

// A chat stage whose edit lives on a root window of a dummy display.
class ChatKeyTest : public ChatTest {
protected:
    static constexpr std::uint32_t kEditId = 3001;
    std::unique_ptr<CGraph> graph;
    std::unique_ptr<CMainSystem> sys;
    std::unique_ptr<CWnd> root;

    void SetUp() override {
        ChatTest::SetUp();
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        graph = std::make_unique<CGraph>();
        ASSERT_EQ(graph->Create(nullptr, 800, 600, 16, 0, 0), 0);
        sys = std::make_unique<CMainSystem>();
        root = std::make_unique<CWnd>();
        CWndDesc d;
        d.strName = "root";
        d.nWidth = 800;
        d.nHeight = 600;
        d.dwStyle = 0;
        root->Create(d);
        sys->SetRootWindow(root.get());
    }
    void TearDown() override {
        stage.DestroyChatControls();
        root->Destroy();
        root.reset();
        sys.reset();
        graph.reset();
    }
    int Key(std::uint32_t key) { return stage.OnKey(plat::WM_KEYDOWN, key, 0); }
    int AltDigit(char digit) { return stage.OnKey(plat::WM_SYSCOMMAND, 0xF100, static_cast<std::uint32_t>(digit)); }
    int EnterInEdit(std::uint32_t id = kEditId) { return stage.OnControlKey(plat::WM_KEYDOWN, 13, 0, id); }
};

}  // namespace

TEST_F(ChatKeyTest, F7AndF8SwitchEffectsAndMusicAndShowTheNewState) {
    struct Case {
        std::uint32_t key;
        bool (CConfig::*on)() const;
        std::string onLine, offLine;
    } cases[] = {{118, &CConfig::IsEffectOn, K(" 효과음 On*\n"), K(" 효과음 Off\n")},
                 {119, &CConfig::IsBgmOn, K(" 배경음 On*\n"), K(" 배경음 Off\n")}};
    for (const Case& c : cases) {
        const bool was = (config.*c.on)();
        for (int i = 1; i <= 2; ++i) {
            stage.lines.clear();
            EXPECT_EQ(Key(c.key), 1);
            const bool now = (config.*c.on)();
            EXPECT_EQ(now, i % 2 ? !was : was) << c.key;
            ASSERT_EQ(stage.lines.size(), 1u) << c.key;
            EXPECT_EQ(stage.lines[0].text, now ? c.onLine : c.offLine) << c.key;
            EXPECT_EQ(stage.lines[0].color, stage.Sys());
        }
    }
    EXPECT_TRUE(stage.sent.empty());
}

TEST_F(ChatKeyTest, F9OpensTheMacroEditorAndOtherKeysPassOn) {
    EXPECT_EQ(Key(120), 1);
    EXPECT_EQ(stage.macroEditors, 1);
    Key(121);  // F10 is no chat key
    EXPECT_EQ(stage.macroEditors, 1);
    EXPECT_TRUE(stage.lines.empty());
}

TEST_F(ChatKeyTest, AltDigitTypesThatMacroIntoTheFixedEdit) {
    config.SetMacro(3, "good game");
    config.SetMacro(0, "hi");
    stage.PlaceChatEdit(root.get(), kEditId, false);
    ASSERT_NE(stage.GetActiveEdit(), nullptr);
    EXPECT_EQ(AltDigit('3'), 1);
    EXPECT_EQ(stage.GetActiveEdit()->GetText(), "good game");
    AltDigit('0');
    EXPECT_EQ(stage.GetActiveEdit()->GetText(), "good gamehi");
    AltDigit('a');  // not a digit: nothing typed
    EXPECT_EQ(stage.GetActiveEdit()->GetText(), "good gamehi");
    EXPECT_TRUE(stage.sent.empty());
}

TEST_F(ChatKeyTest, AltDigitOpensTheTemporaryEditWithTheMacro) {
    config.SetMacro(7, "ready?");
    stage.PlaceChatEdit(root.get(), kEditId, true);
    EXPECT_EQ(stage.GetActiveEdit(), nullptr);
    AltDigit('7');
    ASSERT_NE(stage.GetActiveEdit(), nullptr);
    EXPECT_EQ(stage.GetActiveEdit()->GetText(), "ready?");
}

TEST_F(ChatKeyTest, EnterOpensTheTemporaryEditAndEnterInItSendsAndClosesIt) {
    stage.PlaceChatEdit(root.get(), kEditId, true);
    EXPECT_EQ(Key(13), 1);
    CCtrlEditORG* edit = stage.GetActiveEdit();
    ASSERT_NE(edit, nullptr);
    edit->InsertText("hello all", true);
    EXPECT_EQ(EnterInEdit(), 1);
    ASSERT_EQ(stage.sent.size(), 1u);
    EXPECT_EQ(stage.sent[0].type(), 24u);
    EXPECT_EQ(stage.sent[0].str(), "hello all");
    EXPECT_EQ(stage.GetActiveEdit(), nullptr);
    // An empty edit sends nothing and still closes.
    Key(13);
    ASSERT_NE(stage.GetActiveEdit(), nullptr);
    EnterInEdit();
    EXPECT_EQ(stage.sent.size(), 1u);
    EXPECT_EQ(stage.GetActiveEdit(), nullptr);
}

TEST_F(ChatKeyTest, EnterInTheFixedEditSendsClearsAndKeepsIt) {
    stage.PlaceChatEdit(root.get(), kEditId, false);
    Key(13);  // the fixed edit is there already: Enter outside it does nothing
    EXPECT_TRUE(stage.sent.empty());
    stage.GetActiveEdit()->InsertText("one", true);
    EnterInEdit(kEditId + 1);  // another control's Enter is not the chat's
    EXPECT_TRUE(stage.sent.empty());
    EXPECT_EQ(stage.GetActiveEdit()->GetText(), "one");
    EXPECT_EQ(EnterInEdit(), 1);
    ASSERT_EQ(stage.sent.size(), 1u);
    EXPECT_EQ(stage.sent[0].str(), "one");
    ASSERT_NE(stage.GetActiveEdit(), nullptr);
    EXPECT_EQ(stage.GetActiveEdit()->GetText(), "");
}
