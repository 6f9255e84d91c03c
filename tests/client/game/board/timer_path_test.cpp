// Tick timers, tick sets and moving paths (the paths against a single-precision Python model).
#include "VyMovingPath.h"
#include "VyTickTimer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Checks the tick-driven helpers in isolation: a timer that counts only after it is started, an
// ordered set of ticks filled by ranges, and paths that turn elapsed ticks into pixel positions.
// Timers and paths move only when Advance is called, so the tests control time exactly. The path
// test replays positions from a model file, reading a line path before each advance and a bouncing
// path after it. The remaining tests pin down limits, directions and end states with hand-computed
// values.
TEST(TickTimer, NeverStartedIsFinishedAndReadsZero) {
    VyTickTimer t;
    t.SetDuration(10);
    EXPECT_TRUE(t.IsFinished());
    EXPECT_EQ(t.GetElapsed(), 0);
    t.Advance(5);
    t.SetElapsed(3);
    EXPECT_EQ(t.GetElapsed(), 0);
    EXPECT_FALSE(t.Pause());
    EXPECT_FALSE(t.Resume());
}

// Advance keeps the count between 0 and the duration: 0 + 100 stops at 90, and 90 - 200 stops at
// 0. SetElapsed bypasses both limits.
TEST(TickTimer, AdvanceClampsToTheDurationAndZero) {
    VyTickTimer t;
    t.SetDuration(90);
    t.Start();
    t.Advance(100);
    EXPECT_EQ(t.GetElapsed(), 90);
    EXPECT_TRUE(t.IsFinished());
    t.Advance(-200);
    EXPECT_EQ(t.GetElapsed(), 0);
    EXPECT_FALSE(t.IsFinished());
    t.SetElapsed(500);  // not clamped
    EXPECT_EQ(t.GetElapsed(), 500);
}

TEST(TickTimer, PauseStopsTheCountAndStartDoesNotRestart) {
    VyTickTimer t;
    t.SetDuration(0x7FFFFFFF);
    t.Start();
    t.Advance(7);
    // Both calls report the state before the call: the first Pause finds a running timer and
    // returns false, the second finds it already paused. Resume mirrors this with true, then
    // false.
    EXPECT_FALSE(t.Pause());
    EXPECT_TRUE(t.Pause());
    t.Advance(5);
    EXPECT_EQ(t.GetElapsed(), 7);
    EXPECT_TRUE(t.Resume());
    EXPECT_FALSE(t.Resume());
    // Starting a running timer keeps its 7 ticks. The next advance would exceed a 32-bit int if it
    // were simply added, so the clamp must avoid that sum.
    t.Start();
    t.Advance(0x7FFFFFFF);  // the largest duration does not wrap
    EXPECT_EQ(t.GetElapsed(), 0x7FFFFFFF);
    t.Reset();
    EXPECT_TRUE(t.IsFinished());
    EXPECT_EQ(t.GetDuration(), 0);
}

// Overlapping ranges count shared ticks once: 5 to 8 and 7 to 9 give five ticks. m_nFirst and
// m_nLast describe the last non-empty range added, not the set, so m_nFirst is 7 while First()
// returns 5.
TEST(TickSet, RangesMergeAndRememberTheLastOne) {
    VyTickSet s;
    EXPECT_EQ(s.First(), -1);
    s.AddRange(5, 8);
    s.AddRange(7, 9);
    EXPECT_EQ(s.Size(), 5u);
    EXPECT_EQ(s.m_nFirst, 7);
    EXPECT_EQ(s.m_nLast, 9);
    s.AddRange(12, 11);  // empty: nothing changes
    EXPECT_EQ(s.m_nFirst, 7);
    std::vector<int> order;
    while (s.First() != -1) {
        order.push_back(s.First());
        s.PopFirst();
    }
    EXPECT_EQ(order, (std::vector<int>{5, 6, 7, 8, 9}));
    // Popping an empty set must do nothing. Clear then removes the ticks but leaves the remembered
    // range, hence m_nLast is still 2.
    s.PopFirst();
    s.AddRange(1, 2);
    s.Clear();
    EXPECT_EQ(s.First(), -1);
    EXPECT_EQ(s.m_nLast, 2);
}

