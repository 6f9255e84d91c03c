/*
 * Shows one user's details in a window with two switchable pages. The constructor creates the
 * window and OnInitDialog the controls, with the edit fields placed from the kFields table; Fill
 * then copies an answer into them by control id, and OnDraw adds the icon, money, avatar and page
 * picture. SelectPage is where the page changes, and it passes the choice to the settings object
 * so that the next dialog opens on it. Fill has to come after the controls exist, because it
 * writes straight into them.
 */
#include "CUserDetailInfoDialog.h"

#include "CConfig.h"
#include "CDataI16.h"
#include "CGraph.h"
#include "plat/clock.h"

// The columns are id, x, y, width, height, longest text and page. Row i describes m_aEdits[i], so
// the number of rows must equal kFieldCount. Rows of different pages share positions, such as 2013
// and 2019 at y 357, which works because SelectPage hides one of them.
const CUserDetailInfoDialog::Field CUserDetailInfoDialog::kFields[] = {
    {2000, 160, 83, 117, 12, 12, -1},  {2003, 160, 113, 117, 12, 12, -1}, {2005, 160, 143, 117, 12, 10, -1},
    {2013, 160, 357, 200, 12, 63, 0},  {2014, 160, 387, 200, 12, 40, 0},  {2015, 160, 417, 200, 12, 0, 0},
    {2019, 160, 357, 200, 12, 40, 1},  {2007, 160, 387, 200, 12, 25, 1},  {2020, 160, 417, 200, 12, 35, 1},
    {2021, 160, 447, 200, 12, 35, 1},  {2022, 160, 477, 200, 12, 50, 1},
};

namespace {
CCtrlDesc Button(CWnd* pParent, const char* pszName, const char* pszImage, int x, int y, std::uint32_t nId) {
    return PictureCtrlDesc(pParent, pszName, pszImage, x, y, nId);
}
constexpr std::uint32_t kLocationViewId = 2009;
constexpr std::uint32_t kProfileViewId = 2016;
}  // namespace

CUserDetailInfoDialog::CUserDetailInfoDialog() {
    s_pCurrent = this;
    if (CImageLib* images = CImageLib::Instance()) {
        m_subPicture = CImageRef(images->GetImage("Dialog/DlgUserinfoSub1", 0, 0, 0));
        m_digits = CImageRef(images->GetImage("game/MoneyNumber_N", 0, 0, 0));
    }
    CDialogDesc desc;
    desc.x = WND_MARKER;
    desc.y = WND_MARKER;
    desc.nWidth = WND_MARKER;
    desc.nHeight = WND_MARKER;
    desc.strImage = "Dialog/DlgUserInfo";
    desc.strName = "UserInfo Dialog";
    Create(desc);
}

CUserDetailInfoDialog::~CUserDetailInfoDialog() {
    if (IsCreated()) Destroy();
    // Cleared only if this dialog is still the current one: when a second dialog was built after
    // it, the pointer already names that one and has to stay.
    if (s_pCurrent == this) s_pCurrent = nullptr;
}

void CUserDetailInfoDialog::OnInitDialog() {
    for (int i = 0; i < kFieldCount; ++i) {
        const Field& f = kFields[i];
        CEditDesc e;
        e.SetDefaults();
        e.x = f.x;
        e.y = f.y;
        e.nWidth = f.w;
        e.nHeight = f.h;
        e.pParent = this;
        e.nCtrlId = f.nId;
        e.dwCtrlStyle |= ES_READONLY;  // the fields show the user's details; nothing is typed here
        // A 0 in the table keeps the length limit from SetDefaults, as for field 2015.
        if (f.nMax > 0) e.nMaxLength = static_cast<std::uint32_t>(f.nMax);
        m_aEdits[i].CreateEdit(e);
    }
    auto view = [this](CCtrlMsgView& v, std::uint32_t id, int x, int y, int w, int h) {
        CMsgViewDesc d;
        d.x = x;
        d.y = y;
        d.nWidth = w;
        d.nHeight = h;
        d.pParent = this;
        d.dwStyle = WS_CHILD_WND;
        d.nCtrlId = id;
        v.CreateMsgView(d);
    };
    view(m_location, kLocationViewId, 52, 231, 207, 37);
    view(m_profile, kProfileViewId, 160, 447, 200, 40);
    m_btFriend.Create(Button(this, "Friend Button", "Dialog/BtFriend00", 279, 211, kFriendId));
    m_btFriend.SetEnabled(false);
    m_btWhisper.Create(Button(this, "Whisper Button", "Dialog/Bt_infoWhisper", 279, 240, kWhisperId));
    m_btPrivate.Create(Button(this, "Private Button", "Dialog/BtUserinfoTab0", 29, 313, kPrivateTabId));
    m_btGame.Create(Button(this, "Game Button", "Dialog/BtUserinfoTab1", 96, 313, kGameTabId));
    m_btClose.Create(Button(this, "Cancel Button", "Dialog/BtDlgClose", 156, 515, IDC_CANCEL));
    // Comes after the controls are made, since it shows and hides them.
    SelectPage(RememberedPage() == 1 ? 1 : 0);
    // Without this start OnDraw would catch up from tick 0: at a tick count of 3000000 that is
    // 100000 icon steps in one draw.
    m_dwLastTick = plat::TickCount();
}

void CUserDetailInfoDialog::OnDestroyDialog() {
    for (CCtrlEditORG& e : m_aEdits)
        if (e.IsCreated()) e.Destroy();
    for (CCtrlMsgView* v : {&m_location, &m_profile})
        if (v->IsCreated()) v->Destroy();
    for (CCtrlButton* b : {&m_btFriend, &m_btWhisper, &m_btPrivate, &m_btGame, &m_btClose})
        if (b->IsCreated()) b->Destroy();
    RememberPage(m_nPage);
}

