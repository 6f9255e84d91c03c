#include "LUMAgent.h"
#include "LUMListFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plat/msg.h"

#include "lum_test_util.h"

namespace {

using namespace lum;
using namespace std::chrono_literals;

constexpr std::uint32_t kResultMessage = 0x848;

// Stands in for the network side: each file name has a scripted number of steps and outcome.
class ScriptedFetcher : public LUMFetcher {
public:
    struct Script {
        // The job ends on this Step call at the earliest. Calls are counted by job id and Abort
        // does not reset the count, so those made before a pre-emption still count.
        int steps = 1;
        std::int32_t outcome = kStateDone;
        bool untilAborted = false;  // the job cannot end before it was aborted once
        const std::atomic<bool>* hold = nullptr;  // nor while this is set
    };
    struct Seen {
        std::string name;
        std::uint32_t size, crc;
        std::uint8_t kind;
        std::int32_t priority;
    };

    explicit ScriptedFetcher(LUMAgent& agent) : LUMFetcher(agent) {}

    void SetScript(const std::string& name, Script s) {
        // Tests call this while the agent's thread may be inside Step, so the scripts are shared
        // under the lock; Log and Jobs return copies for the same reason.
        std::lock_guard lock(m_mutex);
        m_scripts[name] = s;
    }
    std::vector<std::string> Log() {
        std::lock_guard lock(m_mutex);
        return m_log;
    }
    std::vector<Seen> Jobs() {
        std::lock_guard lock(m_mutex);
        return m_jobs;
    }
    int Registrations() { return m_registrations; }

    bool RegisterWithServer() override {
        ++m_registrations;
        return true;
    }
    // Returns false while the job has more to do and true once nState holds its outcome. The log
    // line is written before that is decided, so the final step is logged too.
    bool Step(LUMJob& job) override {
        Script script;
        {
            std::lock_guard lock(m_mutex);
            m_log.push_back("step " + job.strName);
            // Recorded at the first step of an id only, so a job that resumes after an abort
            // appears once in Jobs.
            if (++m_steps[job.nId] == 1)
                m_jobs.push_back({job.strName, job.dwSize, job.dwCrc, job.nKind, job.nPriority});
            auto it = m_scripts.find(job.strName);
            if (it != m_scripts.end()) script = it->second;
            else script.outcome = kStateFailed;
            // Three things keep a job going: too few steps so far, a required abort that has not
            // come, and a hold that is still set.
            if (m_steps[job.nId] < script.steps || (script.untilAborted && !m_aborted.count(job.nId)) ||
                (script.hold && *script.hold)) {
                job.nState = kStateFromServer;
                // Slows an unfinished job down, so that it does not flood the log while a test
                // waits.
                std::this_thread::sleep_for(2ms);
                return false;
            }
        }
        job.nState = script.outcome;
        return true;
    }
    void Abort(LUMJob& job) override {
        std::lock_guard lock(m_mutex);
        m_log.push_back("abort " + job.strName);
        // Remembered for good, which lets an untilAborted job end on a later step. The queued
        // state lets the agent pick the job up again.
        m_aborted.insert(job.nId);
        job.nState = kStateQueued;
    }

private:
    // Guards the maps, the set and both vectors; the registration count is atomic and needs no
    // lock.
    std::mutex m_mutex;
    std::map<std::string, Script> m_scripts;
    std::map<std::int32_t, int> m_steps;
    std::set<std::int32_t> m_aborted;
    std::vector<std::string> m_log;
    std::vector<Seen> m_jobs;
    std::atomic<int> m_registrations{0};
};

struct AgentFixture : ::testing::Test {
    lumtest::TempDir dir;
    // Declared after dir and so destroyed before it: the working folder is given up before the
    // folder itself goes.
    lumtest::InDir in{dir.path()};
    plat::WindowHandle window = plat::CreateWindowHandle();
    // Owned by the agent; it dangles once the agent is reset.
    ScriptedFetcher* fetcher = nullptr;
    std::unique_ptr<LUMAgent> agent;

