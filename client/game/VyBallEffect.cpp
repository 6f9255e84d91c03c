/*
 * Runs the short animations of single balls and of ball changes. Start stores the handle, sets a
 * flag on the ball and prepares its look; Update advances it, Draw paints it, and the destructor
 * clears the flag and settles the ball again. The ball is shared through its handle, so the flags,
 * position and picture state written here are seen by other holders of that ball. The code splits
 * on FrameAnimated: such balls play states of their template, while others are moved, turned
 * through the resting frames or drawn half transparent.
 */
#include "VyBallEffect.h"

#include "CGraph.h"
#include "CImageLib.h"
#include "VyRandom.h"
#include "VyRoomInfo.h"
#include "VyScreenLayout.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int kSndMoveRight = 16;
constexpr int kSndMoveLeft = 17;
constexpr std::int32_t kStateRest = 1;
constexpr std::int32_t kStateSelected = 2;
constexpr std::int32_t kStateAppearTurning = 3;
// First of the moving states; VyMoveEffect::Start adds the direction code to it.
constexpr std::int32_t kStateMoving = 4;
constexpr std::int32_t kStateHit = 10;
constexpr std::int32_t kStateAppear = 11;

bool FrameAnimated(const _VyBall& b) { return b.m_nExpression == 1; }

// Picture state `n` from frame 0, not frozen.
void Animate(_VyBall& b, std::int32_t n) {
    b.m_Picture.SetState(n);
    b.m_fFrozen = 0;
}

void Rest(_VyBall& b) { Animate(b, kStateRest); }

void DrawBall(const VyBall& ball) {
    CGraph* pGraph = CGraph::Instance();
    if (pGraph && !ball.IsNull()) ball->Draw(*pGraph);
}

}  // namespace

// Gives 0 for a missing template, a negative or too large state and a state without frames alike,
// so one test for more than 0 guards both a state change and a remainder by the count.
std::size_t VyBallStateFrames(const _VyBall& ball, std::int32_t nState) {
    const CGameObjectTemplate* t = ball.m_Picture.m_pTemplate;
    if (!t || nState < 0 || static_cast<std::size_t>(nState) >= t->GetStates().size()) return 0;
    return t->GetStates()[static_cast<std::size_t>(nState)].frames.size();
}

// ---- selected ball -----------------------------------------------------------------------------

void VySelectEffect::Start(const VyBall& ball) {
    m_Ball = ball;
    if (m_Ball.IsNull()) return;
    m_Ball->m_nEffectFlags |= kBallSelected;
    // Other balls, and styles without selected frames, leave m_fAnimated at 0; Draw then shows
    // them half transparent and the destructor leaves their picture state alone.
    if (FrameAnimated(*m_Ball.Get()) && VyBallStateFrames(*m_Ball.Get(), kStateSelected) > 0) {
        m_fAnimated = 1;
        Animate(*m_Ball.Get(), kStateSelected);
    }
}

void VySelectEffect::Update(std::int32_t nTicks) {
    if (m_Ball.IsNull() || !m_fAnimated) return;
    for (std::int32_t i = 0; i < nTicks; ++i) m_Ball->Update();
}

void VySelectEffect::Draw() {
    CGraph* pGraph = CGraph::Instance();
    if (!pGraph || m_Ball.IsNull()) return;
    if (m_fAnimated) {
        m_Ball->Draw(*pGraph);
    } else {
        m_Ball->DrawAlpha(*pGraph, 128);  // half transparent
    }
}

VySelectEffect::~VySelectEffect() {
    if (m_Ball.IsNull()) return;
    m_Ball->m_nEffectFlags &= ~static_cast<std::uint32_t>(kBallSelected);
    if (m_fAnimated) Rest(*m_Ball.Get());
}

// ---- removed ball ------------------------------------------------------------------------------

