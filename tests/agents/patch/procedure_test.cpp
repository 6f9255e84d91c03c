// Whole patch runs of the patch object against a real nginx.
#include "CPatch.h"
#include "CPatchScript.h"
#include "Crc16.h"
#include "Errors.h"
#include "FileOps.h"
#include "PatchTestSupport.h"

#include <plat/fsops.h>
#include <plat/icmp.h>
#include <plat/ipc.h>
#include <plat/msg.h>

#include <condition_variable>
#include <memory>
#include <mutex>

using namespace patchtest;

namespace {

constexpr std::uint32_t kNoticeMessage = 0x4A0;

class ProcedureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new Nginx(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(server_->ok());
        // Deferred file operations live in the configuration folder: a private one here.
        ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
        window_ = plat::CreateWindowHandle();
        patch_ = std::make_unique<CPatch>();
        patch_->SetWorkingDirectory(dir_.path());
        patch_->RegisterCallback(window_, kNoticeMessage);
        // The program the runs start: records its arguments beside itself.
        WriteFile(dir_ / "done.sh", "#!/bin/sh\nprintf '%s|' \"$@\" >> \"$(dirname \"$0\")/started.txt\"\n");
        fs::permissions(dir_ / "done.sh", fs::perms::owner_all);
    }
    void TearDown() override {
        patch_.reset();  // waits for the run
        plat::SetIcmpEchoForTesting({});
        plat::DestroyWindowHandle(window_);
    }

    static std::string GetLine(const std::string& remote, const std::string& local, const std::string& data,
                               int state = -2) {
        std::string s = "Get !" + remote + "! !" + local + "! " + std::to_string(data.size()) + " " +
                        std::to_string(Crc16Buffer(data.data(), data.size()));
        if (state != -2) s += " " + std::to_string(state);
        return s + "\n";
    }

    // Starts a run on the worker thread and waits for its end notice; returns its code.
    int RunAndWait() {
        EXPECT_TRUE(patch_->StartPatch());
        plat::Message m;
        bool got = plat::GetMessage(m, 20000, window_);
        EXPECT_TRUE(got);
        patch_->StopPatch();
        if (!got) return -1;
        EXPECT_EQ(m.message, kNoticeMessage);
        EXPECT_EQ(m.lparam, 0);
        return static_cast<int>(m.wparam);
    }

    static void RawDeflate(const std::string& from, const std::string& to) {
        ASSERT_EQ(std::system((std::string(VY_PYTHON) +
                               " -c 'import zlib,sys; c=zlib.compressobj(9,zlib.DEFLATED,-15); "
                               "open(sys.argv[2],\"wb\").write(c.compress(open(sys.argv[1],\"rb\").read())+c.flush())' '" +
                               from + "' '" + to + "'")
                                  .c_str()),
                  0);
    }
    static void MakeDelta(const std::string& old, const std::string& neu, const std::string& out) {
        ASSERT_EQ(std::system((std::string(VY_PYTHON) + " '" + PeersDir() + "/make_delta.py' '" + old + "' '" + neu +
                               "' '" + out + "'")
                                  .c_str()),
                  0);
    }

    std::string WaitForStarted() {
        WaitForWritten(dir_ / "started.txt");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return ReadFile(dir_ / "started.txt");
    }

    static Nginx* server_;
    TempDir config_;
    TempDir dir_;
    plat::WindowHandle window_ = 0;
    std::unique_ptr<CPatch> patch_;
};

Nginx* ProcedureTest::server_ = nullptr;