int CUserDetailInfoDialog::RememberedPage() {
    const CConfig* config = CConfig::GetInstance();
    return config ? config->m_nUserInfoPage : 0;
}

void CUserDetailInfoDialog::RememberPage(int nPage) {
    if (CConfig* config = CConfig::GetInstance()) config->m_nUserInfoPage = nPage;
}

// Searches the table and returns the edit at the same index; null for an id that is not in it,
// which Fill relies on to skip unknown fields.
CCtrlEditORG* CUserDetailInfoDialog::FieldById(std::uint32_t nId) {
    for (int i = 0; i < kFieldCount; ++i)
        if (kFields[i].nId == nId) return &m_aEdits[i];
    return nullptr;
}

// Any value other than 1 selects page 0. Fields with page -1 are left alone and so stay as they
// are on both pages. The tab of the chosen page is drawn as checked, the other as up.
void CUserDetailInfoDialog::SelectPage(int nPage) {
    m_nPage = nPage == 1 ? 1 : 0;
    for (int i = 0; i < kFieldCount; ++i)
        if (kFields[i].nPage >= 0) m_aEdits[i].Show(kFields[i].nPage == m_nPage);
    m_profile.Show(m_nPage == 0);
    m_btPrivate.m_nState = m_nPage == 0 ? CCtrlButton::kChecked : CCtrlButton::kUp;
    m_btGame.m_nState = m_nPage == 1 ? CCtrlButton::kChecked : CCtrlButton::kUp;
    RememberPage(m_nPage);
}

void CUserDetailInfoDialog::OnCommand(std::uint32_t nCtrlId) {
    if (nCtrlId == kWhisperId) {
        EndDialog(kResultWhisper);
        return;
    }
    if (nCtrlId == kFriendId) return;  // never enabled
    if (nCtrlId == kPrivateTabId) SelectPage(0);
    if (nCtrlId == kGameTabId) SelectPage(1);
    // The tab ids go on to the base class as well; the whisper and friend ids have returned by
    // now.
    CDialogWnd::OnCommand(nCtrlId);
}

// The parameter type takes an array of exactly five ids; another size does not compile.
void CUserDetailInfoDialog::SetAvatar(const std::int32_t (&anIds)[5]) { m_avatar.Setup(anIds, 321, 189); }

void CUserDetailInfoDialog::Fill(const CUserDetailInfo& info) {
    m_strUser = info.strViewedId;
    for (const auto& [id, text] : info.fields)
        if (CCtrlEditORG* e = FieldById(id)) e->SetName(text);
    for (const auto& [id, lines] : info.viewLines) {
        // The two views have ids of their own outside kFields; lines for an id that is neither are
        // dropped.
        CCtrlMsgView* v = id == kLocationViewId ? &m_location : (id == kProfileViewId ? &m_profile : nullptr);
        if (v == nullptr || !v->IsCreated()) continue;
        for (const std::string& line : lines) {
            // The line break is sent as part of the text, and the length counts it.
            const std::string l = line + "\n";
            v->AddText(l.c_str(), static_cast<std::int32_t>(l.size()), 0, g_wDefaultTextColor, g_wDefaultTextColor2);
        }
    }
    m_btWhisper.SetEnabled(info.bWhisperEnabled);
    m_nLevel = info.wLevel;
    m_dwMoney = info.dwCurrency;
    std::int32_t ids[5];
    for (int i = 0; i < 5; ++i) ids[i] = static_cast<std::int32_t>(info.adwDecorations[i]);
    SetAvatar(ids);
}

// Works from the right: x starts at 344 and moves left by the digit's width plus one pixel. With
// all widths 8, the amount 120 gives 0 at 335, 2 at 326 and 1 at 317. The test stands at the
// loop's end so that 0 still yields its digit.
std::vector<std::pair<int, int>> CUserDetailInfoDialog::MoneyLayout(std::uint32_t nAmount, const int (&anWidths)[10]) {
    std::vector<std::pair<int, int>> out;
    int x = 344;
    do {
        const int digit = static_cast<int>(nAmount % 10);
        x -= anWidths[digit] + 1;
        out.emplace_back(digit, x);
        nAmount /= 10;
    } while (nAmount != 0);
    return out;
}

void CUserDetailInfoDialog::OnDraw(CGraph& graph) {
    // The toolkit draws a window with its own rectangle as the view: positions are the dialog's.
    CDialogWnd::OnDraw(graph);
    m_icon.Draw(graph, 157, 172, m_nLevel);
    if (CDataI16* digits = m_digits.Get()) {
        // Digits the picture has no frame for keep width 0, so MoneyLayout gets a defined value
        // for all ten.
        int widths[10] = {};
        for (int d = 0; d < 10 && d < digits->GetFrameCount(); ++d)
            widths[d] = digits->GetFrame(d).nRight - digits->GetFrame(d).nLeft;
        for (const auto& [digit, x] : MoneyLayout(m_dwMoney, widths)) graph.DrawImageFrame(x, 282, digits, digit);
    }
    m_avatar.Draw(graph);
    if (m_nPage == 1 && m_subPicture) graph.DrawImageFrame(29, 337, m_subPicture.Get(), 0);
    const std::uint32_t now = plat::TickCount();
    // Runs the icon in fixed steps of 30 ms whatever the frame rate: after 75 ms it ticks twice
    // and m_dwLastTick moves on by 60, leaving 15 ms for the next draw.
    while (now - m_dwLastTick >= 30) {
        m_icon.Tick();
        m_dwLastTick += 30;
    }
}
