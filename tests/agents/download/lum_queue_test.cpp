/*
 * Drives a LUMJobQueue through its public calls and checks which job it picks, how requests for
 * one file are merged, and what cancelling and preemption do. A test pushes jobs, lets
 * GetJobElemFromQueue choose, then writes nState or nFlags straight into the record returned by
 * CurrentJob, playing the part of the code that would fetch the file. The queue's hooks do no real
 * work; they write to vectors that the tests read back. A lower priority number is more urgent,
 * and list 0 stands outside the schedule that lists 1 to 5 share.
 */
#include "LUMJobQueue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace lum;

// A queue with recording hooks and a scripted random source.
struct QueueFixture : ::testing::Test {
    std::vector<std::pair<std::int32_t, std::int32_t>> posted;
    std::vector<std::string> deleted;
    std::vector<std::int32_t> aborted;
    // Draws are handed out in order. Once they run out the hook returns 0, so a pick starts at the
    // front of its list.
    std::vector<std::uint32_t> randoms;
    std::size_t nextRandom = 0;
    // Each Push uses up an id, even when the request is refused or merged. Ids must stay clear of
    // 0, which is the answer to a refused push.
    std::int32_t nextId = 2;

    // Declared after the vectors, so it is destroyed before them and its hooks never outlive what
    // they write to.
    LUMJobQueue queue{LUMJobQueue::Hooks{
        [this](std::int32_t id, std::int32_t result) { posted.emplace_back(id, result); },
        [this](const std::string& path) { deleted.push_back(path); },
        [this](LUMJob& job) {
            // The hook itself puts the job back to queued, so an aborted job is runnable again and
            // can be picked later.
            aborted.push_back(job.nId);
            job.nState = kStateQueued;
        },
        [this]() -> std::uint32_t { return nextRandom < randoms.size() ? randoms[nextRandom++] : 0; },
    }};

    // Returns the queue's answer: the new id, the id of the queued job the request was merged
    // into, or 0 on refusal. A size or crc of 0 means the caller does not know it.
    std::int32_t Push(const std::string& name, std::int32_t priority, std::uint32_t size = 0, std::uint32_t crc = 0,
                      std::uint8_t kind = kKindRequest) {
        LUMJob job;
        job.nId = nextId++;
        job.strName = name;
        job.nPriority = priority;
        job.dwSize = size;
        job.dwCrc = crc;
        job.nKind = kind;
        return queue.PushJobElem(job);
    }

    // The list the next pick comes from, or -1 when none.
    int Pick() {
        // Picking does not end a job. Until a test changes its state, the same record can be
        // picked again and again.
        queue.GetJobElemFromQueue();
        auto job = queue.CurrentJob();
        return job ? static_cast<int>(job->nPriority) : -1;
    }

    // Returns the shared record, so writes through it are seen by the queue. It is null when
    // nothing was picked; callers that dereference it at once rely on a runnable job being queued.
    std::shared_ptr<LUMJob> Pick(std::int32_t expectedId) {
        queue.GetJobElemFromQueue();
        auto job = queue.CurrentJob();
        EXPECT_TRUE(job);
        if (job) {
            EXPECT_EQ(job->nId, expectedId);
        }
        return job;
    }
};

TEST_F(QueueFixture, BusyListsShareTheCycleSixteenEightFourTwoOne) {
    // One job per list, none of them ever ended, so no slot is passed on. 31 picks are then one
    // full cycle: 16 + 8 + 4 + 2 + 1.
    for (int list = 1; list <= 5; ++list) Push("f" + std::to_string(list), list);
    std::map<int, int> count;
    std::vector<int> order;
    for (int i = 0; i < 31; ++i) {
        const int list = Pick();
        ++count[list];
        order.push_back(list);
    }
    EXPECT_EQ(count, (std::map<int, int>{{1, 16}, {2, 8}, {3, 4}, {4, 2}, {5, 1}}));
    EXPECT_EQ(order, std::vector<int>(LUMJobQueue::kSchedule.begin(), LUMJobQueue::kSchedule.end()));
    EXPECT_EQ(queue.SchedulePosition(), 0);
}

