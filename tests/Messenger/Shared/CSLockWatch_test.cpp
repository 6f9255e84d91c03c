// The lock watcher's reports and the dated log, with the fake clock.
#include "CSLockWatch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "CSLock.h"
#include "DatedLog.h"
#include "plat/clock.h"
#include "plat/thread.h"

namespace {

namespace fs = std::filesystem;

// A file that is missing or cannot be opened gives an empty string, so a comparison with "" also
// holds when no log was written. Binary mode keeps the newline bytes as they are on disk.
std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's files.
        dir_ = fs::temp_directory_path() / ("lockwatch_test_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        // Two seconds before the year ends, so that one step past midnight changes year, month and
        // day together.
        plat::LocalTime t;
        t.year = 2026;
        t.month = 12;
        t.day = 31;
        t.hour = 23;
        t.minute = 59;
        t.second = 58;
        plat::SetFakeLocalTime(t);
        // The tick count is set apart from the local time: advancing it later leaves the stamps at
        // 23:59:58.
        plat::SetFakeClock(100000);
    }
    void TearDown() override {
        plat::UseRealClock();
        fs::remove_all(dir_);
    }
    std::string Base(const char* name) { return (dir_ / name).string(); }
    fs::path dir_;
};

TEST_F(LogTest, UndatedLogStampsEachLine) {
    {
        // The second argument empties an existing file, the third puts the date into the file
        // name.
        DatedLog log(Base("plain").c_str(), true, false);
        EXPECT_EQ(log.FileName(), Base("plain") + ".log");
        log.Write("value %d", 42);
        // WriteRaw adds neither stamp nor newline, so a line can be built from several calls.
        log.WriteRaw("[%d:%d]->", 2, 3);
        log.WriteRaw("\n");
    }
    EXPECT_EQ(Slurp(Base("plain") + ".log"), "[12/31 23:59:58] value 42\n[2:3]->\n");
    {
        DatedLog appended(Base("plain").c_str(), false, false);
        appended.Write("more");
    }
    EXPECT_EQ(Slurp(Base("plain") + ".log"), "[12/31 23:59:58] value 42\n[2:3]->\n[12/31 23:59:58] more\n");
    {
        // Opening with truncation is enough to empty the file; nothing has to be written.
        DatedLog truncated(Base("plain").c_str(), true, false);
    }
    EXPECT_EQ(Slurp(Base("plain") + ".log"), "");
}

TEST_F(LogTest, DatedLogStartsANewFileAfterMidnight) {
    DatedLog log(Base("pvcosrv").c_str(), false, true);
    EXPECT_EQ(log.FileName(), Base("pvcosrv") + ".2026.12.31.log");
    log.Write("before");
    plat::LocalTime t;
    t.year = 2027;
    t.month = 1;
    t.day = 1;
    t.hour = 0;
    t.minute = 0;
    t.second = 3;
    plat::SetFakeLocalTime(t);
    // The first write after the date has changed goes to the new day's file, and FileName()
    // follows it. Month and day are padded to two digits: 2027.01.01.
    log.Write("after");
    EXPECT_EQ(log.FileName(), Base("pvcosrv") + ".2027.01.01.log");
    log.Close();
    EXPECT_EQ(Slurp(Base("pvcosrv") + ".2026.12.31.log"), "[12/31 23:59:58] before\n");
    EXPECT_EQ(Slurp(Base("pvcosrv") + ".2027.01.01.log"), "[01/01 00:00:03] after\n");
    log.Write("closed");  // nothing, no crash
}

// A watcher without its thread: passes are run by the test.
class WatchTest : public LogTest {
protected:
    void SetUp() override {
        LogTest::SetUp();
        watch_ = std::make_unique<CSLockWatch>(nullptr, Base("CSLockWatch").c_str(), false);
    }
    void TearDown() override {
        // The watcher goes first, while its directory and the fake clock still exist.
        watch_.reset();
        LogTest::TearDown();
    }
    // Read while the watcher still has its log open, so the tests rely on each report reaching the
    // file at once.
    std::string LogText() { return Slurp(Base("CSLockWatch") + ".log"); }
    LockWatchTable& Table() { return *watch_->Table(); }
    std::unique_ptr<CSLockWatch> watch_;
};

