/*
 * Holds the board's hexagonal geometry, its cells and the timetable of penalty lines. Neighbours,
 * rays and lines all come from Step, which knows no limits, and are then cut off by IsOnBoard at
 * the limits set in VyCellGrid::Init. Balls enter cells through VyCell::SetBall, which keeps the
 * ball's own coordinates in step. The penalty schedule stands apart: Build fills it and Advance
 * uses it up.
 */
#include "VyHexGrid.h"

#include "VyScreenLayout.h"

#include <algorithm>

int VyCellList::Find(std::int32_t x, std::int32_t y) const {
    for (std::size_t i = 0; i < m_cells.size(); ++i) {
        if (m_cells[i].x == x && m_cells[i].y == y) return static_cast<int>(i);
    }
    return -1;
}

void VyCellList::Remove(std::int32_t x, std::int32_t y) {
    std::erase_if(m_cells, [x, y](const VyCellPos& p) { return p.x == x && p.y == y; });
}

void VyCellList::Sort() {
    std::stable_sort(m_cells.begin(), m_cells.end(), [](const VyCellPos& a, const VyCellPos& b) {
        return a.x != b.x ? a.x < b.x : a.y < b.y;
    });
}

void VyCellList::MakeUnique() {
    // std::unique compares neighbouring entries only, so (1, 2), (3, 4), (1, 2) keeps all three;
    // call Sort first to drop every duplicate.
    m_cells.erase(std::unique(m_cells.begin(), m_cells.end()), m_cells.end());
}

void VyCellList::Splice(VyCellList& other) {
    m_cells.insert(m_cells.end(), other.m_cells.begin(), other.m_cells.end());
    other.m_cells.clear();
}

void VyHexRect::Set(std::int32_t xmin, std::int32_t ymin, std::int32_t xmax, std::int32_t ymax) {
    m_nXMin = xmin;
    m_nYMin = ymin;
    m_nXMax = xmax;
    m_nYMax = ymax;
}

VyCellPos VyHexRect::Step(std::int32_t x, std::int32_t y, int d, std::int32_t k) {
    // Diagonal steps change x only every second time, and the parity of the starting half-row
    // decides which. From (3, 4), p is 0 and q is 1: up-right gives (3, 5) and then (4, 6),
    // up-left gives (2, 5) and then (2, 6).
    std::int32_t p = VyRowParity(y);
    std::int32_t q = VyRowParity(y + 1);
    switch (d) {
        case 0: return {x, y + 2 * k};
        case 1: return {x + (p + k) / 2, y + k};
        case 2: return {x + (p + k) / 2, y - k};
        case 3: return {x, y - 2 * k};
        case 4: return {x - (q + k) / 2, y - k};
        case 5: return {x - (q + k) / 2, y + k};
        default: return {x, y};
    }
}

void VyHexRect::GetNeighbours(std::int32_t x, std::int32_t y, VyCellList& list) const {
    list.Clear();
    if (!IsOnBoard(x, y)) return;
    for (int d = 0; d < 6; ++d) {
        VyCellPos c = Step(x, y, d, 1);
        if (IsOnBoard(c.x, c.y)) list.Push(c);
    }
}

bool VyHexRect::IsNeighbour(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) const {
    VyCellList list;
    GetNeighbours(x1, y1, list);
    return list.Contains(x2, y2);
}

void VyHexRect::GetRay(std::int32_t x, std::int32_t y, int d, std::int32_t n, VyCellList& list) const {
    list.Clear();
    if (!IsOnBoard(x, y) || d < 0 || d > 5) return;
    for (std::int32_t k = 1; k <= n; ++k) {
        VyCellPos c = Step(x, y, d, k);
        if (!IsOnBoard(c.x, c.y)) break;
        list.Push(c);
    }
}

void VyHexRect::GetRayToEdge(std::int32_t x, std::int32_t y, int d, VyCellList& list) const {
    // Each step changes y by at least 1, so where half-rows start at 0 this count is enough to
    // reach the edge, and GetRay stops there.
    GetRay(x, y, d, std::max(2 * m_nXMax, m_nYMax), list);
}

void VyHexRect::GetLine(std::int32_t x, std::int32_t y, int axis, VyCellList& list) const {
    list.Clear();
    if (!IsOnBoard(x, y) || axis < 0 || axis > 2) return;
    VyCellList ray;
    GetRayToEdge(x, y, axis, ray);
    // The first ray is added backwards so that the list runs one way from edge to edge. On
    // half-rows 0 to 7, axis 0 through (2, 4) gives (2, 6), (2, 4), (2, 2), (2, 0).
    for (auto it = ray.Cells().rbegin(); it != ray.Cells().rend(); ++it) list.Push(*it);
    list.Push(x, y);
    GetRayToEdge(x, y, axis + 3, ray);
    for (const auto& c : ray.Cells()) list.Push(c);
}

