/*
 * Lets one player edit their account data and sends the result to the server in a single packet.
 * Fill and SetLook put the present values into controls that OnInitDialog has made, so the dialog
 * must be created first, and m_nPlayer must be set before Fill picks that player's profile values.
 * Edits and clicks set m_fModified, without which Submit sends nothing. A member address is linked
 * through the member login or the registration page, and both ways end in TakeMemberId.
 */
#include "CMyInfoDlg.h"

#include "CDataI16.h"
#include "CGraph.h"
#include "CLocalPlayerInfo.h"
#include "CSendPacket.h"
#include "TalveraClubDlg.h"
#include "WebWindow.h"
#include "plat/clock.h"

#include <algorithm>

CMyInfoDlg* CMyInfoDlg::s_pCurrent = nullptr;

namespace {
constexpr std::uint32_t kKeyDown = 256;
constexpr std::uint32_t kKeyEnter = 13;
// The two values share no bits, so the exclusive or sets them all, just as an or would: 0x701.
constexpr std::uint32_t kPasswordEditStyle = 1u ^ 0x700u;
constexpr std::uint32_t kTickMs = 30;
// Longest member id taken from the registration page (the address, "@" and domain included,
// must fit the 63-byte mail field).
constexpr std::size_t kMaxMemberId = 24;

// Returned by reference so that SetRegistrationHost can assign to it. It is a bare host name,
// because RunRegistrationPage adds the scheme and the slash.
std::string& RegistrationHost() {
    static std::string host = "member.hollowfair.net";
    return host;
}

CCtrlDesc Button(CWnd* pParent, const char* pszName, const char* pszImage, std::int32_t x, std::int32_t y,
                 std::uint32_t nId, std::uint32_t dwStyle, std::uint32_t dwCtrlStyle) {
    CCtrlDesc d = PictureCtrlDesc(pParent, pszName, pszImage, x, y, nId, dwStyle);
    d.dwCtrlStyle = dwCtrlStyle;
    d.wColor = g_wDefaultTextColor;
    d.wColor2 = g_wDefaultTextColor2;
    return d;
}

CEditDesc EditDesc(CWnd* pParent, std::int32_t x, std::int32_t y, std::int32_t w, std::uint32_t nId, std::size_t nMax,
                   std::uint32_t dwCtrlStyle = 1, std::uint32_t dwStyle = 0x12) {
    CEditDesc e;
    // Defaults go in first; set later, they would overwrite the values below.
    e.SetDefaults();
    e.x = x;
    e.y = y;
    e.nWidth = w;
    e.nHeight = 12;
    e.pParent = pParent;
    e.dwStyle = dwStyle;
    e.dwCtrlStyle = dwCtrlStyle;
    e.nCtrlId = nId;
    e.nMaxLength = static_cast<std::uint32_t>(nMax);
    return e;
}

// The text is replaced by as many asterisks before it is cleared, so the last text the control
// held is not the password. An edit that is empty or not created is skipped, which lets both
// Submit and OnDestroyDialog call this.
void Wipe(CCtrlEditORG& edit) {
    if (!edit.IsCreated() || edit.GetLength() == 0) return;
    edit.SetName(std::string(static_cast<std::size_t>(edit.GetLength()), '*'));
    edit.Clear();
}

// Sets the state field directly, so no command is sent and OnCommand can use it without calling
// itself.
void Check(CCtrlButton& box, bool fOn) { box.m_nState = fOn ? CCtrlButton::kChecked : CCtrlButton::kUp; }

// A member id from the registration page: letters, digits, '_', '-' and '.', 1 to 24 bytes. The
// page is outside input and the id becomes the player's member address.
bool IsPlainMemberId(const std::string& s) {
    if (s.empty() || s.size() > kMaxMemberId) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        // The ranges are spelled out so that the result doesn't depend on the locale and bytes
        // above 127 fail. "kim_01" passes, "a@b" does not.
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '.';
    });
}
}  // namespace

void CMyInfoDlg::SetRegistrationHost(const std::string& strHost) { RegistrationHost() = strHost; }
const std::string& CMyInfoDlg::GetRegistrationHost() { return RegistrationHost(); }

CMyInfoDlg::CMyInfoDlg() {
    s_pCurrent = this;
    // Without an image library the reference stays empty, and OnDraw then leaves the money out.
    if (CImageLib* images = CImageLib::Instance())
        m_pDigits = CImageRef(images->GetImage("game/MoneyNumber_N", 0, 0, 0));
    CDialogDesc desc;
    desc.x = WND_MARKER;
    desc.y = WND_MARKER;
    desc.nWidth = WND_MARKER;
    desc.nHeight = WND_MARKER;
    desc.strImage = "Dialog/DlgMyInfo";
    desc.strName = "My Info dialog";
    Create(desc);
}