// Registering enters the calling thread as owner with the current tick, which is why LeaveLock(2)
// succeeds without an EnterLock. Leaving sets the entry's nLockId to 0, the mark of a free slot.
TEST_F(WatchTest, IdsStartAtTwoAndTheRegistrarOwnsTheLock) {
    EXPECT_EQ(watch_->RegisterLock(), 2);
    EXPECT_EQ(watch_->RegisterLock(), 3);
    EXPECT_EQ(Table().Owners[0].nLockId, 2);
    EXPECT_EQ(Table().Owners[0].dwThreadId, plat::CurrentThreadId());
    EXPECT_EQ(Table().Owners[0].dwStartTick, 100000u);
    EXPECT_EQ(Table().Owners[1].nLockId, 3);
    EXPECT_TRUE(watch_->LeaveLock(2));
    EXPECT_EQ(Table().Owners[0].nLockId, 0);
}

TEST_F(WatchTest, MisuseIsReported) {
    EXPECT_FALSE(watch_->LeaveLock(5));
    watch_->EnterLock(6);
    watch_->EnterLock(6);
    watch_->WaitLock(7);
    watch_->WaitLock(7);
    watch_->UnregisterLock(6);
    const unsigned me = plat::CurrentThreadId();
    // The text is taken once after all the calls, and each report is searched for by itself, so
    // their order is not tested.
    const std::string text = LogText();
    const std::string stamp = "[12/31 23:59:58] ";
    EXPECT_NE(text.find(stamp + "Attemp to leave not owned lock! CSLockID = 5\n"), std::string::npos) << text;
    EXPECT_NE(text.find(stamp + "Attempt to enter lock which is already owned! ThreadID = " + std::to_string(me) +
                        ", CSLockID = 6\n"), std::string::npos) << text;
    EXPECT_NE(text.find(stamp + "This thread already waits lock! ThreadID = " + std::to_string(me) +
                        ", CSLockID = 7\n"), std::string::npos) << text;
    EXPECT_NE(text.find(stamp + "Unregister lock which is currently working! (CSLockID:6 ThreadId:" +
                        std::to_string(me) + ")\n"), std::string::npos) << text;
    // The same thread entering twice keeps both entries; the second wait replaced the first.
    EXPECT_EQ(Table().Owners[0].nLockId, 6);
    EXPECT_EQ(Table().Owners[0].nFlag, 1);
    EXPECT_EQ(Table().Owners[1].nLockId, 6);
    // The second wait took a slot of its own and the first was then found cleared; slot 0 was not
    // rewritten in place.
    EXPECT_EQ(Table().Waits[0].nLockId, 0);
    EXPECT_EQ(Table().Waits[1].nLockId, 7);
}

TEST_F(WatchTest, FullListsAreReportedAndTheLockWorksOn) {
    // Each slot gets a nonzero lock id, so none counts as free. The values are lock id, thread id,
    // start tick and flag.
    for (auto& e : Table().Owners) e = LockWatchEntry{99, 1, 0, 0};
    EXPECT_FALSE(watch_->EnterLock(100));
    EXPECT_NE(LogText().find("There is no space to register this item! (Function EnterLock())"), std::string::npos);
}

// Thread 11 owns lock 2 and waits for 3, while thread 22 owns 3 and waits for 2. Followed from
// lock 2 the chain is [2:11], [3:22], [2:11]; followed from lock 3 it is the same ring begun at
// the other end, hence two reports for one deadlock.
TEST_F(WatchTest, CrossedWaitsAreReportedOncePerOwnedLock) {
    LockWatchTable& t = Table();
    t.Owners[0] = {2, 11, 0, 0};
    t.Owners[1] = {3, 22, 0, 0};
    t.Waits[0] = {3, 11, 0, 0};
    t.Waits[1] = {2, 22, 0, 0};
    CSLockWatch::FindDeadlocks(t, watch_->Log());
    EXPECT_EQ(LogText(),
              "[12/31 23:59:58] DeadLock Detected!\n\t[2:11]->[3:22]->[2:11]->\n"
              "[12/31 23:59:58] DeadLock Detected!\n\t[3:22]->[2:11]->[3:22]->\n");
}