    void SetUp() override {
        LUMConfig config;
        config.strInterfaceAddress = "127.0.0.1";  // no group join on a real interface
        config.dwIdleSleepMs = 5;
        // The agent takes its fetcher from this factory. The raw pointer is kept before ownership
        // passes on, so that tests can script it and read its log.
        agent = std::make_unique<LUMAgent>(config, [this](LUMAgent& a) {
            auto f = std::make_unique<ScriptedFetcher>(a);
            fetcher = f.get();
            return f;
        });
        agent->Initialize(90, 1);
        agent->RegisterCallbackMessage(window, kResultMessage);
    }
    void TearDown() override {
        // The agent goes first, since its thread may still post to the window.
        agent.reset();
        plat::DestroyWindowHandle(window);
    }

    // Reads result messages until every id in `ids` has one; others are kept too.
    std::map<std::int32_t, std::int32_t> WaitResults(std::set<std::int32_t> ids) {
        std::map<std::int32_t, std::int32_t> results;
        // One deadline for all the ids. The short waits in the loop let it be checked again, so a
        // lost message fails the test and does not hang it.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!ids.empty() && std::chrono::steady_clock::now() < deadline) {
            plat::Message m;
            if (!plat::GetMessage(m, 100, window)) continue;
            EXPECT_EQ(m.message, kResultMessage);
            // A second message for the same id replaces the first.
            results[static_cast<std::int32_t>(m.wparam)] = static_cast<std::int32_t>(m.lparam);
            ids.erase(static_cast<std::int32_t>(m.wparam));
        }
        EXPECT_TRUE(ids.empty()) << "results missing";
        return results;
    }
};

TEST_F(AgentFixture, FirstIdIsTwoAndTheListFileTakesItWhenStartedFirst) {
    EXPECT_EQ(agent->QueueFile("a.pak", 0, kKindRequest), 2);
    LUMAgent other;  // a second agent object only to count ids; never started
    // Two agents both begin at 2, so ids are counted per agent.
    other.Initialize(90, 1);
    EXPECT_EQ(other.QueueFile("a.pak", 0, kKindRequest), 2);

    fetcher->SetScript("b.pak", {});
    ASSERT_EQ(agent->Start(), 1);
    EXPECT_EQ(agent->Start(), 0);  // already running
    // "a.pak" took 2, the list file 3, the next request 4.
    char name[16];
    // Looks up the job that Start queued for itself: the returned value is its kind, and the name
    // is put in the buffer.
    EXPECT_EQ(agent->Queue().EnumJobFromJobID(3, name, sizeof name), kKindReplace);
    EXPECT_STREQ(name, "LUM.lst");
    EXPECT_EQ(agent->Queue().GetJobPriority(3), 3);
    EXPECT_EQ(agent->QueueFile("b.pak", 1, kKindRequest), 4);
    auto results = WaitResults({2, 3, 4});
    EXPECT_EQ(results[2], 1);  // no script: fails
    EXPECT_EQ(results[3], 1);
    EXPECT_EQ(results[4], 0);
    // The second Start was turned down and must not register again.
    EXPECT_EQ(fetcher->Registrations(), 1);
}

TEST_F(AgentFixture, BadArgumentsQueueNothing) {
    // Priorities run from 0 to 5; -1 and 6 lie just outside.
    EXPECT_EQ(agent->QueueFile("a", -1, kKindRequest), 0);
    EXPECT_EQ(agent->QueueFile("a", 6, kKindRequest), 0);
    EXPECT_EQ(agent->QueueFile(nullptr, 1, kKindRequest), 0);
    EXPECT_EQ(agent->QueueFile(std::string(256, 'a').c_str(), 1, kKindRequest), 0);
    EXPECT_EQ(agent->QueueFile("..\\..\\etc\\passwd", 1, kKindRequest), 0);
    // The longest name taken has 255 characters. Its id is 2, so the refused requests above used
    // none up.
    EXPECT_EQ(agent->QueueFile(std::string(255, 'a').c_str(), 1, kKindRequest), 2);
    // The same name again, other case, while waiting: the first id.
    EXPECT_EQ(agent->QueueFile(std::string(255, 'A').c_str(), 1, kKindRequest), 2);
    // A repeated request returns the id of the waiting job but still uses one up: 3 is skipped and
    // this gets 4.
    EXPECT_EQ(agent->QueueFile("b", 1, kKindRequest), 4);
    // The ends of the range are taken.
    EXPECT_EQ(agent->QueueFile("c", 0, kKindRequest), 5);
    EXPECT_EQ(agent->QueueFile("d", 5, kKindRequest), 6);
}