TEST_F(ProcedureTest, WholeRunFetchesTheScriptRunsItCleansUpAndStartsTheProgram) {
    std::string a = RandomBytes(70000, 11), b = "second file";
    server_->Serve("p1/001/002/Script", "; test script\r\n" + GetLine("files/a.bin", "Data\\a.bin", a) +
                                            GetLine("files/b.txt", "b.txt", b));
    server_->Serve("p1/files/a.bin", a);
    server_->Serve("p1/files/b.txt", b);
    MakePatchInfo(dir_.path(), {server_->url() + "/p1"}, 1, 2, "done.sh first \"two words\"", "done.sh");

    RUVProgressInfo p{};
    patch_->GetProgressInfo(p);
    EXPECT_EQ((std::vector<int>{p.nActionCount, p.nCurrentAction, p.nKind, p.nTotal, p.nDone}),
              (std::vector<int>{1, 1, 99, 0, 0}));

    EXPECT_EQ(RunAndWait(), 1);
    EXPECT_TRUE(ReadFile(dir_ / "Data/a.bin") == a);
    EXPECT_EQ(ReadFile(dir_ / "b.txt"), b);
    EXPECT_FALSE(fs::exists(dir_ / "Patch"));
    EXPECT_EQ(WaitForStarted(), "first|two words|");
    EXPECT_EQ(patch_->GetState(), CPatch::kIdle);
    patch_->GetProgressInfo(p);
    EXPECT_EQ(p.nKind, 99);
    char buf[1024];
    EXPECT_EQ(patch_->GetLastError(buf), 1);
    EXPECT_STREQ(buf, "");
}

TEST_F(ProcedureTest, ResumedRunDownloadsNoScriptAndSkipsDoneActions) {
    std::string a = "resumed", b = "skipped";
    server_->Serve("p2/a", a);
    MakePatchInfo(dir_.path(), {server_->url() + "/p2"}, 1, 2);
    // A Restart already done is skipped too (no updater exists here).
    WriteFile(dir_ / "Patch/Script", GetLine("b", "b", b, -1) + "Restart -1\n" + GetLine("a", "a", a));
    std::size_t mark = server_->AccessLog().size();
    EXPECT_EQ(RunAndWait(), 1);
    EXPECT_EQ(ReadFile(dir_ / "a"), a);
    EXPECT_FALSE(fs::exists(dir_ / "b"));
    EXPECT_EQ(server_->LogAfter(mark, 1), "GET /p2/a HTTP/1.1|200|-|7\n");
    EXPECT_FALSE(fs::exists(dir_ / "started.txt"));  // no program named
}

TEST_F(ProcedureTest, FailedActionNamesItsStepAndLeavesTheScriptForTheNextRun) {
    std::string a = "first";
    server_->Serve("p3/001/002/Script", GetLine("a", "a", a) + GetLine("missing", "m", "xx"));
    server_->Serve("p3/a", a);
    MakePatchInfo(dir_.path(), {server_->url() + "/p3"}, 1, 2, "done.sh", "done.sh");
    EXPECT_EQ(RunAndWait(), 0);
    EXPECT_EQ(patch_->LastErrorText(),
              "PatcherError:\r\nError on step 2 / File missing Download Failed!\r\n"
              "Win32Error:\r\nCannot find the reason of error.\r\nRequest URL Error! URL = " +
                  server_->url() + "/p3/missing\r\nwhile doing actions");
    EXPECT_EQ(patch_->GetState(), CPatch::kFailed);
    RUVProgressInfo p{};
    patch_->GetProgressInfo(p);
    EXPECT_EQ((std::vector<int>{p.nActionCount, p.nCurrentAction, p.nKind, p.nTotal, p.nDone}),
              (std::vector<int>{1, 1, 999, 0, 0}));
    EXPECT_TRUE(fs::exists(dir_ / "Patch/Info"));
    EXPECT_EQ(ReadFile(dir_ / "Patch/Script"), GetLine("a", "a", a, -1) + GetLine("missing", "m", "xx"));
    EXPECT_FALSE(fs::exists(dir_ / "started.txt"));

    // The file appears on the server; the next run takes up the second step only.
    server_->Serve("p3/missing", "xx");
    std::size_t mark = server_->AccessLog().size();
    EXPECT_EQ(RunAndWait(), 1);
    EXPECT_EQ(server_->LogAfter(mark, 1), "GET /p3/missing HTTP/1.1|200|-|2\n");
    EXPECT_EQ(ReadFile(dir_ / "m"), "xx");
    EXPECT_EQ(WaitForStarted(), "|");  // no arguments
    // The last error stays that of the earlier failure.
    EXPECT_NE(patch_->LastErrorText().find("Error on step 2"), std::string::npos);
}

