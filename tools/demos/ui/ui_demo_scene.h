// The toolkit demo's dialog: one of every control kind, with Korean and ASCII text. The demo
// program shows it; the toolkit tests render it and compare it with a stored picture.
#pragma once

#include <string>

#include "CCtrlButton.h"
#include "CCtrlEditORG.h"
#include "CCtrlMsgView.h"
#include "CCtrlPosition.h"
#include "CDialogWnd.h"
#include "CFontMan.h"
#include "CGraph.h"
#include "PixelConvert.h"
#include "plat/text.h"

namespace uidemo {

// Packs the colour for the pixel format CGraph reports at the moment of the call, so the CGraph
// instance must be usable by then. A value kept from an earlier call would not follow a later
// change of format.
inline std::uint16_t Rgb(unsigned r, unsigned g, unsigned b) {
    return MakeColor(CGraph::Instance()->GetPixelFormat(), r, g, b);
}

// A push button with a caption drawn over its picture.
class CaptionButton : public CCtrlButton {
public:
    // Holds CP949 bytes, not UTF-8: OnInitDialog converts the text before storing it here.
    std::string caption;
    void OnDraw(CGraph& graph) override {
        // The base class draws first; in the other order its picture would cover the caption.
        CCtrlButton::OnDraw(graph);
        // The length is counted in bytes, two for each Korean syllable: "확인 OK" is 7. The font
        // number, 1, must match the one in the DrawText call below, or the centring is off.
        const int w = CFontMan::Instance()->GetTextWidth(caption.c_str(), static_cast<int>(caption.size()), 1);
        // Half of the free width goes to the left: a 42 pixel caption on a 100 pixel button starts
        // at 29. A caption wider than the button gives a negative start.
        graph.DrawText(1, (m_rcScreen.width - w) / 2, 6, caption.c_str(), static_cast<int>(caption.size()),
                       g_wDefaultTextColor2, Rgb(20, 30, 60));
    }
};

// A plain window that shows its picture (the edit fields' frames).
class PictureWnd : public CWnd {
public:
    void OnDraw(CGraph& graph) override { graph.DrawImageFrame(0, 0, m_pImage, 0); }
};

// The controls are members, so they live exactly as long as the dialog. OnInitDialog creates them
// with the dialog as parent, and OnDraw adds the labels at fixed coordinates of its own, so moving
// a control means moving its label there too.
class DemoDialog : public CDialogWnd {
public:
    static constexpr std::uint32_t kNameEdit = 11, kPasswordEdit = 12, kDigitEdit = 13, kReadOnlyEdit = 14;
    static constexpr std::uint32_t kCheck = 20, kView = 30, kHBar = 40;

    // Paired by index with the edits: fields[i] is the frame around edits[i].
    PictureWnd fields[4];
    CCtrlEditORG edits[4];
    CCtrlButton check;
    CCtrlMsgView view;
    CCtrlPosition hbar;
    CaptionButton ok, cancel;

