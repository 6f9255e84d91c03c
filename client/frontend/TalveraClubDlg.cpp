/*
 * Runs two modal dialogs: a three-way registration question and a member login checked by a web
 * page. In the login, each edit change switches the OK button, and OK or Enter leads to Submit,
 * which starts a web request and marks it pending. OnIdle then waits for the web object to finish,
 * classifies the answer and either ends the dialog or shows a notice and lets the user try again.
 * The free functions hold the rules on text and answers and touch no dialog state.
 */
#include "TalveraClubDlg.h"

#include <cctype>

#include "CGraph.h"
#include "CSelectServerStage.h"
#include "Common/ClientShare/ShareContext.h"
#include "NoticeDlg.h"
#include "plat/text.h"
#include "plat/winmsg.h"

namespace {

constexpr std::uint32_t VK_RETURN = 13;
constexpr std::size_t kMaxMemberId = 24;
constexpr std::size_t kMaxPassword = 8;
constexpr const char kWrongPassword[] = " 잘못된 패스워드를 입력하셨습니다.";
constexpr const char kUnregistered[] = " 등록되지 않은 TalveraClubID입니다.";

// A failure notice of the login dialog is on screen: its modal loop keeps the dialog idling,
// and nothing is read meanwhile.
bool g_fFailureShown = false;

struct CentredDesc : CDialogDesc {
    CentredDesc(const char* pszImage, const char* pszName) {
        strImage = pszImage;
        strName = pszName;
        x = WND_MARKER;
        y = WND_MARKER;
        nWidth = WND_MARKER;
        nHeight = WND_MARKER;
    }
};

CCtrlDesc Button(CWnd* pParent, const char* pszName, const char* pszImage, int x, int y, std::uint32_t nId) {
    CCtrlDesc desc = PictureCtrlDesc(pParent, pszName, pszImage, x, y, nId, WS_CHILD_WND | WS_FOCUSABLE);
    desc.wColor = g_wDefaultTextColor;
    desc.wColor2 = g_wDefaultTextColor2;
    return desc;
}

}  // namespace

// ---- registration question ------------------------------------------------------------------

std::uint32_t CTalveraClubRegDlg::CreateDialog() { return Create(CentredDesc("Dialog/DlgTCReg", "TalveraClub Reg Confirm")); }

void CTalveraClubRegDlg::OnInitDialog() {
    CDialogWnd::OnInitDialog();
    m_btCreate.Create(Button(this, "Create Button", "Dialog/BtTCRegCreate", 41, 171, 0));
    m_btHave.Create(Button(this, "Have Button", "Dialog/BtTCRegHave", 137, 171, 1));
    m_btCancel.Create(Button(this, "Cancel Button", "Dialog/BtTCRegCancel", 242, 171, 2));
}

void CTalveraClubRegDlg::OnDestroyDialog() {
    m_btCreate.Destroy();
    m_btHave.Destroy();
    m_btCancel.Destroy();
    CDialogWnd::OnDestroyDialog();
}

// Button ids and dialog results are separate numbers: id 0 ends with 3, id 1 with 4 and id 2 with
// 1. The ids here must match those given to the buttons in OnInitDialog.
void CTalveraClubRegDlg::OnCommand(std::uint32_t nCtrlId) {
    switch (nCtrlId) {
    case 0: EndDialog(kCreate); break;
    case 1: EndDialog(kHave); break;
    case 2: EndDialog(kCancel); break;
    default: CDialogWnd::OnCommand(nCtrlId); break;
    }
}

// ---- login ----------------------------------------------------------------------------------

MemberLoginAnswer ClassifyMemberLoginAnswer(const std::string& strAnswer) {
    if (strAnswer.empty()) return MemberLoginAnswer::Cancel;
    if (strAnswer[0] == '1') return MemberLoginAnswer::Accepted;
    if (strAnswer[0] != '0') return MemberLoginAnswer::Cancel;
    static const char kPwError[] = "0:pw error";
    if (strAnswer.size() == sizeof kPwError - 1) {
        bool same = true;
        for (std::size_t i = 0; i < strAnswer.size(); ++i) {
            // Only the answer is lowered, so kPwError itself has to stay in lower case.
            same &= std::tolower(static_cast<unsigned char>(strAnswer[i])) == kPwError[i];
        }
        if (same) return MemberLoginAnswer::WrongPassword;
    }
    return MemberLoginAnswer::Unregistered;
}

bool IsAcceptableMemberLogin(const std::string& strId, const std::string& strPassword) {
    if (strId.size() < 4 || strId.size() > kMaxMemberId) return false;
    for (const unsigned char c : strId) {
        // The range test comes first because isalnum depends on the locale and could accept bytes
        // above 0x7F.
        if (c >= 0x80 || !std::isalnum(c)) return false;
    }
    return strPassword.size() >= 4 && strPassword.size() <= kMaxPassword;
}

std::string BuildMemberLoginUrl(const std::string& strPage, const std::string& strId, const std::string& strPassword) {
    return strPage + "?ID=" + PercentEncodeAll(strId) + "&PW=" + PercentEncodeAll(strPassword);
}

std::string LowerAsciiKeepDoubleByte(const std::string& strText) {
    std::string out = strText;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        // Without the skip, a trail byte that falls in the range of capital letters would be
        // lowered and turn into another character: the bytes B0 41 42 become B0 41 62, not B0 61
        // 62. A lead byte at the very end simply ends the loop.
        if (c >= 0x80) {
            ++i;  // a lead byte: its trail byte stays as it is
            continue;
        }
        out[i] = static_cast<char>(std::tolower(c));
    }
    return out;
}

