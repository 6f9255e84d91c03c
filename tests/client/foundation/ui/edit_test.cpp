// The edit control: byte positions never split a double-byte character (checked against
// Python's cp949 codec), the length limit, filters, selection, clipboard, scrolling,
// composition, and the input manager's keys and characters.
#include <cstdio>
#include <sstream>

#include "CCtrlEditORG.h"
#include "Common/CDebugOutput.h"
#include "CInputMan.h"
#include "plat/input.h"
#include "plat/text.h"
#include "ui_fixture.h"

namespace {

using Log = std::vector<std::string>;

struct Oracle {
    // The text as cp949 encodes it: one byte for an ASCII letter, two for a Korean syllable.
    std::string bytes;
    std::vector<int> starts;  // character starts and the end
};

// Runs the Python oracle over UTF-8 texts.
std::vector<Oracle> AskPython(const std::vector<std::string>& texts) {
    // The texts stand in single quotes for the shell, so none of them may contain one.
    std::string cmd = std::string(VY_PYTHON) + " " + VY_UI_TEST_DIR + "/cp949_oracle.py";
    for (const auto& t : texts) cmd += " '" + t + "'";
    std::vector<Oracle> out;
    FILE* p = popen(cmd.c_str(), "r");
    // An oracle that does not start gives an empty list. Callers check the number of answers
    // before they use them.
    if (!p) return out;
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        const auto semi = s.find(';');
        Oracle o;
        // A line is hex pairs, a semicolon, then offsets with commas between. For 61c7d1;0,1,3 the
        // semicolon is at 6, so pairs are read at 0, 2 and 4 and give three bytes.
        for (std::size_t i = 0; i + 1 < semi; i += 2) o.bytes += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
        std::stringstream ss(s.substr(semi + 1));
        std::string n;
        while (std::getline(ss, n, ',')) o.starts.push_back(std::stoi(n));
        out.push_back(o);
    }
    pclose(p);
    return out;
}

class EditTest : public FontUiTest {
protected:
    void SetUp() override {
        FontUiTest::SetUp();
        // The input manager must exist before an edit takes the focus, since it keeps track of the
        // focused edit.
        input_ = std::make_unique<CInputMan>();
        input_->Init();
        CDialogDesc dd;
        dd.nWidth = 400;
        dd.nHeight = 200;
        dlg_.Create(dd);
    }
    void TearDown() override {
        // Undone in reverse order: the dialog goes while the input manager is still there.
        dlg_.Destroy();
        input_.reset();
        FontUiTest::TearDown();
    }
    // Puts an edit into the fixture's dialog. The default style 513 allows the clipboard, while a
    // bare 1 does not; the maximum counts bytes, not characters.
    void Make(CCtrlEditORG& e, const std::string& text, std::uint32_t ctrlStyle = 513, std::uint32_t max = 255,
              int width = 200) {
        CEditDesc d;
        d.SetDefaults();
        d.pParent = &dlg_;
        d.strName = text;
        d.x = 10;
        d.y = 10;
        d.nWidth = width;
        d.nHeight = 14;
        d.dwCtrlStyle = ctrlStyle;
        d.nMaxLength = max;
        e.CreateEdit(d);
    }
    // What the main window procedure does first with a message.
    bool Feed(std::uint32_t msg, std::uint32_t w, std::uint32_t l = 0) {
        // The reply value is dropped. What the tests ask is whether the manager swallowed the
        // message or left it for the window tree.
        std::intptr_t r;
        return input_->OnMessage(0, msg, w, l, r);
    }
    std::unique_ptr<CInputMan> input_;
    CDialogWnd dlg_;
};

