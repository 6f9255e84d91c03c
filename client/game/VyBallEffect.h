// The effects that animate balls: a selected ball, a removed ball bouncing off its board, a ball
// sliding to another cell, a black ball appearing and balls changing under a twinkle. Each holds
// its ball's handle (keeping the ball alive) and marks the ball's effect flags while it lives, so
// that the board leaves the drawing of that ball to the effect.
#pragma once

#include "VyBall.h"
#include "VyEffect.h"
#include "VyHexGrid.h"
#include "VyMovingPath.h"
#include "VyTickTimer.h"

#include <vector>

class VySelectEffect : public VyEffect {
public:
    VySelectEffect() { m_nKind = kEffectSelect; }
    ~VySelectEffect() override;
    void Start(const VyBall& ball);
    void Update(std::int32_t nTicks) override;
    void Draw() override;

    VyBall m_Ball;
    std::uint8_t m_fAnimated = 0;
};

class VyHitEffect : public VyEffect {
public:
    static constexpr std::int32_t kTimeScale = 150;

    VyHitEffect() { m_nKind = kEffectHit; }
    ~VyHitEffect() override;
    void Start(const VyBall& ball, std::int32_t nView);
    void Update(std::int32_t nTicks) override;
    void Draw() override;
    bool IsFinished() const override { return m_fFinished != 0; }

    VyBall m_Ball;
    std::uint8_t m_fFinished = 0;
    std::int32_t m_nX = 0;
    std::int32_t m_nY = 0;
    VyMovingPath_Bouncing m_Path;
    std::int32_t m_nView = -1;
    std::uint8_t m_fAnimated = 0;
};

class VyMoveEffect : public VyEffect {
public:
    VyMoveEffect() { m_nKind = kEffectMove; }
    ~VyMoveEffect() override;
    void Start(const VyBall& ball, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::int32_t nTicks);
    void Update(std::int32_t nTicks) override;
    void Draw() override;
    bool IsFinished() const override { return m_fFinished != 0; }

    VyMovingPath_Line m_Path;
    VyBall m_Ball;
    std::uint8_t m_fFinished = 0;
    std::int32_t m_nX = 0;
    std::int32_t m_nY = 0;
    std::uint8_t m_fAnimated = 0;
};

class VyBBAppearEffect : public VyEffect {
public:
    VyBBAppearEffect() { m_nKind = kEffectBBAppear; }
    ~VyBBAppearEffect() override;
    void Start(const VyBall& ball);
    void Update(std::int32_t nTicks) override;
    void Draw() override;
    bool IsFinished() const override { return m_fFinished != 0; }

    VyBall m_Ball;
    std::uint8_t m_fFinished = 0;
};

class VyChangeBallEffect : public VyEffect {
public:
    VyChangeBallEffect() { m_nKind = kEffectChangeBall; }
    ~VyChangeBallEffect() override;
    void Start(const std::vector<VyBallChange>& changes, std::int32_t nView);
    void Update(std::int32_t nTicks) override;
    void Draw() override;
    bool IsFinished() const override { return m_fFinished != 0; }

    VyTickTimer m_Timer;
    std::vector<VyBallChange> m_Changes;
    std::uint8_t m_fFinished = 0;
    std::int32_t m_nView = -1;
    CDataI16* m_pTwinkle = nullptr;
    std::uint8_t m_fSmall = 0;
};

// The number of frames of a picture state of a ball's template (0 when it has no such state).
std::size_t VyBallStateFrames(const _VyBall& ball, std::int32_t nState);
