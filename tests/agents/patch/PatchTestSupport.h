// Helpers shared by the patch agent's tests: temporary folders, files, the Python peers and a
// real nginx serving a folder on 127.0.0.1.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace patchtest {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "ruvtest-XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        path_ = ::mkdtemp(buf.data());
    }
    ~TempDir() {
        std::error_code ec;
        // Read-only files and folders left by a test must not stop the clean-up.
        for (auto it = fs::recursive_directory_iterator(path_, ec); it != fs::recursive_directory_iterator(); ++it)
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& data) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Waits for something that will happen: ends as soon as `done` holds, with a bound generous
// enough for a busy machine. Returns whether it held.
template <typename Pred>
bool WaitUntil(Pred done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Waits until a program the test started has written something into `path` (a shell's printf
// lands in one write, but the file exists a moment before it).
inline void WaitForWritten(const std::string& path) {
    WaitUntil([&] {
        std::error_code ec;
        return fs::file_size(path, ec) > 0 && !ec;
    });
}

inline std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

// Runs a command, feeding `input`, and returns its standard output.
inline std::string RunCommand(const std::string& command, const std::string& input = {}) {
    TempDir tmp;
    WriteFile(tmp / "in", input);
    std::string cmd = "(" + command + ") < '" + (tmp / "in") + "' > '" + (tmp / "out") + "'";
    int rc = std::system(cmd.c_str());
    EXPECT_EQ(rc, 0) << cmd;
    return ReadFile(tmp / "out");
}

inline std::string PeersDir() { return std::string(VY_SOURCE_DIR) + "/tests/peers"; }

// Writes "Patch/Info" under `root` with the independent Python writer.
inline void MakePatchInfo(const std::string& root, const std::vector<std::string>& servers, int first = 1,
                          int second = 2, const std::string& commandLine = "", const std::string& program = "",
                          const std::string& dataPath = "", long size = -1) {
    fs::create_directories(root + "/Patch");
    std::string cmd = std::string(VY_PYTHON) + " '" + PeersDir() + "/make_patch_info.py' '" + root + "/Patch/Info'" +
                      " --folders " + std::to_string(first) + " " + std::to_string(second);
    for (auto& s : servers) cmd += " --server '" + s + "'";
    cmd += " --command-line '" + commandLine + "' --program '" + program + "' --data '" + dataPath + "'";
    if (size >= 0) cmd += " --size " + std::to_string(size);
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

inline int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

inline bool CanConnect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// nginx in the foreground (one process) on 127.0.0.1 and 127.0.0.2 (two update servers to choose
// from, told apart by their address), serving `root()`. Locations: /busy/
// answers 503, /forbidden/ 403; /slow/ sends at 64 KiB/s; /norange/ ignores byte ranges. The access log records request, status, range and
// body bytes, one line per request.
class Nginx {
public:
    Nginx() {
        fs::create_directories(dir_ / "www");
        fs::create_directories(dir_ / "tmp");
        for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
            port_ = FreePort();
            Start();
        }
    }
    ~Nginx() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int st = 0;
            ::waitpid(pid_, &st, 0);
        }
    }
    bool ok() const { return pid_ > 0; }
    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string url2() const { return "http://127.0.0.2:" + std::to_string(port_); }
    std::string root() const { return dir_ / "www"; }
    std::string AccessLog() const { return ReadFile(dir_ / "access.log"); }
    // The log after `mark` once it holds `lines` lines: nginx writes a line just after the
    // answer went out, so the client may see the answer first.
    std::string LogAfter(std::size_t mark, int lines) const {
        std::string s;
        WaitUntil([&] {
            s = AccessLog().substr(std::min(mark, AccessLog().size()));
            return std::count(s.begin(), s.end(), '\n') >= lines;
        });
        if (lines == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            s = AccessLog().substr(std::min(mark, AccessLog().size()));
        }
        return s;
    }
    void Serve(const std::string& path, const std::string& data) const { WriteFile(root() + "/" + path, data); }

private:
    void Start() {
        std::string d = dir_.path();
        std::ostringstream conf;
        conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
             << "pid " << d << "/nginx.pid;\nerror_log " << d << "/error.log;\n"
             << "events { worker_connections 64; }\n"
             << "http {\n"
             << "  log_format ruv '$request|$status|$http_range|$body_bytes_sent';\n"
             << "  access_log " << d << "/access.log ruv;\n"
             << "  client_body_temp_path " << d << "/tmp/body;\n"
             << "  proxy_temp_path " << d << "/tmp/proxy;\n"
             << "  fastcgi_temp_path " << d << "/tmp/fastcgi;\n"
             << "  uwsgi_temp_path " << d << "/tmp/uwsgi;\n"
             << "  scgi_temp_path " << d << "/tmp/scgi;\n"
             << "  default_type application/octet-stream;\n"
             << "  server {\n"
             << "    listen 127.0.0.1:" << port_ << ";\n"
             << "    listen 127.0.0.2:" << port_ << ";\n"
             << "    root " << d << "/www;\n"
             << "    location /busy/ { return 503; }\n"
             << "    location /slow/ { limit_rate 64k; }\n"
             << "    location /norange/ { max_ranges 0; }\n"
             << "    location /forbidden/ { return 403; }\n"
             << "  }\n"
             << "}\n";
        WriteFile(dir_ / "nginx.conf", conf.str());
        pid_t pid = ::fork();
        if (pid == 0) {
            ::execl("/usr/sbin/nginx", "nginx", "-p", d.c_str(), "-e", (d + "/error.log").c_str(), "-c",
                    (d + "/nginx.conf").c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        bool exited = false;
        WaitUntil([&] {
            int st = 0;
            exited = ::waitpid(pid, &st, WNOHANG) == pid;  // failed to start (port taken?)
            return exited || CanConnect(port_);
        });
        if (exited) return;
        if (CanConnect(port_)) {
            pid_ = pid;
            return;
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }

    TempDir dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace patchtest
