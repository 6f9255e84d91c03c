/*
 * Puts a recursive mutex behind the lock interface; CSafeLock pairs Lock and Unlock over its
 * lifetime and does nothing for a null lock.
 */
#include "Common/CSyncObject.h"

CSyncObject::~CSyncObject() = default;

CCriticalSection::CCriticalSection() = default;

CCriticalSection::~CCriticalSection() = default;

bool CCriticalSection::Lock(std::uint32_t) {
    m_mutex.lock();
    return true;
}

bool CCriticalSection::Unlock() {
    m_mutex.unlock();
    return true;
}

CSafeLock::CSafeLock(CSyncObject* pLock) : m_pLock(pLock) {
    if (m_pLock) m_pLock->Lock(INFINITE_WAIT);
}

CSafeLock::~CSafeLock() {
    if (m_pLock) m_pLock->Unlock();
    m_pLock = nullptr;
}