bool VyHexRect::GetAdjacent(std::int32_t x, std::int32_t y, int d, VyCellPos& out) const {
    if (d < 0 || d > 5) return false;
    VyCellPos c = Step(x, y, d, 1);
    if (!IsOnBoard(c.x, c.y)) return false;
    out = c;
    return true;
}

int VyMoveDirectionCode(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
    // These codes are not Step directions: (3, 4) to (3, 6) gives 2 here, while Step calls that
    // way 0. Code 3 is never returned.
    if (x1 == x0) return y1 <= y0 ? 0 : 2;
    if (x1 > x0) return y1 <= y0 ? 1 : 2;
    return y1 >= y0 ? 4 : 5;
}

void VyCell::Reset() {
    SetBall(VyBall::Null());
    px = py = 0;
    settled = 1;
    x = y = -1;
}

void VyCell::Place(std::int32_t nX, std::int32_t nY, std::int32_t nPX, std::int32_t nPY) {
    Reset();
    x = nX;
    y = nY;
    px = nPX;
    py = nPY;
}

void VyCell::SetBall(const VyBall& newBall) {
    // The old ball is detached first, so that setting the same ball again ends with this cell's
    // coordinates and not with -1.
    if (!ball.IsNull()) {
        ball->m_nGridX = -1;
        ball->m_nGridY = -1;
    }
    ball = newBall;
    if (!ball.IsNull()) {
        ball->m_nGridX = x;
        ball->m_nGridY = y;
    }
}

VyCellGrid::~VyCellGrid() { m_cells.clear(); }

void VyCellGrid::Init(std::int32_t nSlot, std::int32_t nView, std::int32_t nWidth, std::int32_t nHeight) {
    m_cells.clear();
    m_nSlot = nSlot;
    m_nView = nView;
    m_nWidth = std::max(nWidth, 0);
    m_nHeight = std::max(nHeight, 0);
    m_cells.resize(static_cast<std::size_t>(m_nWidth) * static_cast<std::size_t>(m_nHeight));
    VyScreenLayout* pLayout = VyScreenLayout::GetInstance();
    for (std::int32_t x = 0; x < m_nWidth; ++x) {
        for (std::int32_t y = 0; y < m_nHeight; ++y) {
            VyPoint pt;
            if (pLayout && nView >= 0 && nView < VyScreenLayout::kViews) pt = pLayout->CellPosition(nView, x, y);
            m_cells[static_cast<std::size_t>(Index(x, y))].Place(x, y, pt.x, pt.y);
        }
    }
    // The limits are inclusive; a width or height of 0 gives a maximum of -1, so IsOnBoard refuses
    // every cell.
    Set(0, 0, m_nWidth - 1, m_nHeight - 1);
}

VyCellPos VyCellGrid::PosOf(std::int32_t nIndex) const {
    // A height of 0 would mean dividing by zero. Otherwise this undoes Index: with height 12,
    // index 29 is (2, 5).
    if (m_nHeight <= 0) return {0, 0};
    return {nIndex / m_nHeight, nIndex % m_nHeight};
}

void VyCellGrid::ClearAll() {
    for (auto& c : m_cells) {
        c.settled = 1;
        c.SetBall(VyBall::Null());
    }
}

void VyPenaltySchedule::Reset() {
    steps.clear();
    ready = 0;
    elapsed = 0;
}

void VyPenaltySchedule::Build(const std::vector<VyPenaltyStep>& triples) {
    Reset();
    // A triple stands for `repeat` copies of itself; one entry with a count of copies keeps a
    // map's huge repeat count from becoming that many entries.
    for (const auto& t : triples) {
        // A negative repeat means for ever. One copy is enough because Advance keeps the last one,
        // and later triples are dropped as they could never come up.
        if (t.repeat < 0) {
            steps.push_back({t.delay, t.lines, 1});
            break;
        }
        if (t.repeat > 0) steps.push_back(t);
    }
    ready = 1;
}

std::int32_t VyPenaltySchedule::Advance(std::int32_t nTicks) {
    if (!ready || steps.empty()) return 0;
    elapsed += nTicks;
    VyPenaltyStep& front = steps.front();
    if (elapsed < front.delay) return 0;
    // Only one delay is taken off, so surplus ticks count towards the next penalty: with a delay
    // of 100, calls of 90 and 15 ticks pay out once and leave 5.
    elapsed -= front.delay;
    std::int32_t lines = front.lines;
    // The very last copy stays and repeats for ever.
    if (steps.size() > 1 || front.repeat > 1) {
        if (--front.repeat == 0) steps.pop_front();
    }
    return lines;
}

std::int32_t VyPenaltySchedule::NextDelay() const {
    if (!ready || steps.empty()) return -1;
    return steps.front().delay;
}
