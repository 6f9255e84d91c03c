// The effects a board spawns while it plays: judgement pictures and the combo counter over a
// removal, the slot and shield flashes of operations, selections, moves, hits and black balls
// appearing; and that every effect lets go of its ball again.
#include "CSendPacket.h"
#include "PacketField.h"
#include "VyBallEffect.h"
#include "VyEffect.h"
#include "VyGameLink.h"
#include "VyItemKindTable.h"
#include "VyMap.h"
#include "VyPlayField.h"
#include "VyRoomInfo.h"
#include "board_host.h"
#include "seated_round.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// The balls an effect list holds.
void HeldBalls(const VyEffectList& list, std::vector<VyBall>& out) {
    for (std::size_t i = 0; i < list.GetCount(); ++i) {
        const VyEffect* e = list.At(i);
        if (auto* s = dynamic_cast<const VySelectEffect*>(e)) out.push_back(s->m_Ball);
        if (auto* h = dynamic_cast<const VyHitEffect*>(e)) out.push_back(h->m_Ball);
        if (auto* m = dynamic_cast<const VyMoveEffect*>(e)) out.push_back(m->m_Ball);
        if (auto* a = dynamic_cast<const VyBBAppearEffect*>(e)) out.push_back(a->m_Ball);
        if (auto* c = dynamic_cast<const VyChangeBallEffect*>(e)) {
            for (const VyBallChange& ch : c->m_Changes) {
                out.push_back(ch.oldBall);
                out.push_back(ch.newBall);
            }
        }
    }
}

std::vector<VyBall> HeldBalls(const VyPlayField& b) {
    std::vector<VyBall> out;
    HeldBalls(*b.m_pEffectsBack, out);
    HeldBalls(*b.m_pEffectsFront, out);
    return out;
}

// A ball on the grid that carries an effect's mark must be held by a living effect, or the board
// would never draw it again.
std::string MarkedButNotHeld(const VyPlayField& b) {
    const std::vector<VyBall> held = HeldBalls(b);
    const VyCellGrid& grid = b.m_Process.grid;
    for (std::int32_t x = 0; x < grid.GetWidth(); ++x) {
        for (std::int32_t y = 0; y < grid.GetHeight(); ++y) {
            const VyBall& ball = grid.At(x, y).ball;
            if (ball.IsNull() || (ball->m_nEffectFlags & ~kBallNew) == 0) continue;
            bool fHeld = false;
            for (const VyBall& h : held) fHeld = fHeld || h.Get() == ball.Get();
            if (!fHeld) return "(" + std::to_string(x) + "," + std::to_string(y) + ") flags " + std::to_string(ball->m_nEffectFlags);
        }
    }
    return {};
}

std::set<int> Kinds(const VyEffectList& list) {
    std::set<int> k;
    for (std::size_t i = 0; i < list.GetCount(); ++i) k.insert(list.At(i)->m_nKind);
    return k;
}

class BoardEffects : public ::testing::Test {
protected:
    static void SetUpTestSuite() { world_ = std::make_unique<boardhost::World>(VY_BOARD_HOST_PACK); }
    static void TearDownTestSuite() { world_.reset(); }

    void SetUp() override {
        duel_ = world_->MapIndex("Duel");
        boardtest::SeatSixPlayers({{duel_, 1}});
        link_ = boardtest::QuietLink();
        link_.PlaySound = [this](int n) { sounds_.push_back(n); };
    }

    std::unique_ptr<VyPlayField> Board(int slot, bool local) {
        auto b = std::make_unique<VyPlayField>();
        b->SetLocalOverride(local ? 1 : 0);
        b->SetLink(&link_);
        b->Setup(duel_, slot, slot);
        b->StartInMatch(duel_, 4242);
        return b;
    }
    // Steps until the board plays and its process is ready for an operation.
    static void ToPlay(VyPlayField& b) {
        for (int i = 0; i < 400 && !(b.m_nPhase == 2 && b.m_Process.NextStatus == VyBoardProcess::Process); ++i) b.Step();
        ASSERT_EQ(b.m_nPhase, 2);
    }
    // Queues an immediate operation and steps until it ran; the kinds that the step running it
    // added to the front list, and the sounds of that step.
    std::set<int> RunOp(VyPlayField& b, VyOpRecord* op) {
        op->m_nExecMask = 3;
        op->m_nTick = kVyImmediateTick;
        b.QueueOperation(op);
        std::set<int> front;
        for (int i = 0; i < 100 && !b.m_OpQueue.empty(); ++i) {
            sounds_.clear();
            b.Step();
            front = Kinds(*b.m_pEffectsFront);
        }
        EXPECT_TRUE(b.m_OpQueue.empty());
        return front;
    }

