// The client library's local session objects on their own (no core): how many chat lines wait
// for the host, what a whiteboard fetch with a short buffer gives, how many file events are kept,
// the chat's system lines and the notices a host's session window gets.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "PVCOClientManager.h"
#include "PVSession.h"
#include "plat/msg.h"
#include "plat/text.h"

// What the session objects read of their client: its mode (1 or 2) and its login kind.
// A friend list cache of one friend (an attached client without a core), or none.
struct PVCOClientManagerTestAccess {
    // Writes straight to the process-wide client without calling Init, so no core is involved. The
    // values outlast the test that sets them unless they are put back, which is what ClientAs is
    // for.
    static void Set(unsigned mode, unsigned loginKind) {
        GetPVCOClientManager()->m_nMode = mode;
        GetPVCOClientManager()->m_dwLoginKind = loginKind;
    }
    // Replaces whatever the cache held. With 0 it leaves an empty list and a detached client, so
    // the same call both sets up a test and cleans up after it.
    static void OneFriend(std::uint64_t idCode) {
        PVCOClientManager& m = *GetPVCOClientManager();
        m.m_FriendList.clear();
        m.m_bAttached = idCode != 0;
        if (!idCode) return;
        PVCOClientManager::Category c{};
        FriendInfo f;
        // Zeroing also sets the four session fields to 0, the value a test expects again once a
        // session has closed.
        std::memset(&f, 0, sizeof f);
        f.idCode = idCode;
        c.friends.push_back(f);
        m.m_FriendList.push_back(c);
    }
};

