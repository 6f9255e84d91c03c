/*
 * Turns key and mouse states into board commands for the local players. Both controllers work by
 * polling: a Poll replaces the one-shot results of the one before, so callers have to read them in
 * between. The keyboard side keeps a cursor for each player and moves it over a staggered grid
 * whose size comes from BindBoard. The mouse side tests the pointer against the views and the
 * cells of the map given to BindMap, and carries a drag from one poll to the next.
 */
#include "VyBoardInput.h"

#include "client/foundation/input/MI2Input.h"
#include "VyMap.h"
#include "VyRoomInfo.h"
#include "VyScreenLayout.h"
#include "plat/clock.h"

#include <cstring>

// Key codes of the input layer.
namespace {
enum : std::uint32_t {
    kNull = 0, kBackspace = 8, kSpace = 32, k1 = 49, k2, k3, k4, k5, k6, kGrave = 96, kD = 100, kE = 101, kF = 102,
    kG = 103, kR = 114, kT = 116, kLeftShift = 128, kRightShift = 129, kLeftArrow = 134, kRightArrow = 135,
    kUpArrow = 136, kDownArrow = 137, kInsert = 150, kDel = 151, kHome = 152, kEnd = 153, kPageUp = 154,
    kPageDown = 155, kNum4 = 166, kNum5 = 167, kNum6 = 168, kNum7 = 169, kNum8 = 170, kNum9 = 171,
};

// Gives 0 or 1 for negative rows too: -3 % 2 is -1, plus 2 is 1, and the last remainder keeps 1.
std::int32_t Parity(std::int32_t y) { return (y % 2 + 2) % 2; }
}  // namespace

// One row of keys a player: the six moves, then select, six item keys and drop. The second row is
// empty because this table serves a single local player.
const std::uint32_t VyKeyController::s_anOnePlayer[kTable] = {
    kNum7, kNum8, kNum9, kNum4, kNum5, kNum6, kSpace, k1, k2, k3, k4, k5, k6, kGrave,
    kNull, kNull, kNull, kNull, kNull, kNull, kNull, kNull, kNull, kNull, kNull, kNull, kNull, kNull,
};
const std::uint32_t VyKeyController::s_anTwoPlayers[kTable] = {
    kNum7, kNum8, kNum9, kNum4, kNum5, kNum6, kRightShift, kInsert, kHome, kPageUp, kDel, kEnd, kPageDown, kGrave,
    kE, kR, kT, kD, kF, kG, kLeftShift, k1, k2, k3, k4, k5, k6, kBackspace,
};
// Matched to the other tables by index, so the up arrow stands in for kNum8 and the left arrow for
// kNum4. kNull marks keys with no substitute, which covers the whole second row.
const std::uint32_t VyKeyController::s_anAlternate[kTable] = {
    kNull, kUpArrow, kNull, kLeftArrow, kDownArrow, kRightArrow, kNull, kNull, kNull, kNull, kNull, kNull, kNull, kNull,
    kNull, kNull, kNull, kNull, kNull, kNull, kNull, kNull, kNull, kNull, kNull, kNull, kNull, kNull,
};

// ---- keyboard ----------------------------------------------------------------------------------

VyKeyController::VyKeyController() {
    Reset();
    std::memcpy(m_anKeys, VyRoomInfo::LocalPlayerCount() >= 2 ? s_anTwoPlayers : s_anOnePlayer, sizeof m_anKeys);
}

void VyKeyController::Reset() {
    for (int k = 0; k < kPlayers; ++k) {
        m_aptCursor[k] = {0, 0};
        // With a size of -1 the bounds test in MoveCursor refuses every step until BindBoard gives
        // the real size.
        m_aszGrid[k] = {-1, -1};
        m_afSelect[k] = 0;
        m_afEnabled[k] = 1;
        m_anTarget[k] = -1;
        m_afDropItem[k] = 0;
        for (auto& t : m_adwPressTime[k]) t = 0;
    }
    m_nCurrent = -1;
}

void VyKeyController::BindBoard(int k, std::int32_t nWidth, std::int32_t nHeight) {
    if (!IsPlayer(k)) return;
    m_aptCursor[k] = {0, 0};
    m_aszGrid[k] = {nWidth, nHeight};
    m_afSelect[k] = 0;
    m_afDropItem[k] = 0;
    m_afEnabled[k] = 1;
    m_anTarget[k] = -1;
    for (auto& t : m_adwPressTime[k]) t = 0;
}

void VyKeyController::SetCursor(int k, std::int32_t x, std::int32_t y) {
    if (!IsPlayer(k)) return;
    m_aptCursor[k] = {x, y};
    m_afSelect[k] = 0;
    m_afDropItem[k] = 0;
    for (auto& t : m_adwPressTime[k]) t = 0;
}

void VyKeyController::Enable(int k) {
    if (!IsPlayer(k)) return;
    m_afEnabled[k] = 1;
    m_afSelect[k] = 0;
    m_afDropItem[k] = 0;
}