void VyHitEffect::Start(const VyBall& ball, std::int32_t nView) {
    m_Ball = ball;
    m_nView = nView;
    m_fFinished = 0;
    if (m_Ball.IsNull()) {
        m_fFinished = 1;
        return;
    }
    m_Ball->m_nEffectFlags |= kBallHit;
    // A ball that is not frame-animated flies from where it stands now, so its picture position is
    // read before the path is set up.
    if (!FrameAnimated(*m_Ball.Get())) {
        m_nX = m_Ball->m_Picture.m_nX;
        m_nY = m_Ball->m_Picture.m_nY;
        VyRect rc;
        VyScreenLayout* pLayout = VyScreenLayout::GetInstance();
        if (pLayout && nView >= 0 && nView < VyScreenLayout::kViews) rc = pLayout->m_aSlotRecords[nView].m_rcFrame;
        m_Path.Init(m_nX, m_nY, rc, kTimeScale);
        return;
    }
    const CGameObjectTemplate* t = m_Ball->m_Picture.m_pTemplate;
    if (t && t->GetStates().size() > static_cast<std::size_t>(kStateHit) && VyBallStateFrames(*m_Ball.Get(), kStateHit) > 0) {
        m_fAnimated = 1;
        Animate(*m_Ball.Get(), kStateHit);
        // The item is hidden for the hit animation; the destructor shows it again under the same
        // m_fAnimated test.
        m_Ball->m_fShowItem = 0;
    } else {
        // A frame-animated style without a hit state has nothing to show: the effect ends at
        // once and lets its ball go, instead of holding a pool node for the rest of the match.
        m_fFinished = 1;
    }
}

void VyHitEffect::Update(std::int32_t nTicks) {
    if (m_fFinished || m_Ball.IsNull()) {
        m_fFinished = 1;
        return;
    }
    if (!FrameAnimated(*m_Ball.Get())) {
        m_Path.Advance(nTicks);
        VyPoint pt;
        if (!m_Path.GetPosition(pt)) m_fFinished = 1;
        m_nX = pt.x;
        m_nY = pt.y;
        m_Ball->SetPosition(pt.x, pt.y);
        CGameObject& pic = m_Ball->m_Picture;
        const std::int32_t N = static_cast<std::int32_t>(VyBallStateFrames(*m_Ball.Get(), kStateRest));
        if (pic.m_nState == kStateRest && N > 0) {
            // Brings the ticks into 0 to N-1, even when negative: with N = 8, 10 gives 2 and -3
            // gives 5. Adding N in the backward case then keeps the index from going below 0:
            // index 1 less 3 becomes 6.
            const std::int32_t s = ((nTicks % N) + N) % N;
            const int d = m_Path.Direction();
            if (d == 1) pic.m_nIndex = (pic.m_nIndex + s) % N;
            if (d == 0) pic.m_nIndex = (pic.m_nIndex - s + N) % N;
        }
        return;
    }
    if (!m_fAnimated) return;
    for (std::int32_t i = 0; i < nTicks; ++i) {
        const int step = m_Ball->Update();
        // Either result ends the effect, and the ticks left over are dropped.
        if (step == 1 || step == 2) {
            m_fFinished = 1;
            return;
        }
    }
}

void VyHitEffect::Draw() {
    if (m_Ball.IsNull()) return;
    if (!FrameAnimated(*m_Ball.Get()) || m_fAnimated) DrawBall(m_Ball);
}

VyHitEffect::~VyHitEffect() {
    if (m_Ball.IsNull()) return;
    m_Ball->m_nEffectFlags &= ~static_cast<std::uint32_t>(kBallHit);
    if (FrameAnimated(*m_Ball.Get()) && m_fAnimated) {
        Rest(*m_Ball.Get());
        m_Ball->m_fShowItem = 1;
    }
}

// ---- moving ball -------------------------------------------------------------------------------