TEST_F(ProcedureTest, ScriptErrors) {
    struct Case {
        std::string name;
        std::string script;  // empty: not served
        std::string error;
        bool scriptLeft;
    } cases[] = {
        {"p4", "", "PatcherError:\r\nFailed downloading the patch script!\r\nWin32Error:\r\n"
                   "Cannot find the reason of error.\r\nRequest URL Error! URL = " + server_->url() +
                   "/p4/001/002/Script\r\nwhile getting the patch script if necessary", false},
        {"p5", "Get !a! !b!\nFetch !c!\n",
         "PatcherError:\r\nThe patch script is corrupted!\r\nwhile getting the patch script if necessary", false},
    };
    for (auto& c : cases) {
        if (!c.script.empty()) server_->Serve(c.name + "/001/002/Script", c.script);
        MakePatchInfo(dir_.path(), {server_->url() + "/" + c.name}, 1, 2);
        EXPECT_EQ(RunAndWait(), 0) << c.name;
        EXPECT_EQ(patch_->LastErrorText(), c.error) << c.name;
        EXPECT_TRUE(fs::exists(dir_ / "Patch/Info")) << c.name;
        EXPECT_FALSE(fs::exists(dir_ / "Patch/Script")) << c.name;
    }
}

TEST_F(ProcedureTest, MissingPatchInfo) {
    EXPECT_EQ(RunAndWait(), 0);
    EXPECT_EQ(patch_->LastErrorText(), "Win32Error:\r\n" + std::string(std::strerror(ENOENT)) +
                                           "\r\nFile Name: " + (dir_ / "Patch/Info") + "\r\nCannot Load PatchInfo");
}

TEST_F(ProcedureTest, NoServerRemovesThePatchFiles) {
    MakePatchInfo(dir_.path(), {});
    EXPECT_EQ(RunAndWait(), 0);
    EXPECT_EQ(patch_->LastErrorText(), "PatcherError:\r\nCannot determine the update server!\r\nwhile choosing a server");
    EXPECT_FALSE(fs::exists(dir_ / "Patch"));
}

TEST_F(ProcedureTest, NeedEqualToFreeSpaceFailsAndKeepsThePatchFiles) {
    server_->Serve("p6/001/002/Script", "Get !x! !x! 1000 1\n");
    MakePatchInfo(dir_.path(), {server_->url() + "/p6"}, 1, 2);
    std::string measured;
    patch_->m_fnFreeSpace = [&](const std::string& path) {
        measured = path;
        plat::FreeSpaceResult r;
        r.bytes = 1200;
        return r;
    };
    EXPECT_EQ(RunAndWait(), 0);
    EXPECT_EQ(patch_->LastErrorText(), "PatcherError:\r\nInsufficient Hard disk Space!\r\nwhile checking hard disk space");
    EXPECT_EQ(measured, dir_.path());
    EXPECT_TRUE(fs::exists(dir_ / "Patch/Info"));
    EXPECT_TRUE(fs::exists(dir_ / "Patch/Script"));
    patch_->m_fnFreeSpace = [&](const std::string&) {
        plat::FreeSpaceResult r;
        r.bytes = 1201;
        return r;
    };
    server_->Serve("x", "y");
    EXPECT_EQ(RunAndWait(), 0);  // space now, but the file is 1 byte, not 1000
    EXPECT_NE(patch_->LastErrorText().find("while doing actions"), std::string::npos);
}

