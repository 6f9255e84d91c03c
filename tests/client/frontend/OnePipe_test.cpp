/*
 * Runs both ends of a shared-memory message channel in one process and checks results, events and
 * the exact bytes in memory. Each side owns one half of the memory, with four header words and a
 * ring, and reads from it; a Send writes into the other side's half. The fixture opens both ends
 * and a third raw view, through which tests inspect the header and ring or set them to rare
 * states, such as a position just before the wrap. Both ends must be attached before messages can
 * flow. A time-out of 0 keeps calls from waiting, so many tests need no second thread.
 */
#include "OnePipe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "Common/ClientShare/HandOffBlock.h"
#include "plat/ipc.h"
#include "plat/thread.h"

namespace {

// Data bytes in one ring. The last byte is never used, which leaves 262143 for headers and data.
constexpr std::uint32_t kRing = 262144;
// One half: 16 bytes of header words followed by the ring, 16 + 262144. Half 1 starts this many
// bytes into the memory.
constexpr std::uint32_t kHalf = 262160;

// Both sides of one channel in this process, under names no other test uses, plus a raw view
// of the shared memory to look at (and tamper with) the ring as the other program would.
class OnePipeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The counter separates the tests of one process, and the process id separates processes
        // that run at the same time. A shared name would let two tests write into one ring.
        static int serial = 0;
        suffix = "_gt" + std::to_string(plat::CurrentProcessId()) + "_" + std::to_string(serial++);
        launcher = std::make_unique<OnePipe>(suffix);
        client = std::make_unique<OnePipe>(suffix);
        ASSERT_EQ(launcher->Open(), 1);
        ASSERT_EQ(client->Open(), 1);
        raw = plat::SharedMemory::Open("xOnePipeShare" + suffix, OnePipe::SHARE_SIZE);
        ASSERT_TRUE(raw);
        // The memory must already exist through the two pipes. Had this call created it, the raw
        // view would be looking at other memory than they use.
        ASSERT_FALSE(raw->created());
    }
    // The pipes and the raw view are closed first, then the names are removed, so that nothing
    // named stays behind after the test.
    void TearDown() override {
        launcher.reset();
        client.reset();
        raw.reset();
        plat::RemoveIpcObject('m', "xOnePipeShare" + suffix);
        plat::RemoveIpcObject('l', "xOnePipeOnceMutex" + suffix);
        for (const char* e : {"xOnePipeAttachEvent0", "xOnePipeCommEvent0", "xOnePipeAttachEvent1", "xOnePipeCommEvent1"}) {
            plat::RemoveIpcObject('e', e + suffix);
        }
    }

    // A failed ASSERT leaves just this helper; the calling test goes on and fails at its own
    // checks.
    void AttachBoth() {
        ASSERT_EQ(launcher->Attach(OnePipe::SIDE_LAUNCHER), OnePipe::OK);
        ASSERT_EQ(client->Attach(OnePipe::SIDE_CLIENT), OnePipe::OK);
    }

    // Half 0 is the launcher's inbox, half 1 the client's.
    std::uint8_t* Half(int h) { return static_cast<std::uint8_t*>(raw->data()) + h * kHalf; }
    // Word 0 is 1 while the owner is attached, word 1 counts the waiting messages, word 2 is the
    // write position and word 3 the read position. The read takes no lock, so it suits moments
    // when no other thread is using the pipe.
    std::uint32_t Word(int h, int index) {
        std::uint32_t v;
        std::memcpy(&v, Half(h) + 4 * index, 4);
        return v;
    }
    void SetWord(int h, int index, std::uint32_t v) { std::memcpy(Half(h) + 4 * index, &v, 4); }
    std::uint8_t* Ring(int h) { return Half(h) + 16; }

    // Names ending in 0 belong to the launcher, those ending in 1 to the client.
    std::unique_ptr<plat::Event> EventNamed(const char* name) {
        return plat::Event::OpenNamed(name + suffix, false, false);
    }

    static std::vector<std::uint8_t> Pattern(std::size_t n, std::uint32_t seed) {
        std::vector<std::uint8_t> v(n);
        // i * 131 alone repeats every 256 bytes; adding i >> 8 shifts each block by one, so data
        // displaced by 256 bytes does not compare equal. With seed 1, byte 0 is 7 and byte 256 is
        // 8.
        for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
        return v;
    }

    std::string suffix;
    std::unique_ptr<OnePipe> launcher, client;
    std::unique_ptr<plat::SharedMemory> raw;
};