TEST_F(WatchTest, WaitWithoutCycleStarvesAfterFiveSeconds) {
    LockWatchTable& t = Table();
    // Thread 11 waits for nothing, so the chain from lock 2 ends there and FindDeadlocks stays
    // silent.
    t.Owners[0] = {2, 11, 1000, 0};
    t.Waits[0] = {2, 22, 1000, 0};
    CSLockWatch::FindDeadlocks(t, watch_->Log());
    // The limit itself is not yet starvation: 6000 - 1000 = 5000 ms gives no report, 6001 - 1000 =
    // 5001 ms does.
    CSLockWatch::ReportStarvation(t, 6000, watch_->Log());
    EXPECT_EQ(LogText(), "");
    CSLockWatch::ReportStarvation(t, 6001, watch_->Log());
    EXPECT_EQ(LogText(), "[12/31 23:59:58] Thread 22 which waits CSLock 2 is starving now! (waits for 5001 ms)\n");

    // A wait that started before the tick count wrapped.
    LockWatchTable& wrapped = Table();
    // This start lies 256 ticks before the wrap. At tick 4744 the unsigned difference is 4744 +
    // 256 = 5000, still within the limit; at 4745 it is 5001 and reported. A signed or widened
    // subtraction would break this.
    wrapped.Waits[0] = {4, 33, 0xFFFFFF00u, 0};
    CSLockWatch::ReportStarvation(wrapped, 5000 - 256, watch_->Log());
    CSLockWatch::ReportStarvation(wrapped, 5001 - 256, watch_->Log());
    EXPECT_NE(LogText().find("] Thread 33 which waits CSLock 4 is starving now! (waits for 5001 ms)\n"),
              std::string::npos);
    EXPECT_EQ(LogText().find("5000 ms"), std::string::npos);
}

TEST_F(WatchTest, WaitForAnUnownedLockIsReported) {
    LockWatchTable& t = Table();
    t.Owners[0] = {2, 7, 0, 0};
    // No owner entry names lock 9, so the chain cannot go on from thread 7. The report names the
    // thread, not the lock.
    t.Waits[0] = {9, 7, 0, 0};
    CSLockWatch::FindDeadlocks(t, watch_->Log());
    EXPECT_EQ(LogText(), "[12/31 23:59:58] Thread 7 is waiting lock which is not owned by anyone!\n");
}

TEST_F(WatchTest, PassUsesTheLiveTableAndDumpListsIt) {
    watch_->EnterLock(5);
    watch_->WaitLock(8);
    // The wait began at tick 100000, so the pass at 106000 finds it 6000 ms old. One CheckOnce()
    // looks for both unowned locks and starvation.
    plat::AdvanceFakeClock(6000);
    watch_->CheckOnce();
    watch_->Dump();
    const unsigned me = plat::CurrentThreadId();
    const std::string text = LogText();
    EXPECT_NE(text.find("is waiting lock which is not owned by anyone!"), std::string::npos) << text;
    EXPECT_NE(text.find("Thread " + std::to_string(me) + " which waits CSLock 8 is starving now! (waits for 6000 ms)"),
              std::string::npos) << text;
    // One search string for the whole dump, so the order of its lines and the stamp on each are
    // tested too.
    EXPECT_NE(text.find("Dumping Current LockWatcherInfo! ( Current Tick = 106000 )\n"
                        "[12/31 23:59:58] \t[Ownership List]\n"
                        "[12/31 23:59:58] \tCSLockID : 5, ThreadID : " + std::to_string(me) +
                        ", Start Tick : 100000, Flag : 0\n"
                        "[12/31 23:59:58] \t[Wait List]\n"
                        "[12/31 23:59:58] \tThreadID : " + std::to_string(me) +
                        ", CSLockID : 8, Wait Start Tick : 100000, Flag : 0\n"), std::string::npos) << text;
}

TEST_F(WatchTest, WatchThreadStopsPromptly) {
    CSLockWatch threaded(nullptr, Base("threaded").c_str(), true);
    threaded.Stop();
    // A second Stop() must do no harm, and the destructor runs after both.
    threaded.Stop();
}

TEST_F(LogTest, WatchedLockReportsToTheLocalWatcher) {
    // The process's watchers log to "CSLockWatch.log" in the current directory.
    fs::current_path(dir_);
    // The lock reports to the process's own watcher, not to one made by a fixture. The directory
    // has to be changed before that watcher is first used, or its log would land elsewhere.
    CSLock lock(CSLock::kDefaultSpinCount, true);
    const std::int32_t id = lock.Record()->nWatchId;
    // Only a lower bound, because other locks in this process may have taken ids before.
    EXPECT_GE(id, 2);
    LockWatchTable& t = *GetLocalLockWatch().Table();
    auto owned = [&] {
        for (const auto& e : t.Owners)
            if (e.nLockId == id) return true;
        return false;
    };
    // Although registering makes the caller an owner, a newly built lock must not be listed as
    // owned.
    EXPECT_FALSE(owned());
    ASSERT_TRUE(lock.Lock());
    EXPECT_TRUE(owned());
    lock.Unlock();
    EXPECT_FALSE(owned());
    EXPECT_TRUE(fs::exists(dir_ / "CSLockWatch.log"));
    // Stopped before TearDown removes the directory that holds its log.
    GetLocalLockWatch().Stop();
}

}  // namespace