// A run resumed after some of its downloads: files already on disk count only with what is still
// to come. An extraction whose compressed file is there adds the rest of its size for good (its
// whole size while it runs); one that has extracted already gives the compressed file's space
// back; an update whose delta is there adds the new size less the old file and the delta. With
// exactly the space the script needs the run goes through; one byte less and it does not start.
TEST_F(ProcedureTest, ResumedRunCountsOnlyWhatIsStillToCome) {
    TempDir src;
    const std::string plain = RandomBytes(6000, 51) + std::string(30000, 'e');
    WriteFile(src / "plain", plain);
    RawDeflate(src / "plain", src / "plain.z");
    const std::string z = ReadFile(src / "plain.z");
    ASSERT_GT(z.size(), 5000u);
    const std::string old = RandomBytes(1000, 53), neu = old + RandomBytes(5000, 54);
    WriteFile(src / "old", old);
    WriteFile(src / "new", neu);
    MakeDelta(src / "old", src / "new", src / "game.dlt");
    const std::string dlt = ReadFile(src / "game.dlt");
    const auto S = [](std::size_t n) { return static_cast<std::int64_t>(n); };

    const std::string extract = "Extract !Data\\plain.z! " + std::to_string(plain.size());
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> files;  // on disk when the run starts
        std::string script;
        std::int64_t before;   // the lasting sum before the download that comes last, when...
        bool fetch;            // ...one comes last
        std::int64_t earlier;  // the largest sum of the actions before that download
        std::string result, expected;  // the file the run changes (the first of `files`) and its end
    } cases[] = {
        {"extract", {{"Data/plain.z", z}}, GetLine("plain.z", "Data\\plain.z", z, -1) + extract + "\n",
         S(plain.size()) - S(z.size()), true, S(plain.size()), "Data/plain.z", plain},
        {"extract-last", {{"Data/plain.z", z}}, GetLine("plain.z", "Data\\plain.z", z, -1) + extract + "\n", 0, false,
         S(plain.size()), "Data/plain.z", plain},
        {"extracted", {{"Data/plain.z", z}, {"Data/plain.z.ext", plain}},
         GetLine("plain.z", "Data\\plain.z", z, -1) + extract + " 10\n", -S(z.size()), true, 0, "Data/plain.z", plain},
        {"update", {{"game.bin", old}, {"game.dlt", dlt}},
         GetLine("game.dlt", "game.dlt", dlt, -1) + "Update !game.bin! with !game.dlt! " + std::to_string(neu.size()) + "\n",
         S(neu.size()) - S(old.size()) - S(dlt.size()), true, S(neu.size()), "game.bin", neu},
    };
    for (Case& c : cases) {
        std::string g;
        std::int64_t most = c.earlier;
        if (c.fetch) {
            // Large enough that the most space is needed during its download; a whole number of
            // fifths.
            std::int64_t n = 7000 + S(z.size());
            n += (5 - (c.before + n) % 5) % 5;
            g = RandomBytes(static_cast<std::size_t>(n), 55);
            most = c.before + n;
            ASSERT_GT(most, c.earlier) << c.name;
            c.script += GetLine(c.name, "g.bin", g);
            server_->Serve("p12/" + c.name, g);
        }
        ASSERT_EQ(most % 5, 0) << c.name;
        const std::uint64_t need = static_cast<std::uint64_t>(most / 5 * 6);  // a fifth more
        for (std::uint64_t free : {need, need + 1}) {
            for (const char* left : {"Data", "game.bin", "game.dlt", "g.bin", "Patch"}) fs::remove_all(dir_ / left);
            for (auto& [path, data] : c.files) WriteFile(dir_ / path, data);
            WriteFile(dir_ / "Patch/Script", c.script);
            MakePatchInfo(dir_.path(), {server_->url() + "/p12"}, 1, 2);
            patch_->m_fnFreeSpace = [free](const std::string&) {
                plat::FreeSpaceResult r;
                r.bytes = free;
                return r;
            };
            const bool enough = free > need;
            EXPECT_EQ(RunAndWait(), enough ? 1 : 0) << c.name << " " << free << ": " << patch_->LastErrorText();
            if (!enough) {
                EXPECT_EQ(patch_->LastErrorText(),
                          "PatcherError:\r\nInsufficient Hard disk Space!\r\nwhile checking hard disk space")
                    << c.name;
                EXPECT_TRUE(ReadFile(dir_ / c.result) == c.files[0].second) << c.name;  // nothing done
                EXPECT_FALSE(fs::exists(dir_ / "g.bin")) << c.name;
                continue;
            }
            EXPECT_TRUE(ReadFile(dir_ / c.result) == c.expected) << c.name;
            EXPECT_TRUE(ReadFile(dir_ / "g.bin") == g) << c.name;
            EXPECT_FALSE(fs::exists(dir_ / "Patch")) << c.name;
        }
    }
}