namespace {

// A client of that mode and login kind while it lives; the detached client (0, 0) again after.
struct ClientAs {
    ClientAs(unsigned mode, unsigned loginKind) { PVCOClientManagerTestAccess::Set(mode, loginKind); }
    // Runs on an early return too, so a failed ASSERT can't leave a mode behind for the next test.
    // Declare this object before the session, so that the session is destroyed while its mode
    // still holds.
    ~ClientAs() { PVCOClientManagerTestAccess::Set(0, 0); }
};

// The number in the text lets a test tell which lines survived and in what order.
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

// The tests register this number both for the client's window and for a session's window.
// Notices() doesn't compare it: it collects the wParam of whatever reached the handle.
constexpr unsigned kSessionMessage = 0x8123;

// A host's window: what the library posted to it, in order.
struct HostWindow {
    // Declare a HostWindow before the session that posts to it: locals are destroyed in reverse
    // order, so the handle then outlives the session.
    plat::WindowHandle handle = plat::CreateWindowHandle();
    ~HostWindow() { plat::DestroyWindowHandle(handle); }
    // The wParams (notice codes) posted so far; takes them.
    std::vector<unsigned> Notices() {
        // Reading empties the window's queue, so a call whose result is ignored serves to discard
        // the notices of the set-up.
        std::vector<unsigned> out;
        plat::Message m;
        while (plat::PeekMessage(m, handle)) out.push_back(static_cast<unsigned>(m.wparam));
        return out;
    }
};

// The login id and account name are built from the screen name with different endings, so a system
// line shows which one was used: "Lee" gives "Lee-id" and "Lee-acc".
FriendInfo Member(std::uint64_t idCode, const char* screenName, std::uint32_t status) {
    FriendInfo f;
    std::memset(&f, 0, sizeof f);
    f.idCode = idCode;
    f.dwStatus = status;
    std::snprintf(f.szScreenName, sizeof f.szScreenName, "%s", screenName);
    std::snprintf(f.szLoginId, sizeof f.szLoginId, "%s-id", screenName);
    std::snprintf(f.szAccountName, sizeof f.szAccountName, "%s-acc", screenName);
    return f;
}

// The system lines the host can take, as UTF-8 text; takes every line.
std::vector<std::string> SystemLines(PVChatSession& s) {
    std::vector<std::string> out;
    ChatMessage m;
    while (s.GetChatMessage(&m)) {
        // An ordinary chat line in the queue fails here, since its sender would be a user such as
        // "bob".
        EXPECT_STREQ(m.szSender, "_SYSTEM_");
        EXPECT_STREQ(m.szSecond, "");
        // The library keeps its texts in code page 949 while the expected strings are UTF-8, so
        // they are converted before they are compared.
        out.push_back(plat::Cp949ToUtf8(m.szText));
    }
    return out;
}

TEST(PVChatSession, AMemberChangeShowsTheNewStateOrTheNewNameAsASystemLine) {
    struct Case {
        const char* what;
        std::uint32_t before, after;
        const char* afterName;
        std::vector<std::string> lines;
    };
    // Each case goes from before to after, with "Kim" as the old name. States 4 and 5 give the
    // same offline line and state 6 gives none. In the last case 0 becomes 3 and Kim becomes Lee,
    // yet one line results, and it still uses the old name.
    const Case cases[] = {
        {"online", 5, 0, "Kim", {"Kim님의 상태가 온라인(으)로 바뀌었습니다."}},
        {"busy", 0, 1, "Kim", {"Kim님의 상태가 바쁨(으)로 바뀌었습니다."}},
        {"away", 0, 2, "Kim", {"Kim님의 상태가 자리비움(으)로 바뀌었습니다."}},
        {"in a game", 0, 3, "Kim", {"Kim님의 상태가 게임중(으)로 바뀌었습니다."}},
        {"state 4", 0, 4, "Kim", {"Kim님의 상태가 오프라인(으)로 바뀌었습니다."}},
        {"state 5", 0, 5, "Kim", {"Kim님의 상태가 오프라인(으)로 바뀌었습니다."}},
        {"state 6", 0, 6, "Kim", {}},
        {"a new screen name", 2, 2, "Lee", {"Kim님의 대화명이 Lee(으)로 바뀌었습니다."}},
        {"only the case of the name", 2, 2, "KIM", {}},
        // The state is named, the name change is not.
        {"state and name", 0, 3, "Lee", {"Kim님의 상태가 게임중(으)로 바뀌었습니다."}},
    };
    for (const Case& c : cases) {
        HostWindow window;
        PVChatSession s(*GetPVCOClientManager(), 1004);
        s.RegisterCallbackMsg(window.handle, kSessionMessage);
        // The vector is a temporary that dies at the end of this statement, so the pointer is good
        // for the length of the call and no longer.
        s.SetMembers(1, std::vector<FriendInfo>{Member(7, "Kim", c.before)}.data());
        // Drops what registering and SetMembers posted, leaving the notices of MemberChanged to be
        // counted.
        window.Notices();
        s.MemberChanged(Member(7, "Kim", c.before), Member(7, c.afterName, c.after));
        EXPECT_EQ(SystemLines(s), c.lines) << c.what;
        // The member notice comes even when no line is written, as for state 6 or a name that
        // differs in case alone. A chat line adds a second notice after it.
        std::vector<unsigned> notices{PVGS_NOTICE_MEMBERS_CHANGED};
        if (!c.lines.empty()) notices.push_back(PVGS_NOTICE_CHAT_LINE);
        EXPECT_EQ(window.Notices(), notices) << c.what;
    }
}

TEST(PVChatSession, AGroupChatNamesWhoEntersAndLeavesATwoPersonResetMeansThePartnerLeft) {
    struct Case {
        std::uint32_t group;
        unsigned loginKind;
        std::vector<std::string> lines;
    };
    // The second name is the account name for login kinds 3 and 4, the login id otherwise.
    const Case cases[] = {
        {1, 1, {"Lee(Lee-id) 님이 들어오셨습니다.", "Lee(Lee-id) 님이 나가셨습니다."}},
        {1, 2, {"Lee(Lee-id) 님이 들어오셨습니다.", "Lee(Lee-id) 님이 나가셨습니다."}},
        {1, 3, {"Lee(Lee-acc) 님이 들어오셨습니다.", "Lee(Lee-acc) 님이 나가셨습니다."}},
        {1, 4, {"Lee(Lee-acc) 님이 들어오셨습니다.", "Lee(Lee-acc) 님이 나가셨습니다."}},
        {0, 4, {}},
    };
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.group) + "/" + std::to_string(c.loginKind);
        ClientAs client(1, c.loginKind);
        HostWindow window;
        PVChatSession s(*GetPVCOClientManager(), 1005);
        s.RegisterCallbackMsg(window.handle, kSessionMessage);
        // The second argument makes the session a group (1) or a two-person session (0). The third
        // is the peer's id code, here 0 for no peer.
        s.UpdateHeader(9, c.group, 0, 3);
        s.SetMembers(1, std::vector<FriendInfo>{Member(7, "Kim", 0)}.data());
        window.Notices();
        s.MemberEntered(Member(8, "Lee", 0));
        s.MemberLeft(Member(8, "Lee", 0));
        EXPECT_EQ(SystemLines(s), c.lines) << what;
        // A reset: in a two-person session the partner has left; a group only loses its list.
        s.RemoveMembers();
        // For two persons, Lee's coming and going give two notices without lines, and the reset
        // adds a second "left". For a group each of the two is followed by its chat line, and the
        // reset adds nothing.
        std::vector<unsigned> notices{PVGS_NOTICE_MEMBER_ENTERED, PVGS_NOTICE_MEMBER_LEFT};
        if (c.group) notices = {PVGS_NOTICE_MEMBER_ENTERED, PVGS_NOTICE_CHAT_LINE, PVGS_NOTICE_MEMBER_LEFT, PVGS_NOTICE_CHAT_LINE};
        else notices.push_back(PVGS_NOTICE_MEMBER_LEFT);
        EXPECT_EQ(window.Notices(), notices) << what;
        std::vector<FriendInfo> members;
        s.GetMemberList(members);
        EXPECT_TRUE(members.empty()) << what;
    }
}

