/*
 * Runs download jobs on one thread and a responder on another, both started and stopped by the
 * host. Requests become jobs in the queue and wake the agent thread, which steps the current job
 * through the fetcher until it ends and then posts the result to the registered window. The queue
 * reaches back into the agent through hooks for results, temp files, aborts and random numbers. A
 * finished list file feeds further jobs into the same queue.
 */
#include "LUMAgent.h"

#include <chrono>
#include <cstring>
#include <mutex>

#include "plat/clock.h"
#include "plat/msg.h"

#include "LUMListFile.h"
#include "LUMQueryResponder.h"

namespace lum {
namespace {

std::atomic<LUMAgent*> g_pAgent{nullptr};
std::mutex g_createMutex;

}  // namespace

// The abort hook uses m_pFetcher, which is set only in the constructor body, so the queue must not
// call it before then.
LUMAgent::LUMAgent(LUMConfig config, FetcherFactory makeFetcher, ResponderBody responder)
    : m_config(std::move(config)),
      m_responderBody(std::move(responder)),
      m_queue(LUMJobQueue::Hooks{
          [this](std::int32_t id, std::int32_t result) { PostResult(id, result); },
          [](const std::string& path) { DeleteTempFile(path); },
          [this](LUMJob& job) { m_pFetcher->Abort(job); },
          [this] { return Random(); },
      }) {
    if (!m_responderBody) m_responderBody = [](LUMAgent& agent) { QRThread(agent); };
    m_pFetcher = makeFetcher ? makeFetcher(*this) : std::make_unique<LUMFetcher>(*this);
}

// Destroying a std::thread that is still joinable ends the process, so both threads must be joined
// before the members go.
LUMAgent::~LUMAgent() {
    Terminate();
    JoinEndedThreads();
}

LUMAgent* LUMAgent::Instance() { return g_pAgent.load(); }

LUMAgent* LUMAgent::CreateInstance() {
    std::lock_guard lock(g_createMutex);
    if (!g_pAgent.load()) g_pAgent.store(new LUMAgent());  // lives as long as the process
    return g_pAgent.load();
}

void LUMAgent::Initialize(std::int32_t appId, std::int32_t appVersion) {
    m_nAppId = appId;
    m_nAppVersion = appVersion;
}

void LUMAgent::AddServer(std::string address) {
    std::lock_guard lock(m_serverMutex);
    m_servers.push_back(std::move(address));
}

std::vector<std::string> LUMAgent::Servers() {
    std::lock_guard lock(m_serverMutex);
    return m_servers;
}

void LUMAgent::RegisterCallbackMessage(std::uint32_t window, std::uint32_t message) {
    // The message is stored before the window because PostResult reads the window first: after a
    // first registration, whoever sees the window also sees its message.
    m_nCallbackMessage = message;
    m_hCallbackWindow = window;
}

std::uint32_t LUMAgent::Random() {
    if (m_config.random) return m_config.random();
    return static_cast<std::uint32_t>(m_random());
}

void LUMAgent::PostResult(std::int32_t id, std::int32_t result) {
    const std::uint32_t window = m_hCallbackWindow.load();
    if (window == 0) return;
    plat::PostMessage(window, m_nCallbackMessage.load(), static_cast<plat::WParam>(id), result);
}

std::int32_t LUMAgent::Push(const std::string& name, std::int32_t priority, std::uint8_t kind, std::uint32_t size,
                            std::uint32_t crc) {
    if (!IsSafeJobName(name)) return 0;
    LUMJob job;
    // The counter starts at 1 and is incremented first, so the first job gets 2 and 0 stays free
    // to mean failure. A number is used up even if the queue then refuses the job.
    job.nId = NextId();
    job.nKind = kind;
    job.strName = name;
    job.dwSize = size;
    job.dwCrc = crc;
    job.nPriority = priority;
    const std::int32_t id = m_queue.PushJobElem(job);
    if (id != 0) Wake();
    return id;
}

void LUMAgent::Wake() {
    {
        // Setting the flag under the mutex keeps a wake from being lost between the waiter's test
        // and its sleep.
        std::lock_guard lock(m_wakeMutex);
        m_fWake = true;
    }
    m_wake.notify_one();
}

std::int32_t LUMAgent::QueueFile(const char* name, std::int32_t priority, std::uint8_t kind) {
    if (!name || priority < 0 || priority >= kPriorityCount) return 0;
    // Reads at most one character past the limit, enough to tell a name that is too long without
    // scanning all of it.
    const std::size_t length = strnlen(name, kMaxJobName + 1);
    if (length > kMaxJobName) return 0;
    return Push(std::string(name, length), priority, kind, 0, 0);
}

// Joins only threads that have cleared their flag, so the caller waits just for their final exit
// and not for running work.
void LUMAgent::JoinEndedThreads() {
    if (m_agentThread.joinable() && !m_fAgentThread) m_agentThread.join();
    if (m_responderThread.joinable() && !m_fResponderThread) m_responderThread.join();
}

int LUMAgent::Start() {
    std::lock_guard lock(m_threadMutex);
    if (m_fAgentThread) return 0;
    JoinEndedThreads();
    if (m_responderThread.joinable()) return 0;  // the last responder has not ended yet
    m_fRunning = true;
    try {
        // The flag goes up before the thread exists; set afterwards, it could overwrite the
        // clearing by a thread that had already ended, and Terminate would wait forever.
        m_fAgentThread = true;
        m_agentThread = std::thread([this] { AgentThread(); });
    } catch (...) {
        m_fAgentThread = false;
        m_fRunning = false;
        return 0;
    }
    try {
        m_fResponderThread = true;
        m_responderThread = std::thread([this] {
            m_responderBody(*this);
            m_fResponderThread = false;
        });
    } catch (...) {
        // The agent then fetches but answers nobody.
        m_fResponderThread = false;
    }
    Push(kListFileName, 3, kKindReplace, 0, 0);
    return 1;
}

// m_fRunning must fall before Wake, so that the idle agent thread finds it false when it tests its
// condition. Calling this from either thread would never return, since it waits for both to end.
int LUMAgent::Terminate() {
    std::lock_guard lock(m_threadMutex);
    m_fRunning = false;
    Wake();
    while (m_fAgentThread || m_fResponderThread) plat::Sleep(10);
    JoinEndedThreads();
    return 0;
}

void LUMAgent::AgentThread() {
    m_random.seed(plat::TickCount());
    m_pFetcher->RegisterWithServer();
    while (m_fRunning) {
        m_queue.GetJobElemFromQueue();
        std::shared_ptr<LUMJob> job = m_queue.CurrentJob();
        if (!job) {
            DeleteTempFolder();
            // Idle: a new job ends the wait at once, else the queue is looked at again after
            // the idle pause.
            std::unique_lock lock(m_wakeMutex);
            // A job pushed after the queue was looked at has already set m_fWake, so the wait
            // returns at once instead of sleeping through the pause.
            m_wake.wait_for(lock, std::chrono::milliseconds(m_config.dwIdleSleepMs),
                            [this] { return m_fWake || !m_fRunning; });
            m_fWake = false;
            continue;
        }
        RunJob(std::move(job));
    }
    m_fAgentThread = false;
}

// Steps jobs until one ends, then reports that one. The job can change on the way, because the
// current job is fetched again after each priority check; the id posted is therefore that of the
// job which ended, not necessarily of the one passed in.
void LUMAgent::RunJob(std::shared_ptr<LUMJob> job) {
    for (;;) {
        if (!m_fRunning || (job->nFlags & kJobFlagCancel)) {
            m_pFetcher->Abort(*job);
            // It was reported failed; it must not run again after a new start and be reported
            // a second time.
            job->nState = kStateFailed;
            break;
        }
        m_queue.CheckPriority();
        std::shared_ptr<LUMJob> current = m_queue.CurrentJob();
        // With no current job left there is nothing to report here, so no result is posted.
        if (!current) return;
        job = std::move(current);
        m_queue.ApplyPendingMerge();
        if (m_pFetcher->Step(*job)) break;
    }
    // Any state other than done counts as failed, including the one set above for a cancelled or
    // stopped job.
    const std::int32_t result = job->nState == kStateDone ? 0 : 1;
    if (result == 0 && SameName(job->strName, kListFileName)) {
        LoadListFile([this](const LUMListEntry& entry) {
            // A record whose name could leave the installation is skipped.
            Push(entry.strName, 3, kKindRequest, entry.dwSize, entry.dwCrc);
        });
    }
    PostResult(job->nId, result);
}

}  // namespace lum
