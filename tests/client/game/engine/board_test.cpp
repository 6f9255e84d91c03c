// The board process and the player board on their own: runs, falls, whole-board operations,
// tick release, tick messages, judgement and the messages a local board sends.
#include "CReceivedPacketBase.h"
#include "CSendPacket.h"
#include "PacketField.h"
#include "VyGameLink.h"
#include "VyItemKindTable.h"
#include "VyMap.h"
#include "VyPlayField.h"
#include "VyRandom.h"
#include "VyRoomInfo.h"
#include "board_host.h"
#include "seated_round.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Ball kinds, which form the high byte of a ball's code: Put builds kind << 8 | 0xFF, so a red
// ball reads back as 0x00FF and a black one as 0x08FF.
constexpr std::uint8_t R = 0, B = 3, JOKER = 9, BLACK = 8;

// Each test drives a bare VyBoardProcess or a VyPlayField and checks its grid, its queue or what
// it sent. GoogleTest makes a new fixture object per test, so sent_ and udp_ start empty. The
// world is static and stays for the whole suite, so a test that changes a map has to undo the
// change before it ends.
class Engine : public ::testing::Test {
protected:
    static void SetUpTestSuite() { world_ = std::make_unique<boardhost::World>(VY_BOARD_HOST_PACK); }
    static void TearDownTestSuite() { world_.reset(); }

    void SetUp() override {
        duel_ = world_->MapIndex("Duel");
        narrow_ = world_->MapIndex("Narrow");
        boardtest::SeatSixPlayers({{duel_, 1}, {narrow_, 2}});
        // link_ is the fixture's own copy, so the three callbacks replaced below belong to the
        // boards built by Board().
        link_ = GetVyGameLink();
        // The payload is copied because the packet belongs to the sender. GetPosition() gives the
        // number of bytes written. The bytes stay masked as sent, so tests read them through Plain
        // or PeekMaskedWord.
        link_.SendPacket = [this](CSendPacket& p) {
            sent_.emplace_back(p.GetPayload(), p.GetPayload() + p.GetPosition());
            return 0;
        };
        // Tick messages go out here as raw bytes and are kept apart from sent_, so counts of
        // server packets are not disturbed by them.
        link_.SendToAllPeers = [this](const std::uint8_t* p, std::uint16_t n) { udp_.emplace_back(p, p + n); };
        link_.PlaySound = [](int) {};
    }

    // An empty grid of a map, every cell settled, for placing balls by hand.
    void EmptyGrid(VyBoardProcess& p, int map) {
        p.Setup(map, 1, -1);
        // Clearing comes after Setup, so that no ball placed by Setup can remain in the grid.
        p.grid.ClearAll();
    }
    // Replaces whatever the cell holds and marks it settled by hand, because no simulation has run
    // that would bring the ball to rest. A test that wants an unsupported cell has to clear the
    // flag itself.
    static void Put(VyBoardProcess& p, std::int32_t x, std::int32_t y, std::uint8_t kind) {
        VyBall b;
        p.builder.BuildBall(p.mapIndex, -1, b, 5, static_cast<std::uint16_t>(kind << 8 | 0xFF));
        p.grid.At(x, y).SetBall(b);
        p.grid.At(x, y).settled = 1;
    }
    // An empty cell reads as 0xFFFF, which differs from the code of every kind Put places here, so
    // a comparison with an expected ball also fails when the ball is gone.
    static std::uint16_t Code(const VyBoardProcess& p, std::int32_t x, std::int32_t y) {
        const VyBall& b = p.grid.At(x, y).ball;
        return b.IsNull() ? 0xFFFF : b->GetCode();
    }
    // Runs the process until it is ready for the next operation.
    static void Settle(VyBoardProcess& p) {
        // Takes no step if the process is already ready. The bound of 100 stops a process that
        // never gets ready from hanging the suite; reaching it raises no failure here, so the
        // caller's expectations have to show it.
        for (int i = 0; i < 100 && p.NextStatus != VyBoardProcess::Process; ++i) p.Step(nullptr);
    }
    // Gives a board already started in a match, still in its count-down. A local board reports its
    // operations through link_, while a copy advances through the ticks released to it. The board
    // holds the address of link_, so it must not outlive the fixture. The fixed start number keeps
    // runs repeatable.
    std::unique_ptr<VyPlayField> Board(int slot, bool local, int map) {
        auto b = std::make_unique<VyPlayField>();
        b->SetLocalOverride(local ? 1 : 0);
        b->SetLink(&link_);
        b->Setup(map, slot, -1);
        b->StartInMatch(map, 4242);
        return b;
    }
    // Byte 0 is the packet type and byte 1 the slot. Reports of operations carry the tick in bytes
    // 2 and 3 and their fields from byte 4; packets 99 and 100 have no tick and hold one count per
    // slot, at byte 2 + slot.
    static std::uint8_t Plain(const std::vector<std::uint8_t>& payload, std::size_t i) { return PeekMaskedByte(&payload[i]); }

    static inline std::unique_ptr<boardhost::World> world_;
    int duel_ = -1, narrow_ = -1;
    VyGameLink link_;
    std::vector<std::vector<std::uint8_t>> sent_;
    std::vector<std::vector<std::uint8_t>> udp_;
};

// HitTestCell starts at the bottom cell and has to find the runs of the whole line. A joker may
// end one run and begin the next, in which case its cell is listed twice; this is why the raw and
// the unique count are checked apart.
TEST_F(Engine, RunsAlongALineFollowTheJokerRules) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> line;  // along one screen column, bottom up
        std::size_t raw, unique;
    };
    // In "red red joker blue blue" the joker completes three reds and three blues: 3 + 3 = 6
    // entries over 5 cells. In "red joker blue" it would make just two of either colour, so
    // nothing is hit.
    const Case cases[] = {
        {"four reds and a joker", {R, R, R, R, JOKER}, 5, 5},
        {"joker joker red red", {JOKER, JOKER, R, R}, 4, 4},
        {"red joker blue", {R, JOKER, B}, 0, 0},
        {"red red joker blue blue", {R, R, JOKER, B, B}, 6, 5},
        {"red red joker joker blue blue", {R, R, JOKER, JOKER, B, B}, 7, 6},
        {"a black ball breaks the run", {R, R, BLACK, R, R}, 0, 0},
    };
    for (const Case& c : cases) {
        VyBoardProcess p;
        EmptyGrid(p, duel_);
        // Neighbours in one screen column are two half-rows apart, hence y = 2 * i; odd y values
        // would put the balls between them.
        for (std::size_t i = 0; i < c.line.size(); ++i) Put(p, 2, static_cast<std::int32_t>(2 * i), c.line[i]);
        VyCellList out;
        p.HitTestCell(2, 0, out);
        EXPECT_EQ(out.Count(), c.raw) << c.name;
        // The raw count has to be taken before this point, since Sort and MakeUnique change the
        // list in place.
        out.Sort();
        out.MakeUnique();
        EXPECT_EQ(out.Count(), c.unique) << c.name;
    }
}

