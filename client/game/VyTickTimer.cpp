/*
 * Counts ticks towards a duration, moving only while started and not paused, and keeps an ordered
 * set of tick numbers that is consumed from the lowest.
 */
#include "VyTickTimer.h"

void VyTickTimer::Reset() {
    m_nDuration = 0;
    m_nElapsed = 0;
    m_fPaused = 0;
    m_fRunning = 0;
}

void VyTickTimer::Start() {
    if (m_fRunning) return;
    m_fRunning = 1;
    m_nElapsed = 0;
    m_fPaused = 0;
}

void VyTickTimer::Advance(std::int32_t nTicks) {
    if (!m_fRunning || m_fPaused) return;
    // In 64 bits: a timer with the largest duration must not wrap into the negative.
    std::int64_t e = static_cast<std::int64_t>(m_nElapsed) + nTicks;
    // With duration 100, 95 plus 10 stops at 100; a negative step stops at 0.
    if (e < 0) e = 0;
    if (e > m_nDuration) e = m_nDuration;
    m_nElapsed = static_cast<std::int32_t>(e);
}

void VyTickTimer::SetElapsed(std::int32_t nValue) {
    if (m_fRunning) m_nElapsed = nValue;
}

bool VyTickTimer::Pause() {
    if (!m_fRunning) return false;
    bool fWas = m_fPaused != 0;
    m_fPaused = 1;
    return fWas;
}

bool VyTickTimer::Resume() {
    if (!m_fRunning) return false;
    bool fWas = m_fPaused != 0;
    m_fPaused = 0;
    return fWas;
}

void VyTickSet::AddRange(std::int32_t nFirst, std::int32_t nLast) {
    if (nFirst > nLast) return;
    // The 64-bit counter lets the loop end when nLast is the largest 32-bit value. Ticks already
    // present stay single.
    for (std::int64_t t = nFirst; t <= nLast; ++t) {
        m_ticks.emplace(static_cast<std::int32_t>(t), static_cast<std::int32_t>(t));
    }
    m_nFirst = nFirst;
    m_nLast = nLast;
}

void VyTickSet::PopFirst() {
    if (!m_ticks.empty()) m_ticks.erase(m_ticks.begin());
}
