// A helper program (a test server, an X server) that runs beside a test and reports, on the
// first line of its standard output, what the test needs to reach it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace testutil {

class ChildServer {
public:
    ChildServer() = default;
    ChildServer(const ChildServer&) = delete;
    ChildServer& operator=(const ChildServer&) = delete;
    ~ChildServer() { Stop(); }

    // Starts argv and reads its first output line from the pipe on `report_fd` of the child
    // (1 = its standard output). False when it cannot start or ends before that line.
    bool Start(const std::vector<std::string>& argv, int report_fd = 1) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], report_fd);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        // The helper's other output goes nowhere: a helper left behind by a test that was
        // killed (a time-out) must not hold the test runner's output open, or the runner waits
        // for it for ever.
        for (int fd : {1, 2})
            if (fd != report_fd) posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", O_WRONLY, 0);
        std::vector<char*> cargv;
        for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
        cargv.push_back(nullptr);
        int rc = posix_spawn(&pid_, argv[0].c_str(), &fa, nullptr, cargv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            pid_ = 0;
            return false;
        }
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') line_ += c;
        close(fds[0]);
        return !line_.empty();
    }

    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = 0;
    }

    const std::string& FirstLine() const { return line_; }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = 0;
    std::string line_;
};

}  // namespace testutil
