// The client library's local session objects on their own (no core): how many chat lines wait
// for the host, what a whiteboard fetch with a short buffer gives, how many file events are kept.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "PVCOClientManager.h"
#include "PVSession.h"

namespace {

ChatMessage Line(int n) {
    ChatMessage m;
    std::memset(&m, 0, sizeof m);
    std::snprintf(m.szSender, sizeof m.szSender, "bob");
    std::snprintf(m.szText, sizeof m.szText, "line %d", n);
    return m;
}

// The texts of the lines the host can take, oldest first; takes them all.
std::vector<std::string> TakeAll(PVChatSession& s) {
    std::vector<std::string> out;
    ChatMessage m;
    while (s.GetChatMessage(&m)) out.emplace_back(m.szText);
    return out;
}

TEST(PVChatSession, AtMost1025LinesWaitTheOldestGoesFirst) {
    struct Case {
        int pushed;
        int first;  // the oldest line still there
    };
    for (const Case c : {Case{1025, 0}, Case{1026, 1}, Case{1030, 5}}) {
        PVChatSession s(*GetPVCOClientManager(), 1001);
        for (int i = 0; i < c.pushed; ++i) ASSERT_TRUE(s.PushChatMessage(Line(i), true));
        const std::vector<std::string> got = TakeAll(s);
        ASSERT_EQ(got.size(), 1025u) << c.pushed;
        EXPECT_EQ(got.front(), "line " + std::to_string(c.first)) << c.pushed;
        EXPECT_EQ(got.back(), "line " + std::to_string(c.pushed - 1)) << c.pushed;
        EXPECT_EQ(s.GetChatMessage(nullptr), 0);
    }
}

TEST(PVWhiteboardSession, AShortBufferTakesThePartThatFitsAndTheBlockIsGone) {
    PVWhiteboardSession s(*GetPVCOClientManager(), 1002);
    std::vector<unsigned char> first(100), second(32768);
    for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<unsigned char>(i);
    for (std::size_t i = 0; i < second.size(); ++i) second[i] = static_cast<unsigned char>(i * 7);
    s.PushWhiteBoardData(100, first.data());
    s.PushWhiteBoardData(32768, second.data());
    std::vector<unsigned char> out(32768, 0xEE);
    int length = 40;
    EXPECT_EQ(s.GetWhiteBoardMsg(out.data(), length), 1);
    EXPECT_EQ(length, 40);
    EXPECT_TRUE(std::equal(first.begin(), first.begin() + 40, out.begin()));
    EXPECT_EQ(out[40], 0xEE);
    // The next fetch is the next block, whole in a buffer of its size.
    length = 32768;
    EXPECT_EQ(s.GetWhiteBoardMsg(out.data(), length), 1);
    EXPECT_EQ(length, 32768);
    EXPECT_EQ(out, second);
    length = 32768;
    EXPECT_EQ(s.GetWhiteBoardMsg(out.data(), length), 1);
    EXPECT_EQ(length, 0);
}

TEST(PVFileSession, The128EventsOfAReportAreKeptAndAFetchTakesWhatFits) {
    PVFileDownloadSession s(*GetPVCOClientManager(), 1003);
    std::vector<FileEvent> events(129);
    for (std::size_t i = 0; i < events.size(); ++i) {
        std::memset(&events[i], 0, sizeof events[i]);
        events[i].dwFileNumber = static_cast<std::uint32_t>(i + 1);
    }
    s.SetEvents(129, events.data());
    std::vector<FileEvent> out(200);
    for (const auto& [capacity, expected] : {std::pair{200, 128}, std::pair{128, 128}, std::pair{3, 3}, std::pair{0, 0}}) {
        int count = capacity;
        EXPECT_EQ(s.GetEvents(out.data(), count), 1);
        EXPECT_EQ(count, expected) << capacity;
        if (count) {
            EXPECT_EQ(out[count - 1].dwFileNumber, static_cast<std::uint32_t>(count)) << capacity;
        }
    }
}

}  // namespace