TEST_F(OnePipeTest, EveryOperationNeedsAnAttachedProcess) {
    std::uint8_t buf[4] = {};
    std::uint32_t count = 9, length = 9;
    EXPECT_EQ(client->Send(buf, 4, 0), OnePipe::NOT_ATTACHED);
    EXPECT_EQ(client->Peek(&count, &length, 0), OnePipe::NOT_ATTACHED);
    EXPECT_EQ(client->Receive(buf, 4, 0), OnePipe::NOT_ATTACHED);
    EXPECT_EQ(client->WaitPeer(0), OnePipe::NOT_ATTACHED);
    EXPECT_EQ(client->Detach(), OnePipe::NOT_ATTACHED);
    ASSERT_EQ(client->Attach(OnePipe::SIDE_CLIENT), OnePipe::OK);
    EXPECT_EQ(client->Attach(OnePipe::SIDE_CLIENT), OnePipe::ALREADY_ATTACHED);
    // The client owns half 1.
    EXPECT_EQ(Word(1, 0), 1u);
    // Attaching marks the own half and leaves the other side's alone.
    EXPECT_EQ(Word(0, 0), 0u);
}

TEST_F(OnePipeTest, SendToAPeerThatNeverAttachedIsRefusedAtOnce) {
    ASSERT_EQ(client->Attach(OnePipe::SIDE_CLIENT), OnePipe::OK);
    const std::uint32_t code = 102;
    // The 10 s time-out plays no part: the launcher's half shows no owner, so the call is refused
    // and, as the count below shows, no message is stored.
    EXPECT_EQ(client->Send(&code, 4, 10000), OnePipe::PEER_GONE);
    EXPECT_EQ(client->WaitPeer(0), OnePipe::PEER_GONE);
    EXPECT_EQ(Word(0, 1), 0u);
}

TEST_F(OnePipeTest, PeekOnAnEmptyInboxWithoutTimeOutGivesNoMessageAndZeros) {
    AttachBoth();
    std::uint32_t count = 9, length = 9;
    // Both outputs start at 9, so the zeros prove that the call writes them even when there is
    // nothing to report. An empty inbox gives NO_MESSAGE at time-out 0, but TIMEOUT once a real
    // wait has run out, as with the 30 ms below.
    EXPECT_EQ(client->Peek(&count, &length, 0), OnePipe::NO_MESSAGE);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(length, 0u);
    std::uint8_t buf[8];
    EXPECT_EQ(client->Receive(buf, sizeof buf, 30), OnePipe::TIMEOUT);
}