void VyKeyController::Disable(int k) {
    if (!IsPlayer(k)) return;
    m_afEnabled[k] = 0;
    // Poll skips a disabled player, so a select or drop left set here would stand until Enable.
    m_afSelect[k] = 0;
    m_afDropItem[k] = 0;
}

void VyKeyController::MoveCursor(int k, int d) {
    VyPoint p = m_aptCursor[k];
    // Odd rows lie half a cell to the right, so the diagonal steps depend on the row: up-left from
    // (3, 2) leads to (2, 3), but from (3, 3) to (3, 4). Straight up and down skip a row to reach
    // the cell in line.
    const bool odd = Parity(p.y) == 1;
    switch (d) {
    case kUpLeft: p = {odd ? p.x : p.x - 1, p.y + 1}; break;
    case kUp: p = {p.x, p.y + 2}; break;
    case kUpRight: p = {odd ? p.x + 1 : p.x, p.y + 1}; break;
    case kDownLeft: p = {odd ? p.x : p.x - 1, p.y - 1}; break;
    case kDown: p = {p.x, p.y - 2}; break;
    case kDownRight: p = {odd ? p.x + 1 : p.x, p.y - 1}; break;
    default: return;
    }
    if (p.x < 0 || p.x >= m_aszGrid[k].x || p.y < 0 || p.y >= m_aszGrid[k].y) return;
    m_aptCursor[k] = p;
}

void VyKeyController::Poll() { Poll(plat::TickCount()); }

void VyKeyController::Poll(std::uint32_t now) {
    MI2Input* pInput = MI2Input::GetInstance();
    if (!pInput) return;
    // An arrow key stands in for its numeric-pad key while the numeric-pad key is up.
    std::uint32_t saved[kTable];
    // The substitutes are written into m_anKeys itself, so the table is saved here and copied back
    // at the end; returning in between would leave arrows in the table.
    std::memcpy(saved, m_anKeys, sizeof saved);
    for (int i = 0; i < kTable; ++i) {
        if (pInput->GetKeyState(static_cast<int>(m_anKeys[i] & 0xFFFF)) == MI2Input::kUp) m_anKeys[i] = s_anAlternate[i];
    }
    for (int k = 0; k < kPlayers; ++k) {
        if (!m_afEnabled[k]) continue;
        m_nCurrent = k;
        const std::uint32_t* keys = m_anKeys + k * kKeys;
        auto state = [&](int i) { return pInput->GetKeyState(static_cast<int>(keys[i] & 0xFFFF)); };
        // Set for the poll that sees the press and cleared on the next, so holding the key does
        // not repeat it.
        m_afSelect[k] = state(kSelect) == MI2Input::kPressed ? 1 : 0;
        m_afDropItem[k] = state(kDrop) == MI2Input::kPressed ? 1 : 0;
        m_anTarget[k] = -1;
        for (int i = 0; i <= 12; ++i) {
            if (i == kSelect) continue;
            std::uint32_t& t = m_adwPressTime[k][i];
            switch (state(i)) {
            case MI2Input::kPressed:
                t = now;
                if (i <= kDownRight) {
                    MoveCursor(k, i);
                } else {
                    m_anTarget[k] = i - kItemFirst;
                }
                break;
            case MI2Input::kHeld:
                // Unsigned subtraction stays right when the clock wraps: from 0xFFFFFFF0 to 0x10
                // is 32 ms. A held item key restarts its time too, but sets no target.
                if (now - t >= kRepeatMs) {
                    t = now;
                    if (i <= kDownRight) MoveCursor(k, i);
                }
                break;
            default:
                t = 0;
                break;
            }
        }
    }
    m_nCurrent = -1;
    std::memcpy(m_anKeys, saved, sizeof saved);
}

// ---- mouse -------------------------------------------------------------------------------------

VyMouseController::VyMouseController() {
    m_afEnabled[1] = VyRoomInfo::LocalPlayerCount() >= 2 ? 1 : 0;
    m_fnCursor = [](std::int32_t& x, std::int32_t& y) {
        if (MI2Input* p = MI2Input::GetInstance()) p->GetCursorPos(x, y);
    };
}

// m_nActiveView keeps its value: Poll resets while the left button is up, and a right click after
// that still needs the view last pressed.
void VyMouseController::Reset() {
    m_fPicked = 0;
    m_fDragging = 0;
    m_ptDown = {-1, -1};
    m_nView = -1;
    m_ptPicked = {-1, -1};
    m_nTargetView = -1;
    m_nItemButton = -1;
}

void VyMouseController::BindMap(int k, std::int32_t nMap) {
    if (!IsPlayer(k)) return;
    if (k == m_nActiveView) Reset();
    m_anMap[k] = nMap;
    m_afEnabled[0] = 1;
    m_afEnabled[1] = VyRoomInfo::LocalPlayerCount() >= 2 ? 1 : 0;
}

void VyMouseController::Enable(int k) {
    if (IsPlayer(k)) m_afEnabled[k] = 1;
}