TEST_F(AgentFixture, CancellingAWaitingJobPostsItsFailureAtOnce) {
    const std::int32_t id = agent->QueueFile("a.pak", 2, kKindRequest);
    EXPECT_EQ(agent->Queue().RemoveJobElem(id), 1);
    plat::Message m;
    // The agent was never started and nothing is waited for, so the message must have been posted
    // by RemoveJobElem itself.
    ASSERT_TRUE(plat::PeekMessage(m, window));
    EXPECT_EQ(m.message, kResultMessage);
    EXPECT_EQ(m.wparam, static_cast<plat::WParam>(id));
    EXPECT_EQ(m.lparam, 1);
    EXPECT_EQ(agent->Queue().GetJobPriority(id), -1);
}

TEST_F(AgentFixture, CancellingTheRunningJobEndsItFailedAtItsNextStepAndTheQueueGoesOn) {
    // Stepped on, the job would end done; it can end only after it was aborted.
    fetcher->SetScript("big.pak", {1, kStateDone, true});
    // The agent's own list request is made to fail, so that it adds no jobs to this test.
    fetcher->SetScript("LUM.lst", {1, kStateFailed});
    fetcher->SetScript("next.pak", {});
    const std::int32_t big = agent->QueueFile("big.pak", 1, kKindRequest);
    ASSERT_EQ(agent->Start(), 1);
    auto steps = [&] {
        auto log = fetcher->Log();
        return std::count(log.begin(), log.end(), "step big.pak");
    };
    // Two steps show that the job is running, so the removal below meets a running job and not a
    // waiting one.
    lumtest::WaitUntil([&] { return steps() >= 2; });
    EXPECT_EQ(agent->Queue().RemoveJobElem(big), 1);
    // Read after the cancel, so a step that slips in between is already counted and the limit of
    // one more still holds.
    const auto stepsAtCancel = steps();
    const std::int32_t next = agent->QueueFile("next.pak", 1, kKindRequest);
    auto results = WaitResults({big, next});
    EXPECT_EQ(results[big], 1);
    EXPECT_EQ(results[next], 0);
    // At most the step that was under way when the mark came; then the abort, and no more.
    EXPECT_LE(steps(), stepsAtCancel + 1);
    const auto log = fetcher->Log();
    const auto abort = std::find(log.begin(), log.end(), "abort big.pak");
    ASSERT_NE(abort, log.end());
    EXPECT_EQ(std::count(abort, log.end(), "step big.pak"), 0);
}

TEST_F(AgentFixture, APriorityZeroRequestPreemptsARunningDownloadWhichResumesLater) {
    // Three steps alone would end it; the required abort means it can finish only after being
    // pre-empted.
    fetcher->SetScript("slow.pak", {3, kStateDone, true});
    fetcher->SetScript("urgent.pak", {3, kStateDone});
    fetcher->SetScript("LUM.lst", {1, kStateFailed});
    const std::int32_t slow = agent->QueueFile("slow.pak", 3, kKindRequest);
    ASSERT_EQ(agent->Start(), 1);
    // Let the slow download get going before the urgent request arrives.
    lumtest::WaitUntil([&] {
        auto log = fetcher->Log();
        return std::count(log.begin(), log.end(), "step slow.pak") >= 3;
    });
    const std::int32_t urgent = agent->QueueFile("urgent.pak", 0, kKindRequest);
    auto results = WaitResults({slow, urgent});
    EXPECT_EQ(results[slow], 0);
    EXPECT_EQ(results[urgent], 0);

    const auto log = fetcher->Log();
    // Index of the first matching line, or the log's size when there is none.
    auto at = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) - log.begin(); };
    EXPECT_LT(at("abort slow.pak"), at("step urgent.pak"));
    // The urgent job ran to its end before the slow one stepped again.
    auto lastUrgent = log.rend() - std::find(log.rbegin(), log.rend(), "step urgent.pak");
    // lastUrgent is one past the last urgent step: if that step has index 8, the distance from the
    // reverse end is 9. The range from the abort up to there must hold no slow step.
    EXPECT_EQ(std::count(log.begin() + at("abort slow.pak"), log.begin() + lastUrgent, "step slow.pak"), 0);
}

