// The patch agent's named mutexes ("Talvera.PatchMutex", "Talvera.SingleInstance"): shared by
// every process of the user that loads the library, re-entrant per thread, released when the
// holding process dies.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CNamedMutex {
public:
    static constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

    explicit CNamedMutex(const std::string& name);
    ~CNamedMutex();
    CNamedMutex(const CNamedMutex&) = delete;
    CNamedMutex& operator=(const CNamedMutex&) = delete;

    // False when the lock could not be had within timeout_ms.
    bool Lock(std::uint32_t timeoutMs);
    void Unlock();

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};
