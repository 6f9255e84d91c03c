// The hexagonal grid of a board: coordinates, neighbours, rays and lines, cells, and the
// penalty schedule.
//
// A cell is (x, y): x the column, y the half-row, 0 at the bottom, growing upwards. Odd
// half-rows sit half a cell to the right, so cell (x, y) lies in screen column 2x + (y mod 2);
// two cells of one screen column are two half-rows apart. The cell index on the wire and in
// map data is x * height + y.
#pragma once

#include "VyBall.h"

#include <cstdint>
#include <deque>
#include <vector>

struct VyCellPos {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const VyCellPos&) const = default;
};

// An ordered list of cells; may hold a cell more than once until made unique.
class VyCellList {
public:
    void Push(std::int32_t x, std::int32_t y) { m_cells.push_back({x, y}); }
    void Push(const VyCellPos& p) { m_cells.push_back(p); }
    std::size_t Count() const { return m_cells.size(); }
    bool Contains(std::int32_t x, std::int32_t y) const { return Find(x, y) >= 0; }
    // Index of the first entry equal to (x, y), -1 when none.
    int Find(std::int32_t x, std::int32_t y) const;
    void Remove(std::int32_t x, std::int32_t y);
    // Ascending by x, then y; stable.
    void Sort();
    // Drops every entry equal to the one before it.
    void MakeUnique();
    // Appends all of `other` and empties it.
    void Splice(VyCellList& other);
    void Clear() { m_cells.clear(); }
    const VyCellPos& operator[](std::size_t i) const { return m_cells[i]; }
    const std::vector<VyCellPos>& Cells() const { return m_cells; }
    bool operator==(const VyCellList&) const = default;

private:
    std::vector<VyCellPos> m_cells;
};

// Non-negative half-row parity, also for cells below the board.
inline std::int32_t VyRowParity(std::int32_t y) { return y % 2 != 0 ? 1 : 0; }

class VyHexRect {
public:
    void Set(std::int32_t xmin, std::int32_t ymin, std::int32_t xmax, std::int32_t ymax);
    void Clear() { Set(0, 0, 0, 0); }
    bool IsOnBoard(std::int32_t x, std::int32_t y) const {
        return m_nXMin <= x && x <= m_nXMax && m_nYMin <= y && y <= m_nYMax;
    }

    void GetNeighbours(std::int32_t x, std::int32_t y, VyCellList& list) const;
    bool IsNeighbour(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) const;
    void GetRay(std::int32_t x, std::int32_t y, int d, std::int32_t n, VyCellList& list) const;
    void GetRayToEdge(std::int32_t x, std::int32_t y, int d, VyCellList& list) const;
    void GetLine(std::int32_t x, std::int32_t y, int axis, VyCellList& list) const;
    bool GetAdjacent(std::int32_t x, std::int32_t y, int d, VyCellPos& out) const;

    // The cell k >= 1 steps away in direction d (0 up, 1 up-right, 2 down-right, 3 down,
    // 4 down-left, 5 up-left), on the board or not.
    static VyCellPos Step(std::int32_t x, std::int32_t y, int d, std::int32_t k);

    std::int32_t m_nXMin = 0, m_nYMin = 0, m_nXMax = 0, m_nYMax = 0;
};

// Picture direction 0..5 of a ball moving from (x0, y0) to (x1, y1).
int VyMoveDirectionCode(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1);

class VyCell {
public:
    void Reset();
    void Place(std::int32_t x, std::int32_t y, std::int32_t px, std::int32_t py);
    // Every placement of a ball goes through here, so a ball on the board knows its cell.
    void SetBall(const VyBall& ball);

    std::int32_t x = -1;
    std::int32_t y = -1;
    VyBall ball;
    std::int32_t px = 0;
    std::int32_t py = 0;
    std::uint8_t settled = 1;
};

struct VyBallMove {
    std::int32_t fromX = 0, fromY = 0, toX = 0, toY = 0;
    VyBall ball;
};

struct VyBallChange {
    VyBall oldBall;
    VyBall newBall;
    std::int32_t x = 0, y = 0;
};

class VyCellGrid : public VyHexRect {
public:
    VyCellGrid() = default;
    ~VyCellGrid();

    // Drops all cells and lays out width x height cells with their pixel positions from the
    // screen layout of the view (see VyScreenLayout).
    void Init(std::int32_t nSlot, std::int32_t nView, std::int32_t nWidth, std::int32_t nHeight);
    std::int32_t Index(std::int32_t x, std::int32_t y) const { return x * m_nHeight + y; }
    VyCellPos PosOf(std::int32_t nIndex) const;
    VyCell& At(std::int32_t x, std::int32_t y) { return m_cells[static_cast<std::size_t>(Index(x, y))]; }
    const VyCell& At(std::int32_t x, std::int32_t y) const { return m_cells[static_cast<std::size_t>(Index(x, y))]; }
    void ClearAll();

    std::int32_t GetSlot() const { return m_nSlot; }
    std::int32_t GetView() const { return m_nView; }
    std::int32_t GetWidth() const { return m_nWidth; }
    std::int32_t GetHeight() const { return m_nHeight; }
    std::size_t GetCellCount() const { return m_cells.size(); }

private:
    std::vector<VyCell> m_cells;
    std::int32_t m_nSlot = -1;
    std::int32_t m_nView = -1;
    std::int32_t m_nWidth = 0;
    std::int32_t m_nHeight = 0;
};

struct VyPenaltyStep {
    std::int32_t delay = 0;
    std::int32_t lines = 0;
    std::int32_t repeat = 0;
};

class VyPenaltySchedule {
public:
    void Reset();
    // Builds the timetable from a map's list of (delay, lines, repeat) triples.
    void Build(const std::vector<VyPenaltyStep>& triples);
    // Lines to push in after `ticks` more ticks; at most one penalty per call.
    std::int32_t Advance(std::int32_t nTicks);
    std::int32_t NextDelay() const;

    // Each entry: a step and, in `repeat`, how many copies of it are left.
    std::deque<VyPenaltyStep> steps;
    std::uint8_t ready = 0;
    std::int32_t elapsed = 0;
};