// Two update servers on the same nginx, told apart by their address; their echoes are faked.
// The script comes from the first server in the list whose full echo is back when the choice is
// made, also when both answer at the same moment. A single server is taken without an echo.
TEST_F(ProcedureTest, TheScriptComesFromTheFirstServerWhoseFullEchoIsBack) {
    constexpr std::uint32_t kFirst = 0x7F000001, kSecond = 0x7F000002;
    enum When { kAfterStart, kTogether, kAfterTheOther };
    struct Echo {
        bool answers;
        When when = kAfterStart;  // the moment of the answer (or of the end without one):
        int delay_ms = 0;         // after the start, or after the other server's answer
    };
    struct Case {
        const char* name;
        Echo first, second;
        const char* chosen;
        bool two = true;  // else only the first server is listed
    } cases[] = {
        {"same-moment", {true, kTogether}, {true, kTogether}, "s1"},
        // Both full echoes are back when the choice is made; the first in the list counts.
        {"a-moment-later", {true, kAfterTheOther, 50}, {true}, "s1"},
        {"first-silent", {false}, {true, kAfterStart, 20}, "s2"},
        {"first-later", {true, kAfterStart, 3000}, {true}, "s2"},
        {"second-later", {true}, {true, kAfterStart, 3000}, "s1"},
        {"one-server", {false}, {false}, "s1", false},
    };
    struct Board {
        std::mutex mutex;
        std::condition_variable cv;
        int arrived = 0, answered = 0;
    };
    for (const Case& c : cases) {
        auto board = std::make_shared<Board>();
        plat::SetIcmpEchoForTesting([=](std::uint32_t address, std::span<const std::uint8_t> data, std::uint32_t,
                                        const std::atomic<bool>& cancel) {
            const Echo e = address == kFirst ? c.first : address == kSecond ? c.second : Echo{false};
            std::unique_lock lock(board->mutex);
            ++board->arrived;
            board->cv.notify_all();
            if (e.when == kTogether)
                board->cv.wait_for(lock, std::chrono::seconds(10), [&] { return board->arrived == 2; });
            if (e.when == kAfterTheOther)
                board->cv.wait_for(lock, std::chrono::seconds(10), [&] { return board->answered > 0; });
            lock.unlock();
            auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(e.delay_ms);
            while (std::chrono::steady_clock::now() < end && !cancel) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            plat::IcmpEchoResult r;
            if (e.answers && !cancel) {
                r.replied = true;
                r.data.assign(data.begin(), data.end());
            }
            lock.lock();
            ++board->answered;
            board->cv.notify_all();
            return r;
        });
        server_->Serve(std::string("s1/") + c.name + "/001/002/Script", "");
        server_->Serve(std::string("s2/") + c.name + "/001/002/Script", "");
        std::vector<std::string> urls = {server_->url() + "/s1/" + c.name, server_->url2() + "/s2/" + c.name};
        if (!c.two) urls.pop_back();
        MakePatchInfo(dir_.path(), urls, 1, 2);
        std::size_t mark = server_->AccessLog().size();
        EXPECT_EQ(RunAndWait(), 1) << c.name << ": " << patch_->LastErrorText();
        plat::SetIcmpEchoForTesting({});
        std::string chosen = c.chosen;
        EXPECT_EQ(server_->LogAfter(mark, 1), "GET /" + chosen + "/" + c.name + "/001/002/Script HTTP/1.1|200|-|0\n")
            << c.name;
    }
}

