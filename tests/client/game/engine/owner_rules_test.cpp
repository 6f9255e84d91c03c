// The choices only a board's owner makes: which cells its pending black balls and its items hit.
// A copy replays these choices from the owner's report, so a fault here leaves every copy in step
// with a wrong owner; these tests look at the owner's choices themselves. Then the snapshot (93)
// and skip list (94) a board takes from the server.
#include "CReceivedPacketBase.h"
#include "CSendPacket.h"
#include "VyBall.h"
#include "VyGameLink.h"
#include "VyItemHolder.h"
#include "VyItemKindTable.h"
#include "VyMap.h"
#include "VyPlayField.h"
#include "VyPlayManager.h"
#include "VyRandom.h"
#include "VyRoomInfo.h"
#include "board_host.h"
#include "seated_round.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace {

constexpr std::uint8_t kRed = 0, kBlue = 3, kGreen = 5, kBlack = 8;

class OwnerRules : public ::testing::Test {
protected:
    static void SetUpTestSuite() { world_ = std::make_unique<boardhost::World>(VY_BOARD_HOST_PACK); }
    static void TearDownTestSuite() { world_.reset(); }

    void SetUp() override {
        duel_ = world_->MapIndex("Duel");
        boardtest::SeatSixPlayers({{duel_, 1}});
        VyRoomInfo::Instance()->m_nMatchMap = duel_;
        link_ = boardtest::QuietLink();
        random_.Seed(99);
    }

    // A started board of slot 1 whose grid is empty but for the balls put on it.
    std::unique_ptr<VyPlayField> Board(bool local) {
        auto b = std::make_unique<VyPlayField>();
        b->SetLocalOverride(local ? 1 : 0);
        b->SetLink(&link_);
        b->SetRandom(&random_);
        b->Setup(duel_, 1, -1);
        b->StartInMatch(duel_, 4242);
        b->m_Process.grid.ClearAll();
        return b;
    }
    static VyBall Put(VyPlayField& b, std::int32_t x, std::int32_t y, std::uint8_t kind) {
        VyBall ball;
        b.m_Process.builder.BuildBall(b.m_Process.mapIndex, -1, ball, 5, static_cast<std::uint16_t>(kind << 8 | 0xFF));
        b.m_Process.grid.At(x, y).SetBall(ball);
        return ball;
    }
    // Runs the kind's Prepare handler on the record; the board keeps what it made.
    VyOpRecord* Prepare(VyPlayField& b, VyOpRecord* pOp) {
        taken_.emplace_back(pOp);
        VyOpRecord* p = pOp;
        const VyPlayField::OpHandlers& h = b.m_aOpHandlers[pOp->m_nKind];
        (b.*h.prepare)(p);
        if (p != pOp) taken_.emplace_back(p);
        return p;
    }
    static VyOpRecord* ItemUse(std::int32_t nCode, std::int32_t nFlag = 0, std::int32_t nValue = 0) {
        VyOpRecord* p = VyOpRecord::Create(kiApplyItem);
        p->m_nKind = kiApplyItem;
        p->m_nExecMask = 3;
        p->m_nTick = 0xFFFFFFFF;
        p->m_nCode = nCode;
        p->m_nUser = 4;
        p->m_nFlag = nFlag;
        p->m_nValue = nValue;
        return p;
    }
    static std::set<std::pair<int, int>> Cells(const VyOpRecord& op) {
        std::set<std::pair<int, int>> out;
        for (const VyBallRecord& r : op.m_Balls) out.insert({r.x, r.y});
        return out;
    }

    static inline std::unique_ptr<boardhost::World> world_;
    int duel_ = -1;
    VyGameLink link_;
    VyRandom random_;
    std::vector<std::unique_ptr<VyOpRecord>> taken_;
};