TEST_F(EditTest, CaretStepsVisitExactlyTheCharacterStarts) {
    const auto cases = AskPython({"abc", "한글", "a한b글c", "가A나B다", "x"});
    ASSERT_EQ(cases.size(), 5u);
    for (const Oracle& o : cases) {
        CCtrlEditORG e;
        Make(e, o.bytes);
        e.CaretHome(false);
        std::vector<int> seen{e.GetCaret()};
        // The caret's first position is already in the list, so there is one step fewer than there
        // are starts. For "a한b글c" these are 0, 1, 3, 4, 6, 7, reached in five steps.
        for (std::size_t i = 0; i + 1 < o.starts.size(); ++i) {
            e.CaretRight(false);
            seen.push_back(e.GetCaret());
        }
        EXPECT_EQ(seen, o.starts) << plat::Cp949ToUtf8(o.bytes);
        std::vector<int> back{e.GetCaret()};
        for (std::size_t i = 0; i + 1 < o.starts.size(); ++i) {
            e.CaretLeft(false);
            // Inserting at the front turns the walk from right to left into ascending order, so it
            // can be compared with the same list.
            back.insert(back.begin(), e.GetCaret());
        }
        EXPECT_EQ(back, o.starts) << plat::Cp949ToUtf8(o.bytes);
        e.Destroy();
    }
}

TEST_F(EditTest, BackspaceAndDeleteRemoveWholeCharacters) {
    const auto o = AskPython({"a한b글", "a한b", "한b글"});
    ASSERT_EQ(o.size(), 3u);
    CCtrlEditORG e;
    Make(e, o[0].bytes);
    e.CaretEnd(false);
    // Has to take both bytes of the last syllable; removing one would leave a lone lead byte at
    // the end.
    e.Backspace();
    EXPECT_EQ(e.GetText(), o[1].bytes);
    e.CaretHome(false);
    e.DeleteKey(false);
    EXPECT_EQ(e.GetText(), o[1].bytes.substr(1));
    e.Destroy();
}

TEST_F(EditTest, CaretRightBeforeALoneLeadByteMovesOneByte) {
    CCtrlEditORG e;
    Make(e, "ab");
    // SetName puts the raw bytes in place, as InsertText would refuse a lead byte without its
    // second half. The step over it must stop at 2, the end of the text, and not at 3.
    e.SetName(std::string("a\xC7"));
    e.CaretHome(false);
    e.CaretRight(false);
    e.CaretRight(false);
    EXPECT_EQ(e.GetCaret(), 2);
    e.Destroy();
}

TEST_F(EditTest, KoreanTextInsertsAsPythonEncodesIt) {
    const auto o = AskPython({"안녕하세요"});
    ASSERT_EQ(o.size(), 1u);
    CCtrlEditORG e;
    Make(e, "");
    // The return value counts bytes: five syllables of two bytes make 10.
    EXPECT_EQ(e.InsertText(plat::Utf8ToCp949("안녕하세요").c_str(), true), 10);
    EXPECT_EQ(e.GetText(), o[0].bytes);
    e.Destroy();
}

// One row of the insertion table: style and limit, the text before, what is inserted, the number
// of bytes taken and the text after.
struct InsertCase {
    const char* what;
    std::uint32_t style;
    std::uint32_t max;
    std::string before, text;
    std::int32_t inserted;
    std::string after;
};
void PrintTo(const InsertCase& c, std::ostream* os) { *os << c.what; }

class InsertTest : public EditTest, public ::testing::WithParamInterface<InsertCase> {};

TEST_P(InsertTest, InsertText) {
    const InsertCase& c = GetParam();
    CCtrlEditORG e;
    Make(e, c.before, c.style, c.max);
    EXPECT_EQ(e.InsertText(c.text.c_str(), true), c.inserted) << c.what;
    EXPECT_EQ(e.GetText(), c.after) << c.what;
    EXPECT_LE(e.GetCaret(), e.GetLength());
    e.Destroy();
}

