// The patch agent as a host program sees it: libRUV.so loaded by tests/hosts/ruv_host.
#include "Crc16.h"
#include "PatchTestSupport.h"

#include <fcntl.h>

using namespace patchtest;

namespace {

struct HostRun {
    pid_t pid = -1;
    std::string output;  // file that receives the host's standard output
};

HostRun StartHost(const std::string& install, const std::string& info, const std::string& output) {
    HostRun run;
    run.output = output;
    std::string host = std::string(VY_BIN_DIR) + "/ruv_host";
    run.pid = ::fork();
    if (run.pid == 0) {
        int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        if (info.empty())
            ::execl(host.c_str(), "ruv_host", install.c_str(), "--timeout", "60", static_cast<char*>(nullptr));
        else
            ::execl(host.c_str(), "ruv_host", install.c_str(), "--info", info.c_str(), "--timeout", "60",
                    static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return run;
}

int WaitHost(const HostRun& run) {
    int status = 0;
    ::waitpid(run.pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string GetLine(const std::string& remote, const std::string& local, const std::string& data) {
    return "Get !" + remote + "! !" + local + "! " + std::to_string(data.size()) + " " +
           std::to_string(Crc16Buffer(data.data(), data.size())) + "\n";
}

class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.ok());
        // The hosts inherit it: deferred file operations go to a private configuration folder.
        ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
        WriteFile(install_ / "done.sh", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$(dirname \"$0\")/started.txt\"\n");
        fs::permissions(install_ / "done.sh", fs::perms::owner_all);
    }
    Nginx server_;
    TempDir config_;
    TempDir install_;
    TempDir work_;
};

TEST_F(HostTest, LibraryExportsExactlyTheSevenFunctions) {
    std::string out = RunCommand("nm -D --defined-only '" + std::string(VY_BIN_DIR) + "/libRUV.so' | awk '{print $3}' | sort");
    EXPECT_EQ(out,
              "RUVGetLastError\nRUVInitilize\nRUVRegisterCallback\nRUVRetrieveProgressInfo\n"
              "RUVSetWorkingDirectory\nRUVStartPatch\nRUVStopPatch\n");
}

TEST_F(HostTest, RunReportsProgressAndTheEndNotice) {
    std::string a = RandomBytes(150000, 21);
    server_.Serve("slow/h1/001/002/Script", GetLine("a", "a", a));
    server_.Serve("slow/h1/a", a);
    MakePatchInfo(work_.path(), {server_.url() + "/slow/h1"}, 1, 2, "done.sh go", "done.sh");
    HostRun run = StartHost(install_.path(), work_ / "Patch/Info", work_ / "out");
    EXPECT_EQ(WaitHost(run), 0);
    std::string out = ReadFile(run.output);
    // The script's own action, seen part way.
    bool partWay = false;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        int count, current, kind, total, done;
        if (std::sscanf(line.c_str(), "progress %d %d %d %d %d", &count, &current, &kind, &total, &done) == 5 &&
            count == 1 && current == 1 && kind == 11 && total == 150000 && done > 0 && done < 150000)
            partWay = true;
    }
    EXPECT_TRUE(partWay) << out;
    EXPECT_NE(out.find("notice 1\n"), std::string::npos) << out;
    EXPECT_TRUE(ReadFile(install_ / "a") == a);
    EXPECT_FALSE(fs::exists(install_ / "Patch"));
}

TEST_F(HostTest, FailureNoticeCarriesTheLastError) {
    MakePatchInfo(work_.path(), {server_.url()}, 1, 2);
    server_.Serve("001/002/Script", "Get !busy/x! !x! 3 1\n");
    HostRun run = StartHost(install_.path(), work_ / "Patch/Info", work_ / "out");
    EXPECT_EQ(WaitHost(run), 1);
    std::string out = ReadFile(run.output);
    EXPECT_NE(out.find("notice 0\nerror\nPatcherError:\r\nError on step 1 / File busy/x Download Failed!\r\n"
                       "Win32Error:\r\nCannot find the reason of error.\r\nRemote URL Capacity Error! URL = " +
                       server_.url() + "/busy/x\r\nwhile doing actions\n"),
              std::string::npos)
        << out;
}

TEST_F(HostTest, KilledMidDownloadResumesToTheSameEndState) {
    std::string small = RandomBytes(3000, 31), big = RandomBytes(400000, 32);
    server_.Serve("slow/h3/001/002/Script", GetLine("small", "small", small) + GetLine("big", "Data\\big", big));
    server_.Serve("slow/h3/small", small);
    server_.Serve("slow/h3/big", big);
    MakePatchInfo(work_.path(), {server_.url() + "/slow/h3"}, 1, 2, "done.sh started", "done.sh");

    HostRun first = StartHost(install_.path(), work_ / "Patch/Info", work_ / "out1");
    // Kill the host once part of the big file is down.
    std::uint64_t partial = 0;
    WaitUntil([&] {
        std::error_code ec;
        partial = fs::file_size(install_ / "Data/big", ec);
        return !ec && partial >= 100000;
    });
    ASSERT_GE(partial, 100000u);
    ::kill(first.pid, SIGKILL);
    EXPECT_EQ(WaitHost(first), 128 + SIGKILL);
    partial = fs::file_size(install_ / "Data/big");
    ASSERT_LT(partial, big.size());
    EXPECT_TRUE(ReadFile(install_ / "Data/big") == big.substr(0, partial));
    EXPECT_NE(ReadFile(install_ / "Patch/Script").find("Get !small! !small! 3000 "), std::string::npos);
    // nginx logs the cut transfer once it notices the client is gone: wait for that line (script,
    // small file, big file) before marking where the second run's requests begin.
    server_.LogAfter(0, 3);
    std::size_t mark = server_.AccessLog().size();

    // The next start (Patch/Info still in place) takes up where the first stopped.
    auto start = std::chrono::steady_clock::now();
    HostRun second = StartHost(install_.path(), "", work_ / "out2");
    EXPECT_EQ(WaitHost(second), 0) << ReadFile(work_ / "out2");
    // The dead host's locks were taken over at once, not after the single-instance wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(ReadFile(install_ / "Data/big") == big);
    EXPECT_TRUE(ReadFile(install_ / "small") == small);
    EXPECT_FALSE(fs::exists(install_ / "Patch"));
    // No script fetched again, the small file not again, the big one from where it stopped.
    EXPECT_EQ(server_.LogAfter(mark, 1), "GET /slow/h3/big HTTP/1.1|206|bytes=" + std::to_string(partial) + "-|" +
                                             std::to_string(big.size() - partial) + "\n");
    WaitForWritten(install_ / "started.txt");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ReadFile(install_ / "started.txt"), "started\n");
}

}  // namespace