CMyInfoDlg::~CMyInfoDlg() {
    // Done here, while virtual calls still reach this class's OnDestroyDialog, which wipes the
    // passwords.
    if (IsCreated()) Destroy();
    if (s_pCurrent == this) s_pCurrent = nullptr;
}

void CMyInfoDlg::OnInitDialog() {
    m_edLoginId.CreateEdit(EditDesc(this, 157, 67, 100, kLoginId, kMaxName));
    m_edName.CreateEdit(EditDesc(this, 157, 98, 100, kNameId, kMaxName));
    m_abtOption[0].Create(Button(this, "Check Box", "Dialog/BtCheckBox", 154, 128, kOption0Id, 0x12, 0x11));
    m_abtOption[1].Create(Button(this, "Check Box", "Dialog/BtCheckBox", 210, 128, kOption1Id, 0x12, 0x11));
    m_edPassword.CreateEdit(EditDesc(this, 157, 191, 100, kPasswordId, kMaxPassword, kPasswordEditStyle));
    m_edConfirm.CreateEdit(EditDesc(this, 157, 222, 100, kConfirmId, kMaxPassword, kPasswordEditStyle));
    m_edMail.CreateEdit(EditDesc(this, 157, 253, 100, kMailId, kMaxMail, 1 | 0x1400, WS_CHILD_WND));
    m_abtMail[0].Create(Button(this, "Check Box", "Dialog/BtCheckBox", 277, 251, kHasMailId, 0x12, 0x11));
    m_abtMail[1].Create(Button(this, "Check Box", "Dialog/BtCheckBox", 312, 251, kNoMailId, 0x12, 0x11));
    m_aedText[0].CreateEdit(EditDesc(this, 157, 336, 105, kText1Id, 63));
    m_aedText[1].CreateEdit(EditDesc(this, 157, 366, 105, kText2Id, 63));
    m_aedText[2].CreateEdit(EditDesc(this, 157, 396, 180, kText3Id, kMaxText3));
    m_aedText[3].CreateEdit(EditDesc(this, 157, 426, 180, kText4Id, kMaxText4));
    m_btFlag.Create(Button(this, "Check Box", "Dialog/BtCheckBox", 154, 456, kFlagId, WS_CHILD_WND, 0x11));
    m_btOk.Create(Button(this, "Ok Button", "Dialog/Bt_Ok", 101, 499, kOkId, WS_CHILD_WND, 1));
    m_btOk.SetEnabled(false);
    m_btCancel.Create(Button(this, "Cancel Button", "Dialog/Bt_Cancel", 211, 499, IDC_CANCEL, WS_CHILD_WND, 1));
    m_btReplace.Create(Button(this, "Replace Button", "Dialog/Bt_infoAdjust", 293, 357, kReplaceId, WS_CHILD_WND, 1));
    m_btReplace.SetEnabled(false);
    std::fill(std::begin(m_adwLook), std::end(m_adwLook), 0u);
    // Starts the icon's clock at creation; from 0, the first OnDraw would run a tick for every 30
    // ms the tick counter has already passed.
    m_dwIconClock = plat::TickCount();
}

void CMyInfoDlg::OnDestroyDialog() {
    // Wiping comes before the edits are destroyed, because Wipe skips an edit that is no longer
    // created.
    Wipe(m_edPassword);
    Wipe(m_edConfirm);
    for (CCtrlEditORG* e : {static_cast<CCtrlEditORG*>(&m_edLoginId), &m_edPassword, &m_edConfirm, &m_edName, &m_edMail,
                            &m_aedText[0], &m_aedText[1], &m_aedText[2], &m_aedText[3]})
        if (e->IsCreated()) e->Destroy();
    for (CCtrlButton* b : {&m_abtOption[0], &m_abtOption[1], &m_abtMail[0], &m_abtMail[1], &m_btFlag, &m_btOk,
                           &m_btCancel, &m_btReplace})
        if (b->IsCreated()) b->Destroy();
}

CCtrlEditORG& CMyInfoDlg::Edit(std::uint32_t nId) {
    switch (nId) {
        case kLoginId: return m_edLoginId;
        case kPasswordId: return m_edPassword;
        case kConfirmId: return m_edConfirm;
        case kMailId: return m_edMail;
        case kText1Id: return m_aedText[0];
        case kText2Id: return m_aedText[1];
        case kText3Id: return m_aedText[2];
        case kText4Id: return m_aedText[3];
        // kNameId has no case of its own, so an unknown id also yields the name edit.
        default: return m_edName;
    }
}

