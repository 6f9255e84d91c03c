// Hex grid geometry, cells, balls and their pool, the penalty schedule and the screen layout.
#include "VyBall.h"
#include "VyHexGrid.h"
#include "VyScreenLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

std::vector<VyCellPos> Cells(const VyCellList& l) { return l.Cells(); }

// Set takes the last cells, not the counts, so a 3 by 4 board covers x 0 to 2 and y 0 to 3.
VyHexRect Board(int w, int h) {
    VyHexRect r;
    r.Set(0, 0, w - 1, h - 1);
    return r;
}

// The expected order is y+2, y+1 and y-1 on the right, y-2, then y-1 and y+1 on the left, with
// cells off the board left out. From (0, 1) the y-2 step would be (0, -1), so five remain. Odd
// rows lie half a cell further right: (0, 1) touches (1, 2), while (0, 0) does not touch (1, 1).
TEST(HexGrid, NeighboursInTheirOrder) {
    VyHexRect r = Board(3, 4);
    VyCellList l;
    struct Case { VyCellPos cell; std::vector<VyCellPos> neighbours; };
    const Case cases[] = {
        {{0, 0}, {{0, 2}, {0, 1}}},
        {{0, 1}, {{0, 3}, {1, 2}, {1, 0}, {0, 0}, {0, 2}}},
        {{1, 2}, {{1, 3}, {1, 1}, {1, 0}, {0, 1}, {0, 3}}},
        {{2, 3}, {{2, 1}, {2, 2}}},
        {{3, 0}, {}},
        {{0, -1}, {}},
    };
    // One list serves every case, so each query has to replace the old contents. The last two
    // start cells are off the board and must give nothing, although (3, 0) lies next to (2, 1).
    for (const auto& c : cases) {
        r.GetNeighbours(c.cell.x, c.cell.y, l);
        EXPECT_EQ(Cells(l), c.neighbours) << c.cell.x << "," << c.cell.y;
    }
    EXPECT_TRUE(r.IsNeighbour(0, 1, 1, 2));
    EXPECT_FALSE(r.IsNeighbour(0, 0, 1, 1));
}

TEST(HexGrid, EveryStepIsANeighbourAndOppositesReturn) {
    VyHexRect r = Board(6, 20);
    VyCellList l;
    for (int x = 0; x < 6; ++x) {
        for (int y = 0; y < 20; ++y) {
            r.GetNeighbours(x, y, l);
            for (int d = 0; d < 6; ++d) {
                // Step knows no board and may return negative coordinates. From (0, 0) direction 4
                // gives (-1, -1), and the way back works only if row -1 counts as odd.
                VyCellPos n = VyHexRect::Step(x, y, d, 1);
                EXPECT_EQ(r.IsOnBoard(n.x, n.y), l.Contains(n.x, n.y)) << x << "," << y << " d" << d;
                VyCellPos back = VyHexRect::Step(n.x, n.y, (d + 3) % 6, 1);
                EXPECT_EQ(back, (VyCellPos{x, y}));
                // k steps equal k single steps
                VyCellPos walk{x, y};
                for (int k = 1; k <= 5; ++k) {
                    walk = VyHexRect::Step(walk.x, walk.y, d, 1);
                    // The x shift depends on the parity of the row being left, so a multi-step
                    // jump must agree with a walk that crosses both parities.
                    EXPECT_EQ(VyHexRect::Step(x, y, d, k), walk) << d << " k" << k;
                }
            }
        }
    }
}