TEST_F(OnePipeTest, MessagesLandInThePeersHalfAsLengthFlagAndData) {
    AttachBoth();
    auto clientComm = EventNamed("xOnePipeCommEvent1");
    auto launcherComm = EventNamed("xOnePipeCommEvent0");
    const std::uint8_t data[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03};
    ASSERT_EQ(client->Send(data, sizeof data, 0), OnePipe::OK);
    EXPECT_EQ(Word(0, 1), 1u);            // count
    EXPECT_EQ(Word(0, 2), 5u + 7u);       // write position
    EXPECT_EQ(Word(0, 3), 0u);            // read position
    // Four length bytes, low byte first, then the flag byte, which is 0 because Send had no
    // time-out, then the data: 5 + 7 = 12 bytes.
    const std::uint8_t expected[] = {7, 0, 0, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03};
    EXPECT_EQ(0, std::memcmp(Ring(0), expected, sizeof expected));
    // The sender announced it on its own activity event.
    EXPECT_EQ(clientComm->Wait(0), plat::WaitResult::Signaled);

    std::uint32_t count = 0, length = 0;
    ASSERT_EQ(launcher->Peek(&count, &length, 0), OnePipe::OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(length, 7u);
    std::uint8_t got[16] = {};
    std::uint32_t full = 0;
    ASSERT_EQ(launcher->Receive(got, sizeof got, 0, &full), OnePipe::OK);
    EXPECT_EQ(full, 7u);
    EXPECT_EQ(0, std::memcmp(got, data, sizeof data));
    EXPECT_EQ(Word(0, 1), 0u);
    // The read position has caught up with the write position at 12.
    EXPECT_EQ(Word(0, 3), 12u);
    // Flag 0: the reader signals nothing back.
    EXPECT_EQ(launcherComm->Wait(0), plat::WaitResult::Timeout);
}

TEST_F(OnePipeTest, SendWithTimeOutSetsTheFlagAndWakesWhenTheReaderTakesIt) {
    AttachBoth();
    int result = 0;
    // Send with a time-out returns once the message has been taken, so it needs a thread of its
    // own while this one reads. The result is looked at after the join, when the thread can no
    // longer write it.
    std::thread sender([&] {
        const std::uint32_t code = 255;
        result = client->Send(&code, 4, 10000);
    });
    std::uint32_t code = 0;
    ASSERT_EQ(launcher->Receive(&code, 4, 10000), OnePipe::OK);
    sender.join();
    EXPECT_EQ(code, 255u);
    EXPECT_EQ(result, OnePipe::OK);
    // Receiving moves the read position but leaves the bytes in the ring, so the header can still
    // be read afterwards. The message started at 0, which puts its flag at byte 4.
    EXPECT_EQ(Ring(0)[4], 1);  // the flag byte of the message just taken
}

TEST_F(OnePipeTest, SendWithTimeOutToAReaderThatNeverReadsTimesOut) {
    AttachBoth();
    const std::uint32_t code = 20;
    // TIMEOUT says that nobody took the message in time, not that it was withdrawn.
    EXPECT_EQ(client->Send(&code, 4, 40), OnePipe::TIMEOUT);
    EXPECT_EQ(Word(0, 1), 1u);  // the message stays for a later reader
}

TEST_F(OnePipeTest, APeerDetachingDuringAWaitEndsTheWait) {
    AttachBoth();
    std::thread leaver([&] {
        // The pause gives the client time to enter its wait. If the launcher leaves earlier, the
        // result is the same, so the test does not depend on the exact timing.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        launcher->Detach();
    });
    std::uint32_t count = 0, length = 0;
    EXPECT_EQ(client->Peek(&count, &length, 10000), OnePipe::PEER_GONE);
    leaver.join();
    EXPECT_EQ(Word(0, 0), 0u);
    EXPECT_EQ(client->WaitPeer(0), OnePipe::PEER_GONE);
}

TEST_F(OnePipeTest, WaitPeerSeesAPeerThatAttachesWhileItWaits) {
    ASSERT_EQ(client->Attach(OnePipe::SIDE_CLIENT), OnePipe::OK);
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        launcher->Attach(OnePipe::SIDE_LAUNCHER);
    });
    // Without a peer a time-out of 0 gives PEER_GONE at once; here the same call has time to see
    // the launcher arrive.
    EXPECT_EQ(client->WaitPeer(10000), OnePipe::OK);
    late.join();
}