TEST_F(QueueFixture, IdleListsPassTheirSlotsOnAndListFiveWaitsForSlotThirty) {
    Push("one", 1);
    Push("five", 5);
    // Slots 0 and 1 name list 1; slot 2 names the empty list 2, so slot 3 is next.
    EXPECT_EQ(Pick(), 1);
    EXPECT_EQ(queue.SchedulePosition(), 1);
    EXPECT_EQ(Pick(), 1);
    EXPECT_EQ(queue.SchedulePosition(), 2);
    EXPECT_EQ(Pick(), 1);
    EXPECT_EQ(queue.SchedulePosition(), 4);
    // Three picks are done. The pick that ends the loop comes from list 5 and is not counted.
    int picks = 3;
    while (Pick() == 1) ++picks;
    // All 16 slots of list 1 come before slot 30.
    EXPECT_EQ(picks, 16);
    // List 5 used slot 30, the last one, so the position wrapped to 0. A pick that found nothing
    // would have left it where it was.
    EXPECT_EQ(queue.SchedulePosition(), 0);
}

TEST_F(QueueFixture, ListZeroGoesFirstInOrderOfArrival) {
    Push("later1", 1);
    const std::int32_t a = Push("a", 0), b = Push("b", 0), c = Push("c", 0);
    for (std::int32_t id : {a, b, c}) {
        auto job = Pick(id);
        // Without this the front job would stay runnable and be picked again instead of the next
        // one.
        job->nState = kStateDone;
    }
    EXPECT_EQ(Pick(), 1);
    // The three picks from list 0 did not move the schedule; only the pick from list 1 used slot
    // 0.
    EXPECT_EQ(queue.SchedulePosition(), 1);
}

TEST_F(QueueFixture, ARandomStartInsideAListSkipsJobsThatCannotRun) {
    const std::int32_t a = Push("a", 2), b = Push("b", 2), c = Push("c", 2);
    // One draw per pick, taken modulo the list's length. Ended and cancelled jobs keep their
    // places, so the divisor stays 3 throughout.
    randoms = {1, 4, 1, 2};
    Pick(b);  // start 1 % 3
    Pick(b);  // start 4 % 3
    queue.CurrentJob()->nState = kStateFailed;
    Pick(c);  // start at b, which ended
    queue.CurrentJob()->nFlags = kJobFlagCancel;
    Pick(a);  // start at c, cancelled; wraps around to a
}

TEST_F(QueueFixture, NothingRunnableLeavesNoCurrentJobAndThePositionAlone) {
    Push("x", 3);
    EXPECT_EQ(Pick(), 3);
    const int position = queue.SchedulePosition();
    queue.CurrentJob()->nState = kStateDone;
    // The finished job is still in its list but cannot run, so the search comes up empty and the
    // current job is cleared.
    EXPECT_EQ(Pick(), -1);
    EXPECT_EQ(queue.SchedulePosition(), position);
}

TEST_F(QueueFixture, SameNameInOtherCaseMergesKeepsKnownValuesAndDropsThePartialFile) {
    const std::int32_t first = Push("data\\map.pak", 0, 100, 0xAB);
    const std::int32_t second = Push("DATA\\MAP.PAK", 0);
    EXPECT_EQ(second, first);
    EXPECT_EQ(queue.ListIds(0), std::vector<std::int32_t>{first});
    // The partial file goes even though the stored size and crc survive, and its path has the
    // spelling of the later request.
    EXPECT_EQ(deleted, std::vector<std::string>{"LUMPreloadTemp\\DATA\\MAP.PAK"});
    auto job = Pick(first);
    EXPECT_EQ(job->dwSize, 100u);
    EXPECT_EQ(job->dwCrc, 0xABu);
}

