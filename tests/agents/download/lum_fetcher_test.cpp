/*
 * Tests how a fetcher looks for a local copy, how it registers with the listed servers, and which
 * defaults the configuration carries. A probe fetcher overrides the connection step, so attempts
 * are noted and refused, and the fixture passes it to a real agent through a factory. A test
 * either calls Step itself or starts the agent, waits for enough attempts, terminates it and then
 * examines their order. The noted list is shared with the agent's threads, so a mutex guards it.
 */
#include "LUMAgent.h"
#include "LUMCrc.h"
#include "LUMFetcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "lum_test_util.h"

namespace {

using namespace lum;

// A fetcher whose connection attempts are recorded and refused, optionally already registered.
class ProbeFetcher : public LUMFetcher {
public:
    ProbeFetcher(LUMAgent& agent, bool registered) : LUMFetcher(agent) {
        // A non-zero id makes the fetcher count as registered, so Step tries no server before it
        // looks for a local copy.
        if (registered) m_dwRegistrationId = 1;
    }
    // Returns a copy made under the lock, so a test can poll while the agent is still adding
    // entries.
    std::vector<std::string> Attempts() {
        std::lock_guard lock(m_mutex);
        return m_attempts;
    }

protected:
    // A refusal sends the fetcher on to the next server, so one registration round over three
    // servers leaves three entries.
    bool OpenConnection(const std::string& address, std::uint16_t port) override {
        std::lock_guard lock(m_mutex);
        m_attempts.push_back(address + ":" + std::to_string(port));
        return false;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_attempts;
};

struct FetcherFixture : ::testing::Test {
    lumtest::TempDir dir;
    lumtest::InDir in{dir.path()};
    // Not owned: the agent holds the fetcher, so this is null before Make and valid only while
    // that agent lives.
    ProbeFetcher* fetcher = nullptr;
    std::unique_ptr<LUMAgent> agent;

    void Make(bool registered, LUMConfig config = {}) {
        config.strInterfaceAddress = "127.0.0.1";  // no group join on a real interface
        agent = std::make_unique<LUMAgent>(config, [this, registered](LUMAgent& a) {
            auto f = std::make_unique<ProbeFetcher>(a, registered);
            fetcher = f.get();
            return f;
        });
    }