TEST(HexGrid, RaysStopAtTheEdgeAndLinesCrossTheBoard) {
    VyHexRect r = Board(4, 18);
    VyCellList l;
    // The start cell is not part of the ray. Going up in direction 1, x grows only when leaving an
    // odd row: (1, 1), (2, 2), (2, 3), (3, 4).
    r.GetRay(1, 1, 1, 3, l);
    EXPECT_EQ(Cells(l), (std::vector<VyCellPos>{{2, 2}, {2, 3}, {3, 4}}));
    r.GetRay(3, 4, 1, 5, l);
    EXPECT_EQ(Cells(l), (std::vector<VyCellPos>{{3, 5}}));  // then (4, 6) is off the board
    // Directions run from 0 to 5, so 6 yields an empty list.
    r.GetRay(1, 1, 6, 3, l);
    EXPECT_EQ(l.Count(), 0u);
    // Axis 0: the screen column of (x, y), top to bottom, ceil((H - y mod 2) / 2) cells.
    for (int y : {0, 1, 7, 16, 17}) {
        r.GetLine(2, y, 0, l);
        std::size_t want = static_cast<std::size_t>(std::ceil((18 - y % 2) / 2.0));
        // ASSERT stops the test here on a wrong count, before the list is indexed. For y = 7 the
        // count is ceil(17 / 2) = 9, running from row 17 down to row 1.
        ASSERT_EQ(l.Count(), want) << y;
        EXPECT_EQ(l[0].y, 16 + y % 2);
        EXPECT_EQ(l[l.Count() - 1].y, y % 2);
        EXPECT_TRUE(l.Contains(2, y));
    }
    // A line extends both ways from the given cell to the edges, so (1, 5) appears in the middle
    // and the highest y comes first.
    r.GetLine(1, 5, 1, l);
    EXPECT_EQ(Cells(l), (std::vector<VyCellPos>{{3, 9}, {3, 8}, {2, 7}, {2, 6}, {1, 5}, {1, 4}, {0, 3}, {0, 2}}));
    r.GetLine(9, 9, 0, l);
    EXPECT_EQ(l.Count(), 0u);
    VyCellPos out{-5, -5};
    // A failed lookup must leave the output cell as it was.
    EXPECT_FALSE(r.GetAdjacent(0, 0, 4, out));
    EXPECT_EQ(out, (VyCellPos{-5, -5}));
    EXPECT_TRUE(r.GetAdjacent(0, 0, 1, out));
    EXPECT_EQ(out, (VyCellPos{0, 1}));
}

TEST(HexGrid, MoveDirectionCodes) {
    struct Case { int x0, y0, x1, y1, code; };
    // These codes are not Step directions: (2, 5) to (3, 6) is direction 1 for Step but code 2
    // here. With x unchanged, only a growing y gives 2; standing still gives 0.
    const Case cases[] = {{2, 5, 2, 3, 0}, {2, 5, 2, 5, 0}, {2, 5, 2, 7, 2}, {2, 5, 3, 4, 1},
                          {2, 5, 3, 5, 1}, {2, 5, 3, 6, 2}, {2, 5, 1, 5, 4}, {2, 5, 1, 6, 4}, {2, 5, 1, 4, 5}};
    for (const auto& c : cases) EXPECT_EQ(VyMoveDirectionCode(c.x0, c.y0, c.x1, c.y1), c.code);
}

TEST(HexGrid, CellListOperations) {
    VyCellList a;
    a.Push(3, 1);
    a.Push(1, 2);
    a.Push(3, 0);
    a.Push(1, 2);
    a.Push(0, 9);
    EXPECT_EQ(a.Find(1, 2), 1);
    // Sorting goes by x, then y, which puts the two (1, 2) entries side by side before MakeUnique
    // reduces five to four.
    a.Sort();
    EXPECT_EQ(Cells(a), (std::vector<VyCellPos>{{0, 9}, {1, 2}, {1, 2}, {3, 0}, {3, 1}}));
    a.MakeUnique();
    EXPECT_EQ(a.Count(), 4u);
    a.Remove(3, 0);
    EXPECT_FALSE(a.Contains(3, 0));
    VyCellList b;
    b.Push(7, 7);
    // Splice moves the entries, so the source list ends up empty.
    a.Splice(b);
    EXPECT_EQ(b.Count(), 0u);
    EXPECT_TRUE(a.Contains(7, 7));
}

class Balls : public ::testing::Test {
protected:
    // The fixture is rebuilt for each test, so every one starts with eight free nodes, and the
    // pool outlives the handles local to the test body.
    VyBallPool pool{8};
};

TEST_F(Balls, HandlesShareANodeAndTheLastOneGivesItBack) {
    VyBall a;
    ASSERT_NE(a.Renew(), nullptr);
    a->SetKind(3, 255);
    // The kind sits in the high byte and the second argument in the low one: 3 and 255 give
    // 0x03FF. The colour mask is 1 << 3.
    EXPECT_EQ(a->GetCode(), 0x03FF);
    EXPECT_EQ(a->m_nColourMask, 0x08u);
    EXPECT_EQ(pool.GetFreeCount(), 7);
    {
        VyBall b = a;
        VyBall c;
        c = b;
        EXPECT_EQ(a.RefCount(), 3);
        c = c;  // self-assignment keeps the ball
        EXPECT_EQ(c.Get(), a.Get());
    }
    EXPECT_EQ(a.RefCount(), 1);
    a = VyBall::Null();
    EXPECT_EQ(pool.GetFreeCount(), 8);
}