// Bytes that a filter refuses are skipped and the rest still goes in, so "a1b2" gives "12" under
// the digit filter. A two-byte character goes in whole or not at all: after "ab" a limit of 3
// leaves one byte and nothing is added, while a limit of 4 just holds it.
INSTANTIATE_TEST_SUITE_P(
    Cases, InsertTest,
    ::testing::Values(
        InsertCase{"plain", 513, 255, "ab", "cd", 2, "abcd"},
        InsertCase{"digits only", 513 | ES_DIGITS, 255, "", "a1b2", 2, "12"},
        InsertCase{"ascii only drops a double-byte character whole", 513 | ES_ASCII, 255, "", "x\xC7\xD1y", 2, "xy"},
        InsertCase{"control bytes refused", 513, 255, "", "a\tb\x7f", 2, "ab"},
        InsertCase{"double-byte with one byte of room", 513, 3, "ab", "\xC7\xD1", 0, "ab"},
        InsertCase{"exactly full", 513, 4, "ab", "\xC7\xD1", 2, "ab\xC7\xD1"},
        InsertCase{"a lone lead byte at the end never inserts the terminator", 513, 255, "", "a\xC7", 1, "a"},
        InsertCase{"byte 0x80 alone", 513, 255, "", "\x80", 0, ""}),
    CaseName());

TEST_F(EditTest, FocusSelectsEverythingAndTheNextCharacterReplacesIt) {
    CCtrlEditORG e;
    Make(e, "old");
    sys_->SetFocusWindow(e.GetId());
    std::int32_t s, n;
    e.GetSelection(s, n);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(input_->GetFocusEdit(), &e);
    // The whole text is selected at this point, so the typed character takes its place instead of
    // being added to it.
    EXPECT_TRUE(Feed(plat::WM_CHAR, 'x'));
    EXPECT_EQ(e.GetText(), "x");
    // Losing the focus also takes the edit out of the input manager and drops the selection; an
    // anchor of -1 means none.
    sys_->SetFocusWindow(0);
    EXPECT_EQ(input_->GetFocusEdit(), nullptr);
    EXPECT_EQ(e.GetAnchor(), -1);
    e.Destroy();
}

TEST_F(EditTest, ClickingIntoAnEditFocusesItWithTheCaretAtTheEnd) {
    CCtrlEditORG e;
    Make(e, "hello");
    // Puts the caret at the start, so that a move to the end can be seen. The click lands three
    // pixels inside the left edge, so the caret does not go by the mouse position.
    e.CaretHome(false);
    const CRect& rc = e.GetScreenRect();
    Mouse(plat::WM_LBUTTONDOWN, rc.x + 3, rc.y + 3);
    Mouse(plat::WM_LBUTTONUP, rc.x + 3, rc.y + 3);
    EXPECT_TRUE(e.HasFocus());
    EXPECT_EQ(e.GetCaret(), 5);
    EXPECT_EQ(sys_->GetActiveWnd(), dlg_.GetId()) << "the edit's dialog becomes active";
    e.Destroy();
}

TEST_F(EditTest, ShiftHomeSelectsFromTheEndAndNothingAtZero) {
    CCtrlEditORG e;
    Make(e, "abc");
    e.CaretEnd(false);
    e.CaretHome(true);
    std::int32_t s, n;
    e.GetSelection(s, n);
    EXPECT_EQ(n, 3);
    e.CaretHome(false);
    // With the caret already at 0 there is nothing to select, and no empty selection may be left
    // behind.
    e.CaretHome(true);
    EXPECT_EQ(e.GetAnchor(), -1);
    e.Destroy();
}

TEST_F(EditTest, DoubleByteCharactersThroughWmCharInsertNothing) {
    CCtrlEditORG e;
    Make(e, "");
    sys_->SetFocusWindow(e.GetId());
    // The two halves come as separate messages. Both are swallowed without entering the text, and
    // they leave no state behind that would spoil the plain letter after them.
    EXPECT_TRUE(Feed(plat::WM_CHAR, 0xC7));
    EXPECT_TRUE(Feed(plat::WM_CHAR, 0xD1));
    EXPECT_EQ(e.GetText(), "");
    EXPECT_TRUE(Feed(plat::WM_CHAR, 'k'));
    EXPECT_EQ(e.GetText(), "k");
    e.Destroy();
}

