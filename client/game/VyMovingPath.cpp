/*
 * Computes positions from elapsed ticks for a straight run between two points and for an arc that
 * bounces on a floor. Advance only moves a path's timer; GetPosition turns the elapsed ticks into
 * a point. For the bouncing path it also performs the bounce and stores the position that
 * IsFinished tests, so that path ends only if GetPosition keeps being called.
 */
#include "VyMovingPath.h"

#include "Common/Utility.h"
#include "VyRandom.h"

#include <cmath>

namespace {
constexpr float kGravity = 9.8f;
constexpr float kHalfGravity = 4.9f;
constexpr std::int32_t kEndless = 0x7FFFFFFF;
constexpr std::int32_t kTicksToUnits = 33;

// Truncation toward zero that stays defined for positions far off the screen.
std::int32_t to_pixel(float v) {
    // Only NaN differs from itself. The limits below are the largest float under 2^31, so the cast
    // cannot overflow.
    if (!(v == v)) return 0;
    if (v >= 2147483520.0f) return 0x7FFFFF80;
    if (v <= -2147483520.0f) return -0x7FFFFF80;
    return static_cast<std::int32_t>(v);
}
}  // namespace

void VyMovingPath_Line::Init(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                             std::uint32_t nTicks) {
    m_nX0 = x0;
    m_nY0 = y0;
    m_nX1 = x1;
    m_nY1 = y1;
    m_nTicks = nTicks;
    m_timer.Reset();
    m_timer.SetDuration(static_cast<std::int32_t>(nTicks));
    m_timer.Start();
}

bool VyMovingPath_Line::GetPosition(VyPoint& pt) {
    if (m_timer.IsFinished()) {
        pt.x = m_nX1;
        pt.y = m_nY1;
        return false;
    }
    double e = m_timer.GetElapsed();
    double n = m_nTicks;
    // Truncation rounds toward the start point: from 10 to 0 over 4 ticks, tick 1 gives 10 +
    // trunc(-2.5) = 8.
    pt.y = m_nY0 + static_cast<std::int32_t>(std::trunc(e * (m_nY1 - m_nY0) / n));
    pt.x = m_nX0 + static_cast<std::int32_t>(std::trunc(e * (m_nX1 - m_nX0) / n));
    return true;
}

int VyMovingPath_Line::Direction() {
    int d = m_nX1 - m_nX0;
    return d > 0 ? 1 : (d < 0 ? 0 : 2);
}

void VyArcPosition(float x0, float y0, float vx, float vy, float t, float& x, float& y) {
    x = x0 + vx * t;
    y = y0 + (kHalfGravity * t + vy) * t;
}

bool VyArcCrossing(float x0, float y0, float vx, float vy, float fFloor, float& x, float& y,
                   float& vyAt) {
    float c = y0 - fFloor;
    float half = vy / 2.0f;
    // A negative value here means 4.9 * t * t + vy * t + c = 0 has no real root: the arc turns
    // before it reaches the floor.
    if (half * half - kHalfGravity * c < 0.0f) return false;
    float d = std::sqrt(vy * vy - 4.0f * kHalfGravity * c);
    float r1 = (d - vy) / kGravity;
    float r2 = (-vy - d) / kGravity;
    float tau;
    // The earliest positive root wins. A start on the floor with vy = -9.8 has the roots 2 and 0;
    // 0 is passed over, so a bounce does not hit the floor again at once.
    if (!(r1 > 0.0f)) {
        tau = r2;
    } else if (!(r2 > 0.0f)) {
        tau = r1;
    } else {
        tau = r1 < r2 ? r1 : r2;
    }
    VyArcPosition(x0, y0, vx, vy, tau, x, y);
    vyAt = kGravity * tau + vy;
    return true;
}

void VyMovingPath_Bouncing::RestartTimer() {
    m_timer.Reset();
    m_timer.SetDuration(kEndless);
    m_timer.Start();
}

void VyMovingPath_Bouncing::Init(std::int32_t x0, std::int32_t y0, const VyRect& rc, std::int32_t nTimeScale) {
    // Speeds run from 10 to 24; a second draw picks the side.
    float vx = static_cast<float>(VyCosmeticRand() % 15) + 10.0f;
    if (VyCosmeticRand() % 2 == 1) vx = -vx;
    InitWithSpeed(x0, y0, rc, nTimeScale, vx);
}

void VyMovingPath_Bouncing::InitWithSpeed(std::int32_t x0, std::int32_t y0, const VyRect& rc,
                                          std::int32_t nTimeScale, float vx) {
    m_nX0 = x0;
    m_nY0 = y0;
    m_rc = rc;
    m_nTimeScale = nTimeScale;
    m_fPX = static_cast<float>(x0);
    m_fPY = static_cast<float>(y0);
    m_fBroken = false;
    RestartTimer();
    m_fVX = vx;
    // A floor at 0 would divide by zero: such a path has nowhere to bounce and falls straight.
    float fBottom = static_cast<float>(rc.bottom);
    // The upward speed grows with y0: with bottom 600, a start at 300 gives (1 - 0.5) * -20 = -10.
    m_fVY = rc.bottom != 0 ? (1.0f - static_cast<float>(rc.bottom - y0) / fBottom) * -20.0f : 0.0f;
}

bool VyMovingPath_Bouncing::GetPosition(VyPoint& pt) {
    if (!m_fBroken && m_nTimeScale != 0) {
        // At the default scale of 1000, 30 ticks make 0.99 time units. A scale of 0 skips this
        // step and the point stays put.
        float t = static_cast<float>(m_timer.GetElapsed() * static_cast<std::int64_t>(kTicksToUnits)) /
                  static_cast<float>(m_nTimeScale);
        VyArcPosition(static_cast<float>(m_nX0), static_cast<float>(m_nY0), m_fVX, m_fVY, t, m_fPX, m_fPY);
        float fFloor = static_cast<float>(m_rc.bottom);
        if (m_fPY > fFloor) {
            float cx, cy, vyAt;
            if (!VyArcCrossing(static_cast<float>(m_nX0), static_cast<float>(m_nY0), m_fVX, m_fVY, fFloor,
                               cx, cy, vyAt)) {
                // A cosmetic path that cannot go on is stopped where it is; the game goes on.
                TraceError("bouncing path without a floor crossing at (%d, %d): stopped", m_nX0, m_nY0);
                m_fBroken = true;
            } else {
                // The crossing, cut to whole pixels, starts a new arc with the vertical speed
                // reversed at full strength. The timer must restart too, as elapsed time counts
                // from the arc's start.
                m_nX0 = to_pixel(cx);
                m_nY0 = to_pixel(cy);
                m_fVY = -vyAt;
                m_fPX = cx;
                m_fPY = cy;
                RestartTimer();
            }
        }
    }
    pt.x = to_pixel(m_fPX);
    pt.y = to_pixel(m_fPY);
    if (m_fBroken) return false;
    return !(m_fPX > static_cast<float>(m_rc.right) || m_fPX < static_cast<float>(m_rc.left));
}

bool VyMovingPath_Bouncing::IsFinished() {
    return m_fBroken || m_fPX > static_cast<float>(m_rc.right) || m_fPX < static_cast<float>(m_rc.left);
}

int VyMovingPath_Bouncing::Direction() {
    return m_fVX > 0.0f ? 1 : (m_fVX < 0.0f ? 0 : 2);
}
