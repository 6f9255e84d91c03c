// The download-agent driver against a recording stand-in of the agent's exports, in a
// temporary working folder. Containers come from the pack builder (containers.py good) or are
// damaged on purpose with Python's struct and zlib (containers.py damaged).
#include "CLUMAgent.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "plat/clock.h"
#include "plat/msg.h"

namespace fs = std::filesystem;

namespace {

// What the driver asked of the agent, in order, plus the two settings that decide how the next
// file request is answered.
struct FakeLum {
    std::vector<std::pair<int, int>> initialized;
    std::vector<std::string> servers;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> registered;
    int starts = 0;
    int terminated = 0;
    std::vector<std::string> requested;  // names given to LUMRequestFile, in order
    std::vector<int> priorities;
    // Rises with each accepted request, so every job has its own number and none is 0, the answer
    // for a refusal.
    int nextJob = 2;
    bool refuseJobs = false;  // LUMRequestFile answers 0
};
// Global because the exports are plain functions without a context. It outlives each test, so
// SetUp replaces it.
FakeLum g_lum;

// The lambdas capture nothing, which lets them convert to function pointers; everything they
// record goes to g_lum. Their order must follow the members of LUMExports.
const LUMExports kFakeExports = {
    [](int id, int version) {
        g_lum.initialized.emplace_back(id, version);
        return 1;
    },
    [](const char* address) {
        g_lum.servers.emplace_back(address);
        return 1;
    },
    [](std::uint32_t window, std::uint32_t message) { g_lum.registered.emplace_back(window, message); },
    [] { return ++g_lum.starts; },
    [](const char* name, int priority) {
        // Leaves before recording, so the requested list holds accepted jobs only.
        if (g_lum.refuseJobs) return 0;
        g_lum.requested.emplace_back(name);
        g_lum.priorities.push_back(priority);
        return g_lum.nextJob++;
    },
    [] { return ++g_lum.terminated; },
};

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary and closes at the end of its statement, so the bytes are on disk
// before the next step looks at them.
void WriteAll(const fs::path& p, const std::string& data) {
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

// A copy of one answer to the owner window, so it can be checked after the message has been
// handled. The value ready is 1 when the pack's files are there and 0 when it was not obtained.
struct Result {
    std::uint32_t kind;
    std::string name;
    long ready;
};

class LumDriverTest : public ::testing::Test {
protected:
    // Builds the surroundings before the driver: an empty working folder, because pack names are
    // relative to it, and the fake exports, because the constructor already calls them.
    void SetUp() override {
        g_lum = FakeLum{};
        home_ = fs::current_path();
        // The process id keeps test programs that run at the same time out of each other's folder.
        dir_ = fs::temp_directory_path() / ("lumdriver-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::current_path(dir_);
        CLUMAgent::UseExports(&kFakeExports);
        // Plays the owner window. The first parameter carries the address of the request, the
        // second the result.
        window_ = plat::CreateWindowHandle([this](plat::WindowHandle, std::uint32_t msg, plat::WParam w, plat::LParam l) {
            if (msg != CLUMAgent::kMsgRequestDone) return plat::LResult{0};
            const auto* request = reinterpret_cast<const LUMRequest*>(w);
            // Stored before onResult_ runs, since that may start another request whose answer
            // would otherwise be listed first.
            results_.push_back({request->dwKind, request->strName, static_cast<long>(l)});
            if (onResult_) onResult_(*request, static_cast<long>(l));
            return plat::LResult{0};
        });
        agent_ = std::make_unique<CLUMAgent>(CLUMAgent::kApplicationId, CLUMAgent::kApplicationVersion);
    }

    // The callback goes first, so nothing is requested while the driver is taken down. The driver
    // must end before the exports are removed, because its destructor calls them, and the folder
    // can only be left behind once it is no longer the working folder.
    void TearDown() override {
        onResult_ = nullptr;
        agent_.reset();
        CLUMAgent::UseExports(nullptr);
        plat::DestroyWindowHandle(window_);
        // One test runs on a fake clock; this keeps it from leaking into the next.
        plat::UseRealClock();
        fs::current_path(home_);
        fs::remove_all(dir_);
    }

    void Started() { ASSERT_EQ(agent_->Start(window_), 1); }

    // The script writes into the current folder, so where a test stands when it calls this decides
    // where the containers land. Pack names are put in single quotes to stop the shell from eating
    // their backslashes.
    static void Python(const std::string& args) {
        const std::string cmd = std::string(VY_PYTHON) + " " + VY_SOURCE_DIR +
                                "/tests/client/frontend/lumagent/containers.py " + args;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    // Writes the container where the pack name points, and the two files it should unpack to under
    // orig/, for comparison.
    static void Good(const std::string& name, int indexSize = 3000, int dataSize = 70000, int seed = 1) {
        Python("good '" + name + "' " + std::to_string(indexSize) + " " + std::to_string(dataSize) + " " +
               std::to_string(seed));
    }
    static void Damaged(const std::string& kind, const std::string& name) { Python("damaged " + kind + " '" + name + "'"); }

    // The agent's answer for the current job.
    void Finish(int result) { agent_->OnAgentMessage(agent_->GetJobId(), result); }
    // The agent's download: the server's container lands where the request named it.
    void Deliver(const std::string& name) {
        // Takes the name with forward slashes, unlike RequestFile, because it is used directly as
        // a path on disk.
        const fs::path to = dir_ / (name + ".pak");
        fs::create_directories(to.parent_path());
        fs::copy_file(dir_ / "server" / (name + ".pak"), to, fs::copy_options::overwrite_existing);
    }

    fs::path home_, dir_;
    plat::WindowHandle window_ = 0;
    std::unique_ptr<CLUMAgent> agent_;
    std::vector<Result> results_;
    // Lets a test act as an owner that makes new requests while it is being told of a result.
    std::function<void(const LUMRequest&, long)> onResult_;
};

TEST_F(LumDriverTest, LifeOfTheAgent) {
    EXPECT_EQ(g_lum.initialized, (std::vector<std::pair<int, int>>{{90, 1}}));
    EXPECT_EQ(agent_->AddServer(0x0A010203), 1);
    EXPECT_EQ(agent_->AddServer(0xC0A800FE), 1);
    // The highest byte of the address comes first: 0x0A010203 becomes 10.1.2.3.
    EXPECT_EQ(g_lum.servers, (std::vector<std::string>{"10.1.2.3", "192.168.0.254"}));
    EXPECT_EQ(CLUMAgent::Instance(), agent_.get());
    Started();
    // A different window is passed so that the next check would show it if the second start
    // registered again.
    EXPECT_EQ(agent_->Start(window_ + 1), 0) << "a second start";
    EXPECT_EQ(g_lum.registered, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{window_, 0x848}}));
    EXPECT_EQ(g_lum.starts, 1);
    agent_.reset();
    EXPECT_EQ(g_lum.terminated, 1);
    EXPECT_EQ(CLUMAgent::Instance(), nullptr);
}

TEST_F(LumDriverTest, RequestsBeforeTheStartAreDropped) {
    // The request is refused and not remembered: the start that follows fetches nothing.
    EXPECT_EQ(agent_->RequestFile("a", 0), 0);
    Started();
    EXPECT_TRUE(g_lum.requested.empty());
    EXPECT_FALSE(agent_->IsBusy());
}

TEST_F(LumDriverTest, SamePackWhileBusyInAnyLetterCaseDoesNothing) {
    Started();
    EXPECT_EQ(agent_->RequestFile("Shop\\Ball_0001", 0), 1);
    // The repeated request still answers 1, as the pack is on its way. Even the forced one neither
    // starts a second job nor changes the priority of the first.
    EXPECT_EQ(agent_->RequestFile("shop\\BALL_0001", 0), 1);
    EXPECT_EQ(agent_->RequestFile("Shop\\Ball_0001", 1), 1);
    EXPECT_EQ(g_lum.requested, (std::vector<std::string>{"Shop\\Ball_0001.pak"}));
    EXPECT_EQ(g_lum.priorities, (std::vector<int>{0}));
    // A result of 1 means that the agent failed. Had a repeat been queued, it would be requested
    // now.
    Finish(1);
    EXPECT_TRUE(g_lum.requested.size() == 1) << "nothing was queued behind it";
}

TEST_F(LumDriverTest, QueueIsServedLastInFirstOut) {
    struct Case {
        const char* what;
        // A repeated name is taken out and put at the end, and the end is served first: A, B, C, A
        // becomes B, C, A and is fetched as A, C, B. With b after B, the later spelling is the one
        // that is fetched.
        std::vector<std::string> queued;  // requested while X is fetched
        std::vector<std::string> fetched;
    };
    const Case cases[] = {
        {"three while busy", {"A", "B", "C"}, {"C", "B", "A"}},
        {"A again moves to the end", {"A", "B", "C", "A"}, {"A", "C", "B"}},
        {"again in another case", {"A", "B", "b"}, {"b", "A"}},
    };
    for (const Case& c : cases) {
        // A fresh driver per case: the packs of the case before failed and would wait.
        agent_.reset();
        // The old driver is destroyed before this line. Assigning directly would build the new one
        // while the old one still existed.
        agent_ = std::make_unique<CLUMAgent>(90, 1);
        Started();
        g_lum.requested.clear();
        agent_->RequestFile("X", 0);
        for (const std::string& n : c.queued) agent_->RequestFile(n, 0);
        std::vector<std::string> fetched;
        for (std::size_t i = 0; i < c.fetched.size(); ++i) {
            Finish(0);  // nothing to unpack: X and the others end as not obtained
            // X counts as the first request and each finished job starts one more, so after round
            // i there are i + 2.
            ASSERT_EQ(g_lum.requested.size(), i + 2) << c.what;
            // The last four characters are ".pak".
            fetched.push_back(g_lum.requested.back().substr(0, g_lum.requested.back().size() - 4));
        }
        Finish(1);
        EXPECT_FALSE(agent_->IsBusy()) << c.what;
        EXPECT_EQ(fetched, c.fetched) << c.what;
    }
}

TEST_F(LumDriverTest, ContainerMatchingTheFilesAnswersAtOnce) {
    Started();
    Good("Shop\\ball_0001_a_1", 120, 4000);
    fs::copy_file("orig/Shop/ball_0001_a_1.idx", "Shop/ball_0001_a_1.idx");
    fs::copy_file("orig/Shop/ball_0001_a_1.idd", "Shop/ball_0001_a_1.idd");
    // Spelled differently from the files on disk: the driver must find them whatever the letter
    // case or the kind of slash.
    EXPECT_EQ(agent_->RequestFile("SHOP\\Ball_0001_A_1", 0), 1);
    EXPECT_TRUE(g_lum.requested.empty());
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_EQ(results_[0].kind, 1u);
    // The answer repeats the name as it was requested, not as it is stored.
    EXPECT_EQ(results_[0].name, "SHOP\\Ball_0001_A_1");
    EXPECT_EQ(results_[0].ready, 1);
}

TEST_F(LumDriverTest, ContainerWithoutItsFilesIsUnpackedInPlace) {
    Started();
    Good("Map\\m1", 5000, 300000, 4);
    // The data file exists but has the wrong size and the index is missing, so the driver has to
    // unpack the container instead of accepting what is there.
    WriteAll("Map/m1.idd", "an older data file of another size");
    EXPECT_EQ(agent_->RequestFile("Map\\m1", 0), 1);
    EXPECT_TRUE(g_lum.requested.empty());
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_EQ(results_[0].ready, 1);
    EXPECT_EQ(ReadAll("Map/m1.idx"), ReadAll("orig/Map/m1.idx"));
    EXPECT_EQ(ReadAll("Map/m1.idd"), ReadAll("orig/Map/m1.idd"));
    EXPECT_TRUE(fs::exists("Map/m1.pak")) << "the container stays";
}

TEST_F(LumDriverTest, ForceFetchesEvenWithAnIntactContainer) {
    Started();
    Good("p");
    EXPECT_EQ(agent_->RequestFile("p", 1), 1);
    EXPECT_EQ(g_lum.requested, (std::vector<std::string>{"p.pak"}));
    EXPECT_TRUE(results_.empty());
    // The container is not even unpacked; the answer waits for the download.
    EXPECT_FALSE(fs::exists("p.idx"));
}

TEST_F(LumDriverTest, DamagedContainerIsDeletedWithItsFilesAndFetched) {
    Started();
    // In contrast to the kinds in the next test, these have a header that can be read, so the
    // damage is found in what follows it.
    for (const char* kind : {"badzlib", "hugesize", "ratio", "short", "cutdata"}) {
        SCOPED_TRACE(kind);
        g_lum.requested.clear();
        results_.clear();
        Damaged(kind, "d");
        // Old files are put there so that their deletion can be seen.
        WriteAll("d.idx", "stale");
        WriteAll("d.idd", "stale data");
        EXPECT_EQ(agent_->RequestFile("d", 0), 1);
        EXPECT_FALSE(fs::exists("d.pak"));
        EXPECT_FALSE(fs::exists("d.idx"));
        EXPECT_FALSE(fs::exists("d.idd"));
        EXPECT_EQ(g_lum.requested, (std::vector<std::string>{"d.pak"}));
        // Finding the damage is not an answer yet. The owner hears only once the download has
        // ended, here without a file.
        EXPECT_TRUE(results_.empty());
        Finish(1);
        ASSERT_EQ(results_.size(), 1u);
        EXPECT_EQ(results_[0].ready, 0);
        // Forget the failure so that the next kind is fetched at once.
        agent_.reset();
        agent_ = std::make_unique<CLUMAgent>(90, 1);
        Started();
    }
}

TEST_F(LumDriverTest, ForeignOrTruncatedContainerIsFetchedAndLeftToTheAgent) {
    // No valid header: the Part downloads over it without deleting anything.
    Started();
    // Each kind has its own pack name, so the failure of one does not delay the request for the
    // next.
    for (const char* kind : {"foreign", "truncated", "pastend"}) {
        Damaged(kind, std::string("f_") + kind);
        agent_->RequestFile(std::string("f_") + kind, 0);
        Finish(1);
    }
    EXPECT_EQ(g_lum.requested, (std::vector<std::string>{"f_foreign.pak", "f_truncated.pak", "f_pastend.pak"}));
}

TEST_F(LumDriverTest, NoticeForAnotherJobIsIgnored) {
    Started();
    agent_->RequestFile("a", 0);
    const int job = agent_->GetJobId();
    ASSERT_GE(job, 2);
    // A success for a number that was never given out, then a failure for number 0: neither may
    // end the running job.
    agent_->OnAgentMessage(job + 7, 0);
    agent_->OnAgentMessage(0, 1);
    EXPECT_TRUE(agent_->IsBusy());
    EXPECT_TRUE(results_.empty());
    agent_->OnAgentMessage(job, 1);
    EXPECT_FALSE(agent_->IsBusy());
    ASSERT_EQ(results_.size(), 1u);
    // Once a job has ended its number is no longer current, so the same notice again gives no
    // second answer.
    agent_->OnAgentMessage(job, 0);
    EXPECT_EQ(results_.size(), 1u) << "a second notice for the finished job";
}

TEST_F(LumDriverTest, DownloadedContainerIsUnpackedAndReported) {
    Started();
    fs::create_directories("server");
    // Built in a folder of its own. In the working folder the container would be found at once and
    // no download would start.
    fs::current_path("server");
    Good("Shop\\ball_0002_b_1", 777, 123456, 9);
    fs::current_path(dir_);
    agent_->RequestFile("Shop\\ball_0002_b_1", 0);
    // The file must arrive between the request and the notice, because the driver unpacks on the
    // notice. Result 0 means the download succeeded.
    Deliver("Shop/ball_0002_b_1");
    Finish(0);
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_EQ(results_[0].ready, 1);
    EXPECT_EQ(ReadAll("Shop/ball_0002_b_1.idx"), ReadAll("server/orig/Shop/ball_0002_b_1.idx"));
    EXPECT_EQ(ReadAll("Shop/ball_0002_b_1.idd"), ReadAll("server/orig/Shop/ball_0002_b_1.idd"));
}

TEST_F(LumDriverTest, DownloadedContainerThatFailsToUnpackIsReportedNotObtained) {
    Started();
    for (const char* kind : {"badzlib", "short", "foreign", "truncated"}) {
        SCOPED_TRACE(kind);
        results_.clear();
        const std::string name = std::string("u_") + kind;
        agent_->RequestFile(name, 0);
        // Written only after the request. Put there earlier, the container would be examined by
        // the request itself and not as a download.
        Damaged(kind, name);
        Finish(0);
        ASSERT_EQ(results_.size(), 1u);
        EXPECT_EQ(results_[0].name, name);
        EXPECT_EQ(results_[0].ready, 0);
        EXPECT_FALSE(fs::exists(name + ".idd"));
        EXPECT_FALSE(fs::exists(name + ".idx")) << "no index without its data file";
        EXPECT_FALSE(fs::exists(name + ".pak")) << "the agent would keep it and never fetch it again";
    }
}

TEST_F(LumDriverTest, DamagedDownloadLeavesTheFilesOfTheInstalledPackAlone) {
    // A forced fetch over an installed pack: both parts are checked before either file changes.
    Started();
    Good("Shop\\s", 500, 9000, 3);
    // Installs the pack directly, without a request or an answer.
    ASSERT_TRUE(CLUMAgent::UnpackPack("Shop\\s"));
    const std::string idx = ReadAll("Shop/s.idx"), idd = ReadAll("Shop/s.idd");
    for (const char* kind : {"short", "cutdata", "truncated"}) {
        SCOPED_TRACE(kind);
        results_.clear();
        // Forced, because in the first round the container matches its files and a plain request
        // would be answered without a download.
        agent_->RequestFile("Shop\\s", 1);
        Damaged(kind, "Shop\\s");
        Finish(0);
        ASSERT_EQ(results_.size(), 1u);
        EXPECT_EQ(results_[0].ready, 0);
        // The container is gone but the installed files are byte for byte the same: a bad download
        // costs only itself.
        EXPECT_EQ(ReadAll("Shop/s.idx"), idx);
        EXPECT_EQ(ReadAll("Shop/s.idd"), idd);
        EXPECT_FALSE(fs::exists("Shop/s.pak"));
        // A new driver has no memory of the failure, which would delay the next request for the
        // same name.
        agent_.reset();
        agent_ = std::make_unique<CLUMAgent>(90, 1);
        Started();
    }
}

TEST_F(LumDriverTest, HandWrittenContainerUnpacks) {
    // "PACK0001", C1 = 11, O1 = 3, zlib("abc"), C2 = 13, O2 = 5, zlib("hello").
    const unsigned char bytes[] = {'P', 'A', 'C', 'K', '0', '0', '0', '1', 11, 0, 0, 0, 3, 0, 0, 0,
                                   0x78, 0x9c, 0x4b, 0x4c, 0x4a, 0x06, 0x00, 0x02, 0x4d, 0x01, 0x27,
                                   13, 0, 0, 0, 5, 0, 0, 0,
                                   0x78, 0x9c, 0xcb, 0x48, 0xcd, 0xc9, 0xc9, 0x07, 0x00, 0x06, 0x2c, 0x02, 0x15};
    // The length is given because the bytes contain zeros, where a plain C string would end.
    WriteAll("h.pak", std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
    std::uint32_t index = 0, data = 0;
    // Reports the unpacked sizes. The second one lies behind the first stream, at 16 + 11 = 27, so
    // the header can only be read by stepping over C1 bytes.
    ASSERT_TRUE(CLUMAgent::ReadPackHeader("h", index, data));
    EXPECT_EQ(index, 3u);
    EXPECT_EQ(data, 5u);
    ASSERT_TRUE(CLUMAgent::UnpackPack("h"));
    EXPECT_EQ(ReadAll("h.idx"), "abc");
    EXPECT_EQ(ReadAll("h.idd"), "hello");
    EXPECT_EQ(GetFileSizeOf("h.idd"), 5u);
    // A missing file counts as size 0 and not as an error.
    EXPECT_EQ(GetFileSizeOf("missing.idd"), 0u);
}

TEST_F(LumDriverTest, EveryFormOfZlibStreamUnpacksToTheSameBytes) {
    Python("zlibforms");
    for (const char* form : {"stored", "fast", "best", "fixed", "huffman", "rle", "window9"}) {
        SCOPED_TRACE(form);
        // Each form is also the name of its pack. Unpacking may not depend on the compression
        // level, the kind of block or the window size that the packer chose.
        ASSERT_TRUE(CLUMAgent::UnpackPack(form));
        EXPECT_EQ(ReadAll(std::string(form) + ".idx"), ReadAll(std::string("orig/") + form + ".idx"));
        EXPECT_EQ(ReadAll(std::string(form) + ".idd"), ReadAll(std::string("orig/") + form + ".idd"));
    }
}

TEST_F(LumDriverTest, NamesThatLeaveTheFolderAreRefused) {
    Started();
    fs::create_directories("inst");
    // Damaged on purpose: a request that reached this container would delete it, so its survival
    // below proves that the name was refused before any file was touched.
    Damaged("badzlib", "victim");  // beside the working folder the driver is moved into
    fs::current_path("inst");
    // Covers steps upward with either slash, a step up at the end, absolute paths, drive letters
    // with and without a slash, and the empty name.
    for (const char* name : {"..\\victim", "../victim", "Shop\\..\\..\\victim", "a/..", "\\victim", "/tmp/victim",
                             "C:\\victim", "c:victim", ""}) {
        EXPECT_FALSE(CLUMAgent::IsAcceptableName(name)) << name;
        EXPECT_EQ(agent_->RequestFile(name, 0), 0) << name;
    }
    EXPECT_TRUE(fs::exists(dir_ / "victim.pak"));
    EXPECT_TRUE(g_lum.requested.empty());
    // Two dots are refused only as a whole part of the path; inside a longer name they are
    // ordinary characters.
    for (const char* name : {"Shop\\ball_0001_a_1", "a..b", "Data\\x.y", "..a"})
        EXPECT_TRUE(CLUMAgent::IsAcceptableName(name)) << name;
}

TEST_F(LumDriverTest, RequestStartedFromTheOwnersAnswerIsKept) {
    // The owner asks for Z while it is told about X: Z starts at once, and the queued Y must
    // wait for Z instead of replacing it.
    Started();
    agent_->RequestFile("X", 0);
    agent_->RequestFile("Y", 0);
    // Only X triggers the new request; doing it for Z as well would ask for Z again from its own
    // answer.
    onResult_ = [this](const LUMRequest& r, long) {
        if (r.strName == "X") agent_->RequestFile("Z", 0);
    };
    Finish(1);
    EXPECT_EQ(g_lum.requested, (std::vector<std::string>{"X.pak", "Z.pak"}));
    // Z was requested inside the call that finished X, so the current job is already Z's.
    const int zJob = agent_->GetJobId();
    agent_->OnAgentMessage(zJob, 1);
    EXPECT_EQ(g_lum.requested.back(), "Y.pak");
    Finish(1);
    // Answers come in the order X, Z, Y: the queue is served only when nothing newer is running.
    ASSERT_EQ(results_.size(), 3u);
    EXPECT_EQ(results_[1].name, "Z");
    EXPECT_EQ(results_[2].name, "Y");
}

TEST_F(LumDriverTest, JobTheAgentRefusesEndsAsNotObtained) {
    Started();
    g_lum.refuseJobs = true;
    // The call returns 1 although the job is refused. The failure reaches the owner as an answer,
    // and it has arrived by the time the call returns.
    EXPECT_EQ(agent_->RequestFile("long", 0), 1);
    EXPECT_FALSE(agent_->IsBusy());
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_EQ(results_[0].ready, 0);
    g_lum.refuseJobs = false;
    // The refused job leaves nothing behind that would block the driver, and another pack starts
    // at once.
    EXPECT_EQ(agent_->RequestFile("next", 0), 1);
    EXPECT_EQ(g_lum.requested, (std::vector<std::string>{"next.pak"}));
}

TEST_F(LumDriverTest, PackNoServerHasIsRetriedWithGrowingDelaysThenLeft) {
    // Set before the first request, so all times the driver takes come from the fake clock.
    plat::SetFakeClock(1000);
    Started();
    // The owner window asks again for every pack it did not get (names outside "Data\\").
    onResult_ = [this](const LUMRequest& r, long ready) {
        if (!ready) agent_->RequestFile(r.strName, 0);
    };
    agent_->RequestFile("gone", 0);
    std::vector<std::uint32_t> waited;
    std::uint32_t failedAt = 0;
    // Each round fails one fetch. The first is already running; before the later ones the clock
    // moves until the driver starts again. The extra round finds that nothing starts any more and
    // leaves the loop.
    for (int attempt = 1; attempt <= CLUMAgent::kMaxAttempts + 1; ++attempt) {
        if (!agent_->IsBusy()) {
            std::uint32_t step = 0;
            // The limit ends the wait once the driver has given up; it is far above the longest
            // expected delay of 8000.
            while (!agent_->IsBusy() && step < 100000) {
                plat::AdvanceFakeClock(250);
                step += 250;
                // The waiting request is started from here. Moving the clock alone does nothing.
                plat::RunPumpHooks();
            }
            if (!agent_->IsBusy()) break;
            waited.push_back(plat::TickCount() - failedAt);
        }
        failedAt = plat::TickCount();
        Finish(1);
    }
    EXPECT_EQ(g_lum.requested.size(), static_cast<std::size_t>(CLUMAgent::kMaxAttempts));
    // The delay doubles with each failure. Three waits follow the first fetch, which makes four
    // fetches in all.
    EXPECT_EQ(waited, (std::vector<std::uint32_t>{2000, 4000, 8000}));
    // One answer for each fetch. A request made during the wait or after giving up gets none;
    // otherwise this owner, who asks again after every failure, would never stop.
    EXPECT_EQ(results_.size(), static_cast<std::size_t>(CLUMAgent::kMaxAttempts));
    // Given up: later requests change nothing.
    EXPECT_EQ(agent_->RequestFile("gone", 0), 1);
    plat::AdvanceFakeClock(60000);
    plat::RunPumpHooks();
    EXPECT_FALSE(agent_->IsBusy());
    // Other packs still go through, and at once.
    agent_->RequestFile("other", 0);
    // Delay and giving up belong to the single pack, not to the driver as a whole.
    EXPECT_EQ(g_lum.requested.back(), "other.pak");
}

}  // namespace
