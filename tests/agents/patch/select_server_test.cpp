#include "CPatchInfo.h"
#include "CSelectServerAction.h"
#include "Errors.h"

#include <plat/icmp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace {

// How each fake server answers: after `delay_ms`, with an echo of its first `echoed` bytes (all
// 256: a full echo) or not at all.
struct Behaviour {
    int delay_ms;
    bool answers;
    std::size_t echoed = 256;
    int last = 255;  // the 256th byte as it comes back
};

class SelectServerTest : public ::testing::Test {
protected:
    void TearDown() override { plat::SetIcmpEchoForTesting({}); }

    void Install(std::map<std::uint32_t, Behaviour> behaviours) {
        plat::SetIcmpEchoForTesting([this, behaviours](std::uint32_t address, std::span<const std::uint8_t> data,
                                                       std::uint32_t timeout, const std::atomic<bool>& cancel) {
            {
                std::lock_guard lock(mutex_);
                pinged_.push_back(address);
                EXPECT_EQ(timeout, 10000u);
                EXPECT_EQ(data.size(), 256u);
                for (std::size_t i = 0; i < data.size(); ++i) EXPECT_EQ(data[i], i);
            }
            plat::IcmpEchoResult r;
            auto it = behaviours.find(address);
            Behaviour b = it == behaviours.end() ? Behaviour{0, false} : it->second;
            auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(b.delay_ms);
            while (std::chrono::steady_clock::now() < end) {
                if (cancel) return r;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            if (b.answers) {
                r.replied = true;
                r.data.assign(data.begin(), data.begin() + std::min(b.echoed, data.size()));
                if (r.data.size() == 256) r.data[255] = static_cast<std::uint8_t>(b.last);
            }
            return r;
        });
    }

    std::string Choose(const std::vector<std::string>& urls) {
        CPatchInfo info;
        info.m_vServerUrls = urls;
        CSelectServerAction a;
        a.Execute(&info, nullptr);
        EXPECT_EQ(a.GetState(), -1);
        return a.ChosenUrl();
    }

    std::mutex mutex_;
    std::vector<std::uint32_t> pinged_;
};

constexpr std::uint32_t A = 0x7F000001, B = 0x7F000002, C = 0x7F000003;

TEST_F(SelectServerTest, OnlyTheThirdAnswers) {
    Install({{A, {0, false}}, {B, {0, false}}, {C, {30, true}}});
    EXPECT_EQ(Choose({"http://127.0.0.1/p", "http://127.0.0.2/p", "http://127.0.0.3:8080/p"}), "http://127.0.0.3:8080/p");
}

TEST_F(SelectServerTest, TheFirstFullEchoDecidesAndLaterOnesDoNotMatter) {
    // The first in the list answers last, within the time: the second, back first, is chosen.
    Install({{A, {1500, true}}, {B, {10, true}}, {C, {800, true}}});
    EXPECT_EQ(Choose({"http://127.0.0.1/", "http://127.0.0.2/", "http://127.0.0.3/"}), "http://127.0.0.2/");
}

TEST_F(SelectServerTest, AServerThatFailsFastDoesNotEndTheChoice) {
    Install({{A, {0, false}}, {B, {100, true}}});
    EXPECT_EQ(Choose({"http://127.0.0.1/", "http://127.0.0.2/"}), "http://127.0.0.2/");
}

TEST_F(SelectServerTest, NoAnswerFailsWithMinRttIndex) {
    // Address 0 is no server, even where something answers for it.
    Install({{A, {0, false}}, {B, {0, false}}, {0, {0, true}}});
    CPatchInfo info;
    info.m_vServerUrls = {"http://0.0.0.0/", "http://127.0.0.1/", "http://127.0.0.2/", "no-scheme", "http:///empty"};
    CSelectServerAction a;
    try {
        a.Execute(&info, nullptr);
        FAIL();
    } catch (Win32Error& e) {
        EXPECT_EQ(e.DescribeText(), "Win32Error:\r\nCannot find the reason of error.\r\nminRTTIndex = -1");
    }
    EXPECT_EQ(pinged_.size(), 2u);  // the URLs without a host or with address 0 are skipped
}

TEST_F(SelectServerTest, NoServerAtAll) {
    CPatchInfo info;
    CSelectServerAction a;
    try {
        a.Execute(&info, nullptr);
        FAIL();
    } catch (Win32Error& e) {
        EXPECT_EQ(e.Detail(), "No Server Registered! ( ServerCount = 0 )\r\n");
    }
}

TEST_F(SelectServerTest, ASlowServerDoesNotHoldTheChoiceBack) {
    // The slow answer comes far later than the bound, which leaves room for a busy machine.
    Install({{A, {5, true}}, {B, {30000, true}}});
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Choose({"http://127.0.0.1/", "http://127.0.0.2/"}), "http://127.0.0.1/");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(SelectServerTest, AnEchoCutShortIsNoAnswer) {
    // The first server answers at once but echoes only part of the pattern, or the whole length
    // with a wrong last byte; the full echo of the second, later, decides.
    for (Behaviour first : {Behaviour{0, true, 255}, Behaviour{0, true, 256, 0}}) {
        Install({{A, first}, {B, {100, true}}});
        EXPECT_EQ(Choose({"http://127.0.0.1/", "http://127.0.0.2/"}), "http://127.0.0.2/") << first.echoed;
    }
}

TEST_F(SelectServerTest, ALateAnswerWithinTheTimeIsStillTaken) {
    // The only answer comes after 3 s while the other server never answers: the choice waits
    // for it (up to 10 s), not only for a fraction of that.
    Install({{A, {30000, false}}, {B, {3000, true}}});
    EXPECT_EQ(Choose({"http://127.0.0.1/", "http://127.0.0.2/"}), "http://127.0.0.2/");
}

TEST(SelectServerHost, HostOfUrl) {
    EXPECT_EQ(CSelectServerAction::HostOfUrl("http://patch.example.com/game/"), "patch.example.com");
    EXPECT_EQ(CSelectServerAction::HostOfUrl("http://10.0.0.1"), "10.0.0.1");
    EXPECT_EQ(CSelectServerAction::HostOfUrl("https://127.0.0.1:8443/x"), "127.0.0.1");
    EXPECT_EQ(CSelectServerAction::HostOfUrl("file:///srv/patch"), "localhost");
    EXPECT_EQ(CSelectServerAction::HostOfUrl("patch.example.com/x"), "");
}

TEST(SelectServerHost, RealEchoToLoopbackAnswers) {
    std::atomic<bool> cancel{false};
    std::vector<std::uint8_t> data(256);
    for (int i = 0; i < 256; ++i) data[i] = static_cast<std::uint8_t>(i);
    plat::IcmpEchoResult r = plat::IcmpEcho(0x7F000001, data, 2000, cancel);
    if (!r.replied && (r.os_error == EPERM || r.os_error == EACCES))
        GTEST_SKIP() << "no ICMP socket allowed here";
    ASSERT_TRUE(r.replied);
    EXPECT_EQ(r.data, data);
}

}  // namespace