// AddBlackNeighbours extends the list it is given, but the cells it adds do not pull in further
// black balls. (1, 6) touches the removed (1, 4) and joins; (1, 8) touches just the added (1, 6)
// and stays.
TEST_F(Engine, ABlackBallNextToARemovedCellGoesWithItButNotTheNextOne) {
    VyBoardProcess p;
    EmptyGrid(p, duel_);
    Put(p, 1, 4, R);
    Put(p, 1, 6, BLACK);  // above the removed cell
    Put(p, 1, 8, BLACK);  // above that black ball
    VyCellList list;
    list.Push(1, 4);
    p.AddBlackNeighbours(list);
    EXPECT_EQ(list.Cells(), (std::vector<VyCellPos>{{1, 4}, {1, 6}}));
}

// Simulate lists the moves and landings of one phase, and ApplyMoves then carries the moves out.
// From y = 2 the ball goes 2 to 1, then 1 to 0; the third phase finds it on the floor and reports
// (0, 0) as a hit.
TEST_F(Engine, ABallFallsOneHalfRowPerSimulationAndLandsOnTheThird) {
    VyBoardProcess p;
    EmptyGrid(p, duel_);
    Put(p, 0, 2, R);
    // The ball is followed by its address, because its cell changes with each phase and another
    // ball could have the same code.
    const _VyBall* mine = p.grid.At(0, 2).ball.Get();
    for (int phase = 0; phase < 3; ++phase) {
        VyCellList hits;
        std::vector<VyBallMove> moves;
        p.Simulate(hits, moves);
        // The list may hold moves of other balls too, so the test looks for this ball's move
        // instead of comparing the whole list.
        const bool fMoved = std::any_of(moves.begin(), moves.end(), [&](const VyBallMove& m) {
            return m.ball.Get() == mine && m.fromY == 2 - phase && m.toY == 1 - phase;
        });
        if (phase < 2) {
            ASSERT_TRUE(fMoved) << phase;
            // A ball still falling must not be offered for hit testing at the cell it is about to
            // enter.
            EXPECT_FALSE(hits.Contains(0, 1 - phase));
        } else {
            EXPECT_FALSE(fMoved);
            EXPECT_TRUE(hits.Contains(0, 0));
        }
        p.ApplyMoves(moves);
    }
    EXPECT_EQ(Code(p, 0, 0), 0x00FF);
}

// A full board is alive when some colour can still reach three balls, with jokers counting for any
// colour. A board with a hole is alive whatever its colours are.
TEST_F(Engine, AFullBoardWithoutThreeOfAColourIsStuckAndAJokerFreesIt) {
    VyBoardProcess p;
    EmptyGrid(p, narrow_);
    int i = 0;
    for (std::int32_t x = 0; x < 4; ++x) {
        // The narrow board has 4 * 12 = 48 cells. The first 16 get kinds 0 to 7, two of each (i =
        // 0 and 1 give kind 0, 14 and 15 give kind 7), and the other 32 are black, so no colour
        // reaches three.
        for (std::int32_t y = 0; y < 12; ++y, ++i) Put(p, x, y, i < 16 ? static_cast<std::uint8_t>(i / 2) : BLACK);
    }
    EXPECT_FALSE(p.IsAlive());
    // The joker replaces a black ball in the last cell: two of a colour plus the joker make three.
    Put(p, 3, 11, JOKER);
    EXPECT_TRUE(p.IsAlive());
    // Removing the joker leaves the colours as short as before, so it is the empty cell alone that
    // keeps the board alive now.
    p.grid.At(3, 11).SetBall(VyBall::Null());
    EXPECT_TRUE(p.IsAlive());
}

TEST_F(Engine, WholeBoardOperationsMoveEveryBall) {
    VyBoardProcess p;
    p.Setup(duel_, 1, -1);
    p.Start(duel_, 99);
    Settle(p);
    std::vector<std::uint16_t> before;
    // Cells are stored column by column, so the ball of (x, y) is at before[x * 14 + y].
    for (std::int32_t x = 0; x < 5; ++x) {
        for (std::int32_t y = 0; y < 14; ++y) before.push_back(Code(p, x, y));
    }
    // The process is handed a clone, and op stays with its unique_ptr. The steps after ProcessOp
    // let the operation finish, so that the grid can be read as soon as the lambda returns.
    auto reverse = [&](int mode) {
        std::unique_ptr<VyOpRecord> op(VyOpRecord::Create(kiReverse));
        op->m_nKind = kiReverse;
        op->m_nMode = mode;
        p.waitTimer.Reset();
        p.ProcessOp(VyOpRecord::Clone(op.get()));
        for (int i = 0; i < 10 && p.NextStatus != VyBoardProcess::Process; ++i) p.Step(nullptr);
    };
    reverse(2);
    // Mode 2 turns the board in both directions: (0, 0) goes to (5 - 1 - 0, 14 - 1 - 0) = (4, 13).
    // Doing it twice therefore has to restore every cell.
    EXPECT_EQ(Code(p, 4, 13), before[0]);
    reverse(2);
    std::vector<std::uint16_t> after;
    for (std::int32_t x = 0; x < 5; ++x) {
        for (std::int32_t y = 0; y < 14; ++y) after.push_back(Code(p, x, y));
    }
    EXPECT_EQ(after, before);
    reverse(0);  // height 14: (x, 0) <-> (x, 12), (x, 1) <-> (x, 13)
    // Mode 0 keeps the column and moves whole pairs of half-rows, so a ball keeps the parity of
    // its y. A plain mirror would send (2, 0) to (2, 13) instead of (2, 12).
    EXPECT_EQ(Code(p, 2, 12), before[2 * 14 + 0]);
    EXPECT_EQ(Code(p, 2, 13), before[2 * 14 + 1]);
}