TEST_F(OwnerRules, PendingBlackBallsGoToTheSendingSlotsInSlotOrder) {
    auto b = Board(true);
    for (std::int32_t y = 0; y < 4; ++y) Put(*b, 0, y, kRed);
    Put(*b, 1, 0, kBlack);  // no colour: never a candidate
    b->m_abPendingBlack[0] = 2;
    b->m_abPendingBlack[3] = 5;
    VyOpRecord* op = VyOpRecord::Create(kiChangeBalls_BlackBall);
    op->m_nKind = kiChangeBalls_BlackBall;
    Prepare(*b, op);
    ASSERT_EQ(op->m_Balls.size(), 4u);
    std::vector<int> owners;
    for (const VyBallRecord& r : op->m_Balls) owners.push_back(r.nOwner);
    EXPECT_EQ(owners, (std::vector<int>{0, 0, 3, 3}));
    EXPECT_EQ(Cells(*op), (std::set<std::pair<int, int>>{{0, 0}, {0, 1}, {0, 2}, {0, 3}}));
    const std::vector<int> left(b->m_abPendingBlack, b->m_abPendingBlack + 6);
    EXPECT_EQ(left, (std::vector<int>{0, 0, 0, 3, 0, 0}));
}

// Each black ball falls on candidate r mod (candidates left), the later candidates moving up
// after each pick; over many draws every candidate, the last one included, is hit.
TEST_F(OwnerRules, BlackBallsFallOnTheDrawnCandidatesAndReachEveryOne) {
    auto b = Board(true);
    for (std::int32_t x = 0; x < 5; ++x) Put(*b, x, 0, kRed);
    std::set<int> hit;
    for (int round = 0; round < 40; ++round) {
        std::vector<int> left = {0, 1, 2, 3, 4};  // the x of each candidate, in candidate order
        std::vector<std::pair<int, int>> want;
        VyRandom peek = random_;
        for (int k = 0; k < 2; ++k) {
            const std::size_t r = static_cast<std::size_t>(peek.Next()) % left.size();
            want.push_back({left[r], 0});
            left.erase(left.begin() + static_cast<std::ptrdiff_t>(r));
        }
        b->m_abPendingBlack[0] = 2;
        VyOpRecord* op = VyOpRecord::Create(kiChangeBalls_BlackBall);
        op->m_nKind = kiChangeBalls_BlackBall;
        Prepare(*b, op);
        std::vector<std::pair<int, int>> got;
        for (const VyBallRecord& r : op->m_Balls) got.push_back({r.x, r.y});
        EXPECT_EQ(got, want) << "round " << round;
        for (const auto& cell : got) hit.insert(cell.first);
    }
    EXPECT_EQ(hit, (std::set<int>{0, 1, 2, 3, 4}));
}

