/*
 * Runs two modal dialogs, one that gathers the settings of a new room and one that asks for a
 * room's password. In both, OnInitDialog builds the controls with OK disabled, each edit change
 * sets OK from CanAcceptEnter, and ForwardKey applies the same test to the Enter key. When a
 * dialog goes down, OnDestroyDialog moves the password into a kept string before the edit is
 * destroyed, and the caller reads it from there. The caller then ends the password's life with
 * ForgetPassword; the destructors clear the kept copy as well.
 */
#include "CCreateGameSessionDlg.h"

#include <algorithm>

#include "CGraph.h"
#include "CImageLib.h"

namespace {

constexpr std::uint32_t kKeyDown = 256;
constexpr std::uint32_t kKeyEnter = 13;
// Control style 1 with the masking bits 0x700 toggled: masked text typed without the input method.
constexpr std::uint32_t kPasswordEditStyle = 1u ^ 0x700u;

CCtrlDesc Button(CWnd* pParent, const char* pszName, const char* pszImage, std::int32_t x, std::int32_t y,
                 std::uint32_t nId, std::uint32_t dwCtrlStyle) {
    CCtrlDesc d = PictureCtrlDesc(pParent, pszName, pszImage, x, y, nId);
    d.dwCtrlStyle = dwCtrlStyle;
    d.wColor = g_wDefaultTextColor;
    d.wColor2 = g_wDefaultTextColor2;
    return d;
}

// SetDefaults must come first, since the fields set after it replace its values. nMax limits the
// typing, and CanAcceptEnter tests the same limit again.
CEditDesc Edit(CWnd* pParent, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::uint32_t nId,
               std::uint32_t dwCtrlStyle, std::size_t nMax) {
    CEditDesc e;
    e.SetDefaults();
    e.x = x;
    e.y = y;
    e.nWidth = w;
    e.nHeight = h;
    e.pParent = pParent;
    e.dwStyle = 0x12;
    e.dwCtrlStyle = dwCtrlStyle;
    e.nCtrlId = nId;
    e.nMaxLength = static_cast<std::uint32_t>(nMax);
    return e;
}

// Overwrites an edit's text before emptying it, so a typed password stays nowhere.
void Wipe(CCtrlEditORG& edit) {
    if (!edit.IsCreated() || edit.GetLength() == 0) return;
    // As many stars as there were bytes, so that the replacement covers the whole old text.
    edit.SetName(std::string(static_cast<std::size_t>(edit.GetLength()), '*'));
    edit.Clear();
}

// The zeros come first because clear() only resets the length and would leave the characters in
// the string's buffer.
void Forget(std::string& str) {
    std::fill(str.begin(), str.end(), '\0');
    str.clear();
}

// Keeps an edit's text for the caller, then wipes the edit.
void KeepAndWipe(CCtrlEditORG& edit, std::string& kept) {
    Forget(kept);
    // The copy has to be taken before Wipe, which leaves only an empty edit behind.
    kept = edit.GetText();
    Wipe(edit);
}

bool IsEnterDown(std::uint32_t msg, std::uint32_t wParam) { return msg == kKeyDown && wParam == kKeyEnter; }

}  // namespace

CCreateGameSessionDlg::CCreateGameSessionDlg() {
    CDialogDesc desc;
    desc.x = WND_MARKER;
    desc.y = WND_MARKER;
    desc.nWidth = WND_MARKER;
    desc.nHeight = WND_MARKER;
    desc.strImage = "Dialog/DlgCreateGameSession";
    desc.strName = "Create Dialog";
    Create(desc);
}

// Destroy is called here, while the object is still of this class, because virtual calls from the
// base destructor would no longer reach this OnDestroyDialog. The kept password is cleared last,
// since OnDestroyDialog has just filled it again.
CCreateGameSessionDlg::~CCreateGameSessionDlg() {
    if (IsCreated()) Destroy();
    Forget(m_strKeptPassword);
}

