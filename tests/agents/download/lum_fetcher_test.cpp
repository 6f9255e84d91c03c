#include "LUMAgent.h"
#include "LUMCrc.h"
#include "LUMFetcher.h"

#include <gtest/gtest.h>

#include <chrono>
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
        if (registered) m_dwRegistrationId = 1;
    }
    std::vector<std::string> Attempts() {
        std::lock_guard lock(m_mutex);
        return m_attempts;
    }

protected:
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
        const std::set<std::string> tried(attempts.begin() + 3 * round, attempts.begin() + 3 * round + 3);
        EXPECT_EQ(tried, (std::set<std::string>{"127.0.0.1:4321", "127.0.0.2:4321", "127.0.0.3:4321"}));
    }
}

}  // namespace