    static inline std::unique_ptr<boardhost::World> world_;
    int duel_ = -1;
    VyGameLink link_;
    std::vector<int> sounds_;
};

TEST_F(BoardEffects, TheJudgementPictureFollowsTheChainAndTheCount) {
    struct Case {
        std::int32_t chain;
        std::size_t n;
        int kind;  // -1: nothing shown
    };
    const Case cases[] = {
        {2, 3, kEffectCombo}, {0, 3, -1}, {0, 4, kEffectGood}, {0, 5, kEffectGood}, {0, 6, kEffectCool},
        {0, 7, kEffectCool},  {0, 8, kEffectGreat}, {0, 9, kEffectGreat}, {1, 1, kEffectCombo}, {0, 0, -1},
    };
    auto b = Board(1, true);
    const VyCellGrid& grid = b->m_Process.grid;
    for (const Case& c : cases) {
        SCOPED_TRACE("chain " + std::to_string(c.chain) + " n " + std::to_string(c.n));
        b->m_pEffectsFront->Clear();
        std::vector<VyCellPos> S;
        std::uint32_t sx = 0, sy = 0;
        for (std::int32_t i = 0; S.size() < c.n; ++i) {
            const VyCellPos p{i % grid.GetWidth(), i / grid.GetWidth() * 3};
            S.push_back(p);
            sx += static_cast<std::uint32_t>(grid.At(p.x, p.y).px);
            sy += static_cast<std::uint32_t>(grid.At(p.x, p.y).py);
        }
        sounds_.clear();
        b->SpawnJudgeEffect(S, c.chain);
        EXPECT_TRUE(sounds_.empty());
        if (c.kind < 0) {
            EXPECT_EQ(b->m_pEffectsFront->GetCount(), 0u);
            continue;
        }
        ASSERT_EQ(b->m_pEffectsFront->GetCount(), 1u);
        const auto* e = dynamic_cast<const VyJudgeEffect*>(b->m_pEffectsFront->At(0));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->m_nKind, c.kind);
        EXPECT_EQ(e->m_nOrder, 4);
        EXPECT_EQ(e->m_fSound, 1);
        EXPECT_EQ(e->m_nX, static_cast<std::int32_t>(sx / c.n));
        EXPECT_EQ(e->m_nY, static_cast<std::int32_t>(sy / c.n));
        if (c.kind == kEffectCombo) EXPECT_EQ(static_cast<const VyComboEffect*>(e)->m_nCombo, c.chain);
        // 26 updates of the list, whatever their ticks, and it is gone.
        for (int u = 0; u < 25; ++u) b->m_pEffectsFront->Update(u % 3);
        EXPECT_EQ(b->m_pEffectsFront->GetCount(), 1u);
        b->m_pEffectsFront->Update(1);
        EXPECT_EQ(b->m_pEffectsFront->GetCount(), 0u);
    }
}