// The send, remove and hide items take each ball at r mod (candidates left) like the black balls
// do, and over many uses every candidate, the last one included, is hit: the cells that their
// reports (110, 111, 112) name are the drawn ones.
TEST_F(OwnerRules, SendRemoveAndHideBallsHitTheDrawnCandidatesAndReachEveryOne) {
    struct Case {
        std::int32_t code;  // level 2
        std::uint8_t kind;  // of the five candidates
        std::uint8_t type;  // of the report
    };
    const Case cases[] = {{10002, kRed, 110}, {10102, kBlack, 111}, {10202, kGreen, 112}};
    std::vector<std::vector<std::uint8_t>> sent;
    link_.SendPacket = [&sent](CSendPacket& p) {
        sent.emplace_back(p.GetPayload(), p.GetPayload() + p.GetPosition());
        return 0;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        auto b = Board(true);
        const int h = b->m_Process.grid.GetHeight();
        for (std::int32_t x = 0; x < 5; ++x) Put(*b, x, 0, c.kind);
        std::set<int> hit;
        for (int round = 0; round < 40; ++round) {
            std::vector<int> left = {0, 1, 2, 3, 4};  // the x of each candidate, in candidate order
            std::vector<int> want;
            VyRandom peek = random_;
            for (int k = 0; k < 2; ++k) {
                const std::size_t r = static_cast<std::size_t>(peek.Next()) % left.size();
                want.push_back(left[r] * h);
                left.erase(left.begin() + static_cast<std::ptrdiff_t>(r));
            }
            VyOpRecord* op = Prepare(*b, ItemUse(c.code));
            sent.clear();
            ASSERT_TRUE(b->ReportOp(op));
            ASSERT_EQ(sent.size(), 1u);
            CReceivedPacketBase pkt;
            pkt.SetMode(1);
            pkt.SetData(sent[0].data(), static_cast<std::uint32_t>(sent[0].size()));
            ASSERT_EQ(pkt.GetType(), c.type);
            pkt.SetPosition(4);  // type, slot, tick
            const int n = pkt.ReadByte();
            std::vector<int> got;
            for (int i = 0; i < n; ++i) {
                if (c.type == 110) EXPECT_EQ(pkt.ReadByte(), 4u) << "owner";
                got.push_back(static_cast<int>(pkt.ReadByte()));
            }
            EXPECT_EQ(got, want) << "round " << round;
            for (int cell : got) hit.insert(cell / h);
        }
        EXPECT_EQ(hit, (std::set<int>{0, 1, 2, 3, 4}));
    }
}

// A fetter without a colour takes free colour r mod (free colours), a bomb without a cell takes
// ball r mod (balls of kinds 0..8); over many uses every one, the last included, is taken.
TEST_F(OwnerRules, FetterColoursAndBombCellsAreDrawnAndReachEveryOne) {
    std::set<int> colours, cells;
    for (int round = 0; round < 60; ++round) {
        auto b = Board(true);  // a fresh board: no colour fettered yet
        for (std::int32_t c = 0; c < VyItemHolder::kColours; ++c) Put(*b, c % 5, c / 5 * 2, static_cast<std::uint8_t>(c));
        VyRandom peek = random_;
        const int want = peek.Next() % VyItemHolder::kColours;
        VyOpRecord* use = ItemUse(28100, 1, -1);
        VyOpRecord* op = Prepare(*b, use);
        ASSERT_EQ(op->m_nKind, kiChangeBalls_Fetter);
        EXPECT_EQ(use->m_nValue, want) << "round " << round;
        EXPECT_EQ(Cells(*op), (std::set<std::pair<int, int>>{{want % 5, want / 5 * 2}}));
        colours.insert(use->m_nValue);
    }
    EXPECT_EQ(static_cast<int>(colours.size()), VyItemHolder::kColours);

    auto b = Board(true);
    const int h = b->m_Process.grid.GetHeight();
    for (std::int32_t x = 0; x < 5; ++x) Put(*b, x, 0, kRed);
    Put(*b, 4, 2, 10);  // a bomb ball: no candidate
    for (int round = 0; round < 40; ++round) {
        VyRandom peek = random_;
        const int want = peek.Next() % 5;
        VyOpRecord* use = ItemUse(30100, 0, -1);
        VyOpRecord* op = Prepare(*b, use);
        ASSERT_EQ(op->m_nKind, kiChangeBalls_Bomb);
        EXPECT_EQ(use->m_nValue, want * h) << "round " << round;  // what the report sends
        EXPECT_EQ(Cells(*op), (std::set<std::pair<int, int>>{{want, 0}}));
        cells.insert(use->m_nValue / h);
    }
    EXPECT_EQ(cells, (std::set<int>{0, 1, 2, 3, 4}));
}