TEST_F(Engine, APenaltyOfTwoLinesFillsTheFourBottomHalfRowsWithBlack) {
    VyBoardProcess p;
    p.Setup(duel_, 1, -1);
    p.Start(duel_, 5);
    Settle(p);
    // Remembered before the penalty, to show that the old balls are pushed up and not overwritten:
    // two lines are four half-rows, so the ball of (3, 0) ends at (3, 4).
    const std::uint16_t bottom = Code(p, 3, 0);
    std::unique_ptr<VyOpRecord> op(VyOpRecord::Create(kiBBPenalty));
    op->m_nKind = kiBBPenalty;
    op->m_nCount = 2;
    p.waitTimer.Reset();
    p.ProcessOp(VyOpRecord::Clone(op.get()));
    EXPECT_EQ(p.GetWaitDuration(), 7);
    // The black lines are checked after the process is ready again, when the moves of the penalty
    // have been carried out.
    for (int i = 0; i < 10 && p.NextStatus != VyBoardProcess::Process; ++i) p.Step(nullptr);
    for (std::int32_t x = 0; x < 5; ++x) {
        for (std::int32_t y = 0; y < 4; ++y) EXPECT_EQ(Code(p, x, y), 0x08FF) << x << "," << y;
    }
    EXPECT_EQ(Code(p, 3, 4), bottom);
}

// A swap needs both of its cells at rest. The process does not check that they are neighbours, so
// a caller that needs this rule has to apply it before the operation gets here.
TEST_F(Engine, ASwapOverAHoleIsRefusedAndASwapOfRestingCellsIsDone) {
    VyBoardProcess p;
    EmptyGrid(p, duel_);
    // Column 0 gets kinds 0, 1 and 2 from the bottom up, so each ball can be told by its code
    // after a swap.
    for (std::int32_t y = 0; y < 3; ++y) Put(p, 0, y, static_cast<std::uint8_t>(y));
    Put(p, 1, 1, 4);  // (1, 0) below it is empty
    // Each swap starts from the same state: simulation is next and the wait timer is reset.
    // Otherwise what the first call leaves behind could decide the result of the second.
    auto swap = [&](std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
        std::unique_ptr<VyOpRecord> op(VyOpRecord::Create(kiSwapBalls));
        op->m_nKind = kiSwapBalls;
        op->m_nX1 = x1;
        op->m_nY1 = y1;
        op->m_nX2 = x2;
        op->m_nY2 = y2;
        p.NextExecute = VyBoardProcess::Simulation;
        p.waitTimer.Reset();
        p.ProcessOp(VyOpRecord::Clone(op.get()));
    };
    // EmptyGrid leaves even empty cells marked settled; without clearing the flag, (1, 0) would
    // not count as a hole under (1, 1).
    p.grid.At(1, 0).settled = 0;
    swap(0, 1, 1, 1);
    // A refusal shows in two ways: no move starts at (0, 1), and the ball of kind 4 is still at
    // (1, 1).
    EXPECT_TRUE(p.movelist.empty() || std::none_of(p.movelist.begin(), p.movelist.end(), [](const VyBallMove& m) {
        return m.fromX == 0 && m.fromY == 1;
    }));
    EXPECT_EQ(Code(p, 1, 1), 0x04FF);
    swap(0, 0, 0, 2);  // not neighbours: the process does not care
    Settle(p);
    EXPECT_EQ(Code(p, 0, 0), 0x02FF);
    EXPECT_EQ(Code(p, 0, 2), 0x00FF);
}

// A copy may not run a tick that has not been released. When it is behind, it catches up over
// several updates instead of jumping to the newest tick.
TEST_F(Engine, ACopyTakesAtMostHalfItsBacklogPerUpdateAndWaitsForAMissingTick) {
    auto copy = Board(2, false, duel_);
    copy->OnTickRange(1, 4);
    while (copy->CurrentTick() < 4) copy->Update(1);
    copy->OnTickRange(5, 8);
    // Each update offers 15 ticks, but the backlog sets the pace: 4 waiting ticks allow two (to
    // 6), then 2 allow one (to 7), and the last one still runs (to 8), so halving never stalls the
    // copy.
    const std::int32_t expected[] = {6, 7, 8};
    for (std::int32_t t : expected) {
        copy->Update(15);
        EXPECT_EQ(copy->CurrentTick(), t);
    }
    auto gap = Board(3, false, duel_);
    // Ticks 2 and 3 are known, but they cannot run before tick 1, so the board stays at 0.
    gap->OnTickRange(2, 3);  // tick 1 missing
    gap->Update(15);
    EXPECT_EQ(gap->CurrentTick(), 0);
    gap->OnTickRange(0, 0);  // not ahead: nothing
    // The missing tick makes 1 to 3 continuous with the range received earlier, and two updates
    // take all three.
    gap->OnTickRange(1, 1);
    gap->Update(15);
    gap->Update(15);
    EXPECT_EQ(gap->CurrentTick(), 3);
}

// The wire carries the low 16 bits of a tick, and the receiver restores the rest from its own
// tick. Near 65530 a received 3 means 65536 + 3 = 65539 and not a tick long past.
TEST_F(Engine, TicksKeepGoingPastTheSixteenBitsOfTheWire) {
    auto copy = Board(2, false, duel_);
    copy->m_TickCounter.SetElapsed(65530);
    // A swap report whose 16-bit tick wrapped: 65539 travels as 3.
    CSendPacket p(100);
    // Slot, tick and two cell indexes; with x * 14 + y, 0 is (0, 0) and 14 is (1, 0).
    p.AddByte(2);
    p.AddWord(3);
    p.AddByte(0);
    p.AddByte(14);
    CReceivedPacketBase pkt;
    pkt.SetMode(1);
    pkt.SetData(p.GetPayload(), p.GetPosition());
    // DecodePacket expects the reader behind the type and slot bytes, so both are skipped here.
    pkt.SetPosition(2);
    copy->DecodePacket(100, pkt);
    ASSERT_EQ(copy->m_OpQueue.size(), 1u);
    EXPECT_EQ(copy->m_OpQueue.back()->m_nTick, 65539u);
    EXPECT_EQ(copy->m_ReleasedTicks.First(), 65531);
    // A report also releases the tick it ran at; the copy needs no separate tick message for it.
    EXPECT_TRUE(copy->m_ReleasedTicks.Contains(65539));
    // Both ends of a range are restored on their own: 65535 fits as it is, while 10 has wrapped
    // and becomes 65546.
    copy->OnTickRange(65535, 10);  // 65535 .. 65546
    EXPECT_TRUE(copy->m_ReleasedTicks.Contains(65546));
}