TEST_F(EditTest, EditingKeysAreSwallowedOnlyWithAFocusEdit) {
    // No edit has the focus yet, so the manager lets key and character pass on.
    EXPECT_FALSE(Feed(plat::WM_KEYDOWN, 'V'));
    EXPECT_FALSE(Feed(plat::WM_CHAR, 'v'));
    CCtrlEditORG e;
    Make(e, "ab", 1);  // no clipboard flag
    sys_->SetFocusWindow(e.GetId());
    // Fills the clipboard, so a paste that wrongly went through would show in the text.
    plat::input::SetClipboardText("zz");
    EXPECT_TRUE(Feed(plat::WM_KEYDOWN, 'V')) << "swallowed even without Ctrl";
    EXPECT_TRUE(Feed(plat::WM_KEYDOWN, plat::VK_HOME));
    EXPECT_FALSE(Feed(plat::WM_KEYDOWN, plat::VK_RETURN)) << "Enter reaches the window tree";
    EXPECT_FALSE(Feed(plat::WM_KEYDOWN, plat::VK_UP));
    e.Paste();
    EXPECT_EQ(e.GetText(), "ab") << "no clipboard flag: no paste";
    e.Destroy();
}

TEST_F(EditTest, ClipboardCopyCutPaste) {
    CCtrlEditORG e;
    Make(e, plat::Utf8ToCp949("한글ab"));
    e.CaretHome(false);
    // Selects the first syllable, both bytes of it, by one step with the selection extended.
    e.CaretRight(true);
    e.Copy();
    EXPECT_EQ(plat::input::GetClipboardText(100).value_or(""), plat::Utf8ToCp949("한"));
    e.Cut();
    EXPECT_EQ(e.GetText(), plat::Utf8ToCp949("글ab"));
    e.CaretEnd(false);
    e.Paste();
    EXPECT_EQ(e.GetText(), plat::Utf8ToCp949("글ab한"));
    e.Destroy();
}

TEST_F(EditTest, PasswordEditNeverCopiesOrTracesItsText) {
    CCtrlEditORG e;
    // The clipboard flag is set on purpose, so it is the password flag alone that refuses copying
    // and cutting.
    Make(e, "secret", 1 | ES_PASSWORD | ES_CLIPBOARD | ES_ASCII);
    plat::input::SetClipboardText("before");
    sys_->SetFocusWindow(e.GetId());  // selects everything
    e.Copy();
    e.Cut();
    EXPECT_EQ(plat::input::GetClipboardText(100).value_or(""), "before");
    EXPECT_EQ(e.GetText(), "secret");
    // One star for each byte of the text.
    EXPECT_EQ(e.GetTraceText(), "******");
    std::ostringstream dump;
    CDebugOutput out(&dump);
    e.Dump(out);
    EXPECT_EQ(dump.str().find("secret"), std::string::npos) << dump.str();
    EXPECT_NE(dump.str().find("******"), std::string::npos) << dump.str();
    // Focus on a password edit switches the input method off; giving the focus up switches it on
    // again.
    EXPECT_EQ(plat::input::GetTextInputMode(), plat::input::TextInputMode::Plain) << "no input method";
    sys_->SetFocusWindow(0);
    EXPECT_EQ(plat::input::GetTextInputMode(), plat::input::TextInputMode::Ime);
    e.Destroy();
}

TEST_F(EditTest, PasteOfATextThatDoesNotFitInsertsNothing) {
    CCtrlEditORG e;
    Make(e, "ab", 513, 5);
    // Ten bytes against room for three. The paste is refused as a whole and not cut to fit.
    plat::input::SetClipboardText("0123456789");
    e.CaretEnd(false);
    e.Paste();
    EXPECT_EQ(e.GetText(), "ab");
    e.Destroy();
}