struct ModelCase {
    std::string kind;
    std::vector<double> args;
    std::vector<std::array<int, 3>> points;
};

// Each line holds a kind, its numbers, a colon, then points written as x,y,flag, where a flag of 0
// means the path has ended. A blank line would add an empty case, which the caller's exact count
// would catch.
std::vector<ModelCase> LoadPaths() {
    std::ifstream in(VY_PATH_CASES);
    std::vector<ModelCase> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        ModelCase c;
        ls >> c.kind;
        std::string w;
        while (ls >> w && w != ":") c.args.push_back(std::stod(w));
        while (ls >> w) {
            std::array<int, 3> p{};
            std::sscanf(w.c_str(), "%d,%d,%d", &p[0], &p[1], &p[2]);
            c.points.push_back(p);
        }
        out.push_back(c);
    }
    return out;
}

TEST(MovingPath, LineAndBouncingPathsFollowTheModel) {
    auto cases = LoadPaths();
    ASSERT_EQ(cases.size(), 9u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind + " " + std::to_string(c.args[0]) + "," + std::to_string(c.args[1]));
        const auto& a = c.args;
        if (c.kind == "line") {
            VyMovingPath_Line p;
            p.Init(int(a[0]), int(a[1]), int(a[2]), int(a[3]), unsigned(a[4]));
            // Point 0 is the start position, so the position is read before advancing. For the
            // bouncing path below, point 0 is the position after the first tick.
            for (std::size_t e = 0; e < c.points.size(); ++e) {
                VyPoint pt;
                bool ok = p.GetPosition(pt);
                EXPECT_EQ(pt.x, c.points[e][0]) << e;
                EXPECT_EQ(pt.y, c.points[e][1]) << e;
                EXPECT_EQ(ok, c.points[e][2] != 0) << e;
                p.Advance(1);
            }
            EXPECT_TRUE(p.IsFinished());
        } else {
            VyMovingPath_Bouncing p;
            p.InitWithSpeed(int(a[0]), int(a[1]), {int(a[2]), int(a[3]), int(a[4]), int(a[5])}, int(a[6]),
                            float(a[7]));
            for (std::size_t i = 0; i < c.points.size(); ++i) {
                p.Advance(1);
                VyPoint pt;
                bool ok = p.GetPosition(pt);
                // ASSERT stops at the first wrong tick, because later positions build on earlier
                // ones and would only repeat the mismatch.
                ASSERT_EQ(pt.x, c.points[i][0]) << "tick " << i + 1;
                ASSERT_EQ(pt.y, c.points[i][1]) << "tick " << i + 1;
                ASSERT_EQ(ok, c.points[i][2] != 0) << "tick " << i + 1;
                ASSERT_EQ(p.IsFinished(), !ok);
            }
        }
    }
}

TEST(MovingPath, LineExamplesAndDirections) {
    VyMovingPath_Line p;
    p.Init(0, 0, 10, 5, 4);
    // Each tick adds 2.5 and 1.25, and the fractions are dropped: tick 3 is 7.5, 3.75 and reads as
    // 7, 3. At tick 4 GetPosition returns false but still fills in the end point.
    const VyPoint want[] = {{0, 0}, {2, 1}, {5, 2}, {7, 3}};
    for (const auto& w : want) {
        VyPoint pt;
        EXPECT_TRUE(p.GetPosition(pt));
        EXPECT_EQ(pt.x, w.x);
        EXPECT_EQ(pt.y, w.y);
        p.Advance(1);
    }
    VyPoint end;
    EXPECT_FALSE(p.GetPosition(end));
    EXPECT_EQ(end.x, 10);
    EXPECT_EQ(end.y, 5);
    p.Init(100, 50, 60, 50, 3);
    // Leftward movement gives 0. A path with no horizontal movement gives 2, as does the base
    // class.
    EXPECT_EQ(p.Direction(), 0);
    p.Init(100, 50, 100, 80, 3);
    EXPECT_EQ(p.Direction(), 2);
    p.Init(0, 0, 1, 0, 0);
    EXPECT_TRUE(p.IsFinished());
    VyMovingPath base;
    EXPECT_EQ(base.Direction(), 2);
    EXPECT_TRUE(base.IsFinished());
}

