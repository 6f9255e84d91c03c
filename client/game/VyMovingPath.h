// Where a moving ball or picture is after a number of game ticks.
#pragma once

#include "VyTickTimer.h"

#include <cstdint>

struct VyPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

struct VyRect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

class VyMovingPath {
public:
    enum Kind : std::int32_t { kLine = 1, kBouncing = 3 };

    explicit VyMovingPath(std::int32_t nKind = 0) : m_nKind(nKind) {}
    virtual ~VyMovingPath() = default;

    virtual void Advance(std::int32_t /*nTicks*/) {}
    // False once the path has ended (the point is then its last position).
    virtual bool GetPosition(VyPoint& /*pt*/) { return true; }
    virtual bool IsFinished() { return true; }
    virtual void Pause() {}
    virtual void Resume() {}
    // 1 moving right, 0 moving left, 2 neither.
    virtual int Direction() { return 2; }

    std::int32_t GetKind() const { return m_nKind; }

protected:
    std::int32_t m_nKind;
};

class VyMovingPath_Line : public VyMovingPath {
public:
    VyMovingPath_Line() : VyMovingPath(kLine) {}

    void Init(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::uint32_t nTicks);
    void Advance(std::int32_t nTicks) override { m_timer.Advance(nTicks); }
    bool GetPosition(VyPoint& pt) override;
    bool IsFinished() override { return m_timer.IsFinished(); }
    void Pause() override { m_timer.Pause(); }
    void Resume() override { m_timer.Resume(); }
    int Direction() override;

private:
    std::int32_t m_nX0 = 0, m_nY0 = 0, m_nX1 = 0, m_nY1 = 0;
    std::uint32_t m_nTicks = 0;
    VyTickTimer m_timer;
};

// A thrown arc under gravity that bounces on the floor of a rectangle until it leaves the
// rectangle to the left or the right. Single precision throughout, as the picture positions
// of every client must agree.
class VyMovingPath_Bouncing : public VyMovingPath {
public:
    static constexpr std::int32_t kDefaultTimeScale = 1000;

    VyMovingPath_Bouncing() : VyMovingPath(kBouncing) {}

    // The throw's horizontal speed is drawn from the cosmetic generator.
    void Init(std::int32_t x0, std::int32_t y0, const VyRect& rc, std::int32_t nTimeScale);
    // The same with a given throw (for tests and replays): vx as drawn, vy from the start height.
    void InitWithSpeed(std::int32_t x0, std::int32_t y0, const VyRect& rc, std::int32_t nTimeScale, float vx);
    void Advance(std::int32_t nTicks) override { m_timer.Advance(nTicks); }
    bool GetPosition(VyPoint& pt) override;
    bool IsFinished() override;
    void Pause() override { m_timer.Pause(); }
    void Resume() override { m_timer.Resume(); }
    int Direction() override;

    float GetVX() const { return m_fVX; }
    float GetVY() const { return m_fVY; }

private:
    void RestartTimer();

    std::int32_t m_nX0 = 0, m_nY0 = 0;
    float m_fVX = 0, m_fVY = 0;
    float m_fPX = 0, m_fPY = 0;
    VyRect m_rc;
    std::int32_t m_nTimeScale = kDefaultTimeScale;
    VyTickTimer m_timer;
    bool m_fBroken = false;
};

// Position on the arc after t time units: gravity 9.8, y growing downward.
void VyArcPosition(float x0, float y0, float vx, float vy, float t, float& x, float& y);
// Where the arc crosses the floor; false when it never does.
bool VyArcCrossing(float x0, float y0, float vx, float vy, float fFloor, float& x, float& y, float& vyAt);
