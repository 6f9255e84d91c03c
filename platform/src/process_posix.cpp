// Program start with posix_spawn (see plat/process.h).
#include "plat/process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace plat {

SpawnResult SpawnProcess(const std::string& program, const std::vector<std::string>& argv,
                         const std::string& cwd) {
    SpawnResult result;
    if (program.empty()) {
        result.os_error = ENOENT;
        return result;
    }
    // posix_spawn wants char* pointers, so the strings are copied. cargs points into the copies,
    // and args must stay unchanged until the spawn is done.
    std::vector<std::string> args = argv;
    if (args.empty()) args.push_back(program);
    std::vector<char*> cargs;
    cargs.reserve(args.size() + 1);
    for (auto& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!cwd.empty()) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 29))
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
#endif
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with default signal dispositions and an empty mask, whatever the host set.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = 0;
    // posix_spawn, not posix_spawnp: the program is never looked up in the search path.
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, cargs.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error code instead of setting errno.
    if (rc != 0) {
        result.os_error = rc;
        return result;
    }
    // The child now has to be waited for, or it stays a zombie after it ends.
    result.pid = pid;
    return result;
}

SpawnResult SpawnDetached(const std::string& program, const std::vector<std::string>& argv,
                          const std::string& cwd) {
    SpawnResult result = SpawnProcess(program, argv, cwd);
    if (result.pid) {
        pid_t pid = *result.pid;
        // Waits only to reap the child and drops its status; pid is captured by value because the
        // thread outlives this call. WaitProcess on the same pid would compete with it and may get
        // nullopt.
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
    return result;
}

std::optional<int> WaitProcess(ProcessId pid, std::uint32_t timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        // 0xFFFFFFFF means no limit, so waitpid blocks. Otherwise WNOHANG gives 0 while the child
        // runs, and the loop looks again every 5 ms; a timeout of 0 looks once.
        pid_t r = waitpid(pid, &status, timeout_ms == 0xFFFFFFFFu ? 0 : WNOHANG);
        if (r == pid) {
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            // Follows the shell's convention: a child ended by SIGKILL, signal 9, gives 137, the
            // same as one that exits with 137.
            if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
            return -1;
        }
        // A pid that is no child, or was reaped already, ends here. The caller gets nullopt as for
        // a timeout and cannot tell the two apart.
        if (r < 0 && errno != EINTR) return std::nullopt;
        if (timeout_ms != 0xFFFFFFFFu && std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Only sends the signal; a child still has to be reaped with WaitProcess afterwards, unless
// SpawnDetached started it.
bool KillProcess(ProcessId pid) { return kill(pid, SIGKILL) == 0; }

}  // namespace plat