TEST_F(OwnerRules, SendRemoveAndHideBallsTakeTheirLevelOrWhatIsThere) {
    struct Case {
        std::int32_t code;  // the item
        std::uint8_t kind;  // of the balls on the board
        int balls, want;
        std::uint8_t opKind;
    };
    const Case cases[] = {
        {10003, kRed, 2, 2, kiChangeBalls_SendBalls},    // three sent onto two colour balls
        {10002, kBlue, 5, 2, kiChangeBalls_SendBalls},
        {10102, kBlack, 5, 2, kiChangeBalls_RemoveBalls},
        {10104, kBlack, 3, 3, kiChangeBalls_RemoveBalls},
        {10201, kGreen, 4, 1, kiChangeBalls_HideBalls},
        {10203, kGreen, 2, 2, kiChangeBalls_HideBalls},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        auto b = Board(true);
        for (int i = 0; i < c.balls; ++i) Put(*b, i % 5, i / 5, c.kind);
        VyOpRecord* op = Prepare(*b, ItemUse(c.code));
        ASSERT_EQ(op->m_nKind, c.opKind);
        EXPECT_EQ(op->m_Balls.size(), static_cast<std::size_t>(c.want));
        EXPECT_EQ(Cells(*op).size(), static_cast<std::size_t>(c.want)) << "a cell was taken twice";
        for (const VyBallRecord& r : op->m_Balls) {
            const std::uint16_t code = c.opKind == kiChangeBalls_SendBalls     ? 0x08FF
                                       : c.opKind == kiChangeBalls_RemoveBalls ? 0xFFFF
                                                                               : static_cast<std::uint16_t>(c.kind << 8 | 0xFF);
            EXPECT_EQ(r.nCode, code);
            EXPECT_EQ(r.fLookOverride, c.opKind == kiChangeBalls_HideBalls ? 1 : 0);
        }
    }
}

TEST_F(OwnerRules, HideBallsNeverPicksADisguisedBallAgain) {
    auto b = Board(true);
    for (std::int32_t x = 0; x < 4; ++x) Put(*b, x, 0, kRed)->m_fLookOverride = 1;
    Put(*b, 2, 3, kBlue);
    for (int round = 0; round < 8; ++round) {
        VyOpRecord* op = Prepare(*b, ItemUse(10203));
        ASSERT_EQ(op->m_nKind, kiChangeBalls_HideBalls);
        EXPECT_EQ(Cells(*op), (std::set<std::pair<int, int>>{{2, 3}}));
    }
    // Every ball disguised: the item use itself runs, nothing is replaced.
    b->m_Process.grid.At(2, 3).ball->m_fLookOverride = 1;
    VyOpRecord* use = ItemUse(10203);
    EXPECT_EQ(Prepare(*b, use), use);
}

TEST_F(OwnerRules, AFetterWithEveryColourFetteredFettersNothing) {
    auto b = Board(true);
    for (std::int32_t c = 0; c < 8; ++c) Put(*b, c % 5, c / 5 * 2, static_cast<std::uint8_t>(c));
    Put(*b, 0, 6, kBlack);
    for (std::int32_t c = 0; c < VyItemHolder::kColours - 1; ++c) b->m_pItems->SetFettered(c, true);
    // One colour left free: the fetter takes it.
    VyOpRecord* op = Prepare(*b, ItemUse(28100, 1, -1));
    ASSERT_EQ(op->m_nKind, kiChangeBalls_Fetter);
    EXPECT_EQ(Cells(*op), (std::set<std::pair<int, int>>{{0, 6}}));
    const std::size_t items = b->m_pItems->Items().size();
    EXPECT_EQ(items, 1u);

    b->m_pItems->SetFettered(VyItemHolder::kColours - 1, true);
    VyOpRecord* use = ItemUse(28100, 1, -1);
    op = Prepare(*b, use);
    ASSERT_EQ(op->m_nKind, kiChangeBalls_Fetter);
    EXPECT_TRUE(op->m_Balls.empty());
    EXPECT_EQ(use->m_nValue, -1);
    EXPECT_EQ(b->m_pItems->Items().size(), items) << "a fetter of no colour was kept";
}