    static LUMJob Job(const std::string& name, std::uint32_t size, std::uint32_t crc) {
        LUMJob job;
        job.nId = 2;
        job.strName = name;
        job.dwSize = size;
        job.dwCrc = crc;
        return job;
    }
};

TEST_F(FetcherFixture, ARegisteredFetcherFindsAValidLocalCopyWithoutAnyTraffic) {
    Make(true);
    lumtest::WriteBytes("have.pak", {'1', '2', '3', '4', '5', '6', '7', '8', '9'});
    LUMJob job = Job("HAVE.pak", 9, 0xCBF43926);
    EXPECT_TRUE(fetcher->Step(job));
    EXPECT_EQ(job.nState, kStateDone);
    EXPECT_TRUE(fetcher->Attempts().empty());

    // A copy with another CRC needs a server; none is listed, so the job fails.
    LUMJob other = Job("have.pak", 9, 0x12345678);
    // Step returns true for a failed job as well as for a finished one, so the outcome must be
    // read from nState.
    EXPECT_TRUE(fetcher->Step(other));
    EXPECT_EQ(other.nState, kStateFailed);
}

TEST_F(FetcherFixture, RegistrationTriesEveryServerOnceFromARandomStart) {
    LUMConfig config;
    config.nServerTcpPort = 4321;
    config.dwIdleSleepMs = 5;
    Make(false, config);
    for (const char* a : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) agent->AddServer(a);
    ASSERT_EQ(agent->Start(), 1);
    lumtest::WaitUntil([&] { return fetcher->Attempts().size() >= 6; });
    agent->Terminate();
    const auto attempts = fetcher->Attempts();
    ASSERT_GE(attempts.size(), 6u);
    // The agent thread's registration, then the list file's job registering again.
    for (std::size_t round = 0; round < 2; ++round) {
        // Round 0 covers attempts 0 to 2 and round 1 covers 3 to 5. The start is random, so sets
        // are compared; a server tried twice would leave fewer than three members and fail.
        const std::set<std::string> tried(attempts.begin() + 3 * round, attempts.begin() + 3 * round + 3);
        EXPECT_EQ(tried, (std::set<std::string>{"127.0.0.1:4321", "127.0.0.2:4321", "127.0.0.3:4321"}));
    }
}

TEST_F(FetcherFixture, EveryServerCanBeTheFirstPickAndTheRestFollowInListOrder) {
    LUMConfig config;
    config.nServerTcpPort = 4321;
    config.dwIdleSleepMs = 5;
    // The picks see 0, 1, 2, ... in turn: each server's number comes up.
    auto next = std::make_shared<std::atomic<std::uint32_t>>(0);
    config.random = [next] { return next->fetch_add(1); };
    Make(false, config);
    const std::vector<std::string> servers = {"127.0.0.1:4321", "127.0.0.2:4321", "127.0.0.3:4321"};
    for (const std::string& s : servers) agent->AddServer(s.substr(0, s.find(':')));
    // Urgent jobs, each registering first (every attempt is refused) before it fails.
    for (const char* name : {"a.pak", "b.pak", "c.pak", "d.pak"}) ASSERT_GT(agent->QueueFile(name, 0, kKindRequest), 0);
    ASSERT_EQ(agent->Start(), 1);
    // Fifteen attempts are five full rounds of three servers.
    lumtest::WaitUntil([&] { return fetcher->Attempts().size() >= 15; });
    agent->Terminate();
    const auto attempts = fetcher->Attempts();
    ASSERT_GE(attempts.size(), 15u);
    std::set<std::string> firsts;
    for (std::size_t round = 0; round + 3 <= attempts.size(); round += 3) {
        // An address that is not in the list gives index 3, which the next check stops before it
        // is used to compute the expected order.
        const auto first = std::find(servers.begin(), servers.end(), attempts[round]) - servers.begin();
        ASSERT_LT(first, 3) << attempts[round];
        firsts.insert(attempts[round]);
        // The order wraps at the end of the list: with first = 2, the next two attempts must be
        // servers[0] and servers[1].
        for (std::size_t k = 1; k < 3; ++k) EXPECT_EQ(attempts[round + k], servers[(first + k) % 3]) << round;
    }
    EXPECT_EQ(firsts, std::set<std::string>(servers.begin(), servers.end()));
}

// Agents and servers meet only if they use the same group and ports, so a changed default has to
// show up here.
TEST(LumConfigDefaults, AreTheValuesEveryAgentAndFileServerUse) {
    const LUMConfig config;
    EXPECT_EQ(config.strMulticastGroup, "225.2.1.8");
    EXPECT_EQ(config.nFetcherUdpPort, 29853);
    EXPECT_EQ(config.nResponderUdpPort, 29851);
    EXPECT_EQ(config.nResponderTcpPort, 29855);
    EXPECT_EQ(config.nServerTcpPort, 29865);
    EXPECT_EQ(config.dwStepWaitMs, 100u);
    EXPECT_EQ(config.dwAnswerWindowMs, 10000u);
    EXPECT_EQ(config.dwSilenceTimeoutMs, 30000u);
    EXPECT_EQ(config.dwRegisterTimeoutMs, 30000u);
    EXPECT_EQ(config.dwResponderWaitMs, 1000u);
    EXPECT_EQ(config.dwIdleSleepMs, 100u);
    // The pause between two data requests by priority; a priority outside 0..5 pauses as 3.
    const std::vector<std::pair<std::int32_t, std::int32_t>> delays = {
        {0, 0}, {1, 100}, {2, 500}, {3, 1000}, {4, 2000}, {5, 5000}, {-1, 1000}, {6, 1000}};
    for (const auto& [priority, ms] : delays) EXPECT_EQ(config.DelayFor(priority), ms) << priority;
}

}  // namespace