TEST_F(BoardEffects, ShiftsReversalsAndResetsFlashTheSlotOnEveryBoard) {
    struct Case {
        const char* name;
        VyOpKind kind;
        std::int32_t direction;
        int sound;  // on the local board; 0 none
    };
    const Case cases[] = {
        {"shift up", kiShiftLLines, 2, 31}, {"shift down", kiShiftLLines, 3, 32}, {"shift sideways", kiShiftLLines, 0, 0},
        {"reverse", kiReverse, 0, 33},      {"reset", kiReset, 0, 34},
    };
    for (bool local : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (local ? " at home" : " on a copy"));
            auto b = Board(2, local);
            ToPlay(*b);
            VyOpRecord* op = VyOpRecord::Create(c.kind);
            op->m_nKind = c.kind;
            op->m_nDirection = c.direction;
            op->m_nLines = 1;
            op->m_fFlag = 1;
            const std::set<int> front = RunOp(*b, op);
            EXPECT_EQ(front.count(kEffectSlot), 1u);
            std::size_t nSlot = 0;
            for (std::size_t i = 0; i < b->m_pEffectsFront->GetCount(); ++i) {
                const VyEffect* e = b->m_pEffectsFront->At(i);
                if (e->m_nKind != kEffectSlot) continue;
                ++nSlot;
                EXPECT_EQ(e->m_nOrder, 2);
                EXPECT_EQ(static_cast<const VySlotEffect*>(e)->m_nView, 2);
            }
            EXPECT_EQ(nSlot, 1u);
            const bool fSound = std::find(sounds_.begin(), sounds_.end(), c.sound) != sounds_.end();
            EXPECT_EQ(fSound, local && c.sound != 0);
            // Without its picture the flash has no frames: it ends at the next tick.
            b->Step();
            EXPECT_EQ(Kinds(*b->m_pEffectsFront).count(kEffectSlot), 0u);
        }
    }
}

TEST_F(BoardEffects, AReflectedItemFlashesTheShieldAndAnOwnShieldDoesNot) {
    const VyItemKindTable* table = VyItemKindTable::Instance();
    ASSERT_NE(table, nullptr);
    for (bool local : {true, false}) {
        for (std::int32_t flag : {1, 0}) {
            SCOPED_TRACE(std::string(local ? "at home" : "on a copy") + " flag " + std::to_string(flag));
            auto b = Board(3, local);
            ToPlay(*b);
            VyOpRecord* op = VyOpRecord::Create(kiApplyItem);
            op->m_nKind = kiApplyItem;
            op->m_nCode = table->GetCodeBase(kShield);
            op->m_nUser = 1;
            op->m_nFlag = flag;
            const std::set<int> front = RunOp(*b, op);
            EXPECT_EQ(front.count(kEffectShield), flag == 1 ? 1u : 0u);
            for (std::size_t i = 0; i < b->m_pEffectsFront->GetCount(); ++i) {
                const VyEffect* e = b->m_pEffectsFront->At(i);
                if (e->m_nKind == kEffectShield) EXPECT_EQ(e->m_nOrder, 5);
            }
            const bool fSound = std::find(sounds_.begin(), sounds_.end(), 37) != sounds_.end();
            EXPECT_EQ(fSound, local && flag == 1);
        }
    }
}

TEST_F(BoardEffects, SelectionsAreMarkedUntilTheSwapRunsOrTheBoardFinishes) {
    auto b = Board(0, true);
    ToPlay(*b);
    const VyCellGrid& grid = b->m_Process.grid;
    // Two neighbouring selectable cells.
    VyCellPos a{-1, -1}, n{-1, -1};
    for (std::int32_t x = 0; x < grid.GetWidth() && n.x < 0; ++x) {
        for (std::int32_t y = 0; y + 1 < grid.GetHeight() && n.x < 0; ++y) {
            if (b->m_Process.CanSelect(x, y) && b->m_Process.CanSelect(x, y + 1) && grid.IsNeighbour(x, y, x, y + 1)) {
                a = {x, y};
                n = {x, y + 1};
            }
        }
    }
    ASSERT_GE(n.x, 0);
    auto selects = [&] {
        std::size_t k = 0;
        for (std::size_t i = 0; i < b->m_pEffectsBack->GetCount(); ++i) k += b->m_pEffectsBack->At(i)->m_nKind == kEffectSelect;
        return k;
    };
    const VyBall first = grid.At(a.x, a.y).ball;
    b->SelectCell(a.x, a.y);
    EXPECT_EQ(selects(), 1u);
    EXPECT_NE(first->m_nEffectFlags & 2, 0);
    b->SelectCell(a.x, a.y);  // the same cell again: unselected
    EXPECT_EQ(selects(), 0u);
    EXPECT_EQ(first->m_nEffectFlags & 2, 0);
    b->SelectCell(a.x, a.y);
    b->SelectCell(n.x, n.y);  // a neighbour: both marked, a swap queued
    EXPECT_EQ(selects(), 2u);
    ASSERT_FALSE(b->m_OpQueue.empty());
    for (int i = 0; i < 50 && !b->m_OpQueue.empty() && b->m_OpQueue.front()->m_nKind == kiSwapBalls; ++i) b->Step();
    EXPECT_EQ(selects(), 0u);  // the swap ran and took the marks away
    EXPECT_EQ(first->m_nEffectFlags & 2, 0);
    EXPECT_EQ(MarkedButNotHeld(*b), "");

    b->SelectCell(a.x, a.y);
    if (b->m_Selection.size() == 1) {
        EXPECT_EQ(selects(), 1u);
        b->Finish();
        EXPECT_EQ(selects(), 0u);
    }
}