// Sets the starting state: items on, a public room, the password edit locked. m_fPrivate is reset
// because it outlives the controls and would otherwise carry over when the dialog is shown again.
void CCreateGameSessionDlg::OnInitDialog() {
    m_fPrivate = 0;
    m_edTitle.CreateEdit(Edit(this, 153, 87, 141, 16, kTitleId, 1, kMaxTitle));
    m_btItem.Create(Button(this, "Item Check Box", "Dialog/BtCheckBox", 152, 113, kItemId, 0x11));
    m_btItem.m_nState = CCtrlButton::kChecked;
    m_btNoItem.Create(Button(this, "NoItem Check Box", "Dialog/BtCheckBox", 217, 113, kNoItemId, 0x11));
    m_edPassword.CreateEdit(Edit(this, 152, 171, 141, 16, kPasswordId, kPasswordEditStyle, kMaxPassword));
    m_edPassword.SetEnabled(false);
    m_btPrivate.Create(Button(this, "PrivateRoom check box", "Dialog/BtCheckBox", 196, 143, kPrivateId, 0x11));
    m_btOk.Create(Button(this, "Ok Button", "Dialog/BtCreateOk", 64, 198, IDC_OK, 1));
    // The title is still empty, so CanAcceptEnter would refuse; the first valid title enables the
    // button through OnEditChange.
    m_btOk.SetEnabled(false);
    m_btCancel.Create(Button(this, "Cancel Button", "Dialog/BtCreateCancel", 174, 198, IDC_CANCEL, 1));
    // Without an image library the picture stays empty, and OnDraw then leaves out the two
    // private-room frames.
    if (CImageLib* images = CImageLib::Instance())
        m_pPicture = CImageRef(images->GetImage("Dialog/DlgCreateImg", 0, 0, 0));
}

void CCreateGameSessionDlg::OnDestroyDialog() {
    // Must run before the edit is destroyed: from then on GetPasswordText answers from the kept
    // string.
    KeepAndWipe(m_edPassword, m_strKeptPassword);
    for (CCtrlEditORG* e : {&m_edTitle, &m_edPassword})
        if (e->IsCreated()) e->Destroy();
    for (CCtrlButton* b : {&m_btNoItem, &m_btItem, &m_btPrivate, &m_btOk, &m_btCancel})
        if (b->IsCreated()) b->Destroy();
}

void CCreateGameSessionDlg::OnDraw(CGraph& graph) {
    // The base draws first so that the two frames land on top of the dialog's background.
    CDialogWnd::OnDraw(graph);
    // Window-relative: the window's drawing sets the view to its own rectangle.
    if (m_fPrivate && m_pPicture) {
        graph.DrawImageFrame(41, 164, m_pPicture.Get(), 0);
        graph.DrawImageFrame(147, 166, m_pPicture.Get(), 1);
    }
}

// Lengths are in bytes, so a title of 11 double-byte characters, 22 bytes, just fits. An empty
// password passes even for a private room.
bool CCreateGameSessionDlg::CanAcceptEnter() {
    const std::size_t title = m_edTitle.GetText().size();
    return title >= 1 && title <= kMaxTitle && m_edPassword.GetText().size() <= kMaxPassword;
}

// Enter ends the dialog without going through the OK button, so the button's disabled state does
// not stop it and the test is made here. The key is swallowed even when the input is refused.
void CCreateGameSessionDlg::ForwardKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam,
                                       std::uint32_t nCtrlId) {
    if (IsEnterDown(msg, wParam)) {
        if (CanAcceptEnter()) EndDialog(DLG_OK);
        return;
    }
    CDialogWnd::ForwardKey(msg, wParam, lParam, nCtrlId);
}