TEST_F(AgentFixture, TerminateReportsTheCutJobFailedOnceAndTheAgentCanStartAgain) {
    // At 2 ms or more a step this would run for over half an hour, so it is still running when
    // Terminate comes.
    fetcher->SetScript("big.pak", {1000000, kStateDone});
    fetcher->SetScript("LUM.lst", {1, kStateFailed});
    fetcher->SetScript("next.pak", {1, kStateDone});
    const std::int32_t big = agent->QueueFile("big.pak", 1, kKindRequest);
    ASSERT_EQ(agent->Start(), 1);
    lumtest::WaitUntil([&] {
        auto log = fetcher->Log();
        return std::count(log.begin(), log.end(), "step big.pak") >= 2;
    });
    EXPECT_EQ(agent->Terminate(), 0);
    // The result is already queued in the window or soon will be; reading it here keeps it from
    // being taken for a second result after the restart.
    auto results = WaitResults({big});
    EXPECT_EQ(results[big], 1);

    ASSERT_EQ(agent->Start(), 1);
    const std::int32_t next = agent->QueueFile("next.pak", 1, kKindRequest);
    // The list file (3, still waiting from the first start) comes after list-1 work, so had
    // the cut job stayed runnable it would block it for ever.
    results = WaitResults({next, 3});
    EXPECT_EQ(results[next], 0);
    EXPECT_EQ(results[3], 1);
    // Reported once, before the restart, and not again.
    EXPECT_EQ(results.count(big), 0u);
    auto log = fetcher->Log();
    const auto lastAbort = std::find(log.rbegin(), log.rend(), "abort big.pak");
    // Searching from the back, no step may come before the last abort is met, which means that
    // none was logged after it.
    EXPECT_EQ(std::count(log.rbegin(), lastAbort, "step big.pak"), 0);
}

TEST_F(AgentFixture, WithoutACallbackWindowJobsRunSilently) {
    agent->RegisterCallbackMessage(0, kResultMessage);
    fetcher->SetScript("a.pak", {});
    agent->QueueFile("a.pak", 0, kKindRequest);
    ASSERT_EQ(agent->Start(), 1);
    lumtest::WaitUntil([&] { return !fetcher->Log().empty(); });
    // Ends the agent's thread, so no message can arrive after the check below.
    agent->Terminate();
    EXPECT_FALSE(fetcher->Log().empty());
    plat::Message m;
    EXPECT_FALSE(plat::PeekMessage(m, window));
}

TEST_F(AgentFixture, AFetchedListFileQueuesItsSafeRecordsAsRequests) {
    // Each record is name:size:crc. The one that climbs out of the folder must be dropped. The
    // file is put in place beforehand, because the scripted fetcher reports success without
    // storing anything.
    ASSERT_EQ(lumtest::RunWireModel("listfile LUM.lst a.pak:10:0x11 ..\\\\evil.pak:1:2 sub\\\\b.pak:20:0x22"), 0);
    fetcher->SetScript("LUM.lst", {});
    fetcher->SetScript("a.pak", {});
    fetcher->SetScript("sub\\b.pak", {});
    ASSERT_EQ(agent->Start(), 1);
    // The list file's job is 2; its two safe records become 3 and 4.
    auto results = WaitResults({2, 3, 4});
    // The whole map is compared, so a result for a fourth job would fail the test. The dropped
    // record takes no id either.
    EXPECT_EQ(results, (std::map<std::int32_t, std::int32_t>{{2, 0}, {3, 0}, {4, 0}}));
    std::vector<std::string> names;
    for (auto& seen : fetcher->Jobs()) {
        names.push_back(seen.name);
        if (seen.name == "LUM.lst") {
            EXPECT_EQ(seen.kind, kKindReplace);
            EXPECT_EQ(seen.priority, 3);
        } else {
            EXPECT_EQ(seen.kind, kKindRequest);
            EXPECT_EQ(seen.priority, 3);
            EXPECT_EQ(seen.size, seen.name == "a.pak" ? 10u : 20u);
            EXPECT_EQ(seen.crc, seen.name == "a.pak" ? 0x11u : 0x22u);
        }
    }
    // Sorted because the order of the downloads is not what is tested.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"LUM.lst", "a.pak", "sub\\b.pak"}));
}

