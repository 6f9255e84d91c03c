// The one agent object behind the exports: job queue, fetcher, the agent thread that works
// through the jobs and the responder thread that answers other agents.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "LUMConfig.h"
#include "LUMFetcher.h"
#include "LUMJob.h"
#include "LUMJobQueue.h"

namespace lum {

class LUMAgent {
public:
    using FetcherFactory = std::function<std::unique_ptr<LUMFetcher>(LUMAgent&)>;
    using ResponderBody = std::function<void(LUMAgent&)>;

    // Empty factories give the real fetcher and responder.
    explicit LUMAgent(LUMConfig config = {}, FetcherFactory makeFetcher = {}, ResponderBody responder = {});
    ~LUMAgent();
    LUMAgent(const LUMAgent&) = delete;
    LUMAgent& operator=(const LUMAgent&) = delete;

    // The process's agent behind the exports: made by the first Initialize, never destroyed.
    static LUMAgent* Instance();
    static LUMAgent* CreateInstance();

    void Initialize(std::int32_t appId, std::int32_t appVersion);
    void AddServer(std::string address);
    void RegisterCallbackMessage(std::uint32_t window, std::uint32_t message);
    int Start();
    // Request (kind 0), replace (1) or update (2); 0 for a bad priority or name.
    std::int32_t QueueFile(const char* name, std::int32_t priority, std::uint8_t kind);
    int Terminate();
    LUMJobQueue& Queue() { return m_queue; }

    // For the fetcher and the responder.
    const LUMConfig& Config() const { return m_config; }
    bool Running() const { return m_fRunning.load(); }
    std::int32_t AppId() const { return m_nAppId.load(); }
    std::int32_t AppVersion() const { return m_nAppVersion.load(); }
    std::vector<std::string> Servers();
    std::uint32_t Random();  // agent thread only
    void PostResult(std::int32_t id, std::int32_t result);

private:
    std::int32_t NextId() { return ++m_nIdCounter; }
    std::int32_t Push(const std::string& name, std::int32_t priority, std::uint8_t kind, std::uint32_t size,
                      std::uint32_t crc);
    void AgentThread();
    void RunJob(std::shared_ptr<LUMJob> job);
    void JoinEndedThreads();

    LUMConfig m_config;
    ResponderBody m_responderBody;
    std::atomic<std::int32_t> m_nAppId{0};
    std::atomic<std::int32_t> m_nAppVersion{0};
    std::atomic<std::uint32_t> m_hCallbackWindow{0};
    std::atomic<std::uint32_t> m_nCallbackMessage{0};
    std::atomic<std::int32_t> m_nIdCounter{1};
    std::atomic<bool> m_fRunning{false};
    // Set while the thread runs; each thread clears its own as its last act.
    std::atomic<bool> m_fAgentThread{false};
    std::atomic<bool> m_fResponderThread{false};
    std::mutex m_threadMutex;  // Start and Terminate from different host threads
    std::thread m_agentThread;
    std::thread m_responderThread;
    std::mutex m_serverMutex;
    std::vector<std::string> m_servers;
    // Ends the idle wait of the agent thread when a job comes (or the agent stops).
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
    bool m_fWake = false;
    void Wake();
    std::minstd_rand m_random;
    LUMJobQueue m_queue;
    std::unique_ptr<LUMFetcher> m_pFetcher;
};

}  // namespace lum