CCtrlButton& CMyInfoDlg::Box(std::uint32_t nId) {
    switch (nId) {
        case kOption1Id: return m_abtOption[1];
        case kHasMailId: return m_abtMail[0];
        case kNoMailId: return m_abtMail[1];
        case kFlagId: return m_btFlag;
        case kOkId: return m_btOk;
        // Serves kOption0Id and every id not listed, including those of the Cancel and Replace
        // buttons.
        default: return m_abtOption[0];
    }
}

// The reference to an array makes the compiler insist on exactly five values. They are kept
// unsigned in m_adwLook and passed to Setup as signed.
void CMyInfoDlg::SetLook(const std::uint32_t (&adwLook)[5]) {
    std::int32_t styles[5];
    for (int i = 0; i < 5; ++i) {
        m_adwLook[i] = adwLook[i];
        styles[i] = static_cast<std::int32_t>(adwLook[i]);
    }
    m_look.Setup(styles, 323, 176);
}

// Expects freshly created controls: it ticks boxes but never unticks their partners, so a second
// call with other values could leave both of a pair ticked. The second and third text edits are
// not filled.
void CMyInfoDlg::Fill(const std::string& strLoginId, const std::string& strName, const std::string& strMail,
                      std::uint8_t byChoice, const std::string& strText1, const std::string& strText4, std::uint8_t byFlag,
                      std::int32_t nLevel, std::int32_t nMoney) {
    // Texts from the server are cut to what their fields hold.
    auto cut = [](const std::string& s, std::size_t n) { return s.substr(0, std::min(s.size(), n)); };
    m_edLoginId.SetName(cut(strLoginId, kMaxName));
    m_edLoginId.SetReadOnly();
    m_edName.SetName(cut(strName, kMaxName));
    m_edMail.SetName(cut(strMail, kMaxMail));
    if (!strMail.empty()) {
        Check(m_abtMail[0], true);
        // With an address present the "no mail" box is switched off, so the player can't undo the
        // link here.
        m_abtMail[1].SetEnabled(false);
        m_fMailLinked = 1;
    } else {
        Check(m_abtMail[1], true);
    }
    // Any non-zero choice ticks the second option, and Submit sends only 0 or 1, so a 2 received
    // here goes back as 1.
    Check(byChoice ? m_abtOption[1] : m_abtOption[0], true);
    m_aedText[0].SetName(cut(strText1, 63));
    m_aedText[3].SetName(cut(strText4, kMaxText4));
    Check(m_btFlag, byFlag != 0);
    m_nLevel = nLevel;
    m_nMoney = nMoney;
    if (CLocalPlayerInfo* players = CLocalPlayerInfo::GetInstance()) {
        // Fill reads the arrays directly, so the index is forced into range first; with two
        // players, 5 becomes 1.
        const int i = std::clamp(m_nPlayer, 0, CLocalPlayerInfo::MAX_PLAYERS - 1);
        m_awProfile[0] = players->m_wMyInfo1[i];
        m_awProfile[1] = players->m_wMyInfo2[i];
        m_awProfile[2] = players->m_wMyInfo3[i];
        m_byProfile4 = players->m_byMyInfo4[i];
    }
}

bool CMyInfoDlg::CanAcceptEnter() {
    const std::string& pw = m_edPassword.GetText();
    // An empty password is accepted and a filled one must keep the length limits. The confirmation
    // must match in both cases, so text in just one of the two edits fails.
    if (!pw.empty() && (pw.size() < kMinPassword || pw.size() > kMaxPassword)) return false;
    if (m_edConfirm.GetText() != pw) return false;
    const std::size_t name = m_edName.GetText().size();
    if (name < 1 || name > kMaxName) return false;
    const bool has = m_abtMail[0].IsChecked(), none = m_abtMail[1].IsChecked();
    const bool mail = !m_edMail.GetText().empty();
    // Two states pass: "has mail" ticked with an address in the edit, or only "no mail" ticked
    // with the edit empty. A ticked "has mail" over an empty edit fails, as does an address under
    // "no mail".
    if (!((has && mail) || (!has && none && !mail))) return false;
    if (!m_abtOption[0].IsChecked() && !m_abtOption[1].IsChecked()) return false;
    return m_aedText[2].GetText().size() <= kMaxText3 && m_aedText[3].GetText().size() <= kMaxText4;
}