// A request of equal or lower urgency joins the queued job, which keeps its id and list; nonzero
// values and the new kind overwrite the old. A more urgent one replaces the record under its own
// id. In the last row priority 1 beats 3, so id 3 lives in list 1 with size and crc 0: the old 5
// and 6 are not carried over.
TEST_F(QueueFixture, MergeRules) {
    struct Case {
        const char* what;
        int queuedPriority;
        std::uint32_t queuedSize, queuedCrc;
        int newPriority;
        std::uint32_t newSize, newCrc;
        std::uint8_t newKind;
        bool sameId;         // the push answers with the queued job's id
        int listAfter;       // where the one record lives afterwards
        std::uint32_t sizeAfter, crcAfter;
        std::uint8_t kindAfter;
        bool deletesTemp;
    };
    const Case cases[] = {
        {"equal urgency, same values", 2, 5, 6, 2, 5, 6, kKindRequest, true, 2, 5, 6, kKindRequest, false},
        {"equal urgency, new kind only", 2, 5, 6, 2, 0, 0, kKindReplace, true, 2, 5, 6, kKindReplace, true},
        {"equal urgency, new values", 2, 0, 0, 2, 7, 8, kKindRequest, true, 2, 7, 8, kKindRequest, true},
        {"less urgent request joins", 1, 5, 6, 4, 9, 9, kKindUpdate, true, 1, 9, 9, kKindUpdate, true},
        {"more urgent request takes over", 3, 5, 6, 1, 0, 0, kKindRequest, false, 1, 0, 0, kKindRequest, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LUMJobQueue::Hooks hooks;
        std::vector<std::string> dels;
        hooks.deleteTempFile = [&](const std::string& p) { dels.push_back(p); };
        // A new queue per row lets ids 2 and 3 be used again and keeps one row's records out of
        // the next.
        LUMJobQueue q(hooks);
        LUMJob a;
        a.nId = 2;
        a.strName = "f.pak";
        a.nPriority = c.queuedPriority;
        a.dwSize = c.queuedSize;
        a.dwCrc = c.queuedCrc;
        ASSERT_EQ(q.PushJobElem(a), 2);
        LUMJob b;
        b.nId = 3;
        b.strName = "F.pak";
        b.nPriority = c.newPriority;
        b.dwSize = c.newSize;
        b.dwCrc = c.newCrc;
        b.nKind = c.newKind;
        const std::int32_t id = q.PushJobElem(b);
        EXPECT_EQ(id, c.sameId ? 2 : 3);
        // Checking every list proves that a single record is left for the file, with no trace of a
        // replaced one.
        for (int l = 0; l < kPriorityCount; ++l)
            EXPECT_EQ(q.ListIds(l), l == c.listAfter ? std::vector<std::int32_t>{id} : std::vector<std::int32_t>{});
        EXPECT_EQ(q.GetJobPriority(id), c.listAfter);
        // The record's fields can be read only through the current job, so it has to be picked
        // first.
        q.GetJobElemFromQueue();
        auto job = q.CurrentJob();
        ASSERT_TRUE(job);
        EXPECT_EQ(job->dwSize, c.sizeAfter);
        EXPECT_EQ(job->dwCrc, c.crcAfter);
        EXPECT_EQ(job->nKind, c.kindAfter);
        EXPECT_EQ(!dels.empty(), c.deletesTemp);
    }
}

TEST_F(QueueFixture, UrgentTakeoverRestartsASearchButKeepsServerProgress) {
    // Maps the queued job's state to the one a priority-0 takeover starts with. States 5, 7, 10,
    // 11, 12, 14 and 15 fall back to 2; the others carry over.
    const std::map<std::int32_t, std::int32_t> expected = {
        {2, 2}, {4, 4}, {5, 2}, {6, 6}, {7, 2}, {10, 2}, {11, 2}, {12, 2},
        {13, 13}, {14, 2}, {15, 2}, {16, 16}, {17, 17}};
    for (auto [state, after] : expected) {
        SCOPED_TRACE(state);
        LUMJobQueue q(LUMJobQueue::Hooks{});
        LUMJob a;
        a.nId = 2;
        a.strName = "f";
        a.nPriority = 3;
        a.nState = state;
        q.PushJobElem(a);
        LUMJob b;
        b.nId = 3;
        b.strName = "f";
        b.nPriority = 0;
        EXPECT_EQ(q.PushJobElem(b), 3);
        EXPECT_TRUE(q.ListIds(3).empty());
        // The replaced id is forgotten at once; -1 is the answer for an unknown job.
        EXPECT_EQ(q.GetJobPriority(2), -1);
        q.GetJobElemFromQueue();
        EXPECT_EQ(q.CurrentJob()->nState, after);

        // A takeover by a priority other than 0 keeps every state.
        LUMJobQueue q2(LUMJobQueue::Hooks{});
        q2.PushJobElem(a);
        b.nPriority = 1;
        q2.PushJobElem(b);
        q2.GetJobElemFromQueue();
        EXPECT_EQ(q2.CurrentJob()->nState, state);
    }
    EXPECT_TRUE(posted.empty());
}

TEST_F(QueueFixture, EndedJobsStayFindableButNewRequestsGoBesideThem) {
    const std::int32_t first = Push("f", 2);
    Pick(first)->nState = kStateDone;
    // Merging looks only for jobs that have not ended, so the same name gets a second record
    // behind the first.
    const std::int32_t second = Push("f", 2);
    EXPECT_NE(second, first);
    EXPECT_EQ(queue.ListIds(2), (std::vector<std::int32_t>{first, second}));
    char name[8];
    EXPECT_EQ(queue.EnumJobFromJobID(first, name, sizeof name), kKindRequest);
    EXPECT_EQ(queue.GetJobPriority(first), 2);
}

TEST_F(QueueFixture, UnsafeNamesAreRefused) {
    const char* refused[] = {"", "\\abs.pak", "/abs.pak", "C:\\x.pak", "c:x", "..\\x", "a\\..\\b",
                             "a/../b", "..", "a\\..", "*.pak", "a?.pak"};
    for (const char* name : refused) {
        EXPECT_FALSE(IsSafeJobName(name)) << name;
        EXPECT_EQ(Push(name, 1), 0) << name;
    }
    // The length limit is 255 bytes: 256 is refused here, 255 is accepted below.
    EXPECT_FALSE(IsSafeJobName(std::string(256, 'a')));
    // Only a path component that is exactly ".." is refused, so "..x" and "x.." pass. In the
    // double-byte name the first 0x5C belongs to the character before it; splitting there would
    // wrongly yield a ".." component.
    const char* accepted[] = {"a.pak", "data\\map01.pak", "data/map01.pak", "..x", "x..", ".\\x", "LUM.lst",
                              // a double-byte character whose trail byte is a backslash
                              "\xB0\x5C" "..\\x"};
    for (const char* name : accepted) EXPECT_TRUE(IsSafeJobName(name)) << name;
    EXPECT_TRUE(IsSafeJobName(std::string(255, 'a')));
    for (int l = 0; l < kPriorityCount; ++l) EXPECT_TRUE(queue.ListIds(l).empty());
}

TEST_F(QueueFixture, CancellingAWaitingJobReportsItFailedAtOnceAndForgetsIt) {
    const std::int32_t id = Push("f", 2);
    EXPECT_EQ(queue.RemoveJobElem(id), 1);
    // The job was never picked, so the removal itself posts the result, 1 for failed.
    EXPECT_EQ(posted, (std::vector<std::pair<std::int32_t, std::int32_t>>{{id, 1}}));
    EXPECT_EQ(queue.GetJobPriority(id), -1);
    EXPECT_EQ(queue.RemoveJobElem(id), 0);
    EXPECT_EQ(queue.EnumJobFromJobID(id, nullptr, 0), 255);
}

TEST_F(QueueFixture, CancellingTheCurrentJobOnlyMarksIt) {
    const std::int32_t id = Push("f", 2);
    auto job = Pick(id);
    // A current job is flagged but stays in its list, and no result is posted yet.
    EXPECT_EQ(queue.RemoveJobElem(id), 1);
    EXPECT_TRUE(job->nFlags & kJobFlagCancel);
    EXPECT_FALSE(job->Runnable());
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(queue.GetJobPriority(id), 2);
}

TEST_F(QueueFixture, CancellingAnEndedJobRemovesItWithoutASecondResult) {
    const std::int32_t id = Push("f", 2);
    Pick(id)->nState = kStateDone;
    // This empty pick makes the job stop being the current one, which removal would treat
    // differently.
    EXPECT_EQ(Pick(), -1);
    EXPECT_EQ(queue.RemoveJobElem(id), 1);
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(queue.GetJobPriority(id), -1);
}

TEST_F(QueueFixture, EnumCopiesTheNameAsFarAsTheBufferHolds) {
    const std::int32_t id = Push("abcd", 1, 0, 0, kKindUpdate);
    struct Case {
        int size;
        std::string expected;
    };
    for (const Case& c : {Case{1, "#####"}, Case{2, "a"}, Case{4, "abc"}, Case{5, "abcd"}, Case{9, "abcd"}}) {
        char buffer[10];
        std::memset(buffer, '#', sizeof buffer);
        // Makes an untouched buffer read as "#####". The size counts the terminator: 4 gives
        // "abc", while 1 leaves the buffer as it was.
        buffer[5] = '\0';
        EXPECT_EQ(queue.EnumJobFromJobID(id, buffer, c.size), kKindUpdate) << c.size;
        EXPECT_EQ(std::string(buffer), c.expected) << c.size;
    }
    EXPECT_EQ(queue.EnumJobFromJobID(999, nullptr, 0), 255);
}

TEST_F(QueueFixture, SetJobPriorityMovesTheJobToTheEndOfItsNewList) {
    const std::int32_t a = Push("a", 1), b = Push("b", 3);
    EXPECT_EQ(queue.SetJobPriority(a, 3), 1);
    EXPECT_EQ(queue.ListIds(3), (std::vector<std::int32_t>{b, a}));
    EXPECT_TRUE(queue.ListIds(1).empty());
    EXPECT_EQ(queue.GetJobPriority(a), 3);
    // The answer judges the priority alone: an unknown id with a valid priority still gives 1,
    // while 6 and -1 lie outside 0 to 5 and give 0.
    EXPECT_EQ(queue.SetJobPriority(12345, 2), 1);
    EXPECT_EQ(queue.SetJobPriority(a, 6), 0);
    EXPECT_EQ(queue.SetJobPriority(a, -1), 0);
}

TEST_F(QueueFixture, AWaitingPriorityZeroJobPreemptsTheCurrentOne) {
    const std::int32_t slow = Push("slow", 3);
    auto job = Pick(slow);
    job->nState = kStateFromServer;
    queue.CheckPriority();
    EXPECT_TRUE(aborted.empty());

    const std::int32_t urgent = Push("urgent", 0);
    // CheckPriority both aborts the running job and picks the urgent one; no separate pick is
    // needed.
    queue.CheckPriority();
    EXPECT_EQ(aborted, std::vector<std::int32_t>{slow});
    EXPECT_EQ(job->nState, kStateQueued);  // keeps its place and resumes later
    ASSERT_TRUE(queue.CurrentJob());
    EXPECT_EQ(queue.CurrentJob()->nId, urgent);

    // A priority-0 job is never preempted.
    Push("urgent2", 0);
    queue.CheckPriority();
    EXPECT_EQ(aborted.size(), 1u);
    queue.CurrentJob()->nState = kStateDone;
    // Moves on to "urgent2". Only when both urgent jobs have ended does the schedule reach "slow"
    // again, under its old id.
    queue.GetJobElemFromQueue();
    queue.CurrentJob()->nState = kStateDone;
    Pick(slow);
}

TEST_F(QueueFixture, AMergeIntoTheCurrentJobWaitsForTheNextStep) {
    const std::int32_t id = Push("f", 2);
    auto job = Pick(id);
    EXPECT_EQ(Push("F", 2, 10, 20, kKindReplace), id);
    // The fetcher has the partial file open; it is not pulled away under it.
    EXPECT_TRUE(deleted.empty());
    EXPECT_EQ(job->dwSize, 0u);
    // The held-back values are written into the same record, so the pointer taken before the merge
    // sees them.
    queue.ApplyPendingMerge();
    EXPECT_EQ(job->dwSize, 10u);
    EXPECT_EQ(job->dwCrc, 20u);
    EXPECT_EQ(job->nKind, kKindReplace);
}

TEST_F(QueueFixture, AnUrgentRequestForTheCurrentJobsFileLeavesItInTheFetchersHands) {
    const std::int32_t id = Push("f", 3);
    auto job = Pick(id);
    job->nState = kStateFromNeighbour;
    // The takeover removes the old record from its list, yet the queue still holds it as the
    // current job.
    const std::int32_t urgent = Push("f", 0);
    EXPECT_NE(urgent, id);
    EXPECT_TRUE(queue.ListIds(3).empty());
    // Still the current job until the next preemption check; the record is alive.
    EXPECT_EQ(queue.CurrentJob(), job);
    queue.CheckPriority();
    EXPECT_EQ(aborted, std::vector<std::int32_t>{id});
    EXPECT_EQ(queue.CurrentJob()->nId, urgent);
    // The urgent job starts out queued and does not inherit kStateFromNeighbour.
    EXPECT_EQ(queue.CurrentJob()->nState, kStateQueued);
}

}  // namespace
