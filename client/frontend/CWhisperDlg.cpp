/*
 * Builds the dialog that asks whom to whisper to and keeps its OK button in step with the edit:
 * each change reported to OnEditChange asks CanAcceptEnter whether OK may be pressed.
 */
#include "CWhisperDlg.h"

#include "CGraph.h"

namespace {

CCtrlDesc ButtonDesc(CWnd* pParent, const char* pszName, const char* pszImage, std::int32_t x, std::uint32_t nId) {
    CCtrlDesc d = PictureCtrlDesc(pParent, pszName, pszImage, x, 112, nId);
    d.dwCtrlStyle = 33;
    d.wColor = g_wDefaultTextColor;
    d.wColor2 = g_wDefaultTextColor2;
    return d;
}

}  // namespace

CWhisperDlg::CWhisperDlg() {
    CDialogDesc desc;
    desc.x = WND_MARKER;
    desc.y = WND_MARKER;
    desc.nWidth = WND_MARKER;
    desc.nHeight = WND_MARKER;
    desc.strImage = "Dialog/DlgWhisper";
    desc.strName = "Whisper dialog";
    Create(desc);
}

// Destroy has to run while the members and this class's OnDestroyDialog can still be reached,
// which is no longer so in the base destructor.
CWhisperDlg::~CWhisperDlg() {
    if (IsCreated()) Destroy();
}

void CWhisperDlg::OnInitDialog() {
    CEditDesc e;
    e.SetDefaults();
    e.x = 151;
    e.y = 83;
    e.nWidth = 140;
    e.nHeight = 12;
    e.pParent = this;
    e.nCtrlId = kEditId;
    e.nMaxLength = kMaxIdBytes;
    m_edit.CreateEdit(e);
    m_btOk.Create(ButtonDesc(this, "Ok button", "Dialog/BtWhisperOk", 62, IDC_OK));
    // Nothing has been typed yet; OnEditChange decides from here on.
    m_btOk.SetEnabled(false);
    m_btCancel.Create(ButtonDesc(this, "Cancel button", "Dialog/BtWhisperCancel", 172, IDC_CANCEL));
}

void CWhisperDlg::OnDestroyDialog() {
    if (m_edit.IsCreated()) m_edit.Destroy();
    if (m_btOk.IsCreated()) m_btOk.Destroy();
    if (m_btCancel.IsCreated()) m_btCancel.Destroy();
}

void CWhisperDlg::OnEditChange(std::uint32_t /*nCtrlId*/) { m_btOk.SetEnabled(CanAcceptEnter()); }
