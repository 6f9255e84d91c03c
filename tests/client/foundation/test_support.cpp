/*
 * Converts bytes to and from hex text and runs Python peers as child processes for the tests. Both
 * the one-shot script runner and the fake server start their child through spawn, which returns a
 * pid and the two pipe ends the parent keeps. RunPython sends the whole script, closes that pipe
 * and then reads the output to its end. A FakeGameServer keeps its child for its own lifetime:
 * ReadLine cuts the output into lines through buffer_, Command reads up to an answer and parks
 * other lines in events_, and WaitEvent searches those before it reads more.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

Bytes FromHex(const std::string& hex) {
    Bytes out;
    // Takes two digits at a time, so an odd last digit is ignored: "abc" gives the single byte
    // 0xab.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string ToHex(const std::uint8_t* p, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::string ToHex(const Bytes& bytes) { return ToHex(bytes.data(), bytes.size()); }

namespace {

// Spawns argv with pipes to its stdin and from its stdout.
int spawn(const std::vector<std::string>& argv, int& to_child, int& from_child) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return -1;
    int pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        // The originals go once they are duplicated: a copy of in[1] left open here would keep the
        // child from ever seeing the end of its own stdin.
        close(in[0]); close(in[1]); close(out[0]); close(out[1]);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers that the
        // fork copied from the test process.
        _exit(127);
    }
    close(in[0]);
    // While the parent held this write end, reading the child's output would never reach end of
    // file.
    close(out[1]);
    to_child = in[1];
    from_child = out[0];
    return pid;
}

}  // namespace

std::string RunPython(const std::string& script, const std::vector<std::string>& args) {
    // The "-" makes Python take its program from stdin, so args arrive as sys.argv[1:].
    std::vector<std::string> argv = {VY_PYTHON, "-"};
    argv.insert(argv.end(), args.begin(), args.end());
    int to = -1, from = -1;
    int pid = spawn(argv, to, from);
    EXPECT_GT(pid, 0);
    // Lets the script import the modules of tests/peers. It also brings in sys, which the script
    // of RunProtoModel uses without importing it.
    std::string prelude = "import sys\nsys.path.insert(0, '" VY_SOURCE_DIR "/tests/peers')\n";
    std::string text = prelude + script;
    EXPECT_EQ(write(to, text.data(), text.size()), ssize_t(text.size()));
    close(to);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(from, buf, sizeof buf)) > 0) out.append(buf, std::size_t(n));
    close(from);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "python failed: " << script;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::string RunProtoModel(const std::vector<std::string>& args) {
    std::string script = "import gamesrv_proto\ngamesrv_proto._main(sys.argv[1:])\n";
    return RunPython(script, args);
}

FakeGameServer::FakeGameServer(const std::vector<std::string>& options)
    : FakeGameServer("fake_game_server.py", options) {}

FakeGameServer::FakeGameServer(const std::string& script, const std::vector<std::string>& options) {
    std::vector<std::string> argv = {VY_PYTHON, VY_SOURCE_DIR "/tests/peers/" + script};
    argv.insert(argv.end(), options.begin(), options.end());
    // Applies to the whole process: a write to a server that has exited then fails in Command
    // instead of killing the test run.
    signal(SIGPIPE, SIG_IGN);
    pid_ = spawn(argv, to_child_, from_child_);
    std::string line;
    if (ReadLine(line, 30000) && line.rfind("PORT ", 0) == 0) port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
    EXPECT_NE(port_, 0) << "fake server did not start: " << line;
}

FakeGameServer::~FakeGameServer() {
    if (to_child_ >= 0) {
        const char quit[] = "{\"op\":\"quit\"}\n";
        (void)!write(to_child_, quit, sizeof quit - 1);
        close(to_child_);
    }
    if (pid_ > 0) {
        // Give it a moment to leave by itself, then make sure.
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) { pid_ = -1; break; }
            usleep(10000);
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    if (from_child_ >= 0) close(from_child_);
}

bool FakeGameServer::ReadLine(std::string& line, int timeout_ms) {
    // The deadline is fixed once, so output that trickles in without a newline can't stretch the
    // wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // The buffer is searched before polling because one read may have brought several lines.
        auto nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return true;
        }
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0) return false;
        pollfd p{from_child_, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) return false;
        char buf[4096];
        ssize_t n = read(from_child_, buf, sizeof buf);
        if (n <= 0) return false;
        buffer_.append(buf, std::size_t(n));
    }
}

bool FakeGameServer::Command(const std::string& json) {
    std::string text = json + "\n";
    if (write(to_child_, text.data(), text.size()) != ssize_t(text.size())) return false;
    std::string line;
    while (ReadLine(line, 30000)) {
        if (line == "OK") return true;
        if (line.rfind("ERROR", 0) == 0) {
            last_error_ = line;
            return false;
        }
        events_.push_back(line);
    }
    last_error_ = "no answer";
    return false;
}

std::string FakeGameServer::WaitEvent(const std::string& prefix, int timeout_ms) {
    auto take = [&]() -> std::string {
        for (auto it = events_.begin(); it != events_.end(); ++it) {
            if (it->rfind(prefix, 0) == 0) {
                std::string e = *it;
                events_.erase(it);
                return e;
            }
        }
        return {};
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        std::string e = take();
        if (!e.empty()) return e;
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        std::string line;
        if (left <= 0 || !ReadLine(line, left)) return {};
        // Stored rather than compared here, so that a line with another prefix stays available to
        // a later call.
        events_.push_back(line);
    }
}
