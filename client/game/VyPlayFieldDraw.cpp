// What a board draws beside its grid: the held items and the description of the front one, the
// pending black-ball list, score and best combo, and a waiting player's money and name.
#include "CGraph.h"
#include "CImageLib.h"
#include "VyBoardInput.h"
#include "VyItemKindTable.h"
#include "VyMap.h"
#include "VyPlayField.h"
#include "VyRoomInfo.h"
#include "VyScreenLayout.h"

#include <string>

namespace {

// Draw paints the board from back to front, and the other functions each fill one panel box from
// the layout record that LayoutRecord finds by view index. They read what the operations leave
// behind (item queue, pending counts, statistics, room data) and need LoadImages to have filled
// the picture members first. A missing picture, room, user or layout record makes a panel draw
// nothing or less, so a board can be drawn before everything is in place. Numbers are set flush
// right by walking their digits from last to first and moving x left by the width of each digit's
// frame.
int FrameWidth(const CDataI16* p, int n) { return p->GetFrame(n).nRight - p->GetFrame(n).nLeft; }
int FrameHeight(const CDataI16* p, int n) { return p->GetFrame(n).nBottom - p->GetFrame(n).nTop; }

// The guard here lets callers pass a picture that failed to load or an icon number outside the
// picture: both draw nothing.
void Frame(CGraph& g, CDataI16* p, int x, int y, int n) {
    if (p && n >= 0 && n < p->GetFrameCount()) g.DrawImageFrame(x, y, p, n);
}

std::string Digits(std::uint32_t v) { return std::to_string(v); }

}  // namespace

// The curtain depends on IsLocalBoard at the moment of the call, so the slot and the local
// override have to be settled before the pictures are loaded.
void VyPlayField::LoadImages() {
    CImageLib* pLib = CImageLib::Instance();
    auto get = [pLib](const char* name) { return CImageRef(pLib ? pLib->GetImage(name, 0, 0, 0) : nullptr); };
    m_pEtcImg = get("Etc/EtcImg");
    m_pCurtain = get(IsLocalBoard() ? "game/curtain_norm" : "game/curtain_small");
    m_pBBList = get("Game/BBList");
    m_pContextCursor = get("game/ContextCursor");
    m_pBBListNumber = get("Game/BBListNumber");
    m_pStateNumber = get("Game/StateNumber");
    m_pItemImage = get("game/item");
    m_pItem50 = get("game/item50");
    m_pNoItemSlot = get("game/NoItemSlot");
    m_pMoneyN = get("game/MoneyNumber_N");
    m_pMoneyS = get("game/MoneyNumber_S");
    m_pBombSlot = get("Game/BombSlot");
}

// Gives null while the view index is still -1 or past the last view; the panel functions test for
// it before they touch a box.
const VyLayoutSlot* VyPlayField::LayoutRecord() const {
    const VyScreenLayout* pLayout = VyScreenLayout::GetInstance();
    if (!pLayout || m_nViewIndex < 0 || m_nViewIndex >= VyScreenLayout::kViews) return nullptr;
    return &pLayout->m_aSlotRecords[m_nViewIndex];
}

// Also stands in for the null test of m_pMap: DrawItems and DrawItemText dereference the map only
// after this returned true.
bool VyPlayField::MapAllowsItems() const { return m_pMap && !m_pMap->m_fPlaceholder && !m_pMap->m_aItemCodes.empty(); }

void VyPlayField::DrawItems(CGraph& g) {
    const VyLayoutSlot* R = LayoutRecord();
    const VyRoomInfo* pRoom = VyRoomInfo::Instance();
    if (!R || !IsLocalBoard()) return;
    // A room with items switched off shows one blocking picture over the bar and no items. With no
    // room at all the items are drawn as usual.
    if (pRoom && pRoom->m_fItems == 0) {
        Frame(g, m_pNoItemSlot.Get(), R->m_rcItemBar.left, R->m_rcItemBar.top, 0);
        return;
    }
    const VyItemKindTable* pTable = VyItemKindTable::Instance();
    if (!MapAllowsItems() || !pTable) return;
    // A queue entry is an index into the map's item list and not a code. An index the map can't
    // resolve leaves its box empty, because k moves on with the queue. The second test keeps k
    // below kMaxItems, however long the queue is.
    for (std::size_t k = 0; k < m_ItemQueue.size() && k < kMaxItems; ++k) {
        std::int32_t nCode = 0;
        if (!m_pMap->GetItemCode(m_ItemQueue[k], nCode)) continue;
        CDataI16* p = k == 0 ? m_pItemImage.Get() : m_pItem50.Get();
        const VyPoint c = VyRectCentre(R->m_arcItemBox[k]);
        Frame(g, p, c.x, c.y, pTable->IconOfCode(nCode));
    }
}