TEST_F(OwnerRules, ABombExplosionOnACopyWithoutItsCellRemovesNothing) {
    auto copy = Board(false);
    const VyBall bomb = Put(*copy, 2, 2, 10);
    Put(*copy, 2, 4, kRed);
    copy->m_pItems->PushBomb(bomb);  // a copy holds no bombs; even one left there is not taken
    VyOpRecord* op = Prepare(*copy, ItemUse(30000, 1, -1));
    ASSERT_EQ(op->m_nKind, kiChangeBalls_Bomb);
    EXPECT_TRUE(op->m_Balls.empty());
    // With its cell the copy blows up the bomb and its neighbours.
    op = Prepare(*copy, ItemUse(30000, 1, 2 * copy->m_Process.grid.GetHeight() + 2));
    EXPECT_EQ(Cells(*op).count({2, 2}), 1u);
    EXPECT_EQ(Cells(*op).count({2, 4}), 1u);
    // The owner with -1 takes its oldest bomb.
    auto owner = Board(true);
    const VyBall own = Put(*owner, 1, 3, 10);
    owner->m_pItems->PushBomb(own);
    VyOpRecord* use = ItemUse(30000, 1, -1);
    op = Prepare(*owner, use);
    EXPECT_EQ(Cells(*op).count({1, 3}), 1u);
    EXPECT_EQ(use->m_nValue, 1 * owner->m_Process.grid.GetHeight() + 3);
    EXPECT_EQ(owner->m_pItems->BombCount(), 0u);
}

// ---- the server's snapshot and skip list ---------------------------------------------------------

// A packet as the play manager hands it on, in the plain mode, positioned after the type byte.
struct Pkt {
    explicit Pkt(std::vector<std::uint8_t> bytes) : data(std::move(bytes)) {
        p.SetMode(0);
        p.SetData(data.data(), static_cast<std::uint32_t>(data.size()));
        p.SetPosition(1);
    }
    std::vector<std::uint8_t> data;
    CReceivedPacketBase p;
};

// 93 for one board: slot, state 1, phase 2, tick, NextExecute, the cell count, W x H codes (x
// outer), seed, position, then the change-ball codes.
std::vector<std::uint8_t> Snapshot(std::uint8_t slot, std::uint16_t tick, std::uint8_t next, int w, int h,
                                   const std::vector<std::uint16_t>& codes, std::uint16_t seed, std::uint16_t pos,
                                   const std::vector<std::uint16_t>& sequence) {
    std::vector<std::uint8_t> b = {93, 1, slot, 1, 2, std::uint8_t(tick >> 8), std::uint8_t(tick), next,
                                   std::uint8_t(w * h)};
    for (int i = 0; i < w * h; ++i) {
        const std::uint16_t c = i < static_cast<int>(codes.size()) ? codes[static_cast<std::size_t>(i)] : 0xFFFF;
        b.insert(b.end(), {std::uint8_t(c >> 8), std::uint8_t(c)});
    }
    b.insert(b.end(), {std::uint8_t(seed >> 8), std::uint8_t(seed), std::uint8_t(pos >> 8), std::uint8_t(pos),
                       std::uint8_t(sequence.size())});
    for (std::uint16_t c : sequence) b.insert(b.end(), {std::uint8_t(c >> 8), std::uint8_t(c)});
    return b;
}

class BoardInfo : public OwnerRules {
protected:
    void SetUp() override {
        OwnerRules::SetUp();
        ResetVyGameLink();
        VyGameLink& g = GetVyGameLink();
        g.GetLocalPlayerCount = [] { return 0; };
        g.SendPacket = [](CSendPacket&) { return 0; };
        g.SendToAllPeers = [](const std::uint8_t*, std::uint16_t) {};
        g.PlaySound = [](int) {};
        manager_ = std::make_unique<VyPlayManager>();
        manager_->m_fPollDevices = 0;
        VyRoomInfo::Instance()->m_nChosenMap = duel_;
        for (int s = 0; s < 6; ++s) manager_->ActivateBoard(s);
    }
    void TearDown() override {
        manager_.reset();
        ResetVyGameLink();
    }
    std::unique_ptr<VyPlayManager> manager_;
};