// A message is five bytes: slot, first tick and last tick, high byte first. Decode takes the
// length and the slot the link belongs to, and refuses a short message or one that names another
// slot.
TEST_F(Engine, ATickMessageIsTakenOnlyFromItsOwnSlotsLink) {
    const std::uint8_t msg[] = {3, 0x01, 0x00, 0x01, 0x10};
    VyTickMessage m;
    EXPECT_TRUE(VyTickMessage::Decode(msg, 5, 3, m));
    EXPECT_EQ(m.nFirst, 0x100);
    EXPECT_EQ(m.nLast, 0x110);
    EXPECT_FALSE(VyTickMessage::Decode(msg, 5, 2, m)) << "slot 2 released the ticks of slot 3";
    EXPECT_FALSE(VyTickMessage::Decode(msg, 4, 3, m));
    // Slot and link agree on 7 and the length is right, so the slot number itself is the reason
    // for the refusal.
    const std::uint8_t bad[] = {7, 0, 1, 0, 2};
    EXPECT_FALSE(VyTickMessage::Decode(bad, 5, 7, m));
    // Encode writes five bytes and gets no length, so the buffer must have room for them.
    std::uint8_t out[5];
    VyTickMessage{4, 0x1234, 0xFFFF}.Encode(out);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 5), (std::vector<std::uint8_t>{4, 0x12, 0x34, 0xFF, 0xFF}));
}

// Counts are kept per sending slot in one byte each. They stop at 255, and the board's defence is
// taken off an incoming amount before it is added.
TEST_F(Engine, PendingBlackBallsFromABadSlotAreRefusedAndCountsDoNotWrap) {
    auto b = Board(1, true, duel_);
    // Builds packet 104 as received. AddPendingBlack reads the slot itself, so just the type byte
    // is skipped.
    auto feed = [&](std::uint8_t slot, std::uint8_t a) {
        CSendPacket p(104);
        p.AddByte(slot);
        p.AddByte(a);
        CReceivedPacketBase pkt;
        pkt.SetMode(1);
        pkt.SetData(p.GetPayload(), p.GetPosition());
        pkt.SetPosition(1);
        b->AddPendingBlack(pkt);
    };
    feed(9, 5);
    // A refused slot changes no count, so there is nothing to announce either.
    EXPECT_TRUE(sent_.empty());
    feed(2, 200);
    feed(2, 100);
    // 200 + 100 = 300 is held at 255; in a byte it would have wrapped to 44.
    EXPECT_EQ(b->m_abPendingBlack[2], 255);
    ASSERT_EQ(sent_.size(), 2u);
    EXPECT_EQ(Plain(sent_[1], 0), 99);
    // Packet 99 lists the counts per slot from byte 2 on, so slot 2 is at byte 4.
    EXPECT_EQ(Plain(sent_[1], 4), 255);
    b->m_pItems->m_nDefenceBonus = 2;
    b->m_abPendingBlack[3] = 0;
    feed(3, 5);
    EXPECT_EQ(b->m_abPendingBlack[3], 3);
    // A defence above the amount leaves nothing to add, not a negative number: 5 - 7 counts as 0
    // and the 3 stays. The board still sends its counts, which makes four packets in all.
    b->m_pItems->m_nDefenceBonus = 7;
    feed(3, 5);
    EXPECT_EQ(b->m_abPendingBlack[3], 3);
    EXPECT_EQ(sent_.size(), 4u);
}

// JudgeAttack turns the number of removed cells and the chain into an attack. For each opponent it
// first pays off the balls that opponent has pending here and sends just the rest. Packet 100
// carries the attack and packet 99 the counts left over.
TEST_F(Engine, TheAttackCancelsPendingBallsFirst) {
    struct Case {
        int chain, n, width;
        int expected;
    };
    const Case table[] = {{0, 3, 5, 1}, {0, 4, 5, 3},  {0, 5, 5, 4},  {0, 6, 5, 6}, {0, 7, 5, 7},
                          {0, 8, 5, 9}, {0, 12, 5, 13}, {1, 3, 5, 3}, {1, 3, 4, 2}};
    VyRoomInfo::Instance()->m_fItems = 0;
    for (const Case& c : table) {
        auto b = Board(0, true, c.width == 5 ? duel_ : narrow_);
        sent_.clear();
        // The amount depends on how many cells there are, so default positions are enough here.
        b->JudgeAttack(std::vector<VyCellPos>(static_cast<std::size_t>(c.n)), c.chain);
        ASSERT_EQ(sent_.size(), 2u) << c.n;
        EXPECT_EQ(Plain(sent_[0], 0), 100);
        // Slot 1 is at byte 2 + 1. It has nothing pending at this point, so the full amount shows.
        // The last two rows of the table differ in width alone: 3 on five columns, 2 on four.
        EXPECT_EQ(Plain(sent_[0], 3), c.expected) << "chain " << c.chain << " n " << c.n << " width " << c.width;
    }
    // a = 5 against opponents with 3, 7 and 0 pending; slots 4 and 5 are teammates of no one.
    auto b = Board(0, true, duel_);
    b->m_abPendingBlack[1] = 3;
    b->m_abPendingBlack[2] = 7;
    b->m_abPendingBlack[3] = 0;
    VyRoomInfo::Instance()->m_aSlots[4].m_nSlotState = 0;  // not playing
    VyRoomInfo::Instance()->m_aSlots[5].m_nTeam = 11;      // no player
    sent_.clear();
    b->JudgeAttack(std::vector<VyCellPos>(5), 1);
    ASSERT_EQ(sent_.size(), 2u);
    const std::vector<int> attack = {Plain(sent_[0], 2), Plain(sent_[0], 3), Plain(sent_[0], 4),
                                     Plain(sent_[0], 5), Plain(sent_[0], 6), Plain(sent_[0], 7)};
    // Slot 1: 5 - 3 pending leaves 2 to send. Slot 2: 7 - 5 leaves 2 pending and nothing to send.
    // Slot 3 has none pending and gets all 5. Slot 0 is the board itself, and slots 4 and 5 are
    // out of play.
    EXPECT_EQ(attack, (std::vector<int>{0, 2, 0, 5, 0, 0}));
    EXPECT_EQ(b->m_abPendingBlack[1], 0);
    EXPECT_EQ(b->m_abPendingBlack[2], 2);
    EXPECT_EQ(Plain(sent_[1], 0), 99);
    // Nothing beyond what is pending: only the pending counts go out.
    b->m_abPendingBlack[1] = 5;
    b->m_abPendingBlack[2] = 5;
    b->m_abPendingBlack[3] = 5;
    sent_.clear();
    b->JudgeAttack(std::vector<VyCellPos>(5), 1);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(Plain(sent_[0], 0), 99);
    // A playing slot in no group (team 4 and up) is not attacked and keeps its count.
    for (int s = 1; s <= 3; ++s) b->m_abPendingBlack[s] = 0;
    VyRoomInfo::Instance()->m_aSlots[2].m_nTeam = 4;
    b->m_abPendingBlack[2] = 1;
    sent_.clear();
    b->JudgeAttack(std::vector<VyCellPos>(5), 1);
    ASSERT_EQ(sent_.size(), 2u);
    EXPECT_EQ(Plain(sent_[0], 0), 100);
    EXPECT_EQ(Plain(sent_[0], 3), 5);
    EXPECT_EQ(Plain(sent_[0], 4), 0);
    // The count of slot 2 stays at 1: no attack is worked out for that slot, so nothing is paid
    // off against it either.
    EXPECT_EQ(b->m_abPendingBlack[2], 1);
}