TEST(PVFileSession, AReportAsksAMode1ClientWithoutAWindowForOne) {
    HostWindow host, window;
    // Two windows take part: requests for a session window go to this one, registered with the
    // client, while a session's own notices go to the window registered with the session.
    GetPVCOClientManager()->RegisterCallbackMessage(host.handle, kSessionMessage);
    struct Case {
        const char* what;
        unsigned mode;
        bool windowFirst;
        std::vector<unsigned> asked, notices;
    };
    const Case cases[] = {
        {"mode 1", 1, false, {PVCO_NOTICE_SESSION_NEEDS_WINDOW}, {PVGS_NOTICE_DOWNLOAD_EVENTS}},
        {"mode 1 with a window", 1, true, {}, {PVGS_NOTICE_DOWNLOAD_EVENTS}},
        {"mode 2", 2, false, {}, {}},
    };
    for (const Case& c : cases) {
        ClientAs client(c.mode, 1);
        PVFileDownloadSession s(*GetPVCOClientManager(), 1007);
        if (c.windowFirst) s.RegisterCallbackMsg(window.handle, kSessionMessage);
        FileEvent e;
        std::memset(&e, 0, sizeof e);
        e.dwFileNumber = 1;
        // Without a window, mode 1 asks the host for one and holds the notice until it is
        // registered. Mode 2 does neither, so registering later brings nothing.
        s.SetEvents(1, &e);
        EXPECT_EQ(host.Notices(), c.asked) << c.what;
        // In the second case this registers the same window again. One notice is still expected in
        // total, so registering again must not repeat a delivered notice.
        s.RegisterCallbackMsg(window.handle, kSessionMessage);
        EXPECT_EQ(window.Notices(), c.notices) << c.what;
    }
    // The client outlives this test but the host window doesn't, so its handle is taken back
    // before the window is destroyed.
    GetPVCOClientManager()->RegisterCallbackMessage(0, 0);
}