// While the servers are being chosen, the progress shows the choice as the one action of a
// script, its total 0 and its done the number of servers.
TEST_F(ProcedureTest, ProgressShowsTheServerChoice) {
    struct Echoes {
        std::atomic<bool> seen{false};
        std::atomic<int> asked{0};
    };
    auto echoes = std::make_shared<Echoes>();
    plat::SetIcmpEchoForTesting([echoes](std::uint32_t, std::span<const std::uint8_t> data, std::uint32_t,
                                         const std::atomic<bool>& cancel) {
        plat::IcmpEchoResult r;
        ++echoes->asked;
        WaitUntil([&] { return echoes->seen || cancel; });
        r.replied = true;
        r.data.assign(data.begin(), data.end());
        return r;
    });
    server_->Serve("p13/001/002/Script", "");
    MakePatchInfo(dir_.path(), {server_->url() + "/p13", server_->url2() + "/p13", server_->url() + "/p13/"}, 1, 2);
    ASSERT_TRUE(patch_->StartPatch());
    EXPECT_TRUE(WaitUntil([&] { return echoes->asked > 0; }));  // the echoes are out
    RUVProgressInfo p{};
    patch_->GetProgressInfo(p);
    EXPECT_EQ((std::vector<int>{p.nActionCount, p.nCurrentAction, p.nKind, p.nTotal, p.nDone}),
              (std::vector<int>{1, 1, 10, 0, 3}));
    echoes->seen = true;
    plat::Message m;
    ASSERT_TRUE(plat::GetMessage(m, 20000, window_));
    EXPECT_EQ(m.wparam, 1u) << patch_->LastErrorText();
}

// File operations that an earlier run had to leave for the next start are carried out when a
// run starts.
TEST_F(ProcedureTest, ARunFirstCarriesOutTheFileOperationsLeftForIt) {
    WriteFile(dir_ / "pending", "fresh");
    WriteFile(dir_ / "stale", "old");
    RememberDeferredOperation(dir_ / "pending", dir_ / "target");
    RememberDeferredOperation(dir_ / "stale", "");
    server_->Serve("p14/001/002/Script", "");
    MakePatchInfo(dir_.path(), {server_->url() + "/p14"}, 1, 2);
    EXPECT_EQ(RunAndWait(), 1);
    EXPECT_EQ(ReadFile(dir_ / "target"), "fresh");
    EXPECT_FALSE(fs::exists(dir_ / "pending"));
    EXPECT_FALSE(fs::exists(dir_ / "stale"));
}

TEST_F(ProcedureTest, ProgramOutsideTheInstallationIsNotStarted) {
    server_->Serve("p7/001/002/Script", "");
    MakePatchInfo(dir_.path(), {server_->url() + "/p7"}, 1, 2, "sh -c id", "/bin/sh");
    EXPECT_EQ(RunAndWait(), 0);
    std::string e = patch_->LastErrorText();
    EXPECT_NE(e.find("while creating process /bin/sh sh -c id."), std::string::npos) << e;
    EXPECT_NE(e.find("while removing path info and patch script from file system"), std::string::npos) << e;
}