TEST_F(Balls, RenewOfASharedHandleLeavesTheOtherOwnerItsBall) {
    VyBall a;
    a.Renew();
    _VyBall* first = a.Get();
    VyBall b = a;
    // Renew gives up b's share and takes another node, so a's count falls to 1 and two of the
    // eight nodes are in use.
    _VyBall* fresh = b.Renew();
    EXPECT_NE(fresh, first);
    EXPECT_EQ(a.Get(), first);
    EXPECT_EQ(a.RefCount(), 1);
    EXPECT_EQ(b.RefCount(), 1);
    EXPECT_EQ(pool.GetFreeCount(), 6);
}

TEST_F(Balls, EmptyPoolGivesNull) {
    std::vector<VyBall> all(8);
    // The loop needs a reference: a copied handle would return its node at the end of each pass
    // and the pool would never run dry.
    for (auto& b : all) ASSERT_NE(b.Renew(), nullptr);
    VyBall extra;
    EXPECT_EQ(extra.Renew(), nullptr);
    EXPECT_TRUE(extra.IsNull());
}

TEST_F(Balls, KindMasks) {
    EXPECT_EQ(VyBallKindMask(0), 0x01u);
    EXPECT_EQ(VyBallKindMask(7), 0x80u);
    EXPECT_EQ(VyBallKindMask(8), 0u);
    // Kinds 0 to 7 have one bit each, 9 matches all sixteen bits, and 8 and 10 match nothing.
    EXPECT_EQ(VyBallKindMask(9), 0xFFFFu);
    EXPECT_EQ(VyBallKindMask(10), 0u);
}

TEST_F(Balls, CellsKeepTheirBallsGridCoordinates) {
    VyScreenLayout layout;
    layout.Arrange(4, 18, 1);
    VyCellGrid grid;
    grid.Init(2, 0, 4, 18);
    EXPECT_EQ(grid.GetCellCount(), 72u);
    // Cells are stored column by column: 3 * 18 + 5 = 59.
    EXPECT_EQ(grid.Index(3, 5), 59);
    EXPECT_EQ(grid.PosOf(59), (VyCellPos{3, 5}));
    EXPECT_EQ(grid.At(0, 0).px, 412);
    EXPECT_EQ(grid.At(1, 1).px, 484);
    EXPECT_EQ(grid.At(1, 1).py, 465);
    EXPECT_EQ(grid.m_nXMax, 3);
    EXPECT_EQ(grid.m_nYMax, 17);

    VyBall ball;
    ball.Renew();
    grid.At(1, 2).SetBall(ball);
    EXPECT_EQ(ball->m_nGridX, 1);
    EXPECT_EQ(ball->m_nGridY, 2);
    // Emptying the cell resets the ball's coordinates to -1, while the local handle keeps the ball
    // itself alive.
    grid.At(1, 2).SetBall(VyBall::Null());
    EXPECT_EQ(ball->m_nGridX, -1);
    EXPECT_EQ(ball->m_nGridY, -1);
    grid.At(3, 3).SetBall(ball);
    grid.ClearAll();
    EXPECT_EQ(ball->m_nGridX, -1);
    EXPECT_EQ(ball.RefCount(), 1);
}

TEST(Penalty, SchedulesFromMapTriples) {
    VyPenaltySchedule s;
    EXPECT_EQ(s.Advance(1000), 0);
    EXPECT_EQ(s.NextDelay(), -1);

    // A triple is delay, lines, repeat count. The two repeats fire at 300 and 600; 900 comes from
    // the last step running on.
    s.Build({{300, 1, 2}});
    std::vector<int> at;
    for (int t = 1; t <= 1000; ++t)
        if (s.Advance(1) == 1) at.push_back(t);
    EXPECT_EQ(at, (std::vector<int>{300, 600, 900}));

    // A count of 0 drops the triple and -1 repeats it without end, so the third is never reached.
    // Two lines fall every 200 ticks, five times in 1000.
    s.Build({{300, 1, 0}, {200, 2, -1}, {100, 9, 5}});
    int lines = 0, count = 0;
    for (int t = 1; t <= 1000; ++t) {
        int n = s.Advance(1);
        if (n) {
            lines = n;
            ++count;
        }
        EXPECT_NE(n, 9);
    }
    EXPECT_EQ(lines, 2);
    EXPECT_EQ(count, 5);

    s.Build({});
    EXPECT_EQ(s.ready, 1);
    EXPECT_EQ(s.Advance(100000), 0);
    EXPECT_EQ(s.NextDelay(), -1);
}

