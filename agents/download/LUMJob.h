// One download job and the rule for the names a job may carry.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace lum {

// A field that the agent thread and the host's threads both touch; copies by value like the
// plain field it stands for.
template <class T>
class LUMShared {
public:
    LUMShared(T value = T{}) : m_value(value) {}
    LUMShared(const LUMShared& other) : m_value(other.Get()) {}
    LUMShared& operator=(const LUMShared& other) {
        Set(other.Get());
        return *this;
    }
    LUMShared& operator=(T value) {
        Set(value);
        return *this;
    }
    operator T() const { return Get(); }
    T Get() const { return m_value.load(std::memory_order_relaxed); }
    void Set(T value) { m_value.store(value, std::memory_order_relaxed); }

private:
    std::atomic<T> m_value;
};

enum LUMJobKind : std::uint8_t { kKindRequest = 0, kKindReplace = 1, kKindUpdate = 2 };

// Fetcher states a job goes through.
enum LUMJobState : std::int32_t {
    kStateDone = 0,
    kStateFailed = 1,
    kStateQueued = 2,
    kStateAskInfo = 4,
    kStateAskNeighbours = 5,
    kStateAskRemoteList = 6,
    kStateAskRemotes = 7,
    kStateNeighbourMode = 10,
    kStateRemoteMode = 11,
    kStateRequestNeighbour = 12,
    kStateRequestServer = 13,
    kStateRequestRemote = 14,
    kStateFromNeighbour = 15,
    kStateFromServer = 16,
    kStateFromRemote = 17,
};

inline constexpr std::int32_t kJobFlagCancel = 2;
inline constexpr int kPriorityCount = 6;
inline constexpr std::size_t kMaxJobName = 255;

// The folder that holds files while they are fetched.
inline constexpr char kTempFolder[] = "LUMPreloadTemp";
inline constexpr char kListFileName[] = "LUM.lst";

struct LUMJob {
    std::int32_t nId = 0;
    LUMShared<std::uint8_t> nKind = kKindRequest;
    std::string strName;  // fixed once the job is queued
    LUMShared<std::uint32_t> dwSize = 0;  // 0: not known yet
    LUMShared<std::uint32_t> dwCrc = 0;   // 0: not known yet
    LUMShared<std::int32_t> nPriority = 0;
    LUMShared<std::int32_t> nFlags = 0;
    LUMShared<std::int32_t> nState = kStateQueued;
    std::uint32_t dwTime = 0;  // agent thread only
    std::int32_t fRetried = 0;  // agent thread only

    bool Runnable() const {
        const std::int32_t state = nState;
        return state != kStateDone && state != kStateFailed && (nFlags & kJobFlagCancel) == 0;
    }
};

// A job name is a path below the installation with backslashes between folders. Refused:
// empty or over 255 characters, an absolute path ("\" or "/" first), a drive or any colon,
// a ".." folder, a wildcard ("*", "?").
bool IsSafeJobName(std::string_view name);

// "LUMPreloadTemp\<name>".
std::string TempPathOf(std::string_view name);

// Letter case aside, as the names of the original file system compare.
bool SameName(std::string_view a, std::string_view b);

}  // namespace lum