TEST_F(BoardInfo, ASnapshotAtTick500LeavesTheBoardAt499AndBuildsItThere) {
    VyPlayField& b = manager_->Board(2);
    const int w = b.GetMap()->m_nWidth, h = b.GetMap()->m_nHeight;
    // Column 0 from the bottom: red, blue, red; column 1: a black ball with item 3 at y = 0.
    std::vector<std::uint16_t> codes(static_cast<std::size_t>(w * h), 0xFFFF);
    codes[0] = 0x00FF;
    codes[1] = 0x03FF;
    codes[2] = 0x00FF;
    codes[static_cast<std::size_t>(h)] = 0x0803;
    Pkt pkt(Snapshot(2, 500, 2, w, h, codes, 0x1234, 17, {0x09FF, 0x02FF}));
    ASSERT_TRUE(manager_->OnPacket(93, pkt.p));
    EXPECT_EQ(pkt.p.GetPosition(), pkt.data.size());
    EXPECT_EQ(b.m_nState, VyPlayField::kInMatch);
    EXPECT_EQ(b.m_nPhase, 2);
    EXPECT_EQ(b.CurrentTick(), 499);
    EXPECT_EQ(b.m_ReleasedTicks.First(), -1) << "a snapshot releases no tick";
    ASSERT_EQ(b.m_OpQueue.size(), 1u);
    const VyOpRecord& r = *b.m_OpQueue.back();
    EXPECT_EQ(r.m_nKind, kiBuildBoard);
    EXPECT_EQ(r.m_nTick, 500u);
    EXPECT_EQ(r.m_nNextExecute, 2);
    EXPECT_EQ(r.m_nSeed, 0x1234);
    EXPECT_EQ(r.m_nSeedPos, 17);
    EXPECT_EQ(r.m_Codes, (std::vector<std::uint16_t>{0x09FF, 0x02FF}));

    // Released through tick 500 the board builds itself from the snapshot at 500.
    b.OnTickRange(500, 500);
    manager_->Update(15);
    EXPECT_EQ(b.CurrentTick(), 500);
    const std::vector<std::uint8_t> body = b.Dump();
    ASSERT_GT(body.size(), 6u + 2u * static_cast<std::size_t>(w * h));
    EXPECT_EQ(std::vector<std::uint8_t>(body.begin() + 2, body.begin() + 6),
              (std::vector<std::uint8_t>{0x01, 0xF4, 2, std::uint8_t(w * h)}));
    for (std::size_t i = 0; i < codes.size(); ++i) {
        EXPECT_EQ(body[6 + 2 * i] << 8 | body[7 + 2 * i], codes[i]) << "cell " << i;
    }
    EXPECT_EQ(b.m_Process.builder.position, 17);
    // The whole board is tested again at the next hit test, from the bottom of every column.
    EXPECT_TRUE(b.m_Process.hitlist.Contains(0, 0));
    EXPECT_TRUE(b.m_Process.hitlist.Contains(1, 0));

    // A second snapshot of the running board is queued on it; the board is not set up again.
    Pkt again(Snapshot(2, 600, 1, w, h, {}, 1, 0, {}));
    manager_->OnPacket(93, again.p);
    EXPECT_EQ(b.CurrentTick(), 599);
    EXPECT_EQ(b.m_Process.grid.At(0, 0).ball->GetCode(), 0x00FF) << "the running board was set up again";
}