// The flag decides the length of the report, so sender and decoder have to read it the same way; a
// decoder that expected the owner byte in both cases would run past the end of the shorter packet.
TEST_F(Engine, ShiftLineReportsAndTheirDecoderAgreeOnTheOwnerByte) {
    for (std::uint8_t flag : {0, 1}) {
        auto owner = Board(1, true, duel_);
        VyOpRecord* op = VyOpRecord::Create(kiShiftLLines);
        op->m_nKind = kiShiftLLines;
        op->m_nDirection = 2;
        op->m_nLines = 1;
        op->m_fFlag = flag;
        for (std::int32_t x = 0; x < 5; ++x) {
            // One line is two half-rows across five columns, so ten balls, all of owner 4. The
            // report does not list them one by one: a single owner byte stands for all.
            for (std::int32_t y = 0; y < 2; ++y) op->m_Balls.push_back(VyBallRecord::NewBall(4, BLACK, 0xFF, x, y));
        }
        sent_.clear();
        EXPECT_TRUE(owner->ReportOp(op));
        ASSERT_EQ(sent_.size(), 1u);
        EXPECT_EQ(sent_[0].size(), flag ? 7u : 8u);  // type, slot, tick, flag, lines, direction (, owner)
        // The report is turned into the packet a copy gets by changing its type to 121; the other
        // bytes stay as sent, still masked.
        std::vector<std::uint8_t> relayed = sent_[0];
        PokeMaskedByte(relayed.data(), 121);
        CReceivedPacketBase pkt;
        pkt.SetMode(1);
        pkt.SetData(relayed.data(), static_cast<std::uint32_t>(relayed.size()));
        pkt.SetPosition(2);
        auto copy = Board(1, false, duel_);
        copy->DecodePacket(121, pkt);
        ASSERT_EQ(copy->m_OpQueue.size(), 1u) << "flag " << int(flag);
        const VyOpRecord& r = *copy->m_OpQueue.back();
        EXPECT_EQ(r.m_fFlag, flag);
        // With flag 0 the decoder rebuilds the ten balls from lines and owner. With flag 1 it
        // leaves the list empty, which is why the owner check below is guarded.
        EXPECT_EQ(r.m_Balls.size(), flag ? 0u : 10u);
        if (!flag) {
            EXPECT_EQ(r.m_Balls[0].nOwner, 4);
        }
        // ReportOp does not take the record over, so the test frees it. A record given to
        // QueueOperation is not freed by the tests.
        delete op;
    }
}

TEST_F(Engine, ALocalBoardReportsSwapsWithTheirCellIndexesAndTick) {
    auto b = Board(2, true, duel_);
    VyOpRecord* op = VyOpRecord::Create(kiSwapBalls);
    op->m_nKind = kiSwapBalls;
    op->m_nX1 = 1;
    op->m_nY1 = 3;
    op->m_nX2 = 1;
    op->m_nY2 = 4;
    // The tick in the report comes from the board's counter and not from the record, whose tick is
    // not set here.
    b->m_TickCounter.SetElapsed(0x1234);
    EXPECT_TRUE(b->ReportOp(op));
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].size(), 6u);
    EXPECT_EQ(Plain(sent_[0], 0), 97);
    EXPECT_EQ(Plain(sent_[0], 1), 2);
    EXPECT_EQ(PeekMaskedWord(&sent_[0][2]), 0x1234);
    EXPECT_EQ(Plain(sent_[0], 4), 17);  // 1 * 14 + 3
    EXPECT_EQ(Plain(sent_[0], 5), 18);
    // Alone, nothing is sent.
    auto alone = std::make_unique<VyPlayField>();
    alone->SetLocalOverride(1);
    alone->SetLink(&link_);
    alone->Setup(duel_, 2, -1);
    alone->StartAlone(duel_, 1);
    sent_.clear();
    // The same record is used again, so the difference comes from the way the board was started:
    // alone it reports nothing and returns false.
    EXPECT_FALSE(alone->ReportOp(op));
    EXPECT_TRUE(sent_.empty());
    delete op;
}