TEST_F(OnePipeTest, AnEmptyRingTakesAtMost262138DataBytes) {
    AttachBoth();
    // The limit is the ring less its unused last byte and the 5 header bytes: 262144 - 1 - 5 =
    // 262138. One byte more must be refused with the count still 0.
    const auto big = Pattern(262139, 1);
    EXPECT_EQ(client->Send(big.data(), 262139, 0), OnePipe::NO_ROOM);
    EXPECT_EQ(Word(0, 1), 0u);
    ASSERT_EQ(client->Send(big.data(), 262138, 0), OnePipe::OK);
    // The message ends 1 byte before the ring's end: no room for a header, so writing restarts
    // at 0, where the reader stands. The ring is full, not empty.
    EXPECT_EQ(Word(0, 2), 0u);
    EXPECT_EQ(Word(0, 3), 0u);
    const std::uint8_t one = 1;
    // Both positions are 0, as in an empty ring, so the message count has to tell full from empty.
    // A check of the positions alone would overwrite the unread message.
    EXPECT_EQ(client->Send(&one, 1, 0), OnePipe::NO_ROOM);

    std::vector<std::uint8_t> got(262138);
    ASSERT_EQ(launcher->Receive(got.data(), static_cast<std::uint32_t>(got.size()), 0), OnePipe::OK);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), big.begin()));
    EXPECT_EQ(client->Send(&one, 1, 0), OnePipe::OK);
}

TEST_F(OnePipeTest, AMessageLargerThanTheFreeSpaceIsRefusedAndChangesNothing) {
    AttachBoth();
    const auto a = Pattern(200000, 2);
    ASSERT_EQ(client->Send(a.data(), 200000, 0), OnePipe::OK);
    const std::uint32_t w = Word(0, 2);
    // Free: 262143 - 200005 = 62138 bytes, a message of 62133 data bytes at most.
    const auto b = Pattern(62134, 3);
    EXPECT_EQ(client->Send(b.data(), 62134, 0), OnePipe::NO_ROOM);
    EXPECT_EQ(Word(0, 1), 1u);
    EXPECT_EQ(Word(0, 2), w);
    // 62133 + 5 = 62138 takes exactly the free space, so the limit itself is still allowed.
    EXPECT_EQ(client->Send(b.data(), 62133, 0), OnePipe::OK);
}

TEST_F(OnePipeTest, ASplitMessageSkipsTheLastRingByteAndIsReadBackWhole) {
    AttachBoth();
    // Data starting at 262000: header at 261995.
    SetWord(0, 2, 261995);
    // Moving both positions together while the count is 0 keeps the ring empty, as if earlier
    // traffic had brought it here.
    SetWord(0, 3, 261995);
    const auto msg = Pattern(1000, 4);
    ASSERT_EQ(client->Send(msg.data(), 1000, 0), OnePipe::OK);
    std::uint32_t len;
    std::memcpy(&len, Ring(0) + 261995, 4);
    EXPECT_EQ(len, 1000u);
    // From 262000 there is room for 143 bytes up to 262142; the other 857 continue at 0. The
    // header itself is not split.
    EXPECT_EQ(0, std::memcmp(Ring(0) + 262000, msg.data(), 143));        // 262000..262142
    EXPECT_EQ(0, std::memcmp(Ring(0), msg.data() + 143, 857));           // 0..856
    // After a split the position names the last data byte, 856, not the byte behind it. An unsplit
    // message ends one past its data, as 12 does for 7 bytes.
    EXPECT_EQ(Word(0, 2), 856u);

    // The write position is the split message's last data byte: nothing more until it is read.
    const std::uint8_t one = 0x77;
    EXPECT_EQ(client->Send(&one, 1, 0), OnePipe::NO_ROOM);
    EXPECT_EQ(Ring(0)[856], msg[999]);

    std::vector<std::uint8_t> got(1000);
    ASSERT_EQ(launcher->Receive(got.data(), 1000, 0), OnePipe::OK);
    EXPECT_EQ(got, msg);
    EXPECT_EQ(Word(0, 3), 856u);
    // With the message read, byte 856 is free, and the new header may start on it.
    ASSERT_EQ(client->Send(&one, 1, 0), OnePipe::OK);
    std::uint8_t back = 0;
    ASSERT_EQ(launcher->Receive(&back, 1, 0), OnePipe::OK);
    EXPECT_EQ(back, 0x77);
}