void VyPlayField::DrawItemText(CGraph& g) {
    const VyLayoutSlot* R = LayoutRecord();
    const VyItemKindTable* pTable = VyItemKindTable::Instance();
    if (!R || !IsLocalBoard() || !MapAllowsItems() || !pTable || m_ItemQueue.empty()) return;
    std::int32_t nCode = 0;
    if (!m_pMap->GetItemCode(m_ItemQueue.front(), nCode)) return;
    const std::string text = pTable->DescriptionOfCode(nCode);
    g.DrawText(0, R->m_rcItemText.left + 5, R->m_rcItemText.top + 5, text.c_str(), static_cast<int>(text.size()),
               g_wDefaultTextColor, 0);
}

void VyPlayField::DrawPendingList(CGraph& g) {
    const VyLayoutSlot* R = LayoutRecord();
    const VyRoomInfo* pRoom = VyRoomInfo::Instance();
    if (!R || !pRoom || !IsLocalBoard()) return;
    // Drawn before the counters so that they lie on top of it.
    Frame(g, m_pBombSlot.Get(), R->m_arcCounter[0].left - 1, R->m_arcCounter[0].top, 0);
    for (int i = 0; i < kSlots; ++i) {
        // The board's own slot and slots that are not playing keep their box empty.
        if (i == m_nSlot || pRoom->m_aSlots[i].m_nSlotState != VyRoomInfo::kStatePlaying) continue;
        const VyRect& box = R->m_arcCounter[i];
        const std::uint8_t d = m_abPendingBlack[i];
        // With nothing pending the box shows frame i, the picture of that slot; with a count it
        // shows frame 6 and the number over it.
        if (d == 0) {
            Frame(g, m_pBBList.Get(), box.left, box.top, i);
            continue;
        }
        Frame(g, m_pBBList.Get(), box.left, box.top, 6);
        // Digits index the frames directly, so fewer than ten frames can't show a number.
        if (!m_pBBListNumber.Get() || m_pBBListNumber.Get()->GetFrameCount() < 10) continue;
        const int h = FrameHeight(m_pBBListNumber.Get(), 0);
        int x = box.right;
        const std::string s = Digits(d);
        // For a count of 12 the 2 is drawn first, ending at box.right, then the 1 to the left of
        // it.
        for (auto it = s.rbegin(); it != s.rend(); ++it) {
            const int k = *it - '0';
            x -= FrameWidth(m_pBBListNumber.Get(), k);
            Frame(g, m_pBBListNumber.Get(), x, box.bottom - h, k);
        }
    }
}

void VyPlayField::DrawStat(CGraph& g, int nBox, std::int32_t v) {
    const VyLayoutSlot* R = LayoutRecord();
    // Zero and negative values leave the box blank. Twelve frames are needed because the digits
    // occupy frames 2 to 11, so a 7 is drawn with frame 9.
    if (!R || !IsLocalBoard() || v <= 0 || !m_pStateNumber.Get() || m_pStateNumber.Get()->GetFrameCount() < 12) return;
    const VyRect& box = R->m_arcStat[nBox];
    int x = box.right - 3;
    const std::string s = Digits(static_cast<std::uint32_t>(v));
    for (auto it = s.rbegin(); it != s.rend(); ++it) {
        const int k = *it - '0' + 2;
        x -= FrameWidth(m_pStateNumber.Get(), k);
        Frame(g, m_pStateNumber.Get(), x, box.top, k);
    }
}

void VyPlayField::DrawScore(CGraph& g) { DrawStat(g, 0, CurrentStats().m_nScore); }

void VyPlayField::DrawMaxCombo(CGraph& g) { DrawStat(g, 1, CurrentStats().m_nMaxCombo); }