TEST_F(EditTest, ReadOnlyEditTakesNoInput) {
    CCtrlEditORG e;
    Make(e, "ro", 513 | ES_READONLY);
    EXPECT_EQ(e.GetCaret(), 0);
    sys_->SetFocusWindow(e.GetId());
    // Focus moves a read-only edit's caret to the end without selecting anything, and losing the
    // focus brings it back to 0.
    EXPECT_EQ(e.GetCaret(), 2);
    EXPECT_EQ(e.GetAnchor(), -1);
    // Three ways in are tried, character, key and composition, and the text must withstand them
    // all.
    Feed(plat::WM_CHAR, 'x');
    Feed(plat::WM_KEYDOWN, plat::VK_BACK);
    e.OnCompositionString(plat::Utf8ToCp949("한"));
    EXPECT_EQ(e.GetText(), "ro");
    sys_->SetFocusWindow(0);
    EXPECT_EQ(e.GetCaret(), 0);
    e.Destroy();
}

TEST_F(EditTest, TypingPastTheRightEdgeScrollsUnderTwoThirds) {
    CCtrlEditORG e;
    Make(e, "", 513, 255, 100);
    sys_->SetFocusWindow(e.GetId());
    int scrolledAt = -1;
    for (int i = 0; i < 40; ++i) {
        Feed(plat::WM_CHAR, 'a' + (i % 26));
        // The width from the first visible character to the caret, which is the caret's place
        // inside the box.
        const int w = e.TextWidth(e.GetFirstVisible(), e.GetCaret());
        EXPECT_LT(w, 100) << "the caret stays in view";
        if (scrolledAt < 0 && e.GetFirstVisible() > 0) {
            scrolledAt = i;
            EXPECT_LT(w, 66) << "the scroll leaves under two thirds";
        }
    }
    // Sixteen characters take 96 pixels and still fit; the seventeenth, at index 16, makes 102.
    EXPECT_EQ(scrolledAt, 16) << "17 characters of 6 pixels reach 100";
    e.CaretHome(false);
    EXPECT_EQ(e.GetFirstVisible(), 0);
    e.Destroy();
}

TEST_F(EditTest, EditChangesReachTheDialogById) {
    struct D : CDialogWnd {
        Log log;
        // Records the control id that arrives, which has to be the nCtrlId given below.
        void OnEditChange(std::uint32_t id) override { log.push_back(std::to_string(id)); }
    } dlg;
    CDialogDesc dd;
    dlg.Create(dd);
    CCtrlEditORG e;
    CEditDesc d;
    d.SetDefaults();
    d.pParent = &dlg;
    d.nCtrlId = 44;
    d.nWidth = 100;
    d.nHeight = 14;
    e.CreateEdit(d);
    e.InsertText("a", true);
    EXPECT_FALSE(dlg.log.empty());
    EXPECT_EQ(dlg.log.back(), "44");
    e.Destroy();
    dlg.Destroy();
}

TEST_F(EditTest, ChatLineHandsArrowsToTheDialogWhileEmptyAndClosesOnEscape) {
    struct D : CDialogWnd {
        Log log;
        void OnKey(std::uint32_t msg, std::uint32_t w, std::uint32_t) override {
            log.push_back(std::to_string(msg) + "/" + std::to_string(w));
        }
    } dlg;
    CDialogDesc dd;
    dlg.Create(dd);
    CCtrlTempChatEdit e;
    CEditDesc d;
    d.SetDefaults();
    d.pParent = &dlg;
    d.nWidth = 100;
    d.nHeight = 14;
    e.CreateEdit(d);
    e.OnKey(plat::WM_KEYDOWN, plat::VK_UP, 0);
    // CaretLeft is called as a method, yet on the empty line it too reaches the dialog as a key
    // message: 256 is WM_KEYDOWN, and 38 and 37 are the up and left arrows.
    e.CaretLeft(false);
    EXPECT_EQ(dlg.log, (Log{"256/38", "256/37"}));
    // With text in the line the arrow is its own again, and the caret goes from 1 to 0.
    e.InsertText("x", true);
    e.CaretLeft(false);
    EXPECT_EQ(e.GetCaret(), 0);
    // Escape destroys the edit, so the test does not destroy it a second time.
    e.OnKey(plat::WM_KEYDOWN, plat::VK_ESCAPE, 0);
    EXPECT_FALSE(e.IsCreated());
    dlg.Destroy();
}

}  // namespace