// Four reds lined up in one screen column by a swap of two of them: hits on every board, the
// judgement picture and the hit sounds only where the player sits.
TEST_F(BoardEffects, ARemovalShowsHitsEverywhereAndItsJudgementOnlyAtHome) {
    for (bool local : {true, false}) {
        SCOPED_TRACE(local ? "at home" : "on a copy");
        auto b = Board(1, local);
        ToPlay(*b);
        VyBoardProcess& p = b->m_Process;
        for (std::int32_t y : {0, 2, 4, 6}) {
            VyBall ball;
            p.builder.BuildBall(p.mapIndex, -1, ball, p.grid.GetWidth(), static_cast<std::uint16_t>(0 << 8 | 0xFF));
            ASSERT_FALSE(ball.IsNull());
            ball->m_nEffectFlags = kBallNew;
            p.grid.At(2, y).SetBall(ball);
        }
        ASSERT_TRUE(p.grid.IsNeighbour(2, 2, 2, 4));
        VyOpRecord* op = VyOpRecord::Create(kiSwapBalls);
        op->m_nKind = kiSwapBalls;
        op->m_nExecMask = 3;
        op->m_nTick = kVyImmediateTick;
        op->m_nX1 = 2;
        op->m_nY1 = 2;
        op->m_nX2 = 2;
        op->m_nY2 = 4;
        b->QueueOperation(op);
        std::set<int> seen;
        std::size_t hits = 0, loudHits = 0;
        std::string fault;
        b->SetStepObserver([&](const VyPlayField& f) {
            for (int k : Kinds(*f.m_pEffectsFront)) seen.insert(k);
            for (int k : Kinds(*f.m_pEffectsBack)) seen.insert(k);
            for (std::size_t i = 0; i < f.m_pEffectsFront->GetCount(); ++i) {
                const VyEffect* e = f.m_pEffectsFront->At(i);
                hits += e->m_nKind == kEffectHit;
                loudHits += e->m_nKind == kEffectHit && e->m_fSound;
            }
            if (fault.empty()) fault = MarkedButNotHeld(f);
        });
        sounds_.clear();
        for (int i = 0; i < 60; ++i) b->Step();
        EXPECT_EQ(fault, "");
        EXPECT_GT(hits, 0u);
        EXPECT_EQ(loudHits, local ? hits : 0u);
        EXPECT_EQ(seen.count(kEffectMove), 1u);
        const bool fJudged = seen.count(kEffectGood) || seen.count(kEffectCool) || seen.count(kEffectGreat);
        EXPECT_EQ(fJudged, local);
        const bool fHitSound = std::find_if(sounds_.begin(), sounds_.end(), [](int n) { return n >= 18 && n <= 21; }) != sounds_.end();
        EXPECT_EQ(fHitSound, local);
    }
}

