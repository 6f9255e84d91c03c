// The address a host name's answer gives a connection: a random pick among the first 100
// addresses, up to the first zero address. The test hands the pick its random numbers.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "HostLookup.h"

namespace {

std::string Dotted(std::uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) + "." +
           std::to_string(a & 0xFF);
}

class HostPickTest : public ::testing::Test {
protected:
    void TearDown() override { host_lookup::SetPickSource({}); }

    // The picks of `addresses` when the random numbers are `numbers`, one pick per number.
    std::vector<std::string> Picks(const std::vector<std::uint32_t>& addresses, std::deque<std::uint32_t> numbers) {
        const std::size_t n = numbers.size();
        host_lookup::SetPickSource([&numbers] {
            const std::uint32_t r = numbers.front();
            numbers.pop_front();
            return r;
        });
        std::vector<std::string> out;
        for (std::size_t i = 0; i < n; ++i) out.push_back(host_lookup::PickDotted(addresses));
        EXPECT_TRUE(numbers.empty()) << "one random number per pick";
        return out;
    }
};

TEST_F(HostPickTest, EveryAddressCanBePickedTheNumberModuloTheirCount) {
    const std::vector<std::uint32_t> three{0x7F000001, 0x7F000002, 0x7F000003};
    const std::vector<std::string> got = Picks(three, {0, 1, 2, 5, 0xFFFFFFFF, 0xFFFFFFFE});
    EXPECT_EQ(got, (std::vector<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.3", "127.0.0.1",
                                             "127.0.0.3"}));
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), 3u);
    // One address is always that one.
    EXPECT_EQ(Picks({0x0A000001}, {7, 0xFFFFFFFF}), (std::vector<std::string>{"10.0.0.1", "10.0.0.1"}));
}

TEST_F(HostPickTest, OnlyTheFirst100AddressesUpToAZeroAddressCount) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> addresses;
        std::deque<std::uint32_t> numbers;
        std::vector<std::uint32_t> expected;
    };
    std::vector<std::uint32_t> many;
    for (std::uint32_t i = 0; i < 150; ++i) many.push_back(0x0A000000 + i + 1);
    std::vector<std::uint32_t> hundred(many.begin(), many.begin() + 100);
    const Case cases[] = {
        // 150 addresses: the pick is among the first 100 (the 100th can come, the 101st cannot).
        {"150 addresses", many, {99, 100, 149, 199}, {many[99], many[0], many[49], many[99]}},
        {"exactly 100", hundred, {99, 100}, {many[99], many[0]}},
        // A zero address ends the list: the pick is among those before it.
        {"zero third", {0x0A000001, 0x0A000002, 0, 0x0A000004}, {0, 1, 2, 3}, {0x0A000001, 0x0A000002, 0x0A000001, 0x0A000002}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> expected;
        for (std::uint32_t a : c.expected) expected.push_back(Dotted(a));
        EXPECT_EQ(Picks(c.addresses, c.numbers), expected) << c.what;
    }
}

TEST_F(HostPickTest, TheGeneratorReachesEveryAddress) {
    // Without the test's numbers: picks of three addresses come out as each of them.
    const std::vector<std::uint32_t> three{0x7F000001, 0x7F000002, 0x7F000003};
    std::set<std::string> seen;
    for (int i = 0; i < 300 && seen.size() < 3; ++i) seen.insert(host_lookup::PickDotted(three));
    EXPECT_EQ(seen, (std::set<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.3"}));
}

}  // namespace