// A running board given a later snapshot: ticks released to it before the snapshot lie behind
// it and do not hold it up.
TEST_F(BoardInfo, TicksReleasedBeforeASnapshotDoNotHoldTheBoardUp) {
    VyPlayField& b = manager_->Board(3);
    const int w = b.GetMap()->m_nWidth, h = b.GetMap()->m_nHeight;
    Pkt first(Snapshot(3, 500, 1, w, h, {0x01FF, 0x02FF}, 7, 0, {}));
    manager_->OnPacket(93, first.p);
    b.OnTickRange(500, 510);
    for (int i = 0; i < 20; ++i) manager_->Update(15);
    ASSERT_EQ(b.CurrentTick(), 510);
    b.OnTickRange(511, 530);  // not yet run when the next snapshot comes
    Pkt second(Snapshot(3, 600, 1, w, h, {0x03FF}, 7, 0, {}));
    manager_->OnPacket(93, second.p);
    EXPECT_EQ(b.CurrentTick(), 599);
    b.OnTickRange(600, 620);
    for (int i = 0; i < 20; ++i) manager_->Update(15);
    EXPECT_EQ(b.CurrentTick(), 620);
    EXPECT_TRUE(b.m_OpQueue.empty());
}

TEST_F(BoardInfo, SnapshotsOfOtherStatesChangeOnlyStateAndPhase) {
    VyPlayField& b = manager_->Board(4);
    Pkt alone({93, 1, 4, 2, 3});  // slot 4 playing alone, closing
    manager_->OnPacket(93, alone.p);
    EXPECT_EQ(b.m_nState, VyPlayField::kAlone);
    EXPECT_EQ(b.m_nPhase, 3);
    EXPECT_TRUE(b.m_OpQueue.empty());
    EXPECT_EQ(b.CurrentTick(), 0);
    EXPECT_EQ(alone.p.GetPosition(), alone.data.size());
    Pkt finished({93, 1, 4, 3, 4});
    manager_->OnPacket(93, finished.p);
    EXPECT_EQ(b.m_nState, VyPlayField::kFinished);
    EXPECT_EQ(b.m_SlotDeco.m_nState, 3);
    EXPECT_TRUE(b.m_OpQueue.empty());
}

TEST_F(BoardInfo, ASkipEntryRestsTheBoardForItsValueFromItsTick) {
    manager_->StartRound(4242);
    VyPlayField& b = manager_->Board(2);
    // Board 2, tick 200, seven ticks of rest; an entry for a seventh slot is read and skipped.
    // The copy rests at tick 199 (a skip is sent only for a tick at which its owner was ready).
    b.OnTickRange(1, 199);
    for (int i = 0; i < 400 && b.CurrentTick() < 199; ++i) manager_->Update(15);
    ASSERT_EQ(b.CurrentTick(), 199);
    ASSERT_EQ(b.m_Process.NextStatus, VyBoardProcess::Process);
    Pkt pkt({94, 2, 9, 0, 1, 0, 0, 0, 1, 2, 0, 200, 0, 0, 0, 7});
    ASSERT_TRUE(manager_->OnPacket(94, pkt.p));
    EXPECT_EQ(pkt.p.GetPosition(), pkt.data.size());
    ASSERT_EQ(b.m_OpQueue.size(), 1u);
    EXPECT_EQ(b.m_OpQueue.front()->m_nKind, kiBoardProcSkip);
    EXPECT_EQ(b.m_OpQueue.front()->m_nTick, 200u);
    EXPECT_EQ(b.m_OpQueue.front()->m_nValue, 7);
    EXPECT_EQ(b.m_ReleasedTicks.First(), 200);
    EXPECT_FALSE(b.m_ReleasedTicks.Contains(201));
    manager_->Update(15);
    ASSERT_EQ(b.CurrentTick(), 200);
    EXPECT_EQ(b.m_Process.NextStatus, VyBoardProcess::Wait);
    EXPECT_EQ(b.m_Process.waitTimer.GetDuration(), 7);
    EXPECT_TRUE(b.m_OpQueue.empty());
    for (int s : {0, 1, 3, 4, 5}) EXPECT_TRUE(manager_->Board(s).m_OpQueue.empty()) << s;
}

}  // namespace
