// Helpers of the foundation tests: running the Python models and the fake game server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

Bytes FromHex(const std::string& hex);
std::string ToHex(const Bytes& bytes);
std::string ToHex(const std::uint8_t* p, std::size_t n);

// Runs python3 with the given script text (fed on stdin, argv from `args`) and returns its
// stdout without the trailing newline. Fails the test when the interpreter fails.
std::string RunPython(const std::string& script, const std::vector<std::string>& args = {});

// Runs tests/peers/gamesrv_proto.py with the arguments and returns its output line.
std::string RunProtoModel(const std::vector<std::string>& args);

// The fake game server as a child process, talking JSON lines on its stdin and stdout.
class FakeGameServer {
public:
    explicit FakeGameServer(const std::vector<std::string>& options = {});
    // Another peer script of tests/peers/ that speaks the same way ("PORT <n>", JSON commands).
    FakeGameServer(const std::string& script, const std::vector<std::string>& options);
    ~FakeGameServer();
    FakeGameServer(const FakeGameServer&) = delete;
    FakeGameServer& operator=(const FakeGameServer&) = delete;

    std::uint16_t Port() const { return port_; }
    // Sends one command and waits for its "OK"; false (and the line in LastError) otherwise.
    // Events that arrive meanwhile are kept for WaitEvent.
    bool Command(const std::string& json);
    // The next event line that starts with `prefix` ("RECV", "ACCEPT", "PEER_CLOSED", "BAD"),
    // within timeout_ms; empty when none came.
    std::string WaitEvent(const std::string& prefix, int timeout_ms = 30000);
    const std::string& LastError() const { return last_error_; }

private:
    bool ReadLine(std::string& line, int timeout_ms);

    int pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    std::string buffer_;
    std::vector<std::string> events_;
    std::string last_error_;
    std::uint16_t port_ = 0;
};