void CMyInfoDlg::OnEditChange(std::uint32_t /*nCtrlId*/) {
    FollowOk();
    m_fModified = 1;
}

void CMyInfoDlg::ForwardKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam, std::uint32_t nCtrlId) {
    if (msg == kKeyDown && wParam == kKeyEnter) {
        // Enter sends the change but doesn't end the dialog, whereas the OK button does both.
        Submit();
        return;
    }
    CDialogWnd::ForwardKey(msg, wParam, lParam, nCtrlId);
}

void CMyInfoDlg::OnCommand(std::uint32_t nCtrlId) {
    switch (nCtrlId) {
        case kOption0Id:
        case kOption1Id:
            // The two options act as a pair: a click on one unticks the other.
            Check(m_abtOption[nCtrlId == kOption0Id ? 1 : 0], false);
            FollowOk();
            m_fModified = 1;
            return;
        case kHasMailId:
            // The box is read as already toggled by the click. If it is now unticked, it was
            // ticked before and the tick is put back; if it is now ticked, the player wants an
            // address and the member login runs.
            if (!m_abtMail[0].IsChecked()) Check(m_abtMail[0], true);
            else LinkMemberMail();
            return;
        case kNoMailId:
            Check(m_abtMail[1], true);
            // With an address linked, the tick just set is taken back. Without one it stays, and
            // the player is asked about registering.
            if (m_abtMail[0].IsChecked()) Check(m_abtMail[1], false);
            else RegisterMember();
            return;
        case kFlagId:
            // OK needs no new check, because CanAcceptEnter does not look at the flag.
            m_fModified = 1;
            return;
        case kOkId:
            Submit();
            EndDialog(DLG_OK);
            return;
        default:
            CDialogWnd::OnCommand(nCtrlId);
    }
}

std::uint32_t CMyInfoDlg::DoModal() {
    // The question about membership comes before the dialog's own loop. Fill must have run by
    // then, since it ticks the box tested here.
    if (!m_abtMail[0].IsChecked()) RegisterMember();
    return CDialogWnd::DoModal();
}

void CMyInfoDlg::Submit() {
    // An untouched form, a second try and invalid input all stop here. The flag is set before
    // sending, so Enter followed by OK gives one packet.
    if (!m_fModified || m_fSubmitted || !CanAcceptEnter()) return;
    m_fSubmitted = 1;
    CSendPacket packet(kPacketChange);
    // The receiver has to read the fields in this order and width, so a change here needs the same
    // change there. The login id and the second text are not sent.
    packet.AddByte(static_cast<std::uint8_t>(m_nPlayer));
    packet.AddString(m_edPassword.GetText());
    packet.AddString(m_edName.GetText());
    packet.AddString(m_edMail.GetText());
    packet.AddByte(0);
    packet.AddByte(m_abtOption[0].IsChecked() ? 0 : 1);
    packet.AddString(m_aedText[3].GetText());
    packet.AddByte(m_btFlag.IsChecked() ? 1 : 0);
    packet.AddString(m_aedText[2].GetText());
    packet.AddWord(m_awProfile[0]);
    packet.AddWord(m_awProfile[1]);
    packet.AddWord(m_awProfile[2]);
    packet.AddByte(m_byProfile4);
    // The local record gets the profile values at sending time, without waiting for a reply.
    if (CLocalPlayerInfo* players = CLocalPlayerInfo::GetInstance()) {
        players->SetMyInfo1(m_nPlayer, m_awProfile[0]);
        players->SetMyInfo2(m_nPlayer, m_awProfile[1]);
        players->SetMyInfo3(m_nPlayer, m_awProfile[2]);
        players->SetMyInfo4(m_nPlayer, m_byProfile4);
    }
    // A handler in m_fnSend takes the place of the normal sending, and the packet then goes only
    // to it.
    if (m_fnSend) m_fnSend(packet);
    else packet.Send();
    // The new password went out with this one packet; the edits keep it no longer.
    Wipe(m_edPassword);
    Wipe(m_edConfirm);
}

void CMyInfoDlg::TakeMemberId(const std::string& strMemberId) {
    m_edMail.SetName(strMemberId + "@" + CLocalPlayerInfo::GetMemberDomain());
    Check(m_abtMail[1], false);
    Check(m_abtMail[0], true);
    m_fMailLinked = 1;
    m_abtMail[1].SetEnabled(false);
    FollowOk();
    m_fModified = 1;
}