TEST_F(AgentFixture, AListFileAskedForInOtherLetterCaseIsLoadedToo) {
    ASSERT_EQ(lumtest::RunWireModel("listfile LUM.lst a.pak:10:0x11"), 0);
    // Asked for before the start, the host's job takes in the agent's own request for the list
    // (which it can do only while it runs).
    const std::int32_t id = agent->QueueFile("lum.LST", 3, kKindReplace);
    // Keeps the job running until Start has returned. Were it to end sooner, the agent's own list
    // request would find nothing to join and become a second job.
    std::atomic<bool> hold{true};
    fetcher->SetScript("lum.LST", {1, kStateDone, false, &hold});
    fetcher->SetScript("a.pak", {});
    ASSERT_EQ(agent->Start(), 1);
    hold = false;
    // The merged request used up id + 1, so the record from the list gets id + 2: with 2 for the
    // list file, a.pak is 4.
    auto results = WaitResults({id, id + 2});
    EXPECT_EQ(results, (std::map<std::int32_t, std::int32_t>{{id, 0}, {id + 2, 0}}));
}

// The agent as built, with no file server to reach: every job fails, none hangs.
TEST(LumAgentWithoutServer, EveryJobFailsCleanlyAndTheTempFolderIsCleared) {
    lumtest::TempDir dir;
    lumtest::InDir in(dir.path());
    // Leavings of an earlier run, which the agent must clear away.
    std::filesystem::create_directories("LUMPreloadTemp/left/over");
    plat::WindowHandle window = plat::CreateWindowHandle();
    {
        LUMConfig config;
        config.strInterfaceAddress = "127.0.0.1";  // no group join on a real interface
        config.dwIdleSleepMs = 5;
        // No factory is passed, so the agent makes its own fetcher.
        LUMAgent agent(config);
        agent.Initialize(90, 1);
        agent.AddServer("127.0.0.1");
        agent.RegisterCallbackMessage(window, kResultMessage);
        ASSERT_EQ(agent.Start(), 1);
        // Start has already queued the list file as 2; the three requests below add their own ids.
        std::set<std::int32_t> ids = {2};
        for (const char* name : {"a.pak", "b\\c.pak"}) ids.insert(agent.QueueFile(name, 0, kKindRequest));
        ids.insert(agent.QueueFile("d.pak", 4, kKindUpdate));
        std::map<std::int32_t, std::int32_t> results;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (results.size() < ids.size() && std::chrono::steady_clock::now() < deadline) {
            plat::Message m;
            if (plat::GetMessage(m, 100, window)) results[static_cast<std::int32_t>(m.wparam)] = static_cast<std::int32_t>(m.lparam);
        }
        EXPECT_EQ(results.size(), ids.size());
        for (auto [id, result] : results) {
            // The counts match, so with each id known there are neither lost nor foreign results.
            EXPECT_TRUE(ids.count(id)) << id;
            EXPECT_EQ(result, 1) << id;
        }
        // The folder may go a little after the last result is posted, so its removal is waited
        // for.
        lumtest::WaitUntil([] { return !std::filesystem::exists("LUMPreloadTemp"); });
        EXPECT_FALSE(std::filesystem::exists("LUMPreloadTemp"));
        EXPECT_EQ(agent.Terminate(), 0);
    }
    plat::DestroyWindowHandle(window);
}

}  // namespace