void VyMouseController::Disable(int k) {
    if (IsPlayer(k)) m_afEnabled[k] = 0;
}

bool VyMouseController::GetPick(VyPoint& cell, std::int32_t& nView) const {
    cell = m_ptPicked;
    nView = m_nView;
    return m_fPicked != 0;
}

bool VyMouseController::GetTarget(std::int32_t& nActiveView, std::int32_t& nTargetView) const {
    if (m_nTargetView == -1) {
        nActiveView = -1;
        nTargetView = -1;
        return false;
    }
    nActiveView = m_nActiveView;
    nTargetView = m_nTargetView;
    return true;
}

bool VyMouseController::InCell(std::int32_t px, std::int32_t py, std::int32_t cx, std::int32_t cy) {
    VyScreenLayout* pLayout = VyScreenLayout::GetInstance();
    const std::int32_t r = pLayout ? pLayout->m_aSlotRecords[0].m_szCell.x / 2 : 0;
    const std::int64_t dx = px - cx, dy = py - cy;
    // A circle around the cell centre with half the cell width as radius, edge included. With a
    // width of 36, an offset of (10, 14) gives 296 against 324 and is inside.
    return dx * dx + dy * dy <= static_cast<std::int64_t>(r) * r;
}

void VyMouseController::Poll() {
    if (!m_afEnabled[0] && !m_afEnabled[1]) {
        Reset();
        return;
    }
    m_nView = -1;
    m_nTargetView = -1;
    m_nItemButton = -1;
    m_fPicked = 0;
    MI2Input* pInput = MI2Input::GetInstance();
    VyScreenLayout* pLayout = VyScreenLayout::GetInstance();
    VyRoomInfo* pRoom = VyRoomInfo::Instance();
    if (!pInput || !pLayout || !pRoom) return;
    VyPoint pos;
    if (m_fnCursor) m_fnCursor(pos.x, pos.y);
    const int nLocal = VyRoomInfo::LocalPlayerCount();
    const std::uint8_t left = pInput->GetKeyState(MI2Input::kMouseLeft);

    std::int32_t v = -1;
    for (int i = 0; i < VyScreenLayout::kViews; ++i) {
        if (VyPointInRect(pos, pLayout->m_aSlotRecords[i].m_rcCover)) v = i;
    }
    // Leaving the views, or entering one without a user, cancels a drag.
    if (v == -1 || !pRoom->GetUser(pRoom->SlotOfViewIndex(v))) {
        Reset();
    } else {
        if (v < nLocal) {
            const std::int32_t m = m_anMap[v];
            VyMapMgr* pMaps = VyMapMgr::GetInstance();
            if (!pMaps || m < 0 || m >= pMaps->GetCount()) return;
            const VyMap* pMap = pMaps->GetMap(m);
            const std::int32_t W = pMap ? pMap->m_nWidth : 0, H = pMap ? pMap->m_nHeight : 0;
            m_nView = v;
            auto reach = [&](auto fn) {
                for (std::int32_t x = 0; x < W; ++x) {
                    for (std::int32_t y = 0; y < H; ++y) {
                        const VyPoint c = pLayout->CellPosition(v, x, y);
                        if (InCell(pos.x, pos.y, c.x, c.y)) fn(x, y);
                    }
                }
            };
            if (left == MI2Input::kPressed) {
                m_fDragging = 0;
                if (m_afEnabled[v]) {
                    m_nActiveView = v;
                    reach([&](std::int32_t x, std::int32_t y) {
                        m_ptPicked = m_ptDown = {x, y};
                        m_fPicked = 1;
                        m_fDragging = 1;
                    });
                }
            } else if (left == MI2Input::kReleased || left == MI2Input::kUp) {
                Reset();
            } else if (m_fDragging && m_afEnabled[v]) {
                m_nActiveView = v;
                reach([&](std::int32_t x, std::int32_t y) {
                    // A held button picks a second time on reaching another cell, then the drag is
                    // over: pressing (2, 3) and pulling through (3, 3) to (4, 3) picks the first
                    // two cells.
                    if (x == m_ptDown.x && y == m_ptDown.y) return;
                    m_ptPicked = {x, y};
                    m_fPicked = 1;
                    m_fDragging = 0;
                    m_ptDown = {-1, -1};
                });
            }
        }
        // The target may be a board of another player, so this stands outside the local branch,
        // but it needs a local view pressed earlier.
        if (pInput->GetKeyState(MI2Input::kMouseRight) == MI2Input::kPressed && m_nActiveView >= 0 &&
            m_nActiveView < nLocal) {
            m_nTargetView = v;
        }
    }
    // Checked after the Reset calls above, which would clear m_nItemButton.
    if (left == MI2Input::kPressed) {
        for (int k = 0; k < kPlayers && k < nLocal; ++k) {
            if (m_afEnabled[k] && VyPointInRect(pos, pLayout->m_aSlotRecords[k].m_rcItemButton)) m_nItemButton = k;
        }
    }
}