TEST(PVSession, AGroupSessionAsksForAWindowAndItsNoticesWaitForItInOrder) {
    HostWindow host, window;
    GetPVCOClientManager()->RegisterCallbackMessage(host.handle, kSessionMessage);
    struct Case {
        std::uint32_t group;
        std::vector<unsigned> asked, waiting;
    };
    const Case cases[] = {
        {1, {PVCO_NOTICE_SESSION_NEEDS_WINDOW},
         {PVGS_NOTICE_MEMBERS_CHANGED, PVGS_NOTICE_MEMBER_ENTERED, PVGS_NOTICE_MEMBER_LEFT, PVGS_NOTICE_MEMBERS_CHANGED}},
        // Not announced: nothing waits for a window.
        {0, {}, {}},
    };
    for (const Case& c : cases) {
        PVWhiteboardSession s(*GetPVCOClientManager(), 1006);
        s.UpdateHeader(9, c.group, 0, 3);
        // Before the session is announced a notice is dropped.
        s.MemberEntered(Member(6, "Park", 0));
        // For the group this is the step that announces the session. From here on four notices
        // wait, and Park's earlier entry is not among them.
        s.SetMembers(1, std::vector<FriendInfo>{Member(7, "Kim", 0)}.data());
        s.MemberEntered(Member(8, "Lee", 0));
        s.MemberLeft(Member(8, "Lee", 0));
        s.MemberChanged(Member(7, "Kim", 0), Member(7, "Kim", 2));
        EXPECT_EQ(host.Notices(), c.asked) << c.group;
        s.RegisterCallbackMsg(window.handle, kSessionMessage);
        EXPECT_EQ(window.Notices(), c.waiting) << c.group;
    }
    GetPVCOClientManager()->RegisterCallbackMessage(0, 0);
}

TEST(PVChatSession, ALineWithoutAWindowIsTakenByAMode2ClientOrTheLastConsumer) {
    HostWindow host, window;
    GetPVCOClientManager()->RegisterCallbackMessage(host.handle, kSessionMessage);
    struct Case {
        const char* what;
        unsigned mode;
        bool windowFirst, force;
        bool taken;
        std::vector<unsigned> asked, notices;
    };
    const Case cases[] = {
        {"a window", 1, true, false, true, {}, {PVGS_NOTICE_CHAT_LINE}},
        // Other clients are still to see it: this one leaves it to them.
        {"mode 1, not the last", 1, false, false, false, {}, {}},
        {"mode 1, the last consumer", 1, false, true, true, {PVCO_NOTICE_SESSION_NEEDS_WINDOW}, {PVGS_NOTICE_CHAT_LINE}},
        {"mode 2", 2, false, false, true, {PVCO_NOTICE_SESSION_NEEDS_WINDOW}, {PVGS_NOTICE_CHAT_LINE}},
    };
    for (const Case& c : cases) {
        ClientAs client(c.mode, 1);
        PVChatSession s(*GetPVCOClientManager(), 1008);
        if (c.windowFirst) s.RegisterCallbackMsg(window.handle, kSessionMessage);
        // The second argument marks this client as the last consumer. In mode 1 without a window,
        // false refuses the line and true takes it and asks the host for a window.
        EXPECT_EQ(s.PushChatMessage(Line(1), c.force), c.taken) << c.what;
        EXPECT_EQ(host.Notices(), c.asked) << c.what;
        s.RegisterCallbackMsg(window.handle, kSessionMessage);
        EXPECT_EQ(window.Notices(), c.notices) << c.what;
        // A refused line must leave no trace: no request, no notice on registering and nothing in
        // the queue.
        EXPECT_EQ(TakeAll(s), c.taken ? std::vector<std::string>{"line 1"} : std::vector<std::string>{}) << c.what;
    }
    GetPVCOClientManager()->RegisterCallbackMessage(0, 0);
}

