// The lockstep oracle: six clients in one process, each with its own board and copies of the
// five others; every owner's reports and tick messages reach the copies through a relay that
// delays and reorders them as the network may. After every step a copy's board body equals its
// owner's at that tick. The recorded stream, replayed into fresh copies, ends on the same boards.
#include "PacketField.h"
#include "board_host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

class Lockstep : public ::testing::Test {
protected:
    static void SetUpTestSuite() { world_ = std::make_unique<boardhost::World>(VY_BOARD_HOST_PACK); }
    static void TearDownTestSuite() { world_.reset(); }

    static void ExpectReplayAgrees(const boardhost::Recording& rec) {
        const boardhost::ReplayResult r = boardhost::Replay(*world_, rec);
        ASSERT_EQ(r.dumps.size(), rec.finalDumps.size());
        for (std::size_t s = 0; s < r.dumps.size(); ++s) {
            EXPECT_EQ(r.ticks[s], rec.finalTicks[s]) << "slot " << s;
            EXPECT_TRUE(boardhost::SameFinalBoard(rec.finalDumps[s], r.dumps[s]))
                << "slot " << s << "\n owner " << boardhost::Hex(rec.finalDumps[s]) << "\n replay "
                << boardhost::Hex(r.dumps[s]);
        }
    }

    static inline std::unique_ptr<boardhost::World> world_;
};

struct Case {
    const char* map;
    std::uint16_t mapSeed, matchSeed;
    std::uint32_t script, relay;
    bool items;
    int players;
};

TEST_F(Lockstep, CopiesFollowTheirOwnersTickByTickAndTheReplayEndsOnTheSameBoards) {
    const Case cases[] = {
        {"Duel", 17525, 42423, 1, 1, true, 6},  {"Duel", 1, 7, 2, 9, true, 6},     {"Narrow", 300, 65535, 3, 4, true, 6},
        {"Narrow", 0, 0, 4, 5, true, 4},         {"Duel", 999, 12345, 5, 6, false, 6}, {"Narrow", 42, 4242, 6, 7, true, 2},
        {"Duel", 5, 500, 7, 8, true, 6},         {"Narrow", 6, 600, 8, 9, true, 6},   {"Duel", 7, 700, 9, 10, true, 5},
        {"Narrow", 8, 800, 10, 11, true, 6},
    };
    std::map<int, int> relayed;  // server packet type -> how often, over every match
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.map) + " script " + std::to_string(c.script));
        boardhost::MatchSpec spec;
        spec.mapIndex = world_->MapIndex(c.map);
        ASSERT_GE(spec.mapIndex, 0);
        spec.mapSeed = c.mapSeed;
        spec.matchSeed = c.matchSeed;
        spec.scriptSeed = c.script;
        spec.relaySeed = c.relay;
        spec.items = c.items;
        spec.players = c.players;
        spec.frames = 2000;
        // Each match is played twice: as it is, and with the board request and the joiner.
        for (const bool join : {false, true}) {
            SCOPED_TRACE(join ? "with a joiner" : "without a joiner");
            if (join) {
                spec.infoFrame = 250 + static_cast<int>((c.relay * 997u + c.script * 131u) % 600u);
                spec.joiner = true;
            }
            const boardhost::MatchResult r = boardhost::RunMatch(*world_, spec);
            EXPECT_EQ(r.mismatches, 0u) << r.firstMismatch;
            if (join) {
                EXPECT_GT(r.answers, 0u);
                EXPECT_GT(r.joinerComparisons, 100u * r.answers);
            }
            EXPECT_GT(r.comparisons, static_cast<std::uint64_t>(500 * (c.players - 1)));
            EXPECT_GT(r.reports, 100u);
            ExpectReplayAgrees(r.recording);
            for (const boardhost::Event& e : r.recording.events) {
                if (!e.udp) ++relayed[PeekMaskedByte(e.bytes.data())];
            }
        }
    }
    // The matches went through every kind of operation a copy can receive from another board.
    std::string seen;
    for (auto [type, n] : relayed) seen += std::to_string(type) + ":" + std::to_string(n) + " ";
    std::printf("relayed %s\n", seen.c_str());
    for (int type : {94, 100, 102, 107, 108, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124}) {
        EXPECT_GT(relayed[type], 0) << "no packet " << type << " in " << seen;
    }
}

// The owner's answer takes a step of its own at its tick, which no operation tells the other
// clients of; a later operation of the board releases that tick to them all the same. Without the
// server's skip for that tick their copies leave their owner there; with it they stay equal.
TEST_F(Lockstep, AnAnsweredBoardRequestIsFollowedOnlyThroughTheSkipAtItsTick) {
    boardhost::MatchSpec spec;
    spec.mapIndex = world_->MapIndex("Duel");
    spec.frames = 900;
    spec.scriptSeed = 3;
    spec.players = 3;
    spec.infoFrame = 400;
    spec.omitInfoSkip = true;
    const boardhost::MatchResult without = boardhost::RunMatch(*world_, spec);
    ASSERT_EQ(without.answers, 3u);
    EXPECT_GT(without.mismatches, 0u);
    spec.omitInfoSkip = false;
    const boardhost::MatchResult with = boardhost::RunMatch(*world_, spec);
    ASSERT_EQ(with.answers, 3u);
    EXPECT_EQ(with.mismatches, 0u) << with.firstMismatch;
    EXPECT_GT(with.comparisons, without.comparisons / 2);
    ExpectReplayAgrees(with.recording);
}

TEST_F(Lockstep, ARecordingSurvivesItsFileAndTheReplayTool) {
    boardhost::MatchSpec spec;
    spec.mapIndex = world_->MapIndex("Duel");
    spec.frames = 600;
    spec.scriptSeed = 11;
    const boardhost::MatchResult r = boardhost::RunMatch(*world_, spec);
    const std::string path = ::testing::TempDir() + "/match" + std::to_string(getpid()) + ".vyreplay";
    ASSERT_TRUE(boardhost::WriteRecording(r.recording, path));
    boardhost::Recording back;
    ASSERT_TRUE(boardhost::ReadRecording(path, back));
    EXPECT_EQ(back.events.size(), r.recording.events.size());
    EXPECT_EQ(back.finalDumps, r.recording.finalDumps);
    ExpectReplayAgrees(back);
    const std::string cmd = std::string(VY_BIN_DIR) + "/board_replay " + path + " > /dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::remove(path.c_str());
}

}  // namespace
