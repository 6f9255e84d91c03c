// Message views: wrapping by pixel width, the bounded history, scrolling with the view's own
// scroll bar, expiry, bottom alignment; the operator notice's word wrap.
#include "CCtrlMsgView.h"
#include "plat/clock.h"
#include "plat/text.h"
#include "ui_fixture.h"

namespace {

// Narrow characters are 6 pixels and wide ones 12 in the test font; lines are 13 high.
class MsgViewTest : public AssetUiTest {
protected:
    // Puts the view under root_ at (50, 50); each test that calls this destroys the view before it
    // goes out of scope. The bar's rectangle is always filled in, two pixels past the view's right
    // edge, but a test gets a bar only by passing MVS_SCROLLBAR.
    void Make(CCtrlMsgView& v, int w, int h, std::uint32_t style, const char* initial = "") {
        CMsgViewDesc d;
        d.pParent = root_.get();
        d.strName = initial;
        d.x = 50;
        d.y = 50;
        d.nWidth = w;
        d.nHeight = h;
        d.dwCtrlStyle = 1 | style;
        d.rcScrollBar = CRect{50 + w + 2, 50, 16, 100};
        v.CreateMsgView(d);
    }
    // Joins the runs of each line, so tests can compare what a line says without depending on how
    // its text is split by font or colour.
    static std::vector<std::string> Texts(const CCtrlMsgView& v) {
        std::vector<std::string> out;
        for (const MsgLine& l : v.GetLines()) {
            std::string s;
            for (const MsgRun& r : l.runs) s += r.strText;
            out.push_back(s);
        }
        return out;
    }
};

TEST_F(MsgViewTest, WrapsByPixelWidth) {
    CCtrlMsgView v;
    Make(v, 200, 64, 0);
    // The usable height is the 64 asked for plus 2, less 1: 65 / 13 gives five whole lines.
    EXPECT_EQ(v.GetVisibleLines(), (66 - 1) / 13);
    v.AddText("abcdefghijklmnopqrst", -1, 0, 1, 2);  // 20 x 6 = 120: fits
    v.NewLine();
    const std::string wide = plat::Utf8ToCp949("한글한글한글한글한글한글한글한글한글한글");  // 20 x 12
    v.AddText(wide.c_str(), -1, 0, 1, 2);
    const auto t = Texts(v);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0], "abcdefghijklmnopqrst");
    EXPECT_EQ(t[1], wide.substr(0, 32)) << "16 x 12 = 192 <= 200, 17 x 12 > 200";
    // Each Hangul syllable is two bytes in code page 949, so the 16 that fit are 32 bytes and the
    // cut falls between characters.
    EXPECT_EQ(t[2], wide.substr(32));
    EXPECT_EQ(v.GetLines()[1].nWidth, 192);
    v.Destroy();
}

TEST_F(MsgViewTest, LineFeedsBreakAndCarriageReturnsVanish) {
    CCtrlMsgView v;
    Make(v, 200, 64, 0);
    v.AddText("ab\r\ncd", -1, 0, 1, 2);
    EXPECT_EQ(Texts(v), (std::vector<std::string>{"ab", "cd"}));
    EXPECT_EQ(v.CountLines("ab\ncd", -1), 2);
    EXPECT_EQ(v.CountLines("", -1), 1);
    EXPECT_EQ(v.CountLines(std::string(34, 'x').c_str(), -1), 2);  // 34 x 6 = 204 > 200
    // 33 x 6 = 198 is the longest narrow text that still fits in 200.
    EXPECT_EQ(v.CountLines(std::string(33, 'x').c_str(), -1), 1);
    v.Destroy();
}

TEST_F(MsgViewTest, RunsKeepTheirLookAndALeadingSpaceAfterAWrapStays) {
    CCtrlMsgView v;
    Make(v, 30, 64, 0);  // 5 narrow characters a line
    // The five letters fill all 30 pixels, so the space is the first character of the second line
    // and is kept there, unlike in the operator notice below.
    v.AddText("abcde fg", -1, 2, 7, 8);
    const auto t = Texts(v);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[1], " fg");
    EXPECT_EQ(v.GetLines()[0].runs[0].nFont, 2u);
    EXPECT_EQ(v.GetLines()[0].runs[0].wColor, 7);
    v.Destroy();
}

TEST_F(MsgViewTest, WithoutScrollBarOnlyTheNewestVisibleLinesStay) {
    CCtrlMsgView v;
    Make(v, 200, 64, 0);  // V = 5
    ASSERT_EQ(v.GetVisibleLines(), 5);
    for (int i = 0; i < 6; ++i) {
        const std::string s = "line" + std::to_string(i);
        v.AddText(s.c_str(), -1, 0, 1, 2);
        v.NewLine();
    }
    const auto t = Texts(v);
    EXPECT_LE(t.size(), 5u);
    // Only four texts are left, not five: the last NewLine has already moved on to a fresh line,
    // which takes one of the five places.
    EXPECT_EQ(t.front(), "line2");
    EXPECT_EQ(std::find(t.begin(), t.end(), "line0"), t.end());
    v.Destroy();
}

