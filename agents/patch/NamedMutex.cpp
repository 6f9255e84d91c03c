#include "NamedMutex.h"

#include <chrono>
#include <map>
#include <mutex>

// Interim: shared within the process only, until the cross-process lock of the platform is in.
struct CNamedMutex::Impl {
    std::recursive_timed_mutex* mutex;
};

namespace {

std::recursive_timed_mutex& Named(const std::string& name) {
    static std::mutex guard;
    static std::map<std::string, std::recursive_timed_mutex> table;
    std::lock_guard lock(guard);
    return table[name];
}

}  // namespace

CNamedMutex::CNamedMutex(const std::string& name) : m_pImpl(std::make_unique<Impl>(Impl{&Named(name)})) {}
CNamedMutex::~CNamedMutex() = default;

bool CNamedMutex::Lock(std::uint32_t timeoutMs) {
    if (timeoutMs == kInfinite) {
        m_pImpl->mutex->lock();
        return true;
    }
    return m_pImpl->mutex->try_lock_for(std::chrono::milliseconds(timeoutMs));
}

void CNamedMutex::Unlock() { m_pImpl->mutex->unlock(); }
