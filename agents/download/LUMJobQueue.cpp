/*
 * Keeps the jobs in six priority lists under one timed mutex and chooses which one the agent
 * thread works on. A push merges with queued jobs of the same name; values meant for the current
 * job wait in m_pending until ApplyPendingMerge copies them between two steps. Selection skips
 * ended and cancelled jobs instead of removing them. Shared pointers keep the current job alive
 * even after its list has dropped it.
 */
#include "LUMJobQueue.h"

#include <algorithm>
#include <cstring>

namespace lum {
namespace {

// A more urgent request that takes over a job in one of these states starts it over: the
// state belongs to a search among neighbours or remote clients that the urgent job skips.
bool RestartsOnTakeover(std::int32_t state) {
    switch (state) {
    case kStateAskNeighbours:
    case kStateAskRemotes:
    case kStateNeighbourMode:
    case kStateRemoteMode:
    case kStateRequestNeighbour:
    case kStateFromNeighbour:
    case kStateRequestRemote:
        return true;
    default:
        return false;
    }
}

}  // namespace

LUMJobQueue::LUMJobQueue(Hooks hooks) : m_hooks(std::move(hooks)) {}

// Hands the lock back through the parameter, so the caller's scope decides how long it is held.
// After a timeout the object owns nothing and releases nothing.
bool LUMJobQueue::Lock(std::unique_lock<std::timed_mutex>& lock) {
    lock = std::unique_lock<std::timed_mutex>(m_mutex, std::defer_lock);
    return lock.try_lock_for(kLockWait);
}

// Walks all six lists, since a name may be queued at several priorities. A match in an equally or
// more urgent list absorbs the request and its id is returned; matches in less urgent lists are
// erased. Without an absorbing match the request is appended under its own id. Ended jobs don't
// count as matches, so a finished file can be requested again.
std::int32_t LUMJobQueue::PushJobElem(const LUMJob& job) {
    if (!IsSafeJobName(job.strName) || job.nPriority < 0 || job.nPriority >= kPriorityCount) return 0;
    std::unique_lock<std::timed_mutex> lock;
    if (!Lock(lock)) return 0;

    LUMJob fresh = job;
    std::int32_t id = fresh.nId;
    bool merged = false;
    const std::string tempPath = TempPathOf(fresh.strName);
    for (int i = 0; i < kPriorityCount; ++i) {
        auto& list = m_lists[i];
        for (auto it = list.begin(); it != list.end();) {
            LUMJob& queued = **it;
            const std::int32_t state = queued.nState;
            if (state == kStateDone || state == kStateFailed || !SameName(queued.strName, fresh.strName)) {
                ++it;
                continue;
            }
            const bool current = *it == m_pCurrent;
            // Values from an earlier merge that are still waiting are newer than those in the job,
            // so the comparison has to use them.
            const bool pending = current && m_pending.fSet;
            const std::uint8_t kind = pending ? m_pending.nKind : queued.nKind.Get();
            const std::uint32_t size = pending ? m_pending.dwSize : queued.dwSize.Get();
            const std::uint32_t crc = pending ? m_pending.dwCrc : queued.dwCrc.Get();

            // The partial file was fetched for other values. The fetcher still has the current
            // job's file open; it finds out itself when the server's answer disagrees.
            if ((size != fresh.dwSize || crc != fresh.dwCrc) && !current && m_hooks.deleteTempFile)
                m_hooks.deleteTempFile(tempPath);

            if (i > fresh.nPriority) {
                // The more urgent request takes the job's progress; the old record goes.
                fresh.nState = state;
                // Taking over state 15 at priority 0 starts again from 2, while state 16, a
                // transfer from the server, is kept.
                if (fresh.nPriority == 0 && RestartsOnTakeover(state)) fresh.nState = kStateQueued;
                it = list.erase(it);
                continue;
            }
            // Zero means not known and must not wipe out a known value: queued size 1000 and crc 0
            // merged with size 0 and crc 7 give 1000 and 7.
            if (fresh.dwSize == 0) fresh.dwSize = size;
            if (fresh.dwCrc == 0) fresh.dwCrc = crc;
            if (fresh.nKind != kind || fresh.dwSize != size || fresh.dwCrc != crc) {
                if (current) {
                    m_pending = PendingMerge{true, fresh.nKind, fresh.dwSize, fresh.dwCrc};
                } else {
                    queued.nKind = fresh.nKind.Get();
                    queued.dwSize = fresh.dwSize.Get();
                    queued.dwCrc = fresh.dwCrc.Get();
                }
            }
            id = queued.nId;
            merged = true;
            ++it;
        }
    }
    if (!merged) m_lists[fresh.nPriority].push_back(std::make_shared<LUMJob>(fresh));
    return id;
}

LUMJobQueue::JobPtr LUMJobQueue::FindLocked(std::int32_t id, int* listOut) {
    for (int i = 0; i < kPriorityCount; ++i) {
        for (auto& job : m_lists[i]) {
            if (job->nId == id) {
                if (listOut) *listOut = i;
                return job;
            }
        }
    }
    return nullptr;
}

int LUMJobQueue::RemoveJobElem(std::int32_t id) {
    std::unique_lock<std::timed_mutex> lock;
    if (!Lock(lock)) return 0;
    if (m_pCurrent && m_pCurrent->nId == id) {
        // The agent thread may be inside a step with this job, so it is only flagged here and
        // stays in its list.
        m_pCurrent->nFlags = m_pCurrent->nFlags | kJobFlagCancel;
        return 1;
    }
    int list = 0;
    JobPtr job = FindLocked(id, &list);
    if (!job) return 0;
    // A job that already ended had its result; it leaves the list without a second one.
    const std::int32_t state = job->nState;
    // Runs with the lock held, so the hook must not call back into the queue: the mutex is not
    // recursive.
    if (state != kStateDone && state != kStateFailed && m_hooks.postResult) m_hooks.postResult(id, 1);
    std::erase(m_lists[list], job);
    return 1;
}

std::uint8_t LUMJobQueue::EnumJobFromJobID(std::int32_t id, char* buffer, int size) {
    std::unique_lock<std::timed_mutex> lock;
    if (!Lock(lock)) return 255;
    JobPtr job = FindLocked(id);
    if (!job) return 255;
    // A null buffer or one under two bytes is left untouched, and the kind is still returned. With
    // size 8, a ten-character name is cut to seven characters and the terminator.
    if (buffer && size >= 2) {
        const std::size_t n = std::min(job->strName.size(), static_cast<std::size_t>(size) - 1);
        std::memcpy(buffer, job->strName.data(), n);
        buffer[n] = '\0';
    }
    return job->nKind;
}

std::int32_t LUMJobQueue::GetJobPriority(std::int32_t id) {
    std::unique_lock<std::timed_mutex> lock;
    if (!Lock(lock)) return -1;
    // The current job may already have been dropped from its list by a push, so its own field
    // answers instead of a search.
    if (m_pCurrent && m_pCurrent->nId == id) return m_pCurrent->nPriority;
    int list = -1;
    if (!FindLocked(id, &list)) return -1;
    return list;
}

int LUMJobQueue::SetJobPriority(std::int32_t id, std::int32_t priority) {
    if (priority < 0 || priority >= kPriorityCount) return 0;
    std::unique_lock<std::timed_mutex> lock;
    if (!Lock(lock)) return 1;
    int list = 0;
    JobPtr job = FindLocked(id, &list);
    if (job && job->nPriority != priority) {
        job->nPriority = priority;
        m_lists[priority].push_back(job);
        std::erase(m_lists[list], job);
    }
    return 1;
}

void LUMJobQueue::GetJobElemFromQueue() {
    std::unique_lock<std::timed_mutex> lock;
    if (!Lock(lock)) {
        m_pCurrent = nullptr;
        return;
    }
    SelectNextLocked();
}

void LUMJobQueue::SelectNextLocked() {
    m_pCurrent = nullptr;
    m_pending = PendingMerge{};
    // A pick from list 0 leaves m_nPosition alone, so the weighted cycle later continues where it
    // stood.
    for (auto& job : m_lists[0]) {
        if (job->Runnable()) {
            m_pCurrent = job;
            return;
        }
    }
    for (int j = 0; j < static_cast<int>(kSchedule.size()); ++j) {
        const int slot = (m_nPosition + j) % static_cast<int>(kSchedule.size());
        auto& list = m_lists[kSchedule[slot]];
        const std::size_t n = list.size();
        if (n == 0) continue;
        // The start is random but the scan wraps around the whole list: with n = 3 and random
        // number 7 it tries 1, 2, 0.
        const std::size_t start = (m_hooks.random ? m_hooks.random() : 0) % n;
        for (std::size_t k = 0; k < n; ++k) {
            auto& job = list[(start + k) % n];
            if (job->Runnable()) {
                m_pCurrent = job;
                // The cycle continues after the slot that delivered, not after the one it began
                // with; slot 30 wraps to 0.
                m_nPosition = (slot + 1) % static_cast<int>(kSchedule.size());
                return;
            }
        }
    }
}

void LUMJobQueue::CheckPriority() {
    // The copied pointer keeps the job alive once the lock is released. The lock has to go before
    // the abort and the new selection, because GetJobElemFromQueue takes it again.
    JobPtr current;
    {
        std::unique_lock<std::timed_mutex> lock;
        if (!Lock(lock) || !m_pCurrent || m_pCurrent->nPriority == 0) return;
        // A cancelled or ended job in list 0 is no reason to interrupt the current one.
        if (std::none_of(m_lists[0].begin(), m_lists[0].end(), [](const JobPtr& j) { return j->Runnable(); }))
            return;
        current = m_pCurrent;
    }
    // The aborted job keeps its place and its partial file, and resumes later.
    if (m_hooks.abortJob) m_hooks.abortJob(*current);
    GetJobElemFromQueue();
}

std::shared_ptr<LUMJob> LUMJobQueue::CurrentJob() {
    std::unique_lock<std::timed_mutex> lock;
    if (!Lock(lock)) return nullptr;
    return m_pCurrent;
}

void LUMJobQueue::ApplyPendingMerge() {
    std::unique_lock<std::timed_mutex> lock;
    // If the lock times out, the merge stays pending for a later call.
    if (!Lock(lock) || !m_pCurrent || !m_pending.fSet) return;
    m_pCurrent->nKind = m_pending.nKind;
    m_pCurrent->dwSize = m_pending.dwSize;
    m_pCurrent->dwCrc = m_pending.dwCrc;
    m_pending = PendingMerge{};
}

std::vector<std::int32_t> LUMJobQueue::ListIds(int list) {
    std::unique_lock<std::timed_mutex> lock;
    std::vector<std::int32_t> ids;
    if (list < 0 || list >= kPriorityCount || !Lock(lock)) return ids;
    for (auto& job : m_lists[list]) ids.push_back(job->nId);
    return ids;
}

int LUMJobQueue::SchedulePosition() {
    std::unique_lock<std::timed_mutex> lock;
    if (!Lock(lock)) return -1;
    return m_nPosition;
}

}  // namespace lum
