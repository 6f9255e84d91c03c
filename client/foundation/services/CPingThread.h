// The background ping: a worker that sends one ICMP echo a second to a target host, when one is
// set and the day's measuring switch was on at start-up, and keeps the last 30 round-trip times.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "Common/CSyncObject.h"
#include "Common/CThread.h"
#include "Common/TSingleton.h"

class CPingThread : public CThread, public TSingleton<CPingThread> {
public:
    static constexpr int kRingSize = 30;
    static constexpr std::uint32_t kIntervalMs = 1000;
    static constexpr std::uint32_t kEchoTimeoutMs = 2000;
    static constexpr std::size_t kEchoDataSize = 32;

    // Deletes itself when its thread ends. Measuring is on when CConfig's day switch is.
    CPingThread();
    // For tests: another pause between echoes and an explicit measuring switch.
    CPingThread(std::uint32_t dwIntervalMs, bool fEnabled);
    ~CPingThread() override;

    // Asks the thread to end and waits for it; a pause or a pending echo ends at once. The
    // object is gone when Stop returns (it deletes itself), so the caller must not touch it.
    void Stop() override;

    // The IPv4 address to ping, in network byte order; 0 for none.
    void SetTarget(std::uint32_t dwAddress);
    // The number of measurements made, and entry i (0 to 29) of the ring.
    std::int32_t GetCount();
    std::int32_t GetResult(int i);

protected:
    std::uint32_t Run() override;

private:
    // Waits one pause; false once a stop was asked for.
    bool Pause();

    CCriticalSection m_lock;  // the target and the results
    std::uint32_t m_dwTarget = 0;
    std::int32_t m_results[kRingSize] = {};
    std::int32_t m_nCount = 0;
    std::uint32_t m_dwEnabled = 0;
    std::uint32_t m_dwIntervalMs = kIntervalMs;

    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
    bool m_fStopping = false;
    std::atomic<bool> m_fCancel{false};
};