void CCreateGameSessionDlg::OnCommand(std::uint32_t nCtrlId) {
    switch (nCtrlId) {
        case kNoItemId:
        case kItemId: {
            // A pair of which exactly one is checked: clicking the checked one keeps it checked.
            CCtrlButton& clicked = nCtrlId == kItemId ? m_btItem : m_btNoItem;
            CCtrlButton& other = nCtrlId == kItemId ? m_btNoItem : m_btItem;
            // The clicked box has already flipped when its command arrives. With items on, a click
            // on the item box arrives unchecked and is checked again; a click on the other box
            // arrives checked, and the item box is released.
            if (!clicked.IsChecked()) clicked.m_nState = CCtrlButton::kChecked;
            else other.m_nState = CCtrlButton::kUp;
            return;
        }
        // Turning the box on leaves OK alone, because the password is still empty and an empty one
        // is accepted. Turning it off drops the typed password and works out OK afresh, which then
        // depends on the title alone.
        case kPrivateId:
            if (m_btPrivate.IsChecked()) {
                m_fPrivate = 1;
                m_edPassword.SetEnabled(true);
            } else {
                // A public room is always created with an empty password.
                m_fPrivate = 0;
                Wipe(m_edPassword);
                m_edPassword.SetEnabled(false);
                m_btOk.SetEnabled(CanAcceptEnter());
            }
            return;
        default:
            CDialogWnd::OnCommand(nCtrlId);
    }
}

void CCreateGameSessionDlg::OnEditChange(std::uint32_t nCtrlId) {
    if (nCtrlId == kTitleId || nCtrlId == kPasswordId) m_btOk.SetEnabled(CanAcceptEnter());
}

// Clears both places GetPasswordText can read from. It hands out a reference to one of them, so
// copy the password before calling this.
void CCreateGameSessionDlg::ForgetPassword() {
    Wipe(m_edPassword);
    Forget(m_strKeptPassword);
}

CRoomPasswdDlg::CRoomPasswdDlg() {
    CDialogDesc desc;
    desc.x = WND_MARKER;
    desc.y = WND_MARKER;
    desc.nWidth = WND_MARKER;
    desc.nHeight = WND_MARKER;
    desc.strImage = "Dialog/DlgPassword";
    desc.strName = "Session Password Dialog";
    Create(desc);
}

// Same order as in the create-room dialog: destroying refills the kept password, so it is cleared
// afterwards.
CRoomPasswdDlg::~CRoomPasswdDlg() {
    if (IsCreated()) Destroy();
    Forget(m_strKeptPassword);
}

void CRoomPasswdDlg::OnInitDialog() {
    m_edPassword.CreateEdit(Edit(this, 160, 51, 80, 12, kPasswordId, kPasswordEditStyle, kMaxPassword));
    m_btOk.Create(Button(this, "Ok Button", "Dialog/BtCreateOk", 52, 77, IDC_OK, 1));
    m_btOk.SetEnabled(false);
    m_btCancel.Create(Button(this, "Cancel Button", "Dialog/BtCreateCancel", 162, 77, IDC_CANCEL, 1));
}

void CRoomPasswdDlg::OnDestroyDialog() {
    KeepAndWipe(m_edPassword, m_strKeptPassword);
    if (m_edPassword.IsCreated()) m_edPassword.Destroy();
    if (m_btOk.IsCreated()) m_btOk.Destroy();
    if (m_btCancel.IsCreated()) m_btCancel.Destroy();
}

// Here an empty password is refused, unlike in the create-room dialog, so OK stays disabled until
// something is typed.
bool CRoomPasswdDlg::CanAcceptEnter() {
    const std::size_t n = m_edPassword.GetText().size();
    return n >= 1 && n <= kMaxPassword;
}

// Enter is swallowed on an empty password, so the dialog stays open until there is input or it is
// cancelled.
void CRoomPasswdDlg::ForwardKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam, std::uint32_t nCtrlId) {
    if (IsEnterDown(msg, wParam)) {
        if (CanAcceptEnter()) EndDialog(DLG_OK);
        return;
    }
    CDialogWnd::ForwardKey(msg, wParam, lParam, nCtrlId);
}

void CRoomPasswdDlg::OnEditChange(std::uint32_t nCtrlId) {
    if (nCtrlId == kPasswordId) m_btOk.SetEnabled(CanAcceptEnter());
}

void CRoomPasswdDlg::ForgetPassword() {
    Wipe(m_edPassword);
    Forget(m_strKeptPassword);
}
