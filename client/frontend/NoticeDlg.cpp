/*
 * Shows text in modal dialogs and turns the way they end into a result. The free functions at the
 * end build or take a dialog and call Run, which creates the window, fills the message view and
 * enters the modal loop last. Derived classes vary this through virtual calls: the picture and
 * name, the set of buttons, or extra drawing. The view and buttons are members of the dialog, made
 * in OnInitDialog and destroyed in OnDestroyDialog.
 */
#include "NoticeDlg.h"

#include "CGraph.h"
#include "CLevelIconEffector.h"

namespace {

constexpr std::uint32_t kNoticeFont = 1;
constexpr std::uint32_t kCloseId = IDC_CANCEL;
constexpr std::uint32_t kYesId = IDC_OK;
constexpr std::uint32_t kNoId = IDC_CANCEL;

struct NoticeDesc : CDialogDesc {
    NoticeDesc(const char* pszPicture, const char* pszName) {
        strImage = pszPicture;
        strName = pszName;
        x = WND_MARKER;
        y = WND_MARKER;
        nWidth = WND_MARKER;
        nHeight = WND_MARKER;
    }
};

// A button of a notice: its picture's size, a child of the dialog.
CCtrlDesc ButtonDesc(CWnd* pParent, const char* pszName, const char* pszPicture, std::int32_t x, std::uint32_t nId,
                     std::uint32_t dwStyle) {
    return PictureCtrlDesc(pParent, pszName, pszPicture, x, 160, nId, dwStyle);
}

}  // namespace

// Halves the free lines, rounding down: 2 lines of text give (7 - 2) / 2 = 2 empty lines above,
// while 6 or more give none.
int NoticePaddingLines(int nLines) { return nLines < CNoticeDlg::kVisibleLines ? (CNoticeDlg::kVisibleLines - nLines) / 2 : 0; }

CNoticeDlg::CNoticeDlg() = default;

CNoticeDlg::~CNoticeDlg() = default;

void CNoticeDlg::CreateView() {
    CMsgViewDesc desc;
    desc.x = 48;
    desc.y = 51;
    desc.nWidth = 228;
    desc.nHeight = 92;
    desc.pParent = this;
    desc.dwStyle = WS_CHILD_WND;  // never takes the focus
    desc.dwCtrlStyle |= MVS_SCROLLBAR;
    desc.nCtrlId = kViewId;
    desc.nFont = kNoticeFont;
    desc.rcScrollBar = CRect{286, 40, 20, 113};
    m_MsgView.CreateMsgView(desc);
}

void CNoticeDlg::OnInitDialog() {
    CreateView();
    m_btClose.Create(ButtonDesc(this, "Close Button", "Dialog/BtNoticeClose", 128, kCloseId, WS_CHILD_WND));
}

void CNoticeDlg::OnDestroyDialog() {
    m_MsgView.Destroy();
    m_btClose.Destroy();
}

std::uint32_t CNoticeDlg::Run(const std::string& strText, std::uint16_t wColor, std::uint16_t wColor2) {
    m_strText = strText;
    Create(NoticeDesc(Picture(), DialogName()));
    // The view has to exist by now, so the count comes after Create; the padding must go in before
    // the text to push it down.
    const int lines = m_MsgView.CountLines(strText.c_str(), static_cast<std::int32_t>(strText.size()));
    for (int i = NoticePaddingLines(lines); i > 0; --i) m_MsgView.AddText("\n", 1, kNoticeFont, wColor, wColor2);
    m_MsgView.AddText(strText.c_str(), -1, kNoticeFont, wColor, wColor2);
    return DoModal();
}

void CLevelNoticeDlg::OnDraw(CGraph& graph) {
    // Window-relative: the window's drawing sets the view to its own rectangle.
    CNoticeDlg::OnDraw(graph);
    // Drawn after the base class, so the icon lies over what the notice itself paints.
    DrawLevelIcon(graph, 81, 89, m_nLevel);
}

// Does not call the base version, which would add the close button; OnDestroyDialog therefore
// leaves m_btClose alone too.
void CRetNoticeDlg::OnInitDialog() {
    CreateView();
    m_btYes.Create(ButtonDesc(this, "Yes Button", YesPicture(), 76, kYesId, WS_CHILD_WND | WS_FOCUSABLE));
    m_btNo.Create(ButtonDesc(this, "No Button", NoPicture(), 184, kNoId, WS_CHILD_WND | WS_FOCUSABLE));
}

void CRetNoticeDlg::OnDestroyDialog() {
    m_MsgView.Destroy();
    m_btYes.Destroy();
    m_btNo.Destroy();
}

void ShowNotice(const std::string& strText, std::uint16_t wColor, std::uint16_t wColor2) {
    CNoticeDlg dialog;
    dialog.Run(strText, wColor, wColor2);
}

void ShowLevelNotice(const std::string& strText, std::int32_t nLevel, std::uint16_t wColor, std::uint16_t wColor2) {
    CLevelNoticeDlg dialog(nLevel);
    dialog.Run(strText, wColor, wColor2);
}

int AskRetNotice(CRetNoticeDlg& dialog, const std::string& strText, std::uint16_t wColor, std::uint16_t wColor2) {
    // Every result other than DLG_OK counts as a no.
    return dialog.Run(strText, wColor, wColor2) == DLG_OK ? 1 : 0;
}

// The kind changes only the button pictures; OK and Yes share one control id, so both kinds answer
// alike.
int AskYesNo(const std::string& strText, std::int32_t nKind, std::uint16_t wColor, std::uint16_t wColor2) {
    CRetNoticeDlg dialog(nKind);
    return AskRetNotice(dialog, strText, wColor, wColor2);
}
