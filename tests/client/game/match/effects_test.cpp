// The effect list and the picture effects, counted in ticks and updates.
#include "VyBall.h"
#include "VyBallEffect.h"
#include "VyEffect.h"
#include "VyGameLink.h"
#include "VyGlyph.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Steps the effect list and single effects by hand through Update and checks draw order, lifetime,
// sounds and ball flags. Probe stands in for a real effect: it logs its id when drawn and the
// negated id when destroyed, so one vector shows both order and deletion. The fixtures collect
// sound numbers through the game link and reset the link afterwards, because the installed lambda
// captures the fixture. For ball effects, reference counts and the pool's free count show whether
// an effect has let its ball go.
struct Probe : VyEffect {
    Probe(std::int32_t order, int id, std::vector<int>& log, int life = 1000) : id(id), life(life), log(log) {
        m_nOrder = order;
    }
    ~Probe() override { log.push_back(-id); }
    void Update(std::int32_t n) override { life -= n; }
    void Draw() override { log.push_back(id); }
    bool IsFinished() const override { return life <= 0; }
    int id, life;
    std::vector<int>& log;
};

// The log is declared outside the block because the list's destructor still deletes probes, and
// each of them writes to it.
TEST(Effects, TheListDrawsByOrderAndDeletesWhatFinished) {
    std::vector<int> log;
    {
        VyEffectList list;
        list.Add(new Probe(7, 1, log));
        list.Add(new Probe(6, 2, log, 3));
        list.Add(new Probe(7, 3, log));
        list.Add(new Probe(0x7FFFFFFF, 4, log));
        list.Add(new Probe(6, 5, log));
        list.DrawAll();
        // Lower order draws first, and equal orders keep the sequence in which they were added: 2
        // and 5 share order 6, 1 and 3 share order 7, and 4 has the largest order.
        EXPECT_EQ(log, (std::vector<int>{2, 5, 1, 3, 4}));
        log.clear();
        // Probe 2 started with a life of 3, so 3 - 3 = 0 finishes it and the same Update deletes
        // it; the others drop from 1000 to 997.
        list.Update(3);  // probe 2 runs out
        EXPECT_EQ(log, (std::vector<int>{-2}));
        EXPECT_EQ(list.GetCount(), 4u);
        log.clear();
        // Probe sets no kind of its own, so this matches the four that are left, and each logs its
        // deletion.
        list.RemoveKind(kEffectNone);
        EXPECT_EQ(list.GetCount(), 0u);
        EXPECT_EQ(log.size(), 4u);
        list.Add(new Probe(1, 9, log));
    }
    EXPECT_EQ(log.back(), -9);  // the list deletes what it still holds
}

class PictureEffects : public ::testing::Test {
protected:
    void SetUp() override {
        ResetVyGameLink();
        GetVyGameLink().PlaySound = [this](int n) { sounds_.push_back(n); };
    }
    void TearDown() override { ResetVyGameLink(); }
    std::vector<int> sounds_;
};

TEST_F(PictureEffects, TheCountdownCountsThreeTimesAndThenStartsTheGame) {
    // The counter is not handed this manager, yet its start glyph lands here, so the manager has
    // to exist before the countdown ends.
    VyGlyphEffectMgr glyphs;
    VyCounterEffect c;
    c.Start();
    std::vector<int> shown;
    for (int t = 1; t <= 90; ++t) {
        c.Update(1);
        // Index i holds the value after tick i + 1. The digit is therefore 1 at tick 30 (index 29)
        // and 0 at tick 60 (index 59), and tick 90 adds nothing because the counter has finished.
        if (!c.IsFinished()) shown.push_back(c.m_nShown);
        if (t == 89) {
            EXPECT_EQ(sounds_, (std::vector<int>{38, 38, 38}));
        }
    }
    EXPECT_TRUE(c.IsFinished());
    EXPECT_EQ(sounds_, (std::vector<int>{38, 38, 38, 11}));
    EXPECT_EQ(glyphs.GetCount(), 1u);  // the start glyph
    EXPECT_EQ(shown.front(), 2);
    EXPECT_EQ(shown[29], 1);
    EXPECT_EQ(shown[59], 0);
    EXPECT_EQ(shown.size(), 89u);

    // Silenced, it plays nothing.
    sounds_.clear();
    VyCounterEffect quiet;
    quiet.m_fSound = 0;
    quiet.Start();
    // One step of 100 ticks passes the whole 90-tick countdown and must still finish it.
    quiet.Update(100);
    EXPECT_TRUE(quiet.IsFinished());
    EXPECT_TRUE(sounds_.empty());
}

// These effects count calls to Update and not the ticks passed in, so steps of 1 and of 15 both
// need 26 calls.
TEST_F(PictureEffects, JudgementPicturesLastTwentySixUpdatesWhateverTheTicks) {
    for (int ticks : {1, 15}) {
        VyGreatEffect e;
        e.Start(10, 20);
        int n = 0;
        while (!e.IsFinished()) {
            e.Update(ticks);
            ++n;
        }
        EXPECT_EQ(n, 26);
    }
    // The values equal 255 * (25 - c) / 10 with halves rounded up: c = 16 gives 229.5, hence 230,
    // and c = 25 gives 0.
    const std::vector<int> fade = {230, 204, 179, 153, 128, 102, 77, 51, 26, 0};
    for (int c = 16; c <= 25; ++c) EXPECT_EQ(VyFadeAlpha(c), fade[static_cast<std::size_t>(c - 16)]);
    VyComboEffect combo;
    combo.Start(0, 0, 12);
    // m_nDigits is one less than the number of decimal digits: 12 gives 1, 7 gives 0 and 100 gives
    // 2. Each Start on the same object sets it afresh.
    EXPECT_EQ(combo.m_nDigits, 1);
    combo.Start(0, 0, 7);
    EXPECT_EQ(combo.m_nDigits, 0);
    combo.Start(0, 0, 100);
    EXPECT_EQ(combo.m_nDigits, 2);
}