TEST_F(MsgViewTest, ScrollBarFollowsTheNewestLineOnlyAtTheBottom) {
    CCtrlMsgView v;
    Make(v, 200, 64, MVS_SCROLLBAR);
    ASSERT_TRUE(v.GetScrollBar().IsCreated());
    EXPECT_EQ(v.GetScrollBar().GetCtrlId(), 100u);
    EXPECT_EQ(v.GetMaxLines(), 50);
    auto add = [&](int i) {
        v.AddText(("m" + std::to_string(i)).c_str(), -1, 0, 1, 2);
        v.NewLine();
    };
    for (int i = 0; i < 12; ++i) add(i);
    const int n = static_cast<int>(v.GetLines().size());
    // The range counts the possible top lines. With n = 13, for example, it is 9, and the bottom
    // position is the last of 0 to 8.
    EXPECT_EQ(v.GetScrollBar().m_nRange, n - 5 + 1);
    EXPECT_EQ(v.GetScrollBar().m_nPos, n - 5) << "at the bottom: follows";
    v.GetScrollBar().SetPos(2);  // the user scrolled up
    for (int i = 12; i < 15; ++i) add(i);
    EXPECT_EQ(v.GetScrollBar().m_nPos, 2) << "scrolled up: stays";
    v.Destroy();
    EXPECT_FALSE(v.GetScrollBar().IsCreated());
}

TEST_F(MsgViewTest, KeepAllViewsAreStillBounded) {
    CCtrlMsgView v;
    Make(v, 200, 64, MVS_KEEP_ALL);
    for (int i = 0; i < CCtrlMsgView::kMaxKeptLines + 10; ++i) {
        v.AddText("x", -1, 0, 1, 2);
        v.NewLine();
    }
    EXPECT_LE(static_cast<int>(v.GetLines().size()), CCtrlMsgView::kMaxKeptLines);
    // More lines than the five visible ones must survive, which sets this style apart from a plain
    // view without a scroll bar.
    EXPECT_GT(static_cast<int>(v.GetLines().size()), 5);
    v.Destroy();
}

TEST_F(MsgViewTest, LinesExpireFiveSecondsAfterTheirLastText) {
    plat::SetFakeClock(100000);
    CCtrlMsgView v;
    Make(v, 200, 64, MVS_EXPIRE);
    v.AddText("old", -1, 0, 1, 2);
    v.NewLine();
    plat::AdvanceFakeClock(3000);
    v.AddText("new", -1, 0, 1, 2);
    plat::AdvanceFakeClock(2000);
    // The clock is at 105000: "old" is exactly 5000 ms old and goes, while "new" is 2000 ms old
    // and stays. Removing the first line also moves the current line's index from 1 to 0.
    v.OnIdle();
    EXPECT_EQ(Texts(v), (std::vector<std::string>{"new"}));
    EXPECT_EQ(v.GetCurrentLine(), 0);
    plat::AdvanceFakeClock(3000);
    v.OnIdle();
    EXPECT_TRUE(v.GetLines().empty());
    // The tests share the clock, so the real one has to be put back before the next test runs.
    plat::UseRealClock();
    v.Destroy();
}

TEST_F(MsgViewTest, DrawsTheScrolledWindowOfLinesAndBottomAlignsShortViews) {
    CCtrlMsgView v;
    Make(v, 200, 64, MVS_BOTTOM);
    v.AddText("A", -1, 0, 0xFFFF, 0);
    // Clearing the target to 0 lets a 0xFFFF pixel stand for the text's ink in the scan below.
    graph_->GetRenderTarget()->Fill(graph_->GetRenderTarget()->Bounds(), 0);
    root_->Draw(*graph_);
    // One line of five: drawn in the fifth row, 4 x 13 pixels down from the view's top.
    int firstInkRow = -1;
    // Scans the view and a one-pixel margin around it. The break leaves only the inner loop; the
    // firstInkRow test ends the outer one. If nothing was drawn the value stays -1 and the check
    // fails.
    for (int y = 49; y < 49 + 66 && firstInkRow < 0; ++y)
        for (int x = 49; x < 49 + 202; ++x)
            if (graph_->GetRenderTarget()->Pixel(x, y) == 0xFFFF) {
                firstInkRow = y;
                break;
            }
    EXPECT_GE(firstInkRow, 49 + 4 * 13);
    v.Destroy();
}

TEST_F(MsgViewTest, OperatorNoticeWrapsAtSixtyNarrowCharacters) {
    CAdminMsgView a;
    a.Show("short", -1, 0, 1, 2);
    ASSERT_EQ(a.m_lines.size(), 1u);
    EXPECT_EQ(a.m_nWidth, 30);
    EXPECT_EQ(a.m_nX, (800 - 30 - 150) / 2);
    std::string text(70, 'w');
    // The space sits just after the 60 characters that fill the first line, so it falls on the
    // wrap; the nine letters after it make the second line.
    text[60] = ' ';
    a.Show(text.c_str(), -1, 0, 1, 2);
    ASSERT_EQ(a.m_lines.size(), 2u);
    EXPECT_EQ(a.m_lines[0].size(), 60u);
    EXPECT_EQ(a.m_lines[1], std::string(9, 'w')) << "the leading space of a wrapped line is dropped";
    EXPECT_EQ(a.m_nWidth, 360);
    EXPECT_EQ(a.m_nHeight, 2 * 13);
    // Null text is accepted and brings the notice's width back to 0.
    a.Show(nullptr, -1, 0, 1, 2);
    EXPECT_EQ(a.m_nWidth, 0);
}

}  // namespace