void CMyInfoDlg::LinkMemberMail() {
    // The click has ticked the box before any address exists, so the tick is removed first. A
    // cancelled login or an unfit id then leaves it unticked, and only TakeMemberId sets it again.
    Check(m_abtMail[0], false);
    std::string id;
    if (RunMemberLogin(id) != CTalveraClubDlg::kAccepted) return;
    if (!IsPlainMemberId(id)) return;
    TakeMemberId(id);
}

bool CMyInfoDlg::TakeRegistrationReply(const std::string& strReply) {
    // The answer has the form id, "&", rest. An answer without "&" is refused, and one that starts
    // with it fails later on the empty id.
    const std::size_t amp = strReply.find('&');
    if (strReply.empty() || amp == std::string::npos) return false;
    // A '%' escape cut short in the rest of the answer makes the whole answer suspect.
    const std::string rest = strReply.substr(amp + 1);
    // Each "%" needs two more characters after it; whether they are hex digits is not tested. In
    // "x=%41" two follow and it passes; in "x=%4" the sum is 4 - 2 - 1 = 1 and the answer is
    // refused.
    for (std::size_t p = rest.find('%'); p != std::string::npos; p = rest.find('%', p + 1))
        if (rest.size() - p - 1 < 2) return false;
    const std::string id = strReply.substr(0, amp);
    if (!IsPlainMemberId(id)) return false;
    TakeMemberId(id);
    return true;
}

void CMyInfoDlg::RegisterMember() {
    // Any answer other than the two below, a cancel included, leaves the address as it is.
    const std::uint32_t answer = RunRegQuestion();
    if (answer == CTalveraClubRegDlg::kHave) {
        LinkMemberMail();
    } else if (answer == CTalveraClubRegDlg::kCreate) {
        std::string reply;
        if (RunRegistrationPage(reply) == DLG_OK) TakeRegistrationReply(reply);
    }
}

std::uint32_t CMyInfoDlg::RunRegQuestion() {
    CTalveraClubRegDlg dialog;
    if (!dialog.CreateDialog()) return DLG_CANCEL;
    return dialog.DoModal();
}

std::uint32_t CMyInfoDlg::RunMemberLogin(std::string& strMemberId) {
    CTalveraClubDlg dialog;
    if (!dialog.CreateDialog()) return DLG_CANCEL;
    const std::uint32_t result = dialog.DoModal();
    // The id is copied whatever the result, even after a cancel, so the caller must test the
    // result before using it.
    strMemberId = dialog.IdEdit().GetText();
    return result;
}

std::uint32_t CMyInfoDlg::RunRegistrationPage(std::string& strReply) {
    char reply[512] = {};
    const std::string url = "http://" + GetRegistrationHost() + "/" + kRegisterPage;
    const std::int32_t result = ShowWebWindow(url.c_str(), reply);
    // Forces an end on the text, so at most 511 bytes are taken. If the page writes nothing, the
    // zeroed buffer gives an empty reply, which TakeRegistrationReply refuses.
    reply[sizeof(reply) - 1] = '\0';
    strReply = reply;
    return static_cast<std::uint32_t>(result);
}

void CMyInfoDlg::OnDraw(CGraph& graph) {
    // Window-relative: the window's drawing sets the view to its own rectangle.
    CDialogWnd::OnDraw(graph);
    m_icon.Draw(graph, 155, 158, m_nLevel);
    if (CDataI16* digits = m_pDigits.Get()) {
        // A negative amount is drawn as 0.
        std::uint32_t value = static_cast<std::uint32_t>(std::max(m_nMoney, 0));
        int x = 342;
        // Digits are drawn from the right edge at 342 leftwards, lowest first. With frames 8 wide,
        // 1250 puts 0, 5, 2 and 1 at x 334, 326, 318 and 310. The loop tests at its end so that 0
        // still draws one digit.
        do {
            const int d = static_cast<int>(value % 10);
            // A digit the image has no frame for is left out and takes no space.
            if (d < digits->GetFrameCount()) {
                x -= digits->GetFrame(d).nRight - digits->GetFrame(d).nLeft + 1;
                graph.DrawImageFrame(x, 282, digits, d);
            }
            value /= 10;
        } while (value != 0);
    }
    m_look.Draw(graph);
    const std::uint32_t now = plat::TickCount();
    // Runs the icon in fixed steps however seldom the window is drawn: after 100 ms it ticks three
    // times and carries 10 ms over. The unsigned difference stays right when the tick counter
    // wraps: 10 minus 0xFFFFFFF0 gives 26.
    while (now - m_dwIconClock >= kTickMs) {
        m_icon.Tick();
        m_dwIconClock += kTickMs;
    }
}
