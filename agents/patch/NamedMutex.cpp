#include "NamedMutex.h"

#include <plat/ipc.h>

struct CNamedMutex::Impl {
    std::unique_ptr<plat::CrossProcessLock> lock;
};

CNamedMutex::CNamedMutex(const std::string& name) : m_pImpl(std::make_unique<Impl>()) {
    m_pImpl->lock = plat::CrossProcessLock::OpenNamed(name);
    // Without the shared object the lock still serialises this process's threads.
    if (!m_pImpl->lock) m_pImpl->lock = plat::CrossProcessLock::CreateUnnamed();
}

CNamedMutex::~CNamedMutex() = default;

bool CNamedMutex::Lock(std::uint32_t timeoutMs) {
    if (!m_pImpl->lock) return false;
    // A lock left by a process that died is taken over: the script it guards is rewritten
    // whole, so nothing half-written can be seen.
    plat::LockResult r = m_pImpl->lock->Lock(timeoutMs == kInfinite ? plat::kWaitInfinite : timeoutMs);
    return r == plat::LockResult::Acquired || r == plat::LockResult::Abandoned;
}

void CNamedMutex::Unlock() {
    if (m_pImpl->lock) m_pImpl->lock->Unlock();
}