TEST_F(PictureEffects, AnItemFliesTenTicksRestsAndEndsAtFifteen) {
    VyUsingItemEffect e;
    e.Start(0, 100, 50, 200, 150);
    struct Step {
        std::int32_t ticks, x, y;
        bool finished;
    };
    // Ticks add up across the steps: at 5 the item is halfway from (100, 50) to (200, 150), at 10
    // it arrives, at 14 it still rests there and at 15 it is finished.
    for (const Step& s : {Step{5, 150, 100, false}, Step{5, 200, 150, false}, Step{4, 200, 150, false},
                          Step{1, 200, 150, true}}) {
        e.Update(s.ticks);
        EXPECT_EQ(e.m_nX, s.x);
        EXPECT_EQ(e.m_nY, s.y);
        EXPECT_EQ(e.IsFinished(), s.finished);
    }
    EXPECT_EQ(e.m_nIcon, -1);  // no kind table: no icon, nothing drawn for it
}

}  // namespace

// ---- ball effects ------------------------------------------------------------------------------

namespace {

class BallEffects : public ::testing::Test {
protected:
    void SetUp() override {
        ResetVyGameLink();
        GetVyGameLink().PlaySound = [this](int n) { sounds_.push_back(n); };
    }
    void TearDown() override { ResetVyGameLink(); }
    VyBall NewBall(std::int32_t nExpression) {
        VyBall b;
        b.Renew();
        b->m_nExpression = nExpression;
        return b;
    }
    VyBallPool pool_{4};
    std::vector<int> sounds_;
};

// The inner block ends the test's own handle before the free count is read; otherwise that handle
// would still hold a node.
TEST_F(BallEffects, AHitOnAFrameAnimatedBallWithoutAHitStateEndsAndLetsTheBallGo) {
    VyEffectList list;
    {
        VyBall ball = NewBall(1);  // frame-animated, its style has no state 10
        auto* hit = new VyHitEffect();
        hit->Start(ball, 0);
        EXPECT_EQ(ball->m_nEffectFlags & kBallHit, static_cast<std::uint32_t>(kBallHit));
        list.Add(hit);
        // One reference is the test's handle, the other is held by the effect.
        EXPECT_EQ(ball.RefCount(), 2);
        // A single tick is enough for the list to drop the effect, which must give back its
        // reference and clear the hit flag.
        list.Update(1);
        EXPECT_EQ(list.GetCount(), 0u);
        EXPECT_EQ(ball.RefCount(), 1);
        EXPECT_EQ(ball->m_nEffectFlags & kBallHit, 0u);
    }
    EXPECT_EQ(pool_.GetFreeCount(), 4);  // no pool node stays held
}

TEST_F(BallEffects, AMoveSlidesTheBallAndSoundsByItsDirection) {
    struct Case {
        VyPoint from, to;
        std::vector<int> sounds;
    };
    // A move to the left ends with sound 17, one to the right with 16, and a purely vertical one
    // is silent.
    for (const Case& c : {Case{{100, 50}, {60, 50}, {17}}, Case{{60, 50}, {100, 50}, {16}}, Case{{100, 50}, {100, 80}, {}}}) {
        sounds_.clear();
        VyBall ball = NewBall(0);
        VyMoveEffect move;
        move.Start(ball, c.from.x, c.from.y, c.to.x, c.to.y, 4);
        EXPECT_EQ(ball->m_nEffectFlags & kBallMoving, static_cast<std::uint32_t>(kBallMoving));
        move.Update(2);
        // Two of four ticks put the ball at the midpoint, for example (100 + 60) / 2 = 80. The
        // sound waits for the arrival.
        EXPECT_EQ(move.m_nX, (c.from.x + c.to.x) / 2);
        EXPECT_FALSE(move.IsFinished());
        EXPECT_TRUE(sounds_.empty());
        move.Update(2);
        EXPECT_TRUE(move.IsFinished());
        EXPECT_EQ(move.m_nX, c.to.x);
        EXPECT_EQ(move.m_nY, c.to.y);
        EXPECT_EQ(sounds_, c.sounds);
    }
}

// Each effect lives in its own block, so the flags read after the block show what its destructor
// cleared.
TEST_F(BallEffects, SelectAndChangeMarkTheirBallsWhileTheyLive) {
    VyBall a = NewBall(1), b = NewBall(0);
    {
        VySelectEffect sel;
        sel.Start(a);
        EXPECT_EQ(sel.m_fAnimated, 0);  // no selected state: drawn half transparent
        EXPECT_NE(a->m_nEffectFlags & kBallSelected, 0u);
        EXPECT_FALSE(sel.IsFinished());
    }
    EXPECT_EQ(a->m_nEffectFlags & kBallSelected, 0u);
    {
        VyChangeBallEffect change;
        change.Start({VyBallChange{a, b, 1, 2}}, 0);
        EXPECT_NE(a->m_nEffectFlags & kBallChanging, 0u);
        EXPECT_NE(b->m_nEffectFlags & kBallChanging, 0u);
        // The change is still running after 4 ticks and finished after 5. Both balls of the pair
        // carry the flag, so both are checked again after the block.
        change.Update(4);
        EXPECT_FALSE(change.IsFinished());
        change.Update(1);
        EXPECT_TRUE(change.IsFinished());
    }
    EXPECT_EQ(a->m_nEffectFlags & kBallChanging, 0u);
    EXPECT_EQ(b->m_nEffectFlags & kBallChanging, 0u);
}

}  // namespace