TEST(Penalty, StepsRunInOrderAndTheLastRepeats) {
    VyPenaltySchedule s;
    s.Build({{10, 1, 2}, {20, 3, 1}, {5, 4, 2}});
    std::vector<int> got;
    for (int i = 0; i < 7; ++i) {
        int n = 0;
        // This loop ends only because the last step keeps firing; an empty schedule would spin
        // here forever.
        while ((n = s.Advance(1)) == 0) {}
        got.push_back(n);
    }
    EXPECT_EQ(got, (std::vector<int>{1, 1, 3, 4, 4, 4, 4}));
    EXPECT_EQ(s.NextDelay(), 5);
    // A huge repeat count costs one entry, not millions.
    s.Build({{1, 1, 0x7FFFFFFF}, {1, 2, 1}});
    EXPECT_EQ(s.steps.size(), 2u);
    EXPECT_EQ(s.Advance(1), 1);
}

TEST(ScreenLayout, RecordsForOneAndTwoLocalPlayers) {
    VyScreenLayout layout;
    EXPECT_EQ(VyScreenLayout::GetInstance(), &layout);
    for (const auto& r : layout.m_aSlotRecords) EXPECT_EQ(r.m_nSize, -1);
    EXPECT_EQ(layout.m_nWidth, 5);
    EXPECT_EQ(layout.m_nHeight, 24);

    layout.Arrange(4, 18, 1);
    VyPoint p = layout.CellPosition(0, 0, 0);
    EXPECT_EQ(p.x, 412);
    EXPECT_EQ(p.y, 479);
    // Screen y shrinks as the row grows: (1, 1) lies 14 pixels above (0, 0).
    p = layout.CellPosition(0, 1, 1);
    EXPECT_EQ(p.x, 484);
    EXPECT_EQ(p.y, 465);
    const VyRect& board = layout.m_aSlotRecords[0].m_rcBoard;
    EXPECT_EQ(board.left, 384);
    EXPECT_EQ(board.top, 223);
    EXPECT_EQ(board.right, 609);
    EXPECT_EQ(board.bottom, 480);
    EXPECT_EQ(layout.m_aSlotRecords[0].m_nSize, 0);
    EXPECT_EQ(layout.m_aSlotRecords[3].m_nSize, 1);
    EXPECT_EQ(layout.m_aSlotRecords[5].m_rcFrame.left, 275);
    EXPECT_EQ(layout.m_aSlotRecords[0].m_arcCounter[5].left, 393 + 33 + 120);
    EXPECT_EQ(layout.m_aSlotRecords[0].m_arcItemBox[6].right, 393 + 8 + 168 + 22);
    EXPECT_EQ(layout.m_aSideEntries[5].m_ptName.y, 81 + 38 * 5 + 23);
    EXPECT_EQ(layout.m_aSideEntries[0].m_rcInfo.left, 644 + 39);

    layout.Arrange(5, 20, 2);
    p = layout.CellPosition(3, 2, 3);
    EXPECT_EQ(p.x, 379);
    EXPECT_EQ(p.y, 227);
    EXPECT_EQ(layout.m_aSlotRecords[1].m_nSize, 0);
    EXPECT_EQ(layout.m_aSlotRecords[1].m_ptOrigin.x, 8 + 17);
    EXPECT_EQ(layout.m_aSideEntries[2].m_ptLevel.x, 658 + 44);
    EXPECT_EQ(layout.m_nHeight, 20);

    // Zero local players wipes the records left by the previous call, yet the board size is still
    // stored.
    layout.Arrange(4, 18, 0);
    for (const auto& r : layout.m_aSlotRecords) {
        EXPECT_EQ(r.m_nSize, -1);
        EXPECT_EQ(r.m_rcFrame.right, 0);
    }
    EXPECT_EQ(layout.m_nWidth, 4);
}

TEST(ScreenLayout, RectangleHelpers) {
    VyRect r{10, 20, 31, 41};
    // Integer division rounds the centre down: (10 + 31) / 2 = 20.
    EXPECT_EQ(VyRectCentre(r).x, 20);
    EXPECT_EQ(VyRectCentre(r).y, 30);
    // The left and bottom edges count as inside.
    EXPECT_TRUE(VyPointInRect({10, 41}, r));
    EXPECT_FALSE(VyPointInRect({9, 30}, r));
    VyRect m = VyOffsetRect(r, -10, 5);
    EXPECT_EQ(m.left, 0);
    EXPECT_EQ(m.bottom, 46);
}

}  // namespace