TEST_F(OnePipeTest, ManyMessagesAcrossTheWrapPointArriveInOrderAndIntact) {
    AttachBoth();
    std::mt19937 rng(12345);
    // Sizes that put positions just short of the end (header jumps) and across it (splits).
    std::uniform_int_distribution<int> pick(0, 9);
    std::uniform_int_distribution<std::uint32_t> any(0, 70000);
    std::vector<std::vector<std::uint8_t>> inFlight;
    std::size_t sent = 0, received = 0, bytes = 0;
    std::uint32_t seed = 0;
    // Four ring lengths of data make the positions wrap several times.
    while (bytes < 4 * kRing) {
        // About three in ten messages have 0 to 9 bytes, so empty ones occur too; the others have
        // up to 70000.
        std::uint32_t size = pick(rng) < 3 ? pick(rng) : any(rng);
        auto msg = Pattern(size, ++seed);
        const int r = client->Send(msg.data(), size, 0);
        if (r == OnePipe::OK) {
            inFlight.push_back(std::move(msg));
            ++sent;
            bytes += size;
        } else {
            ASSERT_EQ(r, OnePipe::NO_ROOM);
            // Even the largest size here must fit an empty ring wherever its positions stand, so a
            // refusal is acceptable only while messages are waiting.
            ASSERT_FALSE(inFlight.empty()) << "an empty ring refused " << size << " bytes";
        }
        // Read some back now and then, so the ring holds a backlog of varying length.
        while (!inFlight.empty() && (r != OnePipe::OK || pick(rng) < 4)) {
            // The spare byte lets a message that is one byte too long arrive uncut, and gives an
            // empty message a real buffer.
            std::vector<std::uint8_t> got(inFlight.front().size() + 1);
            std::uint32_t full = 0;
            ASSERT_EQ(launcher->Receive(got.data(), static_cast<std::uint32_t>(got.size()), 0, &full), OnePipe::OK);
            ASSERT_EQ(full, inFlight.front().size()) << "message " << received;
            got.resize(full);
            ASSERT_EQ(got, inFlight.front()) << "message " << received;
            inFlight.erase(inFlight.begin());
            ++received;
            // After a refusal one message is read to make room. The refused one is dropped, not
            // sent again, and was never added to inFlight.
            if (r != OnePipe::OK) break;
        }
        // Whatever the last Send did, the write position must leave room for a 5-byte header
        // before the unused last byte, so 262138 is the highest allowed value.
        ASSERT_LT(Word(0, 2) + 5, kRing);
        ASSERT_EQ(Word(0, 1), inFlight.size());
    }
    // Messages of the full 70000 bytes would reach 4 * 262144 = 1048576 bytes after 15, so more
    // than 20 shows that the sizes really varied.
    EXPECT_GT(sent, 20u);
}

TEST_F(OnePipeTest, ALongerMessageThanTheBufferIsTakenAndCut) {
    AttachBoth();
    const auto msg = Pattern(100, 5);
    ASSERT_EQ(client->Send(msg.data(), 100, 0), OnePipe::OK);
    const std::uint32_t code = 17;
    ASSERT_EQ(client->Send(&code, 4, 0), OnePipe::OK);
    std::uint8_t small[10];
    std::uint32_t full = 0;
    // The buffer gets the first 10 bytes while full reports all 100, which is how a caller can
    // notice the cut. The remaining 90 are gone: the next Receive starts at the following message
    // and gets 17.
    ASSERT_EQ(launcher->Receive(small, sizeof small, 0, &full), OnePipe::OK);
    EXPECT_EQ(full, 100u);
    EXPECT_EQ(0, std::memcmp(small, msg.data(), 10));
    std::uint32_t next = 0;
    ASSERT_EQ(launcher->Receive(&next, 4, 0, &full), OnePipe::OK);
    EXPECT_EQ(next, 17u);
}