// A local board played by random picks: selections, moves, hits and black balls appearing show up, every marked ball is held by its effect at every tick, and a reset lets all of them go.
TEST_F(BoardEffects, APlayedBoardShowsItsEffectsAndLetsEveryBallGo) {
    auto b = Board(1, true);
    ToPlay(*b);
    std::set<int> seen;
    std::string fault;
    std::size_t hitsSilent = 0;
    b->SetStepObserver([&](const VyPlayField& f) {
        for (int k : Kinds(*f.m_pEffectsBack)) seen.insert(k);
        for (int k : Kinds(*f.m_pEffectsFront)) seen.insert(k);
        for (std::size_t i = 0; i < f.m_pEffectsFront->GetCount(); ++i) {
            const VyEffect* e = f.m_pEffectsFront->At(i);
            if (e->m_nKind == kEffectHit && e->m_fSound == 0) ++hitsSilent;
        }
        if (fault.empty()) fault = MarkedButNotHeld(f);
    });
    std::mt19937 rng(7);
    const VyCellGrid& grid = b->m_Process.grid;
    for (int t = 0; t < 6000 && b->m_nPhase == 2; ++t) {
        if (t % 200 == 0) b->m_abPendingBlack[4] = 3;  // black balls to drop after the next swap
        if (rng() % 4 == 0) {
            const std::int32_t x = static_cast<std::int32_t>(rng() % static_cast<unsigned>(grid.GetWidth()));
            const std::int32_t y = static_cast<std::int32_t>(rng() % static_cast<unsigned>(grid.GetHeight()));
            b->SelectCell(x, y);
        }
        b->Update(1);
    }
    EXPECT_EQ(fault, "");
    EXPECT_EQ(hitsSilent, 0u);
    for (int k : {kEffectSelect, kEffectHit, kEffectMove, kEffectBBAppear}) EXPECT_EQ(seen.count(k), 1u) << "kind " << k;

    const std::vector<VyBall> held = HeldBalls(*b);
    b->Reset();
    EXPECT_EQ(b->m_pEffectsBack->GetCount(), 0u);
    EXPECT_EQ(b->m_pEffectsFront->GetCount(), 0u);
    for (const VyBall& ball : held) {
        if (!ball.IsNull()) EXPECT_EQ(ball->m_nEffectFlags & ~kBallNew, 0);
    }
}

}  // namespace

TEST_F(BoardEffects, APlayingBoardAsksForTheMusicEveryTickAndNotBefore) {
    int resumes = 0;
    link_.ResumeMusic = [&resumes] { ++resumes; };
    auto b = Board(2, true);
    // The count-down: no music yet.
    for (int i = 0; i < 400 && b->m_nPhase < 2; ++i) b->Step();
    ASSERT_EQ(b->m_nPhase, 2);
    EXPECT_EQ(resumes, 0);
    const int ticks = 5;
    for (int i = 0; i < ticks; ++i) b->Step();
    EXPECT_EQ(resumes, ticks);
}

