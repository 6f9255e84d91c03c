// Tick counters of the board logic and its effects: they count game ticks, never read a clock.
#pragma once

#include <cstdint>
#include <map>

class VyTickTimer {
public:
    VyTickTimer() = default;
    virtual ~VyTickTimer() = default;

    void Reset();
    void SetDuration(std::int32_t nTicks) { m_nDuration = nTicks; }
    void Start();
    void Advance(std::int32_t nTicks);
    std::int32_t GetElapsed() const { return m_fRunning ? m_nElapsed : 0; }
    void SetElapsed(std::int32_t nValue);
    bool IsFinished() const { return !m_fRunning || m_nElapsed >= m_nDuration; }
    bool Pause();
    bool Resume();

    std::int32_t GetDuration() const { return m_nDuration; }
    bool IsRunning() const { return m_fRunning != 0; }
    bool IsPaused() const { return m_fPaused != 0; }

private:
    std::int32_t m_nDuration = 0;
    std::int32_t m_nElapsed = 0;
    std::uint8_t m_fPaused = 0;
    std::uint8_t m_fRunning = 0;
};

// The ticks released to a copy of another player's board.
class VyTickSet {
public:
    void AddRange(std::int32_t nFirst, std::int32_t nLast);
    std::int32_t First() const { return m_ticks.empty() ? -1 : m_ticks.begin()->first; }
    void PopFirst();
    void Clear() { m_ticks.clear(); }
    std::size_t Size() const { return m_ticks.size(); }
    bool Contains(std::int32_t nTick) const { return m_ticks.count(nTick) != 0; }

    std::int32_t m_nFirst = 0;
    std::int32_t m_nLast = 0;

private:
    std::map<std::int32_t, std::int32_t> m_ticks;
};