TEST_F(Engine, TheClosingAnimationCoversOneMoreRowEveryTwoTicks) {
    auto b = Board(1, true, duel_);
    std::vector<int> covered;
    // Collects the half-rows in which at least one ball is covered. Empty cells are passed over,
    // so the test relies on a started board having balls in its lower rows.
    auto rows = [&] {
        std::set<int> r;
        for (std::int32_t x = 0; x < 5; ++x) {
            for (std::int32_t y = 0; y < 14; ++y) {
                const VyBall& ball = b->m_Process.grid.At(x, y).ball;
                if (!ball.IsNull() && ball->m_fCovered) r.insert(y);
            }
        }
        return r;
    };
    // The covered rows follow from the tick as ticks / 2 + 1: 1 gives one row, 2 gives two, 4
    // gives three. At 27 all 14 are covered, and at 28 there is no row left, so CloseRows returns
    // false.
    b->m_nClosingTicks = 1;
    EXPECT_TRUE(b->CloseRows());
    EXPECT_EQ(rows(), (std::set<int>{0}));
    b->m_nClosingTicks = 2;
    b->CloseRows();
    EXPECT_EQ(rows(), (std::set<int>{0, 1}));
    b->m_nClosingTicks = 4;
    b->CloseRows();
    EXPECT_EQ(rows(), (std::set<int>{0, 1, 2}));
    b->m_nClosingTicks = 27;
    EXPECT_TRUE(b->CloseRows());
    b->m_nClosingTicks = 28;
    EXPECT_FALSE(b->CloseRows());
}

// The pick is the entry at r mod the list's length, the list holding each item as often as its
// weight: with weights {2: 3, 5: 1, 7: 0} the residues 0..2 give item 2 and 3 gives item 5, and
// every residue comes up.
TEST_F(Engine, AnItemIsPickedByItsWeightAndEveryPlaceOfTheListIsReached) {
    auto b = Board(1, true, duel_);
    VyItemGroup weighted;
    weighted.m_nStep = 1;
    weighted.m_mapWeights = {{2, 3}, {5, 1}, {7, 0}};
    VyMap* map = VyMapMgr::GetInstance()->GetMap(duel_);
    // The map belongs to the whole suite and now points to a local group; it must be taken out
    // again before the group goes out of scope.
    map->m_aItemGroups.push_back(&weighted);
    // Attaching comes after the group is added, so that the item drop is set up with the longer
    // list.
    b->m_pItemDrop->Attach(b.get());
    VyRandom random(2024);
    b->SetRandom(&random);
    std::set<int> residues;
    for (int i = 0; i < 64; ++i) {
        // The copy has the same state as the board's generator, so its next number is the one
        // PickItem will draw. This works as long as a pick draws exactly one number from it.
        VyRandom peek = random;
        const int r = peek.Next();
        EXPECT_EQ(b->m_pItemDrop->PickItem(static_cast<std::int32_t>(map->m_aItemGroups.size() - 1)), r % 4 < 3 ? 2 : 5)
            << "r = " << r;
        residues.insert(r % 4);
    }
    EXPECT_EQ(residues.size(), 4u);
    // The board is destroyed after random, which was declared later, so the pointer is cleared
    // first.
    b->SetRandom(nullptr);
    map->m_aItemGroups.pop_back();
}

TEST_F(Engine, AnItemGroupWithoutWeightsGivesNothing) {
    auto b = Board(1, true, duel_);
    VyItemGroup empty;
    empty.m_nStep = 1;
    VyMap* map = VyMapMgr::GetInstance()->GetMap(duel_);
    map->m_aItemGroups.push_back(&empty);
    b->m_pItemDrop->Attach(b.get());
    // The board may already have operations queued from its start, so the test compares the growth
    // of the queue and not its size.
    const std::size_t before = b->m_OpQueue.size();
    // With no weights there is no list to take a remainder of; -1 tells the caller that there is
    // no item.
    EXPECT_EQ(b->m_pItemDrop->PickItem(static_cast<std::int32_t>(map->m_aItemGroups.size() - 1)), -1);
    b->m_Stats[0].AddRemoval({0, 1, 2, 3, 4, 5, 6, 7}, 0);
    b->m_pItemDrop->Check();
    // The two groups of the map yield; the empty one queues nothing.
    EXPECT_EQ(b->m_OpQueue.size(), before + 2);
    map->m_aItemGroups.pop_back();
}

// Peers get the quiet ticks as one growing range. A step that sends a report is left out of it,
// because the report releases its own tick, and the next quiet tick opens a new range.
TEST_F(Engine, TheQuietRunRestartsAfterAReportedStep) {
    auto b = Board(1, true, duel_);
    auto last = [&] {
        VyTickMessage m;
        EXPECT_TRUE(VyTickMessage::Decode(udp_.back().data(), udp_.back().size(), 1, m));
        return std::make_pair(static_cast<int>(m.nFirst), static_cast<int>(m.nLast));
    };
    b->Update(1);
    EXPECT_EQ(last(), std::make_pair(1, 1));
    while (b->m_nPhase != 2) b->Update(1);
    const int t = b->CurrentTick();
    // The range still begins at 1 after the whole count-down: quiet ticks extend the last message
    // instead of starting a new one, so a peer that missed earlier messages is caught up by the
    // latest.
    EXPECT_EQ(last(), std::make_pair(1, t));
    // Run until the process is ready, then a reported operation: the run is sent again unchanged.
    while (b->m_Process.NextStatus != VyBoardProcess::Process || b->m_Process.NextExecute != VyBoardProcess::Simulation ||
           !b->m_OpQueue.empty()) {
        // The queue is emptied before each update, so that operations the board queues for itself
        // cannot run and break the quiet run before the test's own penalty.
        b->m_OpQueue.clear();
        b->Update(1);
    }
    const auto before = last();
    VyOpRecord* op = VyOpRecord::Create(kiBBPenalty);
    op->m_nKind = kiBBPenalty;
    op->m_nExecMask = 2;
    op->m_nTick = kVyImmediateTick;
    op->m_nCount = 1;
    b->QueueOperation(op);
    sent_.clear();
    b->Update(1);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(Plain(sent_[0], 0), 102);
    EXPECT_EQ(last(), before);
    const int reported = b->CurrentTick();
    b->Update(1);
    // If the reported tick is t, the new range is t + 1 to t + 1; the old range is closed.
    EXPECT_EQ(last(), std::make_pair(reported + 1, reported + 1));
}