TEST_F(OnePipeTest, ABrokenInboxHeaderIsAnErrorNotACrash) {
    AttachBoth();
    const std::uint32_t code = 17;
    struct Case {
        const char* name;
        int word;
        std::uint32_t value;
    };
    // Word 3 is the read position. The second value leaves 2 bytes where a header needs 5. The
    // word -1 stands for the length inside the message itself, which is overwritten at the current
    // read position.
    const Case cases[] = {
        {"read position past the ring", 3, 0xFFFFFFF0u},
        {"read position without room for a header", 3, kRing - 2},
        {"length beyond any message", -1, 0x7FFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A message must be waiting, or the client would find the inbox empty and not look at the
        // damaged values.
        ASSERT_EQ(launcher->Send(&code, 4, 0), OnePipe::OK);
        if (c.word >= 0) SetWord(1, c.word, c.value);
        else std::memcpy(Ring(1) + Word(1, 3), &c.value, 4);
        std::uint8_t buf[16];
        EXPECT_EQ(client->Receive(buf, sizeof buf, 0), OnePipe::WAIT_FAILED);
        // The inbox is emptied, the message with it. That also gives the next case a usable read
        // position to start from.
        EXPECT_EQ(Word(1, 1), 0u);
        // The channel goes on working.
        ASSERT_EQ(launcher->Send(&code, 4, 0), OnePipe::OK);
        std::uint32_t got = 0;
        ASSERT_EQ(client->Receive(&got, 4, 0), OnePipe::OK);
        EXPECT_EQ(got, 17u);
    }
}

TEST_F(OnePipeTest, DetachClearsTheOwnHalfAndTellsThePeer) {
    AttachBoth();
    const std::uint32_t code = 17;
    ASSERT_EQ(launcher->Send(&code, 4, 0), OnePipe::OK);
    auto clientAttach = EventNamed("xOnePipeAttachEvent1");
    // Clears any earlier signal, so that the one seen below can only come from Detach.
    clientAttach->Reset();
    ASSERT_EQ(client->Detach(), OnePipe::OK);
    EXPECT_EQ(clientAttach->Wait(0), plat::WaitResult::Signaled);
    // The unread message is lost with the count, and with word 0 cleared the launcher's next Send
    // gives PEER_GONE.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Word(1, i), 0u);
    EXPECT_EQ(launcher->Send(&code, 4, 0), OnePipe::PEER_GONE);
}

// The bytes of a code and a hand-off block in the launcher's inbox, as an outside reader sees
// them in the shared memory.
TEST_F(OnePipeTest, TheRingAndTheBlockReadRightFromPython) {
    AttachBoth();
    HandOffBlock block;
    InitHandOffBlock(block);
    block.nPlayerCount = 1;
    SetHandOffText(block.aszPlayerId[0], "tester");
    block.adwUserSerial[0] = 0x01020304;
    block.nGameCount = 1;
    block.abyGameId[0] = 50;
    SetHandOffText(block.aszGameFolder[0], "Kw");
    block.wServerPort = 3838;
    block.arcWindow[2] = 800;
    SetHandOffText(block.szServerMessage, "hello");
    block.adwRights[1] = 0xCAFEBABE;
    const std::uint32_t code = 20;
    // Neither message is received, so both stay in the launcher's ring: the code takes bytes 0 to
    // 8, and the block's header starts at 9 with its data at 14.
    ASSERT_EQ(client->Send(&code, 4, 0), OnePipe::OK);
    ASSERT_EQ(client->Send(&block, sizeof block, 0), OnePipe::OK);

    // On Linux, named shared memory appears as a file in this directory, so a separate program can
    // read it while the pipes are still open.
    const std::string path = "/dev/shm" + plat::IpcObjectName('m', "xOnePipeShare" + suffix);
    const std::string command = std::string(VY_PYTHON) + " " + VY_SOURCE_DIR +
                                "/tests/client/frontend/check_ring.py " + path;
    // An exit code of 0 from the script makes the test pass; the script gets nothing but the path
    // of the shared memory.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
