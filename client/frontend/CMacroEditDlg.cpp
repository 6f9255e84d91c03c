/*
 * Shows ten text edits filled from the settings store and writes them back when the player
 * confirms. Enter and the OK button both end in Store, which saves every edit and closes the
 * dialog; other keys and commands go on to CDialogWnd. Ending the dialog without Store leaves the
 * stored macros as they were.
 */
#include "CMacroEditDlg.h"

#include "CConfig.h"
#include "CImageLib.h"

namespace {
constexpr std::uint32_t kKeyDown = 256;
constexpr std::uint32_t kKeyEnter = 13;
constexpr const char* kBackground = "Dialog/DlgMacro";
}  // namespace

// s_pCurrent is set before Create, so code that runs during creation already finds the dialog
// through Current().
CMacroEditDlg::CMacroEditDlg() {
    s_pCurrent = this;
    CDialogDesc desc;
    desc.x = WND_MARKER;
    desc.y = WND_MARKER;
    desc.nWidth = WND_MARKER;
    desc.nHeight = WND_MARKER;
    desc.strImage = kBackground;
    desc.strName = "Macro Edit dialog";
    Create(desc);
}

// Destroy is called here because a virtual call from a base destructor would no longer reach this
// class's OnDestroyDialog. The pointer is cleared only if a newer dialog has not taken it over.
CMacroEditDlg::~CMacroEditDlg() {
    if (IsCreated()) Destroy();
    if (s_pCurrent == this) s_pCurrent = nullptr;
}

void CMacroEditDlg::OnInitDialog() {
    const CConfig* config = CConfig::GetInstance();
    for (int i = 0; i < kMacros; ++i) {
        // Macros 1 to 9 first, in the order of the digit keys, macro 0 last.
        const int row = i == 0 ? 9 : i - 1;
        CEditDesc e;
        e.SetDefaults();
        e.x = 101;
        // Macro 1 has row 0 and y 67; macro 0 has row 9 and y 283.
        e.y = 67 + 24 * row;
        e.nWidth = 180;
        e.nHeight = 12;
        e.pParent = this;
        // The id follows the macro number and not the row, so ids 6000 to 6009 match m_aEdits and
        // end just below kOkId.
        e.nCtrlId = kFirstEditId + static_cast<std::uint32_t>(i);
        e.nMaxLength = kMaxLength;
        m_aEdits[i].CreateEdit(e);
        if (config != nullptr && !config->GetMacro(i).empty()) m_aEdits[i].InsertText(config->GetMacro(i).c_str(), true);
    }
    CCtrlDesc d;
    d.strName = "Ok Button";
    d.strImage = "Dialog/BtNewUserOk";
    d.x = 104;
    d.y = 314;
    d.nWidth = WND_MARKER;
    d.nHeight = WND_MARKER;
    d.pParent = this;
    d.dwStyle = WS_CHILD_WND;
    d.nCtrlId = kOkId;
    m_btOk.Create(d);
}

void CMacroEditDlg::OnDestroyDialog() {
    for (CCtrlEditORG& e : m_aEdits)
        if (e.IsCreated()) e.Destroy();
    if (m_btOk.IsCreated()) m_btOk.Destroy();
    // The background is freed with the dialog, not kept in the cache until the next stage.
    if (CImageLib* images = CImageLib::Instance(); images != nullptr && GetImage() != nullptr) {
        // The dialog lets go of the image before the library releases it, so it holds no pointer
        // to a freed picture.
        SetImage(nullptr);
        images->ReleaseImage(kBackground);
    }
}

void CMacroEditDlg::ForwardKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam, std::uint32_t nCtrlId) {
    if (msg == kKeyDown && wParam == kKeyEnter) {
        Store();
        return;
    }
    CDialogWnd::ForwardKey(msg, wParam, lParam, nCtrlId);
}

void CMacroEditDlg::OnCommand(std::uint32_t nCtrlId) {
    if (nCtrlId == kOkId) {
        Store();
        return;
    }
    CDialogWnd::OnCommand(nCtrlId);
}

void CMacroEditDlg::OnEditChange(std::uint32_t) {
    m_btOk.SetEnabled(true);
    m_fChanged = 1;
}

void CMacroEditDlg::Store() {
    // Unchanged and empty edits are written too, so emptying an edit clears its macro.
    if (CConfig* config = CConfig::GetInstance())
        for (int i = 0; i < kMacros; ++i) config->SetMacro(i, m_aEdits[i].GetText().c_str());
    m_fSaved = 1;
    EndDialog(DLG_OK);
}