// A player who does not swap gets the black balls pending against the board dropped on it at a
// fixed pace: every 330 ticks while the board's tick is below 5940, every 990 from then on; the
// pace of each wait is the one of the tick at which it starts. Each drop goes to the server as
// packet 98 with the tick at which it ran; the first one carries the pending ball.
TEST_F(Engine, AnIdlePlayerGetsBlackBallsEvery330TicksThenEvery990FromTick5940) {
    struct Case {
        std::int32_t first;             // the tick of the board's first playing step
        std::vector<std::int32_t> want;  // the ticks at which the first drops are due
    };
    // From 5939 the first wait is still a short one and ends at 6269; the next starts beyond 5940
    // and lasts 990, to 7259. From 5940 even the first wait is long, to 6930.
    const Case cases[] = {
        {100, {430, 760, 1090, 1420}},
        {5280, {5610, 5940, 6930}},  // the wait that starts at 5940 is the first long one
        {5939, {6269, 7259}},
        {5940, {6930, 7920}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        auto b = Board(1, true, duel_);
        b->m_fPenalty = 0;  // only the idle drops feed the board
        while (b->m_nPhase != 2) b->Update(1);
        // One below the first tick, because the next update advances the counter before it plays.
        b->m_TickCounter.SetElapsed(c.first - 1);
        b->m_abPendingBlack[3] = 1;
        sent_.clear();
        std::vector<std::int32_t> got;
        std::vector<int> balls;
        // The second condition ends the loop ten ticks after the last due drop, so a drop that
        // never comes fails the count below instead of looping forever.
        while (got.size() < c.want.size() && b->CurrentTick() < c.want.back() + 10) {
            b->Update(1);
            for (const auto& p : sent_) {
                if (Plain(p, 0) != 98) continue;
                // Packet 98 has its tick at bytes 2 and 3 and its number of balls at byte 4.
                got.push_back(PeekMaskedWord(&p[2]));
                balls.push_back(Plain(p, 4));
            }
            sent_.clear();
        }
        // A drop runs at the first step whose half-step takes it: at its due tick or the next.
        ASSERT_EQ(got.size(), c.want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            // Each drop is compared with its own due tick, counted from the start, so the extra
            // tick allowed must not add up from drop to drop.
            EXPECT_TRUE(got[i] == c.want[i] || got[i] == c.want[i] + 1) << "drop " << i << " at tick " << got[i];
        }
        ASSERT_FALSE(balls.empty());
        EXPECT_EQ(balls[0], 1) << "the pending ball did not fall with the first drop";
        EXPECT_EQ(b->m_abPendingBlack[3], 0);
    }
    // A swap waiting in the queue stops the wait; a new one starts after the swap has run (here
    // a swap the board refuses, which waits a step or two for its half-step).
    auto b = Board(1, true, duel_);
    b->m_fPenalty = 0;
    while (b->m_nPhase != 2) b->Update(1);
    // The wait starts at tick 100 and would end at 430; the swap is queued after tick 299, well
    // inside it.
    b->m_TickCounter.SetElapsed(99);
    while (b->CurrentTick() < 299) b->Update(1);
    VyOpRecord* swap = VyOpRecord::Create(kiSwapBalls);
    swap->m_nKind = kiSwapBalls;
    swap->m_nExecMask = 2;
    swap->m_nTick = kVyImmediateTick;
    // Column 99 is outside the board, so the swap is refused and moves no ball, yet it still
    // restarts the wait.
    swap->m_nX1 = swap->m_nX2 = 99;
    b->QueueOperation(swap);
    sent_.clear();
    std::int32_t drop = -1;
    while (drop < 0 && b->CurrentTick() < 700) {
        b->Update(1);
        for (const auto& p : sent_) {
            if (Plain(p, 0) == 98) drop = PeekMaskedWord(&p[2]);
        }
        sent_.clear();
    }
    // The swap runs at about tick 301 or 302, so the new wait ends between 631 and 633. A drop
    // near 430 would mean that the old wait had gone on.
    EXPECT_GE(drop, 301 + 330) << "the idle drop came on the old wait";
    EXPECT_LE(drop, 302 + 330 + 1);
}

// A board in a match waits out the 90-tick count-down before it plays; a board played alone
// starts at once. Its slot decoration shows the start (state 1) when play begins.
TEST_F(Engine, AMatchBoardPlaysAfterTheNinetyTickCountDown) {
    for (bool match : {true, false}) {
        SCOPED_TRACE(match ? "in a match" : "alone");
        auto b = Board(1, true, duel_);
        // Starting alone replaces the match start already made by Board().
        if (!match) b->StartAlone(duel_, 4242);
        std::int32_t playing = -1;
        for (int i = 0; i < 200 && playing < 0; ++i) {
            b->Update(1);
            if (b->m_nPhase == 2) playing = b->CurrentTick();
        }
        // In a match, ticks 1 to 90 are the count-down and 91 is the first one found playing.
        // Alone, the board is found playing at tick 2.
        EXPECT_EQ(playing, match ? 91 : 2);
        EXPECT_EQ(b->m_SlotDeco.m_nState, 1);
    }
}

// The joker item's level is the number of jokers it puts in front of the balls still to come:
// 10300 none, 10301 one. The player sees the next ball enter as a joker (or not); the server
// learns the count from packet 107.
TEST_F(Engine, AJokerItemPutsItsLevelOfJokersIntoTheComingBalls) {
    struct Case {
        std::int32_t code;
        int jokers;
    };
    const Case cases[] = {{10300, 0}, {10301, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        auto b = Board(1, true, duel_);
        // Penalties and idle drops are switched off, so that the item is the one source of
        // operations in this test.
        b->m_fPenalty = 0;
        b->m_fIdleBlack = 0;
        while (b->m_nPhase != 2) b->Update(1);
        VyOpRecord* use = VyOpRecord::Create(kiApplyItem);
        use->m_nKind = kiApplyItem;
        use->m_nExecMask = 3;
        use->m_nTick = kVyImmediateTick;
        use->m_nCode = c.code;
        use->m_nUser = 4;
        b->QueueOperation(use);
        sent_.clear();
        // The item may need several steps before it has run; an empty queue shows that it and
        // anything it queued in turn are done.
        for (int i = 0; i < 100 && !b->m_OpQueue.empty(); ++i) b->Update(1);
        ASSERT_TRUE(b->m_OpQueue.empty());
        std::vector<int> counts;
        for (const auto& p : sent_) {
            if (Plain(p, 0) == 107) counts.push_back(Plain(p, 4));
        }
        // Exactly one packet 107 is expected, even for level 0: the server is told a count of zero
        // instead of hearing nothing.
        EXPECT_EQ(counts, (std::vector<int>{c.jokers}));
        // The balls that enter next: the jokers first, then colours of the bag.
        for (int k = 0; k < 3; ++k) {
            VyBall next;
            b->m_Process.builder.NextBall(duel_, next);
            ASSERT_FALSE(next.IsNull());
            // NextBall takes a ball from the sequence on each call, so k is its place in line: for
            // 10301 ball 0 is a joker and balls 1 and 2 are not.
            EXPECT_EQ(next->m_nKind == JOKER, k < c.jokers) << "ball " << k << " is of kind " << int(next->m_nKind);
        }
    }
}

// Each report as the table of client packets lays it out: (width in bytes, value) after the type.
TEST_F(Engine, ReportsCarryTheFieldsOfTheirPacket) {
    struct Field {
        int width;
        std::uint32_t value;
    };
    struct Case {
        const char* name;
        std::uint8_t kind;
        std::function<void(VyOpRecord&)> fill;
        std::uint8_t type;
        std::vector<Field> fields;
    };
    // The two bytes differ, so a report that wrote them in the wrong order would read back as
    // 0x0201.
    constexpr std::uint32_t kTick = 0x0102;
    auto rec = [](std::uint8_t owner, std::int32_t x, std::int32_t y) { return VyBallRecord::NewBall(owner, 8, 255, x, y); };
    // Cells travel as x * 14 + y: (2, 0) is 28, (1, 1) is 15 and (4, 13) is 69. Removed balls
    // travel as cells alone, while black balls have an owner byte before each cell. Sequence items
    // send the low byte of their code, 0xFF11 as 0x11, and jokers just their number.
    const Case cases[] = {
        {"black balls", kiChangeBalls_BlackBall, [&](VyOpRecord& r) { r.m_Balls = {rec(3, 0, 1), rec(5, 2, 0)}; }, 98,
         {{1, 2}, {2, kTick}, {1, 2}, {1, 3}, {1, 1}, {1, 5}, {1, 28}}},
        {"penalty", kiBBPenalty, [](VyOpRecord& r) { r.m_nCount = 2; }, 102, {{1, 2}, {2, kTick}, {1, 2}}},
        {"sequence items", kiChangeSeq_Item, [](VyOpRecord& r) { r.m_Codes = {0xFF04, 0xFF11}; }, 106,
         {{1, 2}, {2, kTick}, {1, 2}, {1, 4}, {1, 0x11}}},
        {"jokers", kiChangeSeq_Joker, [](VyOpRecord& r) { r.m_Codes = {0x09FF, 0x09FF, 0x09FF}; }, 107,
         {{1, 2}, {2, kTick}, {1, 3}}},
        {"items removed", kiChangeBalls_RemoveAllItem, [](VyOpRecord&) {}, 109, {{1, 2}, {2, kTick}}},
        {"balls sent", kiChangeBalls_SendBalls, [&](VyOpRecord& r) { r.m_Balls = {rec(4, 1, 1)}; }, 110,
         {{1, 2}, {2, kTick}, {1, 1}, {1, 4}, {1, 15}}},
        {"balls removed", kiChangeBalls_RemoveBalls, [&](VyOpRecord& r) { r.m_Balls = {rec(4, 1, 1), rec(4, 0, 13)}; }, 111,
         {{1, 2}, {2, kTick}, {1, 2}, {1, 15}, {1, 13}}},
        {"balls hidden", kiChangeBalls_HideBalls, [&](VyOpRecord& r) { r.m_Balls = {rec(4, 4, 13)}; }, 112,
         {{1, 2}, {2, kTick}, {1, 1}, {1, 69}}},
        {"reverse", kiReverse, [](VyOpRecord& r) { r.m_nMode = 1; }, 116, {{1, 2}, {2, kTick}, {1, 1}}},
        {"reset", kiReset, [](VyOpRecord&) {}, 117, {{1, 2}, {2, kTick}}},
        {"item", kiApplyItem,
         [](VyOpRecord& r) {
             r.m_nCode = 10502;
             r.m_nFlag = 1;
             // The value is sent as four bytes, so -1 ends the packet as four times 0xFF.
             r.m_nValue = -1;
         },
         118,
         {{1, 2}, {2, kTick}, {4, 10502}, {1, 8}, {1, 1}, {1, 0}, {1, 0}, {1, 0}, {1, 0xFF}, {1, 0xFF}, {1, 0xFF}, {1, 0xFF}}},
    };
    auto b = Board(2, true, duel_);
    b->m_TickCounter.SetElapsed(static_cast<std::int32_t>(kTick));
    for (const Case& c : cases) {
        std::unique_ptr<VyOpRecord> op(VyOpRecord::Create(c.kind));
        op->m_nKind = c.kind;
        c.fill(*op);
        VyOpRecord* p = op.get();
        sent_.clear();
        ASSERT_TRUE(b->ReportOp(p)) << c.name;
        ASSERT_EQ(sent_.size(), 1u) << c.name;
        CReceivedPacketBase pkt;
        pkt.SetMode(1);
        pkt.SetData(sent_[0].data(), static_cast<std::uint32_t>(sent_[0].size()));
        EXPECT_EQ(pkt.GetType(), c.type) << c.name;
        // Starts at 1 for the type byte and grows with each field. The final comparison with the
        // packet size shows that nothing follows the listed fields.
        std::uint32_t nLength = 1;
        pkt.SetPosition(1);
        for (const Field& f : c.fields) {
            const std::uint32_t v = f.width == 1 ? pkt.ReadByte() : f.width == 2 ? pkt.ReadWord() : pkt.ReadDWord();
            EXPECT_EQ(v, f.value) << c.name << " at byte " << nLength;
            nLength += static_cast<std::uint32_t>(f.width);
        }
        EXPECT_EQ(sent_[0].size(), nLength) << c.name;
    }
}

}  // namespace