    void OnInitDialog() override {
        struct Field {
            const char* text;
            std::uint32_t style;
            std::uint32_t id;
        } const f[4] = {{"안녕하세요 abc", 513, kNameEdit},
                        {"secret1", 1 | ES_PASSWORD | ES_CLIPBOARD | ES_ASCII, kPasswordEdit},
                        {"12345", 513 | ES_DIGITS, kDigitEdit},
                        {"read only text", 513 | ES_READONLY, kReadOnlyEdit}};
        // Rows are 26 pixels apart: the frames start at y 44, 70, 96 and 122, the edits 2 pixels
        // lower at 46, 72, 98 and 124. OnDraw repeats the edits' four y values for the labels.
        for (int i = 0; i < 4; ++i) {
            CWndDesc bg;
            bg.strImage = "Demo/Field";
            bg.pParent = this;
            bg.x = 170;
            bg.y = 44 + 26 * i;
            bg.nWidth = WND_MARKER;
            bg.nHeight = WND_MARKER;
            bg.dwStyle = WS_CHILD_WND;
            fields[i].Create(bg);
            CEditDesc d;
            d.SetDefaults();
            d.pParent = this;
            d.strName = plat::Utf8ToCp949(f[i].text);
            d.x = 172;
            d.y = 46 + 26 * i;
            d.nWidth = 196;
            d.nHeight = 13;
            d.dwCtrlStyle = f[i].style;
            d.nCtrlId = f[i].id;
            d.nMaxLength = 40;
            edits[i].CreateEdit(d);
        }

        CCtrlDesc c;
        c.pParent = this;
        c.strImage = "Demo/Check";
        c.x = 24;
        c.y = 150;
        c.nWidth = WND_MARKER;
        c.nHeight = WND_MARKER;
        c.dwStyle = WS_CHILD_WND | WS_FOCUSABLE;
        c.dwCtrlStyle = 1 | BS_TOGGLE;
        c.nCtrlId = kCheck;
        check.CreateControl(c);
        check.m_bSound = 0;
        // Both fields are written directly, so the frame is set by hand along with the state;
        // assigning the state alone would leave m_nFrame as it was.
        check.m_nState = CCtrlButton::kChecked;
        check.m_nFrame = 3;

        CMsgViewDesc v;
        v.pParent = this;
        v.x = 24;
        v.y = 182;
        v.nWidth = 410;
        v.nHeight = 90;
        v.dwCtrlStyle = 1 | MVS_SCROLLBAR;
        v.nCtrlId = kView;
        // The bar stands outside the view: the view ends at x 24 + 410 = 434 and the bar begins at
        // 438. It reaches one pixel beyond the view above and below, 181 to 273 against 182 to
        // 272.
        v.rcScrollBar = CRect{438, 181, 16, 92};
        view.CreateMsgView(v);
        const struct {
            const char* text;
            unsigned r, g, b;
            std::uint32_t font;
        } lines[] = {{"[게임] 안녕하세요! Welcome to the toolkit demo.", 30, 60, 150, 0},
                     {"메시지 보기: a message view wraps long lines by pixel width, "
                      "Korean and ASCII alike - 한글 입력 창 확인",
                      20, 20, 20, 0},
                     {"대화 chat line in the outlined font", 250, 250, 250, 2},
                     {"숫자 0123456789 / 읽기 전용 read-only", 150, 40, 40, 1},
                     {"취소 cancels, 확인 confirms.", 20, 110, 40, 3},
                     {"line 6: the view keeps ten screens of lines", 60, 60, 60, 0},
                     {"line 7: 대화 보기", 60, 60, 60, 0},
                     {"line 8: the scroll bar follows the newest line", 60, 60, 60, 0},
                     {"line 9: 안녕하세요 - bye", 200, 40, 40, 1}};
        for (const auto& l : lines) {
            const std::string t = plat::Utf8ToCp949(l.text);
            view.AddText(t.c_str(), -1, l.font, Rgb(l.r, l.g, l.b), Rgb(20, 30, 60));
            // Each entry is ended by its own NewLine, the last one included.
            view.NewLine();
        }

        CCtrlDesc h;
        h.pParent = this;
        h.x = 24;
        h.y = 290;
        h.nWidth = 200;
        h.nHeight = 16;
        h.dwStyle = WS_CHILD_WND | WS_FOCUSABLE;
        h.dwCtrlStyle = 1 | PS_HORIZONTAL;
        h.nCtrlId = kHBar;
        hbar.CreateControl(h);
        // The range comes before the position, so that 3 is set against a range of 10.
        hbar.SetRange(10);
        hbar.SetPos(3);

        // One description serves both buttons: after OK is created only x and the id change, so
        // picture, size, style and y carry over to Cancel.
        CCtrlDesc b;
        b.pParent = this;
        b.strImage = "Demo/Button";
        b.nWidth = WND_MARKER;
        b.nHeight = WND_MARKER;
        b.dwStyle = WS_CHILD_WND | WS_FOCUSABLE;
        b.y = 322;
        b.x = 262;
        b.nCtrlId = IDC_OK;
        ok.caption = plat::Utf8ToCp949("확인 OK");
        ok.CreateControl(b);
        ok.m_bSound = 0;
        b.x = 370;
        b.nCtrlId = IDC_CANCEL;
        cancel.caption = plat::Utf8ToCp949("취소 Cancel");
        cancel.CreateControl(b);
        cancel.m_bSound = 0;
    }

    void OnDraw(CGraph& graph) override {
        CDialogWnd::OnDraw(graph);
        // Takes UTF-8 and converts it on every draw; the length passed on is that of the converted
        // bytes, not of the literal.
        auto text = [&](int font, int x, int y, const char* utf8, std::uint16_t c, std::uint16_t c2) {
            const std::string t = plat::Utf8ToCp949(utf8);
            graph.DrawText(font, x, y, t.c_str(), static_cast<int>(t.size()), c, c2);
        };
        const std::uint16_t ink = Rgb(30, 30, 40), white = g_wDefaultTextColor2;
        text(1, 12, 8, "도구 모음 - window toolkit", white, Rgb(10, 20, 40));
        text(0, 24, 46, "한글 입력 (text)", ink, 0);
        text(0, 24, 72, "비밀번호 (password)", ink, 0);
        text(0, 24, 98, "숫자 (digits)", ink, 0);
        text(0, 24, 124, "읽기 전용 (read-only)", ink, 0);
        text(0, 52, 154, "게임 대화 (toggle button)", ink, 0);
        // The bar ends at x 24 + 200 = 224, which leaves 8 pixels before this label.
        text(0, 232, 292, "scroll bar", ink, 0);
    }
};

}  // namespace uidemo
