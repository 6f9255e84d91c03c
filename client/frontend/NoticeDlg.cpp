#include "NoticeDlg.h"

#include "CGraph.h"

namespace {

constexpr std::uint32_t kResultYes = DLG_OK;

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

}  // namespace

int NoticePaddingLines(int nLines) { return nLines < CNoticeDlg::kVisibleLines ? (CNoticeDlg::kVisibleLines - nLines) / 2 : 0; }

CNoticeDlg::CNoticeDlg() = default;

CNoticeDlg::~CNoticeDlg() = default;

void CNoticeDlg::OnInitDialog() {}

void CNoticeDlg::OnDestroyDialog() {}

std::uint32_t CNoticeDlg::Run(const std::string& strText, std::uint16_t /*wColor*/, std::uint16_t /*wColor2*/) {
    m_strText = strText;
    Create(NoticeDesc(Picture(), DialogName()));
    return DoModal();
}

void CLevelNoticeDlg::OnDraw(CGraph& graph) { CNoticeDlg::OnDraw(graph); }

void CRetNoticeDlg::OnInitDialog() { CNoticeDlg::OnInitDialog(); }

void ShowNotice(const std::string& strText, std::uint16_t wColor, std::uint16_t wColor2) {
    CNoticeDlg dialog;
    dialog.Run(strText, wColor, wColor2);
}

void ShowLevelNotice(const std::string& strText, std::int32_t nLevel, std::uint16_t wColor, std::uint16_t wColor2) {
    CLevelNoticeDlg dialog(nLevel);
    dialog.Run(strText, wColor, wColor2);
}

int AskRetNotice(CRetNoticeDlg& dialog, const std::string& strText, std::uint16_t wColor, std::uint16_t wColor2) {
    return dialog.Run(strText, wColor, wColor2) == kResultYes ? 1 : 0;
}

int AskYesNo(const std::string& strText, std::int32_t nKind, std::uint16_t wColor, std::uint16_t wColor2) {
    CRetNoticeDlg dialog(nKind);
    return AskRetNotice(dialog, strText, wColor, wColor2);
}
