// The game client's lock interface, its critical-section form and the scoped guard.
#pragma once

#include <cstdint>
#include <mutex>

#include "Common/CObject.h"

constexpr std::uint32_t INFINITE_WAIT = 0xFFFFFFFF;

class CSyncObject : public CObject {
public:
    CSyncObject() = default;
    CSyncObject(const CSyncObject&) = delete;
    CSyncObject& operator=(const CSyncObject&) = delete;
    ~CSyncObject() override;

    virtual bool Lock(std::uint32_t nTimeoutMs) = 0;
    virtual bool Unlock() = 0;
};

// Re-entrant for the owning thread. The timeout is ignored: Lock always waits until it owns
// the section and then returns true.
class CCriticalSection : public CSyncObject {
public:
    CCriticalSection();
    ~CCriticalSection() override;

    bool Lock(std::uint32_t nTimeoutMs = INFINITE_WAIT) override;
    bool Unlock() override;

private:
    std::recursive_mutex m_mutex;
};

// Holds its lock for exactly its own lifetime, also when an exception leaves the block.
class CSafeLock {
public:
    explicit CSafeLock(CSyncObject* pLock);
    CSafeLock(const CSafeLock&) = delete;
    CSafeLock& operator=(const CSafeLock&) = delete;
    virtual ~CSafeLock();

private:
    CSyncObject* m_pLock;
};