namespace {

// A ball of a kind (and item) standing at a cell, settled.
void PutBall(VyBoardProcess& p, std::int32_t x, std::int32_t y, std::uint8_t kind, std::uint8_t item = 0xFF) {
    VyBall ball;
    p.builder.BuildBall(p.mapIndex, -1, ball, static_cast<std::uint8_t>(p.grid.GetWidth()),
                        static_cast<std::uint16_t>(kind << 8 | item));
    p.grid.At(x, y).SetBall(ball);
    p.grid.At(x, y).settled = 1;
}

// The player's own removal of n colour balls: the hit sound that n chooses, and the items the
// balls carried go to the player's item bar while it holds fewer than seven.
TEST_F(BoardEffects, AHitSoundsByItsSizeAndItsItemsFillTheBarUpToSeven) {
    struct Case {
        int n;      // colour balls removed, each with an item when items > 0
        int sound;
        std::size_t held, items;  // items held before, and after the removal
    };
    const Case cases[] = {{3, 18, 0, 0}, {4, 19, 0, 0}, {5, 19, 0, 0}, {6, 20, 0, 0},
                          {7, 20, 0, 0}, {8, 21, 0, 0}, {3, 18, 5, 7}, {3, 18, 7, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE("n " + std::to_string(c.n) + " held " + std::to_string(c.held));
        auto b = Board(1, true);
        ToPlay(*b);
        VyBoardProcess& p = b->m_Process;
        p.grid.ClearAll();
        p.removelist.Clear();
        p.chain = 0;
        for (int i = 0; i < c.n; ++i) {
            const std::int32_t x = i % p.grid.GetWidth(), y = i / p.grid.GetWidth() * 2;
            PutBall(p, x, y, static_cast<std::uint8_t>(i % 2), c.held ? static_cast<std::uint8_t>(10 + i) : 0xFF);
            p.removelist.Push(x, y);
        }
        for (std::size_t k = 0; k < c.held; ++k) b->m_ItemQueue.push_back(static_cast<std::uint8_t>(k));
        sounds_.clear();
        b->HitBookkeeping();
        ASSERT_FALSE(sounds_.empty());
        EXPECT_EQ(sounds_.back(), c.sound);
        if (c.held == 0) continue;
        std::vector<int> bar(b->m_ItemQueue.begin(), b->m_ItemQueue.end());
        std::vector<int> want;
        for (std::size_t k = 0; k < c.held; ++k) want.push_back(static_cast<int>(k));
        for (int i = 0; want.size() < c.items; ++i) want.push_back(10 + i);
        EXPECT_EQ(bar, want);
    }
}

// The slot decoration shows the danger of the black balls on the board (up to 30, 31 to 50,
// above 50) and flashes for a hit of 5 or 6 colour balls (state 7) and of 7 or more (8).
TEST_F(BoardEffects, TheSlotDecorationShowsTheBlackBallDangerAndTheSizeOfAHit) {
    struct Case {
        int black, hit;
        std::int32_t state;
    };
    const Case cases[] = {{30, 0, 4}, {31, 0, 5}, {50, 0, 5}, {51, 0, 6},
                          {0, 4, 4},  {0, 5, 7},  {0, 6, 7},  {0, 7, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE("black " + std::to_string(c.black) + " hit " + std::to_string(c.hit));
        auto b = Board(1, true);
        ToPlay(*b);
        VyBoardProcess& p = b->m_Process;
        const std::int32_t h = p.grid.GetHeight();
        p.grid.ClearAll();
        p.removelist.Clear();
        p.currentOp.reset();
        int i = 0;
        for (; i < c.black; ++i) PutBall(p, i / h, i % h, 8);
        for (int k = 0; k < c.hit; ++k, ++i) {
            PutBall(p, i / h, i % h, static_cast<std::uint8_t>(k % 2));
            p.removelist.Push(i / h, i % h);
        }
        b->m_SlotDeco.SetState(0);
        b->UpdateDecoState();
        EXPECT_EQ(b->m_SlotDeco.m_nState, c.state);
        if (c.hit == 0) {
            b->Update(0);  // the state the decoration returns to after a flash
            EXPECT_EQ(b->m_SlotDeco.m_nBaseState, c.state);
        }
    }
}

// The penalty alarm sounds when 30 ticks are left before the next penalty, once per penalty.
TEST_F(BoardEffects, ThePenaltyAlarmSoundsThirtyTicksBeforeEachPenalty) {
    auto b = Board(1, true);
    std::vector<std::int32_t> penalties;
    link_.SendPacket = [&](CSendPacket& pkt) {
        if (PeekMaskedByte(pkt.GetPayload()) == 102) penalties.push_back(b->CurrentTick());
        return 0;
    };
    b->m_fIdleBlack = 0;
    while (b->m_nPhase != 2) b->Step();
    const std::int32_t first = b->CurrentTick() + 1;  // the first playing step, the schedule's tick 1
    b->m_Penalty.Build({{200, 1, 1}});
    std::vector<std::int32_t> alarms;
    sounds_.clear();
    while (b->CurrentTick() < first + 420) {
        b->Step();
        for (int n : sounds_) {
            if (n == 39) alarms.push_back(b->CurrentTick() - first);
        }
        sounds_.clear();
    }
    EXPECT_EQ(alarms, (std::vector<std::int32_t>{169, 369}));
    ASSERT_EQ(penalties.size(), 2u);
    EXPECT_GE(penalties[0] - first, 199);
    EXPECT_LE(penalties[0] - first, 200);
}

}  // namespace
