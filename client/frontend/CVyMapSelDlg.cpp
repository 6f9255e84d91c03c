/*
 * Lets the player pick one map from a scrolling list and choose between items and no items.
 * BuildList turns the room's state into the list, the scroll range and the first selection;
 * OnInitDialog then applies these to the controls. The scroll bar owns the position: OnIdle copies
 * it to m_nFirstRow, and Draw and the click handlers add a row number to that to reach a list
 * index. A new selection goes out through the callbacks at once, while SelectedMap and
 * IsItemChecked give the final choice.
 */
#include "CVyMapSelDlg.h"

#include "CDataI16.h"
#include "CGraph.h"
#include "CImageLib.h"
#include "VyMap.h"
#include "VyRoomInfo.h"

namespace {
constexpr std::uint32_t kMouseWheel = 522;
// The item boxes are toggle buttons like every check box, so that their checked state shows.
constexpr std::uint32_t kCheckBoxStyle = 0x11;

// The style argument overwrites whatever PictureCtrlDesc chose; callers that leave it out get the
// style of a default CCtrlDesc.
CCtrlDesc Button(CWnd* pParent, const char* pszName, const char* pszImage, int x, int y, std::uint32_t nId,
                 std::uint32_t dwCtrlStyle = CCtrlDesc{}.dwCtrlStyle) {
    CCtrlDesc d = PictureCtrlDesc(pParent, pszName, pszImage, x, y, nId);
    d.dwCtrlStyle = dwCtrlStyle;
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

// Destroyed here and not left to the base class: once this destructor has ended, a virtual call no
// longer reaches OnDestroyDialog and the control members are gone.
CVyMapSelDlg::~CVyMapSelDlg() {
    if (IsCreated()) Destroy();
}

void CVyMapSelDlg::BuildList() {
    m_aMaps.clear();
    const VyRoomInfo* room = VyRoomInfo::Instance();
    const VyMapMgr* maps = VyMapMgr::GetInstance();
    // Without a user in the master's slot, or without either singleton, the list stays empty and
    // SelectedMap gives -1.
    if (room != nullptr && maps != nullptr && room->GetUser(room->m_nMasterSlot) != nullptr) {
        // The list holds 1025 maps; a larger map manager is cut there.
        for (std::int32_t i = 0; i < maps->GetCount() && i < kMaxMaps; ++i) m_aMaps.push_back(i);
    }
    const auto count = static_cast<std::int32_t>(m_aMaps.size());
    // Counts the possible first rows so that the last page is full: 20 maps give 20 - 13 = 7, rows
    // 0 to 6, and row 6 shows maps 6 to 19. With 14 maps or fewer there is nothing to scroll.
    m_nScrollRange = count > kRows ? count - (kRows - 1) : 0;
    m_nFirstRow = 0;
    // The list index of the room's present map becomes both the selection and the top row; it is 0
    // when that map is not listed.
    for (std::int32_t i = 0; room != nullptr && i < count; ++i)
        if (m_aMaps[static_cast<std::size_t>(i)] == room->m_nChosenMap) m_nFirstRow = i;
    m_nSelected = m_nFirstRow;
    const bool items = room == nullptr || room->m_fItems != 0;
    m_btItem.m_nState = items ? CCtrlButton::kChecked : CCtrlButton::kUp;
    m_btNoItem.m_nState = items ? CCtrlButton::kUp : CCtrlButton::kChecked;
}

void CVyMapSelDlg::OnInitDialog() {
    const auto count = [this] { return static_cast<std::int32_t>(m_aMaps.size()); };
    if (CImageLib* images = CImageLib::Instance()) m_imgRowBar.Reset(images->GetImage("Dialog/BtSelMapSelBar", 0, 0, 0));
    for (int r = 0; r < kRows; ++r)
        m_aRows[r].Create(Button(this, "Select Map Bar Button", "Dialog/BtSelMapSelBar", 42, 84 + 14 * r,
                                 kFirstRowId + static_cast<std::uint32_t>(r)));
    m_btOk.Create(Button(this, "Cancel Button", "Dialog/BtSelMapOk", 54, 331, IDC_OK));
    m_btCancel.Create(Button(this, "Cancel Button", "Dialog/BtSelMapCancel", 164, 331, IDC_CANCEL));
    m_btNoItem.Create(Button(this, "NoItem Check Box", "Dialog/BtCheckBox", 212, 296, kNoItemId, kCheckBoxStyle));
    m_btItem.Create(Button(this, "Item Check Box", "Dialog/BtCheckBox", 146, 296, kItemId, kCheckBoxStyle));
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
    // Has to precede the lines below, which read the list size, scroll range and first row it
    // sets. With 5 maps, rows 5 to 13 are disabled.
    BuildList();
    for (int r = 0; r < kRows; ++r) m_aRows[r].SetEnabled(r < count());
    if (m_nScrollRange > 0) m_scroll.SetRange(m_nScrollRange);
    m_scroll.SetPos(m_nFirstRow);
    const VyRoomInfo* room = VyRoomInfo::Instance();
    if (room != nullptr && VyRoomInfo::LocalPlayerCount() == 1) {
        MoveBy(-190, 0);
    }
    // Opening only previews the present map; m_fnBrowse is left to ClickRow.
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
    // With first row 5, button 1603 means list index 5 + 3 = 8. Clicking the selected row again
    // returns early, so the callbacks run only when the selection changes.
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
        // The boxes are separate toggle buttons, so each click sets both states; clicking the
        // checked one again leaves it checked.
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
    // Accepts only when the row is already the selected one; otherwise the double click counts as
    // a single click.
    if (i >= 0 && i < static_cast<std::int32_t>(m_aMaps.size()) && i == m_nSelected)
        EndDialog(DLG_OK);
    else
        ClickRow(nCtrlId);
}

std::int32_t CVyMapSelDlg::OnMouse(std::uint32_t msg, std::int32_t x, std::int32_t y, std::uint32_t wParam) {
    if (msg == kMouseWheel) {
        // The upper half of wParam is signed, 120 per notch: 0xFF88 is -120 and moves one row
        // down. Smaller turns divide to 0, and a step that would leave the range is dropped whole.
        const auto delta = static_cast<std::int16_t>(wParam >> 16);
        const std::int32_t row = m_nFirstRow - delta / 120;
        if (row != m_nFirstRow && row >= 0 && row < m_nScrollRange) {
            m_nFirstRow = row;
            // Without this the next OnIdle would read the old position back from the bar.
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

void CVyMapSelDlg::Draw(CGraph& graph) {
    CDialogWnd::Draw(graph);
    if (GetResult() != DLG_RUNNING || !IsShown()) return;
    // Positions are the dialog's own: its rectangle becomes the view, as for its controls.
    const CRect old = graph.PushClipRect(GetScreenRect());
    const VyMapMgr* maps = VyMapMgr::GetInstance();
    for (int r = 0; r < kRows; ++r) {
        const std::int32_t i = m_nFirstRow + r;
        if (i == m_nSelected && m_imgRowBar) graph.DrawImageFrame(42, 82 + 14 * r, m_imgRowBar.Get(), 1);
        if (i < 0 || i >= static_cast<std::int32_t>(m_aMaps.size())) continue;
        const VyMap* map = maps ? maps->GetMap(m_aMaps[static_cast<std::size_t>(i)]) : nullptr;
        if (map == nullptr) continue;
        const std::string letter = map->m_strGroup.substr(0, 1);
        graph.DrawText(0, 42, 86 + 14 * r, letter.c_str(), -1, g_wDefaultTextColor, g_wDefaultTextColor2);
        graph.DrawText(0, 55, 86 + 14 * r, map->GetName().c_str(), -1, g_wDefaultTextColor, g_wDefaultTextColor2);
    }
    // Puts the former view back, or later drawing would stay limited to this dialog. The early
    // return above comes before the push, so it needs no restore.
    graph.SetClipRect(old);
}

// ---- the game's scroll bar -------------------------------------------------------------------

void CVyCtrlPosition::OnCreate() {
    m_bVertical = (m_dwCtrlStyle & PS_HORIZONTAL) ? 0 : 1;
    auto load = [](const char* name) -> CDataI16* {
        return CImageLib::HasInstance() ? CImageLib::Instance()->GetImage(name, 0, 0, 0) : nullptr;
    };
    if (m_bVertical) {
        m_pFirstImage = load("Etc/vyvscroll_btup");
        m_pSecondImage = load("Etc/vyvscroll_btdown");
        m_pThumbImage = load("Etc/vyvscroll_ball");
    } else {
        m_pFirstImage = load("Etc/HScroll_BtLeft");
        m_pSecondImage = load("Etc/HScroll_BtRight");
        m_pThumbImage = load("Etc/HScroll_Ball");
    }
    // A missing picture or one without frames counts as 0 by 0, which gives its arrow an empty
    // rectangle.
    auto frame0 = [](const CDataI16* img, std::int32_t& w, std::int32_t& h) {
        w = h = 0;
        if (img == nullptr || img->GetFrameCount() < 1) return;
        const I16Frame& f = img->GetFrame(0);
        w = f.nRight - f.nLeft;
        h = f.nBottom - f.nTop;
    };
    // The first arrow at the bar's start, the second at its end, each its picture's size; the
    // track between them.
    const std::int32_t W = m_rcScreen.width, H = m_rcScreen.height;
    std::int32_t fw, fh, sw, sh;
    frame0(m_pFirstImage, fw, fh);
    frame0(m_pSecondImage, sw, sh);
    m_rcFirst = CRect{0, 0, fw, fh};
    if (m_bVertical) {
        // Measured back from the far end: in a bar 194 high, an arrow 14 high starts at 180.
        m_rcSecond = CRect{0, H - sh, sw, sh};
        m_rcPageBack = CRect{0, fh, fw, fh};
        m_rcPageForward = CRect{0, H - sh, sw, H - sh};
    } else {
        m_rcSecond = CRect{W - sw, 0, sw, sh};
    }
    SetPos(0);
}
