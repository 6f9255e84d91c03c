#include "CVyMapSelDlg.h"

#include "CGraph.h"
#include "VyMap.h"
#include "VyRoomInfo.h"

namespace {
constexpr std::uint32_t kMouseWheel = 522;

CCtrlDesc Button(CWnd* pParent, const char* pszName, const char* pszImage, int x, int y, std::uint32_t nId) {
    CCtrlDesc d;
    d.strName = pszName;
    d.strImage = pszImage;
    d.x = x;
    d.y = y;
    d.nWidth = WND_MARKER;
    d.nHeight = WND_MARKER;
    d.pParent = pParent;
    d.dwStyle = WS_CHILD_WND;
    d.nCtrlId = nId;
    return d;
}
}  // namespace

CVyMapSelDlg::CVyMapSelDlg(PreviewFn preview, BrowseFn browse)
    : m_fnPreview(std::move(preview)), m_fnBrowse(std::move(browse)) {
    CDialogDesc desc;
    desc.x = WND_MARKER;
    desc.y = WND_MARKER;
    desc.nWidth = WND_MARKER;
    desc.nHeight = WND_MARKER;
    desc.strImage = "Dialog/DlgMapSel";
    desc.strName = "Select Map";
    Create(desc);
}

CVyMapSelDlg::~CVyMapSelDlg() {
    if (IsCreated()) Destroy();
}

void CVyMapSelDlg::BuildList() {
    m_aMaps.clear();
    const VyRoomInfo* room = VyRoomInfo::Instance();
    const VyMapMgr* maps = VyMapMgr::GetInstance();
    if (room != nullptr && maps != nullptr && room->GetUser(room->m_nMasterSlot) != nullptr) {
        // The list holds 1025 maps; a larger map manager is cut there.
        for (std::int32_t i = 0; i < maps->GetCount() && i < kMaxMaps; ++i) m_aMaps.push_back(i);
    }
    const auto count = static_cast<std::int32_t>(m_aMaps.size());
    m_nScrollRange = count > kRows ? count - (kRows - 1) : 0;
    m_nFirstRow = 0;
    for (std::int32_t i = 0; room != nullptr && i < count; ++i)
        if (m_aMaps[static_cast<std::size_t>(i)] == room->m_nChosenMap) m_nFirstRow = i;
    m_nSelected = m_nFirstRow;
    const bool items = room == nullptr || room->m_fItems != 0;
    m_btItem.m_nState = items ? CCtrlButton::kChecked : CCtrlButton::kUp;
    m_btNoItem.m_nState = items ? CCtrlButton::kUp : CCtrlButton::kChecked;
}

void CVyMapSelDlg::OnInitDialog() {
    const auto count = [this] { return static_cast<std::int32_t>(m_aMaps.size()); };
    for (int r = 0; r < kRows; ++r)
        m_aRows[r].Create(Button(this, "Select Map Bar Button", "Dialog/BtSelMapSelBar", 42, 84 + 14 * r,
                                 kFirstRowId + static_cast<std::uint32_t>(r)));
    m_btOk.Create(Button(this, "Cancel Button", "Dialog/BtSelMapOk", 54, 331, IDC_OK));
    m_btCancel.Create(Button(this, "Cancel Button", "Dialog/BtSelMapCancel", 164, 331, IDC_CANCEL));
    m_btNoItem.Create(Button(this, "NoItem Check Box", "Dialog/BtCheckBox", 212, 296, kNoItemId));
    m_btItem.Create(Button(this, "Item Check Box", "Dialog/BtCheckBox", 146, 296, kItemId));
    CCtrlDesc s;
    s.strName = "Vertical Scroll";
    s.x = 273;
    s.y = 84;
    s.nWidth = 14;
    s.nHeight = 194;
    s.pParent = this;
    s.dwStyle = WS_CHILD_WND;
    s.nCtrlId = kScrollId;
    m_scroll.Create(s);
    BuildList();
    for (int r = 0; r < kRows; ++r) m_aRows[r].SetEnabled(r < count());
    if (m_nScrollRange > 0) m_scroll.SetRange(m_nScrollRange);
    m_scroll.SetPos(m_nFirstRow);
    const VyRoomInfo* room = VyRoomInfo::Instance();
    if (room != nullptr && VyRoomInfo::LocalPlayerCount() == 1) {
        MoveBy(-190, 0);
    }
    if (m_fnPreview && room != nullptr) m_fnPreview(room->m_nChosenMap);
}