std::uint32_t CTalveraClubDlg::CreateDialog() { return Create(CentredDesc("Dialog/DlgTalveraClub", "New User Dialog")); }

void CTalveraClubDlg::OnInitDialog() {
    CEditDesc id;
    id.SetDefaults();
    id.x = 130;
    id.y = 62;
    id.nWidth = 85;
    id.nHeight = 12;
    id.pParent = this;
    id.nCtrlId = kIdEdit;
    id.nMaxLength = kMaxMemberId;
    id.dwCtrlStyle |= ES_ASCII;
    m_editId.CreateEdit(id);
    CEditDesc pw;
    pw.SetDefaults();
    pw.x = 130;
    pw.y = 93;
    pw.nWidth = 100;
    pw.nHeight = 12;
    pw.pParent = this;
    pw.nCtrlId = kPasswordEdit;
    pw.nMaxLength = kMaxPassword;
    pw.dwCtrlStyle |= ES_PASSWORD;
    m_editPassword.CreateEdit(pw);
    m_btOk.Create(Button(this, "Ok Button", "Dialog/BtNewUserOk", 65, 122, kOkButton));
    m_btCancel.Create(Button(this, "Cancel Button", "Dialog/BtNewUserCancel", 175, 122, kCancelButton));
    m_btOk.SetEnabled(false);
    // The dialog object can be opened again, so a request left over from an earlier showing must
    // not block Submit.
    m_fPending = false;
}

void CTalveraClubDlg::OnDestroyDialog() {
    m_editId.Destroy();
    m_editPassword.Destroy();
    m_btOk.Destroy();
    m_btCancel.Destroy();
    CDialogWnd::OnDestroyDialog();
}

bool CTalveraClubDlg::CanAcceptEnter() { return IsAcceptableMemberLogin(m_editId.GetText(), m_editPassword.GetText()); }

// Both fields are tested whichever one changed, so the button is enabled only while the pair is
// acceptable.
void CTalveraClubDlg::OnEditChange(std::uint32_t /*nCtrlId*/) { m_btOk.SetEnabled(CanAcceptEnter()); }

// Enter is consumed here even when Submit refuses it; other keys go on to the base class.
void CTalveraClubDlg::ForwardKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam, std::uint32_t nCtrlId) {
    if (msg == plat::WM_KEYDOWN && wParam == VK_RETURN) {
        Submit();
        return;
    }
    CDialogWnd::ForwardKey(msg, wParam, lParam, nCtrlId);
}

void CTalveraClubDlg::OnCommand(std::uint32_t nCtrlId) {
    if (nCtrlId == kOkButton) {
        Submit();
        return;
    }
    if (nCtrlId == kCancelButton) {
        EndDialog(kCancelled);
        return;
    }
    CDialogWnd::OnCommand(nCtrlId);
}

void CTalveraClubDlg::Submit() {
    // Enter gets here without passing the OK button, so its disabled state is no guard and the
    // fields are tested again. The pending flag keeps a second request from starting while the
    // first is unanswered.
    if (m_fPending || !CanAcceptEnter()) return;
    const CShareContext* share = CShareContext::GetInstance();
    IMemberWeb* web = GetMemberWeb();
    if (share == nullptr || web == nullptr) return;
    // The address holds the password: it goes to the web request only and is not kept.
    std::string url = BuildMemberLoginUrl(share->GetMemberLoginUrl(), m_editId.GetText(), m_editPassword.GetText());
    const bool started = web->Start(url);
    url.assign(url.size(), '\0');
    // When Start refuses, the flag stays false and the user can submit again at once.
    if (started) m_fPending = true;
}

void CTalveraClubDlg::Notice(const std::string& strText) {
    ShowNotice(plat::Utf8ToCp949(strText), g_wDefaultTextColor2, 0);
}

void CTalveraClubDlg::OnIdle() {
    CDialogWnd::OnIdle();
    IMemberWeb* web = GetMemberWeb();
    // Idling goes on inside the notice's modal loop; without the g_fFailureShown test the same
    // answer would be handled again there and open notice upon notice.
    if (!m_fPending || g_fFailureShown || web == nullptr || web->IsBusy()) return;
    const std::string answer = web->GetAnswer();
    switch (ClassifyMemberLoginAnswer(answer)) {
    case MemberLoginAnswer::Cancel:
        m_fPending = false;
        EndDialog(kCancelled);
        break;
    case MemberLoginAnswer::Accepted:
        m_fPending = false;
        // The lowered id is stored as the edit's name before the dialog ends; "AbCd1" is kept as
        // "abcd1".
        m_editId.SetName(LowerAsciiKeepDoubleByte(m_editId.GetText()));
        EndDialog(kAccepted);
        break;
    case MemberLoginAnswer::WrongPassword:
    case MemberLoginAnswer::Unregistered:
        g_fFailureShown = true;
        Notice(ClassifyMemberLoginAnswer(answer) == MemberLoginAnswer::WrongPassword ? kWrongPassword : kUnregistered);
        g_fFailureShown = false;
        // Cleared only after the notice is gone, so Submit stays blocked while it shows; the
        // dialog then remains open for another try.
        m_fPending = false;
        break;
    }
}