void VyMoveEffect::Start(const VyBall& ball, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                         std::int32_t nTicks) {
    m_Ball = ball;
    // Clamped before the cast, since -1 would turn into a duration of 4294967295.
    m_Path.Init(x0, y0, x1, y1, static_cast<std::uint32_t>(std::max(nTicks, 0)));
    m_nX = x0;
    m_nY = y0;
    m_fFinished = 0;
    // Without a ball the path is already set, so the effect still runs its time and can play its
    // closing sound.
    if (m_Ball.IsNull()) return;
    m_Ball->m_nEffectFlags |= kBallMoving;
    m_Ball->SetPosition(x0, y0);
    if (FrameAnimated(*m_Ball.Get())) {
        const std::int32_t s = kStateMoving + VyMoveDirectionCode(x0, y0, x1, y1);
        // A style without frames for this direction slides in its present state and is not put
        // back to rest at the end.
        if (VyBallStateFrames(*m_Ball.Get(), s) > 0) {
            m_fAnimated = 1;
            Animate(*m_Ball.Get(), s);
        }
    }
}

void VyMoveEffect::Update(std::int32_t nTicks) {
    if (m_fFinished) return;
    m_Path.Advance(nTicks);
    VyPoint pt;
    m_Path.GetPosition(pt);
    m_nX = pt.x;
    m_nY = pt.y;
    if (!m_Ball.IsNull()) m_Ball->SetPosition(pt.x, pt.y);
    m_fFinished = m_Path.IsFinished() ? 1 : 0;
    if (!m_Ball.IsNull()) {
        if (!FrameAnimated(*m_Ball.Get())) {
            CGameObject& pic = m_Ball->m_Picture;
            const std::int32_t N = static_cast<std::int32_t>(VyBallStateFrames(*m_Ball.Get(), kStateRest));
            if (!m_fFinished && pic.m_nState == kStateRest && N > 0) {
                const int d = m_Path.Direction();
                // One frame a call, however many ticks have passed, unlike the hit effect. Going
                // backward from index 0 with N = 8 gives 7.
                if (d == 1) pic.m_nIndex = (pic.m_nIndex + 1) % N;
                if (d == 0) pic.m_nIndex = (pic.m_nIndex + N - 1) % N;
            }
        } else if (m_fAnimated) {
            for (std::int32_t i = 0; i < nTicks; ++i) m_Ball->Update();
        }
    }
    // Reached once, since later calls return at the top. Directions other than 0 and 1 end in
    // silence.
    if (m_fFinished) {
        const int d = m_Path.Direction();
        if (d == 1) VyEffectSound(*this, kSndMoveRight);
        if (d == 0) VyEffectSound(*this, kSndMoveLeft);
    }
}

void VyMoveEffect::Draw() {
    if (!m_fFinished) DrawBall(m_Ball);
}

VyMoveEffect::~VyMoveEffect() {
    if (m_Ball.IsNull()) return;
    m_Ball->m_nEffectFlags &= ~static_cast<std::uint32_t>(kBallMoving);
    // A ball turned through its resting frames keeps the frame it stopped on.
    if (FrameAnimated(*m_Ball.Get()) && m_fAnimated) Rest(*m_Ball.Get());
}

// ---- black ball appearing ----------------------------------------------------------------------

void VyBBAppearEffect::Start(const VyBall& ball) {
    m_Ball = ball;
    m_fFinished = 0;
    if (m_Ball.IsNull()) {
        m_fFinished = 1;
        return;
    }
    m_Ball->m_nEffectFlags |= kBallAppearing;
    Animate(*m_Ball.Get(), FrameAnimated(*m_Ball.Get()) ? kStateAppear : kStateAppearTurning);
}

void VyBBAppearEffect::Update(std::int32_t) {
    if (m_Ball.IsNull()) {
        m_fFinished = 1;
        return;
    }
    // One step a call; the tick count is ignored here, so the speed follows the number of calls.
    const int step = m_Ball->Update();
    if (step == 1 || step == 2) m_fFinished = 1;
}

void VyBBAppearEffect::Draw() { DrawBall(m_Ball); }