TEST_F(ProcedureTest, ProgressShowsTheCurrentDownload) {
    std::string big = RandomBytes(200000, 12);  // about 3 s at the slow location's rate
    server_->Serve("slow/p8/001/002/Script", GetLine("big", "big", big));
    server_->Serve("slow/p8/big", big);
    MakePatchInfo(dir_.path(), {server_->url() + "/slow/p8"}, 1, 2);
    ASSERT_TRUE(patch_->StartPatch());
    EXPECT_FALSE(patch_->StartPatch());  // one run at a time
    RUVProgressInfo seen{};
    for (int i = 0; i < 1000; ++i) {
        RUVProgressInfo p{};
        patch_->GetProgressInfo(p);
        if (p.nKind == 11 && p.nCurrentAction == 1 && p.nTotal == 200000 && p.nDone > 0 && p.nDone < 200000) {
            seen = p;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(seen.nActionCount, 1);
    EXPECT_GT(seen.nDone, 0);
    plat::Message m;
    ASSERT_TRUE(plat::GetMessage(m, 20000, window_));
    EXPECT_EQ(m.wparam, 1u);
    patch_->StopPatch();
    EXPECT_TRUE(ReadFile(dir_ / "big") == big);
}

TEST_F(ProcedureTest, AnotherHolderOfTheSingleInstanceLockEndsTheRunWithoutNotice) {
    MakePatchInfo(dir_.path(), {server_->url() + "/p9"}, 1, 2);
    auto holder = plat::CrossProcessLock::OpenNamed(CPatch::kSingleInstanceName);
    ASSERT_TRUE(holder);
    // Held by another thread here; the lock is the same one other processes open.
    std::atomic<bool> release{false}, held{false};
    std::thread t([&] {
        auto own = plat::CrossProcessLock::OpenNamed(CPatch::kSingleInstanceName);
        own->Lock();
        held = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        own->Unlock();
    });
    ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(patch_->StartPatch());
    patch_->StopPatch();
    // The run waited its 5 s for the lock before it gave up (a busy machine only makes that
    // longer), and posted nothing.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(5000));
    plat::Message m;
    EXPECT_FALSE(plat::GetMessage(m, 0, window_));
    EXPECT_EQ(patch_->GetState(), CPatch::kFailed);
    EXPECT_NE(patch_->LastErrorText().find("Another patch run is active."), std::string::npos);
    release = true;
    t.join();
    // Not left "running": the next start works.
    server_->Serve("p9/001/002/Script", "");
    EXPECT_EQ(RunAndWait(), 1);
}

// Every action kind in one run: a compressed file is fetched and extracted, a delta fetched and
// applied, a version-information file fetched and checked, files moved and erased, a program
// executed, and finally the updater started by Restart.
TEST_F(ProcedureTest, WholeRunWithEveryActionKind) {
    TempDir src;
    std::string plain = RandomBytes(40000, 41) + std::string(100000, 'q');
    std::string oldExe = RandomBytes(120000, 42);
    std::string newExe = oldExe.substr(0, 60000) + "patched" + oldExe.substr(70000);
    WriteFile(src / "plain", plain);
    WriteFile(src / "old", oldExe);
    WriteFile(src / "new", newExe);
    std::string py = std::string(VY_PYTHON);
    fs::create_directories(server_->root() + "/p10");
    ASSERT_EQ(std::system((py + " -c 'import zlib,sys; c=zlib.compressobj(9,zlib.DEFLATED,-15); "
                                "open(sys.argv[2],\"wb\").write(c.compress(open(sys.argv[1],\"rb\").read())+c.flush())' '" +
                           (src / "plain") + "' '" + server_->root() + "/p10/plain.z'")
                              .c_str()),
              0);
    ASSERT_EQ(std::system((py + " '" + PeersDir() + "/make_delta.py' '" + (src / "old") + "' '" + (src / "new") + "' '" +
                           server_->root() + "/p10/game.dlt'")
                              .c_str()),
              0);
    // The version information lists the files as they will be after the update.
    WriteFile(src / "Data/plain.bin", plain);
    WriteFile(src / "bin/Game.sh", newExe);
    ASSERT_EQ(std::system((py + " '" + PeersDir() + "/make_version_info.py' '" + server_->root() + "/p10/v.inf' '" +
                           src.path() + "' Data:plain.bin bin:Game.sh")
                              .c_str()),
              0);
    std::string z = ReadFile(server_->root() + "/p10/plain.z");
    std::string dlt = ReadFile(server_->root() + "/p10/game.dlt");
    std::string inf = ReadFile(server_->root() + "/p10/v.inf");
    server_->Serve("p10/001/002/Script",
                   GetLine("plain.z", "Data\\plain.z", z) + "Extract !Data\\plain.z! " + std::to_string(plain.size()) + "\n" +
                       "Move !Data\\plain.z! !Data\\plain.bin!\n" + GetLine("game.dlt", "game.dlt", dlt) +
                       "Update !#EXE! with !game.dlt! " + std::to_string(newExe.size()) + "\n" + GetLine("v.inf", "v.inf", inf) +
                       "Check with !v.inf!\n" + "Erase !v.inf!\nErase !obsolete.txt!\n" + "Execute !done.sh from-script!\n" +
                       "Restart\n");
    server_->Serve("p10/plain.z", z);
    server_->Serve("p10/game.dlt", dlt);
    server_->Serve("p10/v.inf", inf);
    WriteFile(dir_ / "bin/Game.sh", oldExe);
    WriteFile(dir_ / "obsolete.txt", "old");
    WriteFile(dir_ / "Rellix.exe", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$(dirname \"$0\")/updater.txt\"\n");
    fs::permissions(dir_ / "Rellix.exe", fs::perms::owner_all);
    MakePatchInfo(dir_.path(), {server_->url() + "/p10"}, 1, 2, "done.sh final", "bin\\Game.sh");

    ASSERT_TRUE(patch_->StartPatch());
    plat::Message m;
    ASSERT_TRUE(plat::GetMessage(m, 20000, window_));
    EXPECT_EQ(m.wparam, 99u) << patch_->LastErrorText();
    // The run never ends by itself after the restart notice; stopping must not wait for it
    // (a stop that waited would never return; the bound leaves room for a busy machine).
    auto start = std::chrono::steady_clock::now();
    patch_->StopPatch();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    EXPECT_TRUE(ReadFile(dir_ / "Data/plain.bin") == plain);
    EXPECT_FALSE(fs::exists(dir_ / "Data/plain.z"));
    EXPECT_TRUE(ReadFile(dir_ / "bin/Game.sh") == newExe);
    EXPECT_FALSE(fs::exists(dir_ / "game.dlt"));
    EXPECT_FALSE(fs::exists(dir_ / "v.inf"));
    EXPECT_FALSE(fs::exists(dir_ / "obsolete.txt"));
    EXPECT_EQ(WaitForStarted(), "from-script|");
    WaitForWritten(dir_ / "updater.txt");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ReadFile(dir_ / "updater.txt"), "-update\n");
    // Every action saved as done, so the updater's next run does not restart again.
    std::string saved = ReadFile(dir_ / "Patch/Script");
    EXPECT_NE(saved.find("Restart -1\n"), std::string::npos) << saved;
    EXPECT_EQ(saved.find(" -2"), std::string::npos);
    CPatchScript again(patch_.get());
    ASSERT_TRUE(again.Load());
    for (std::size_t i = 0; i < again.GetCount(); ++i) EXPECT_EQ(again.GetAction(i)->GetState(), -1) << i;
    // The Patch files stay for the updater.
    EXPECT_TRUE(fs::exists(dir_ / "Patch/Info"));
}

TEST_F(ProcedureTest, RestartWithoutAnUpdaterFailsAndStaysToDo) {
    server_->Serve("p11/001/002/Script", "Restart\n");
    MakePatchInfo(dir_.path(), {server_->url() + "/p11"}, 1, 2);
    EXPECT_EQ(RunAndWait(), 0);
    EXPECT_EQ(patch_->LastErrorText(), "PatcherError:\r\nError on step 1 / Restart the computer to continue the patching process.\r\n" +
                                           std::string(std::strerror(ENOENT)) + "\r\nWin32Error:\r\n" + std::strerror(ENOENT) +
                                           "\r\nFile Name: " + (dir_ / "Rellix.exe") + "\r\nwhile doing actions");
    EXPECT_EQ(ReadFile(dir_ / "Patch/Script"), "Restart\n");
}

}  // namespace
