// The six job lists of the agent and the scheduler that picks the next job: list 0 strictly
// first and in order, lists 1 to 5 by a fixed weighted cycle of 31 slots with a random start
// inside each list, and a waiting list-0 job preempting whatever else runs.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "LUMJob.h"

namespace lum {

class LUMJobQueue {
public:
    // What the queue needs of the rest of the agent.
    struct Hooks {
        // Result message for a job that ends outside the agent thread (cancel of a waiting job).
        std::function<void(std::int32_t id, std::int32_t result)> postResult;
        // Removes a job's temporary file (path as "LUMPreloadTemp\name").
        std::function<void(const std::string& tempPath)> deleteTempFile;
        // Stops the current job in the fetcher: back to state 2, connection and file closed.
        std::function<void(LUMJob& job)> abortJob;
        // Random numbers for the start inside a list.
        std::function<std::uint32_t()> random;
    };

    static constexpr std::array<std::uint8_t, 31> kSchedule = {
        1, 1, 2, 1, 1, 2, 3, 1, 1, 2, 1, 1, 2, 3, 4, 1, 1, 2, 1, 1, 2, 3, 1, 1, 2, 1, 1, 2, 3, 4, 5};
    static constexpr std::chrono::seconds kLockWait{60};

    explicit LUMJobQueue(Hooks hooks);

    // Queues `job` (its id drawn by the caller) or merges it into a queued job of the same
    // name. Returns the id the job is known by afterwards; 0 when the name is refused or the
    // queue could not be locked.
    std::int32_t PushJobElem(const LUMJob& job);
    int RemoveJobElem(std::int32_t id);
    std::uint8_t EnumJobFromJobID(std::int32_t id, char* buffer, int size);
    std::int32_t GetJobPriority(std::int32_t id);
    int SetJobPriority(std::int32_t id, std::int32_t priority);

    // Agent thread only.
    void GetJobElemFromQueue();
    void CheckPriority();
    // The job the agent thread works on, or none. Stays valid while the agent thread holds it,
    // even when a push drops it from its list.
    std::shared_ptr<LUMJob> CurrentJob();
    // Takes over a merge's new kind, size and crc for the current job; called by the agent
    // thread between two fetcher steps, so a step never sees them change half-way.
    void ApplyPendingMerge();

    // For tests and diagnostics.
    std::vector<std::int32_t> ListIds(int list);
    int SchedulePosition();

private:
    using JobPtr = std::shared_ptr<LUMJob>;
    struct PendingMerge {
        bool fSet = false;
        std::uint8_t nKind = 0;
        std::uint32_t dwSize = 0, dwCrc = 0;
    };

    bool Lock(std::unique_lock<std::timed_mutex>& lock);
    void SelectNextLocked();
    JobPtr FindLocked(std::int32_t id, int* list = nullptr);

    Hooks m_hooks;
    std::timed_mutex m_mutex;
    std::array<std::vector<JobPtr>, kPriorityCount> m_lists;
    JobPtr m_pCurrent;
    PendingMerge m_pending;  // for m_pCurrent
    int m_nPosition = 0;
};

}  // namespace lum
