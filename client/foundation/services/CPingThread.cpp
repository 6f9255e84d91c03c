#include "CPingThread.h"

#include <bit>
#include <chrono>
#include <memory>
#include <thread>

#include "CConfig.h"
#include "plat/clock.h"
#include "plat/icmp.h"

namespace {

bool DayCheckEnabled() {
    const CConfig* pConfig = CConfig::GetInstance();
    return pConfig && pConfig->IsDayCheck();
}

std::uint32_t NetworkToHost(std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(v);
    return v;
}

}  // namespace

CPingThread::CPingThread() : CPingThread(kIntervalMs, DayCheckEnabled()) {}

CPingThread::CPingThread(std::uint32_t dwIntervalMs, bool fEnabled)
    : CThread(true), m_dwEnabled(fEnabled ? 1 : 0), m_dwIntervalMs(dwIntervalMs) {}

CPingThread::~CPingThread() = default;

void CPingThread::Stop() {
    // Wakes the pause and ends a pending echo. The thread does not end on this alone: it waits
    // for the stop flag of CThread::Stop, which first takes what it needs of this object, so
    // the self-deletion can never come before that.
    {
        std::lock_guard<std::mutex> guard(m_wakeMutex);
        m_fStopping = true;
    }
    m_fCancel.store(true);
    m_wake.notify_all();
    CThread::Stop();
}

void CPingThread::SetTarget(std::uint32_t dwAddress) {
    CSafeLock lock(&m_lock);
    m_dwTarget = dwAddress;
}

std::int32_t CPingThread::GetCount() {
    CSafeLock lock(&m_lock);
    return m_nCount;
}

std::int32_t CPingThread::GetResult(int i) {
    if (i < 0 || i >= kRingSize) return 0;
    CSafeLock lock(&m_lock);
    return m_results[i];
}

bool CPingThread::Pause() {
    std::unique_lock<std::mutex> lock(m_wakeMutex);
    m_wake.wait_for(lock, std::chrono::milliseconds(m_dwIntervalMs),
                    [this] { return m_fStopping || IsStopRequested(); });
    if (!m_fStopping && !IsStopRequested()) return true;
    lock.unlock();
    // Stop has woken us and is on its way into CThread::Stop: a few instructions at most.
    while (!IsStopRequested()) std::this_thread::yield();
    return false;
}

std::uint32_t CPingThread::Run() {
    std::unique_ptr<plat::IcmpHandle> pIcmp = plat::IcmpHandle::Open();
    if (!pIcmp) {
        // No ICMP here (no raw sockets, no unprivileged pings). Returning now would delete the
        // object while the application still holds it for its Stop at exit; so the thread
        // stays, measuring nothing, until it is asked to stop.
        while (Pause()) {
        }
        return 0;
    }
    // Request data and a reply buffer large enough for a whole echo reply.
    const std::uint8_t request[kEchoDataSize] = {};
    while (Pause()) {
        std::uint32_t dwTarget;
        {
            CSafeLock lock(&m_lock);
            dwTarget = m_dwTarget;
        }
        if (dwTarget == 0 || !m_dwEnabled) continue;
        // The echo runs outside the lock, so that a reader never waits for it; the time it took
        // is stored whatever its outcome.
        const std::uint32_t dwStart = plat::TickCount();
        pIcmp->Echo(NetworkToHost(dwTarget), request, kEchoTimeoutMs, m_fCancel);
        const std::uint32_t dwElapsed = plat::TickCount() - dwStart;
        CSafeLock lock(&m_lock);
        m_results[static_cast<std::uint32_t>(m_nCount) % kRingSize] = static_cast<std::int32_t>(dwElapsed);
        ++m_nCount;
    }
    return 0;
}