void CVyMapSelDlg::OnDestroyDialog() {
    for (CCtrlButton& b : m_aRows)
        if (b.IsCreated()) b.Destroy();
    for (CCtrlButton* b : {&m_btNoItem, &m_btItem, &m_btOk, &m_btCancel})
        if (b->IsCreated()) b->Destroy();
    if (m_scroll.IsCreated()) m_scroll.Destroy();
}

std::int32_t CVyMapSelDlg::SelectedMap() const {
    if (m_nSelected < 0 || m_nSelected >= static_cast<std::int32_t>(m_aMaps.size())) return -1;
    return m_aMaps[static_cast<std::size_t>(m_nSelected)];
}

void CVyMapSelDlg::ClickRow(std::uint32_t nCtrlId) {
    const std::int32_t i = m_nFirstRow + static_cast<std::int32_t>(nCtrlId - kFirstRowId);
    if (i < 0 || i >= static_cast<std::int32_t>(m_aMaps.size()) || i == m_nSelected) return;
    m_nSelected = i;
    const std::int32_t map = m_aMaps[static_cast<std::size_t>(i)];
    if (m_fnPreview) m_fnPreview(map);
    if (m_fnBrowse) m_fnBrowse(map);
}

void CVyMapSelDlg::OnCommand(std::uint32_t nCtrlId) {
    if (nCtrlId == IDC_OK) {
        EndDialog(DLG_OK);
    } else if (nCtrlId == kNoItemId) {
        m_btNoItem.m_nState = CCtrlButton::kChecked;
        m_btItem.m_nState = CCtrlButton::kUp;
    } else if (nCtrlId == kItemId) {
        m_btItem.m_nState = CCtrlButton::kChecked;
        m_btNoItem.m_nState = CCtrlButton::kUp;
    } else if (nCtrlId >= kFirstRowId && nCtrlId < kFirstRowId + kRows) {
        ClickRow(nCtrlId);
    } else {
        CDialogWnd::OnCommand(nCtrlId);
    }
}

void CVyMapSelDlg::OnDoubleCommand(std::uint32_t nCtrlId) {
    if (nCtrlId < kFirstRowId || nCtrlId >= kFirstRowId + kRows) return;
    const std::int32_t i = m_nFirstRow + static_cast<std::int32_t>(nCtrlId - kFirstRowId);
    if (i >= 0 && i < static_cast<std::int32_t>(m_aMaps.size()) && i == m_nSelected)
        EndDialog(DLG_OK);
    else
        ClickRow(nCtrlId);
}

std::int32_t CVyMapSelDlg::OnMouse(std::uint32_t msg, std::int32_t x, std::int32_t y, std::uint32_t wParam) {
    if (msg == kMouseWheel) {
        const auto delta = static_cast<std::int16_t>(wParam >> 16);
        const std::int32_t row = m_nFirstRow - delta / 120;
        if (row != m_nFirstRow && row >= 0 && row < m_nScrollRange) {
            m_nFirstRow = row;
            m_scroll.SetPos(row);
        }
        return 1;
    }
    return CDialogWnd::OnMouse(msg, x, y, wParam);
}

void CVyMapSelDlg::OnIdle() {
    CDialogWnd::OnIdle();
    if (m_scroll.IsCreated()) m_nFirstRow = m_scroll.GetPos();
}

void CVyMapSelDlg::OnDraw(CGraph& graph) {
    CDialogWnd::OnDraw(graph);
    const VyMapMgr* maps = VyMapMgr::GetInstance();
    const CRect rc = GetScreenRect();
    for (int r = 0; r < kRows; ++r) {
        const std::int32_t i = m_nFirstRow + r;
        if (i < 0 || i >= static_cast<std::int32_t>(m_aMaps.size())) continue;
        const VyMap* map = maps ? maps->GetMap(m_aMaps[static_cast<std::size_t>(i)]) : nullptr;
        if (map == nullptr) continue;
        const std::string letter = map->m_strGroup.substr(0, 1);
        graph.DrawText(0, rc.x + 42, rc.y + 86 + 14 * r, letter.c_str(), -1, g_wDefaultTextColor, g_wDefaultTextColor2);
        graph.DrawText(0, rc.x + 55, rc.y + 86 + 14 * r, map->GetName().c_str(), -1, g_wDefaultTextColor,
                       g_wDefaultTextColor2);
    }
}
