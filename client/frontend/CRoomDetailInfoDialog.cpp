/*
 * Shows the players of a room in six fixed rows and turns a click on a name into a request for
 * that player's details. SetRow fills the rows, OnDraw paints them over the base dialog, and
 * OnMouse passes button presses to ClickAt, which finds the row with RowAt. The request goes to
 * m_fnAskUser when one is set, otherwise out as a packet.
 */
#include "CRoomDetailInfoDialog.h"

#include "CGraph.h"
#include "CLevelIconEffector.h"
#include "CSendPacket.h"

namespace {
constexpr std::uint32_t kLeftDown = 513;
constexpr std::uint32_t kRightDown = 516;
// Players whose state is above this get a mark beside their name.
constexpr std::int32_t kMarkedState = 3;
}  // namespace

CRoomDetailInfoDialog::CRoomDetailInfoDialog() {
    if (CImageLib* images = CImageLib::Instance())
        m_pPicture = CImageRef(images->GetImage("Dialog/RoomInfoImg", 0, 0, 0));
    CDialogDesc desc;
    desc.x = WND_MARKER;
    desc.y = WND_MARKER;
    desc.nWidth = WND_MARKER;
    desc.nHeight = WND_MARKER;
    desc.strImage = "Dialog/DlgRoomInfo";
    desc.strName = "Room Detail Info Dialog";
    Create(desc);
}

CRoomDetailInfoDialog::~CRoomDetailInfoDialog() {
    if (IsCreated()) Destroy();
}

void CRoomDetailInfoDialog::OnInitDialog() {
    CCtrlDesc d;
    d.strName = "Close Button";
    d.strImage = "Dialog/BtDlgClose";
    d.x = 94;
    d.y = 281;
    d.nWidth = WND_MARKER;
    d.nHeight = WND_MARKER;
    d.pParent = this;
    d.dwStyle = WS_CHILD_WND;
    d.dwCtrlStyle = 1;
    d.nCtrlId = IDC_CANCEL;
    d.nFont = 0;
    d.wColor = g_wDefaultTextColor;
    d.wColor2 = g_wDefaultTextColor2;
    m_btClose.Create(d);
}

void CRoomDetailInfoDialog::OnDestroyDialog() {
    if (m_btClose.IsCreated()) m_btClose.Destroy();
}

// An empty name marks a vacant seat: OnDraw skips such a row and ClickAt ignores it.
void CRoomDetailInfoDialog::SetRow(int i, const std::string& strName, std::int32_t nLevel, std::int32_t nState,
                                   bool fMaster) {
    if (i < 0 || i >= kRows) return;
    m_aRows[i].strName = strName;
    m_aRows[i].nLevel = nLevel;
    m_aRows[i].nState = nState;
    m_aRows[i].fMaster = fMaster ? 1 : 0;
}

void CRoomDetailInfoDialog::OnDraw(CGraph& graph) {
    // Window-relative: the window's drawing sets the view to its own rectangle.
    CDialogWnd::OnDraw(graph);
    for (int i = 0; i < kRows; ++i) {
        const Row& row = m_aRows[i];
        if (row.strName.empty()) continue;
        const std::int32_t y = kRowY + kRowStep * i;
        DrawLevelIcon(graph, 53, y - 1, row.nLevel);
        if (row.fMaster)
            graph.DrawText(2, 76, y, row.strName.c_str(), -1, g_wYellow, g_wDefaultTextColor);
        else
            graph.DrawText(0, 76, y, row.strName.c_str(), -1, g_wDefaultTextColor2, g_wDefaultTextColor2);
        // The picture reference stays empty when there was no image library at construction, hence
        // the second test.
        if (row.nState > kMarkedState && m_pPicture)
            graph.DrawImageFrame(209, y - 6, m_pPicture.Get(), 2);
    }
}

int CRoomDetailInfoDialog::RowAt(std::int32_t x, std::int32_t y) {
    if (x < kHitLeft || x > kHitRight || y < kHitTop || y > kHitBottom) return -1;
    // Rows are counted from the top of the hit area: y 145 gives 23 / 24 = 0 and y 146 gives 1.
    // The lowest accepted y, 265, gives 143 / 24 = 5, the last row.
    const int row = (y - kHitTop) / kRowStep;
    return row < kRows ? row : -1;
}

void CRoomDetailInfoDialog::ClickAt(std::int32_t x, std::int32_t y) {
    const int row = RowAt(x, y);
    if (row < 0 || m_aRows[row].strName.empty()) return;
    if (m_fnAskUser) {
        m_fnAskUser(m_aRows[row].strName);
        return;
    }
    CSendPacket packet(kPacketUserInfo);
    packet.AddString(m_aRows[row].strName);
    packet.Send();
}

std::int32_t CRoomDetailInfoDialog::OnMouse(std::uint32_t msg, std::int32_t x, std::int32_t y, std::uint32_t wParam) {
    // Left and right presses both count as a click, and the base dialog still gets the message
    // afterwards.
    if (msg == kLeftDown || msg == kRightDown) ClickAt(x, y);
    return CDialogWnd::OnMouse(msg, x, y, wParam);
}