VyBBAppearEffect::~VyBBAppearEffect() {
    if (m_Ball.IsNull()) return;
    m_Ball->m_nEffectFlags &= ~static_cast<std::uint32_t>(kBallAppearing);
    if (FrameAnimated(*m_Ball.Get())) {
        Rest(*m_Ball.Get());
        return;
    }
    // The resting look of a turning ball: a frame of its own choosing (a cosmetic pick), frozen.
    Rest(*m_Ball.Get());
    // The count is tested because a remainder by 0 is undefined.
    const std::size_t n = VyBallStateFrames(*m_Ball.Get(), kStateRest);
    if (n > 0) m_Ball->m_Picture.m_nIndex = static_cast<std::int32_t>(static_cast<std::size_t>(VyCosmeticRand()) % n);
    // Set last, because Rest clears the flag through Animate.
    m_Ball->m_fFrozen = 1;
}

// ---- balls changing ----------------------------------------------------------------------------

void VyChangeBallEffect::Start(const std::vector<VyBallChange>& changes, std::int32_t nView) {
    m_Changes = changes;
    for (auto& c : m_Changes) {
        if (!c.oldBall.IsNull()) c.oldBall->m_nEffectFlags |= kBallChanging;
        if (!c.newBall.IsNull()) c.newBall->m_nEffectFlags |= kBallChanging;
    }
    m_Timer.Reset();
    m_Timer.SetDuration(5);
    m_Timer.Start();
    m_fFinished = 0;
    m_nView = nView;
    CImageLib* pLib = CImageLib::Instance();
    m_pTwinkle = pLib ? pLib->GetImage("Ball/Twinkle", 1, 0, 0) : nullptr;
    VyRoomInfo* pRoom = VyRoomInfo::Instance();
    // Boards of local slots get twinkle frame 0, others frame 1; without a room it is frame 1.
    m_fSmall = pRoom && pRoom->IsLocalSlot(pRoom->SlotOfViewIndex(nView)) ? 0 : 1;
}

void VyChangeBallEffect::Update(std::int32_t nTicks) {
    m_Timer.Advance(nTicks);
    if (m_Timer.IsFinished()) m_fFinished = 1;
}

void VyChangeBallEffect::Draw() {
    CGraph* pGraph = CGraph::Instance();
    VyScreenLayout* pLayout = VyScreenLayout::GetInstance();
    if (!pGraph || !pLayout) return;
    const std::int32_t e = m_Timer.GetElapsed();
    const std::int32_t r = m_fFinished ? 0 : 5 - e;
    constexpr std::int32_t h = 5 / 2;
    const bool fFirst = r >= e;
    // The twinkle brightens over the old ball and fades over the new one. With h = 2, elapsed 0, 1
    // and 2 show the old ball at alpha 0, 127 and 255; 3 and 4 show the new one at 128 and 0, and
    // 5 gives a negative alpha, which the test further down leaves undrawn.
    const std::int32_t nAlpha = fFirst ? e * 255 / h : 255 + (h - e) * 255 / h;
    const std::int32_t nFrame = m_fSmall ? 1 : 0;
    for (const auto& c : m_Changes) {
        const VyBall& b = fFirst ? c.oldBall : c.newBall;
        const VyPoint pt = pLayout->CellPosition(m_nView, c.x, c.y);
        if (!b.IsNull()) {
            b->SetPosition(pt.x, pt.y);
            b->Draw(*pGraph);
        }
        if (m_pTwinkle && nFrame < m_pTwinkle->GetFrameCount() && nAlpha > 0) {
            pGraph->DrawImageFrameAlpha(pt.x, pt.y, m_pTwinkle, nFrame, nAlpha);
        }
    }
}

VyChangeBallEffect::~VyChangeBallEffect() {
    for (auto& c : m_Changes) {
        if (!c.oldBall.IsNull()) c.oldBall->m_nEffectFlags &= ~static_cast<std::uint32_t>(kBallChanging);
        if (!c.newBall.IsNull()) c.newBall->m_nEffectFlags &= ~static_cast<std::uint32_t>(kBallChanging);
    }
}