TEST(MovingPath, ThrowStrengthDependsOnTheStartHeight) {
    struct Case { int y0; float vy; };
    // The upward speed grows with the start's y: 480 gives -20, 240 gives -10 and the top edge
    // gives 0. Negative is up, since y grows downwards.
    for (auto c : {Case{480, -20.0f}, Case{240, -10.0f}, Case{0, 0.0f}}) {
        VyMovingPath_Bouncing p;
        p.InitWithSpeed(100, c.y0, {0, 0, 1000, 480}, 150, 12.0f);
        EXPECT_FLOAT_EQ(p.GetVY(), c.vy) << c.y0;
        EXPECT_EQ(p.Direction(), 1);
    }
    // The drawn throw: 10 to 24 either way.
    for (int i = 0; i < 200; ++i) {
        VyMovingPath_Bouncing p;
        p.Init(100, 200, {0, 0, 1000, 480}, 150);
        float vx = p.GetVX() < 0 ? -p.GetVX() : p.GetVX();
        EXPECT_GE(vx, 10.0f);
        EXPECT_LE(vx, 24.0f);
    }
}

TEST(MovingPath, BouncesKeepTheirHeight) {
    VyMovingPath_Bouncing p;
    // The side walls are far beyond what 2000 ticks at this speed can reach, so only floor
    // contacts shape the arcs.
    p.InitWithSpeed(0, 400, {-100000, 0, 100000, 480}, 150, 10.0f);
    // Track the highest point (smallest y) of each arc between floor contacts.
    std::vector<int> peaks;
    int peak = 480, prev_y = 400;
    bool rising = true;
    for (int i = 0; i < 2000 && peaks.size() < 3; ++i) {
        p.Advance(1);
        VyPoint pt;
        p.GetPosition(pt);
        // The first fall after a rise means the top has been passed, so the smallest y so far is
        // stored once. The next rise resets it to the floor's 480.
        if (rising && pt.y > prev_y) {
            peaks.push_back(peak);
            rising = false;
        }
        if (!rising && pt.y < prev_y) {
            rising = true;
            peak = 480;
        }
        peak = std::min(peak, pt.y);
        prev_y = pt.y;
    }
    ASSERT_EQ(peaks.size(), 3u);
    // The first peak is left out because that arc starts at 400 rather than on the floor. One
    // pixel of tolerance covers positions being whole pixels sampled once a tick.
    EXPECT_NEAR(peaks[1], peaks[2], 1);
}

TEST(MovingPath, PathThatCannotFindTheFloorStopsInsteadOfEndingTheProgram) {
    // Starting below the floor with a weak throw: the arc never crosses the floor line.
    VyMovingPath_Bouncing p;
    p.InitWithSpeed(10, 600, {0, 0, 1000, 480}, 150, 5.0f);
    p.Advance(1);
    VyPoint pt;
    EXPECT_FALSE(p.GetPosition(pt));
    EXPECT_TRUE(p.IsFinished());
    EXPECT_EQ(pt.x, 11);  // one tick along: 10 + 5 * 0.22
    // A stopped path ignores further ticks and keeps reporting the same point.
    p.Advance(10);
    VyPoint again;
    EXPECT_FALSE(p.GetPosition(again));
    EXPECT_EQ(again.x, pt.x);
    EXPECT_EQ(again.y, pt.y);
}

}  // namespace