TEST(PVSession, TheFriendCacheNamesTheSessionOfEachKindWithThePeerUntilItCloses) {
    constexpr std::uint64_t kPeer = 0xB0B0000;
    ClientAs client(1, 1);
    PVCOClientManagerTestAccess::OneFriend(kPeer);
    // The order matches the fields that slots() returns, so index 0 is the chat session and index
    // 3 the whiteboard.
    std::vector<std::shared_ptr<PVSession>> sessions{
        std::make_shared<PVChatSession>(*GetPVCOClientManager(), 2001),
        std::make_shared<PVFileUploadSession>(*GetPVCOClientManager(), 2002),
        std::make_shared<PVFileDownloadSession>(*GetPVCOClientManager(), 2003),
        std::make_shared<PVWhiteboardSession>(*GetPVCOClientManager(), 2004)};
    auto slots = [&] {
        FriendInfo f;
        EXPECT_EQ(GetPVCOClientManager()->GetFriendInfo(kPeer, f), 1);
        return std::vector<std::uint32_t>{f.dwChatSession, f.dwUploadSession, f.dwDownloadSession, f.dwWBSession};
    };
    // Passing the peer's id code here is what enters each session's number in that friend's cache
    // entry.
    for (auto& s : sessions) s->UpdateHeader(9, 0, kPeer, 3);
    EXPECT_EQ(slots(), (std::vector<std::uint32_t>{2001, 2002, 2003, 2004}));
    // Closing two of the four shows that a session clears its own field and leaves the others
    // alone.
    sessions[3]->Closed();
    sessions[0]->Closed();
    EXPECT_EQ(slots(), (std::vector<std::uint32_t>{0, 2002, 2003, 0}));
    PVCOClientManagerTestAccess::OneFriend(0);
}

TEST(PVChatSession, AtMost1025LinesWaitTheOldestGoesFirst) {
    struct Case {
        int pushed;
        int first;  // the oldest line still there
    };
    for (const Case c : {Case{1025, 0}, Case{1026, 1}, Case{1030, 5}}) {
        PVChatSession s(*GetPVCOClientManager(), 1001);
        // There is no window here, so the lines are pushed as for the last consumer, which makes
        // the session take them.
        for (int i = 0; i < c.pushed; ++i) ASSERT_TRUE(s.PushChatMessage(Line(i), true));
        const std::vector<std::string> got = TakeAll(s);
        ASSERT_EQ(got.size(), 1025u) << c.pushed;
        EXPECT_EQ(got.front(), "line " + std::to_string(c.first)) << c.pushed;
        EXPECT_EQ(got.back(), "line " + std::to_string(c.pushed - 1)) << c.pushed;
        // The queue is empty by now, and in that state a null pointer is accepted and the result
        // is 0.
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
    // The filler shows where writing stopped: a copy running past 40 bytes would put 40 into
    // out[40].
    std::vector<unsigned char> out(32768, 0xEE);
    // The length goes in as the room in the buffer and comes back as the number of bytes copied.
    // Here 40 of the 100 bytes are delivered and the other 60 are lost.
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
    // An empty queue still returns 1, so a caller has to look at the length to know that nothing
    // came.
    EXPECT_EQ(s.GetWhiteBoardMsg(out.data(), length), 1);
    EXPECT_EQ(length, 0);
}

TEST(PVFileSession, The128EventsOfAReportAreKeptAndAFetchTakesWhatFits) {
    PVFileDownloadSession s(*GetPVCOClientManager(), 1003);
    // One event more than is kept. Numbers start at 1, so event n sits at index n - 1 and a zeroed
    // entry can't pass for a real one.
    std::vector<FileEvent> events(129);
    for (std::size_t i = 0; i < events.size(); ++i) {
        std::memset(&events[i], 0, sizeof events[i]);
        events[i].dwFileNumber = static_cast<std::uint32_t>(i + 1);
    }
    s.SetEvents(129, events.data());
    std::vector<FileEvent> out(200);
    // The fetches run one after another on the same session. The second still gets 128 and the
    // third 3, so a fetch copies the events and leaves them in place.
    for (const auto& [capacity, expected] : {std::pair{200, 128}, std::pair{128, 128}, std::pair{3, 3}, std::pair{0, 0}}) {
        int count = capacity;
        EXPECT_EQ(s.GetEvents(out.data(), count), 1);
        EXPECT_EQ(count, expected) << capacity;
        if (count) {
            // The last number equals the count, which shows that the first events are the ones
            // delivered: 128 at the end means that number 129 was dropped. The check is skipped
            // for a count of 0, where the index would lie before the array.
            EXPECT_EQ(out[count - 1].dwFileNumber, static_cast<std::uint32_t>(count)) << capacity;
        }
    }
}

}  // namespace