void VyPlayField::DrawMoney(CGraph& g) {
    const VyLayoutSlot* R = LayoutRecord();
    const VyRoomInfo* pRoom = VyRoomInfo::Instance();
    const CUser* pUser = pRoom ? pRoom->GetUser(m_nSlot) : nullptr;
    // Money belongs to the waiting state: it is hidden while a match runs, as is the name in
    // DrawUserName.
    if (!R || m_nSlot < 0 || m_nState == kInMatch || !pUser) return;
    CDataI16* p = IsLocalBoard() ? m_pMoneyN.Get() : m_pMoneyS.Get();
    if (!p || p->GetFrameCount() < 10) return;
    // A negative amount is drawn as its digits: the pictures have no minus sign.
    const std::int64_t money = pUser->m_nMoney;
    // Negating in 64 bits keeps the lowest 32-bit amount correct: -2147483648 becomes 2147483648,
    // which still fits the unsigned cast.
    const std::string s = Digits(static_cast<std::uint32_t>(money < 0 ? -money : money));
    int x = R->m_rcMoney.right;
    for (auto it = s.rbegin(); it != s.rend(); ++it) {
        const int k = *it - '0';
        x -= FrameWidth(p, k) + 1;
        Frame(g, p, x, R->m_rcMoney.top, k);
    }
}

void VyPlayField::DrawUserName(CGraph& g) {
    const VyLayoutSlot* R = LayoutRecord();
    const VyRoomInfo* pRoom = VyRoomInfo::Instance();
    const CUser* pUser = pRoom ? pRoom->GetUser(m_nSlot) : nullptr;
    if (!R || m_nSlot < 0 || m_nState == kInMatch || IsLocalBoard() || !pUser) return;
    const std::string& name = pUser->GetName();
    g.DrawText(2, R->m_ptName.x, R->m_ptName.y, name.c_str(), static_cast<int>(name.size()), g_wYellow,
               g_wDefaultTextColor);
}

// Later calls cover earlier ones, so their order is the layering; the front effects come last and
// may overlap the panels. m_fDrawGrid switches off the balls, the back effects and the cursor,
// while the panels are drawn regardless.
void VyPlayField::Draw() {
    CGraph* pGraph = CGraph::Instance();
    if (!pGraph) return;
    CGraph& g = *pGraph;
    if (m_fDrawGrid) {
        // Cell positions are screen pixels; balls held by an effect are drawn by that effect.
        VyCellGrid& grid = m_Process.grid;
        for (std::int32_t x = 0; x < grid.GetWidth(); ++x) {
            for (std::int32_t y = 0; y < grid.GetHeight(); ++y) {
                VyBall& b = grid.At(x, y).ball;
                if (!b.IsNull() && b->m_nEffectFlags == kBallNew) b->Draw(g);
            }
        }
        m_pEffectsBack->DrawAll();
        DrawContextCursor(g);
    }
    DrawItems(g);
    if (m_nState == kInMatch) DrawPendingList(g);
    DrawItemText(g);
    m_SlotDeco.Draw(g);
    DrawMaxCombo(g);
    DrawScore(g);
    m_pItems->DrawItems();
    DrawMoney(g);
    DrawUserName(g);
    m_pEffectsFront->DrawAll();
}

// The local player's keyboard cursor, on the cell it stands on.
void VyPlayField::DrawContextCursor(CGraph& g) {
    if ((m_nState != kInMatch && m_nState != kAlone) || m_nPhase != 2 || !IsLocalBoard()) return;
    const VyKeyController* pKeys = VyKeyController::Instance();
    const VyRoomInfo* pRoom = VyRoomInfo::Instance();
    if (!pKeys || !pRoom) return;
    const std::int32_t k = pRoom->LocalIndexOfSlot(m_nSlot);
    // The local index selects the cursor in m_aptCursor, so it is checked against kPlayers before
    // use.
    if (k < 0 || k >= VyKeyController::kPlayers) return;
    const VyPoint c = pKeys->m_aptCursor[k];
    // A cursor that is off the grid is not drawn, and At is reached only with a valid cell.
    if (!m_Process.InBounds(c.x, c.y)) return;
    const VyCell& cell = m_Process.grid.At(c.x, c.y);
    Frame(g, m_pContextCursor.Get(), cell.px, cell.py, 0);
}
