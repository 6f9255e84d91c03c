// HTTP(S) and other URL downloads (libcurl underneath).
//
// One HttpSession keeps one connection cache, so that consecutive requests to the same host
// reuse the connection. A session is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace plat {

struct HttpResult {
    // True when the transfer ran to its end (whatever the status code was).
    bool completed = false;
    // True when no request could be made at all (bad URL, no connection, no such local file):
    // nothing was handed to the body callback.
    bool not_started = false;
    // HTTP status code; 0 for schemes without one (file://).
    long status = 0;
    // The system error (errno) behind a failure, 0 when there is none.
    int os_error = 0;
    // Text of the failure for logs and error details; empty on success.
    std::string message;
};

// Called once before the first body byte. `offset` is where the body starts in the remote file:
// the requested offset when the server honoured the byte range, 0 when it sent the whole file.
// Returning false cancels the transfer before any body byte is delivered.
using HttpStartFn = std::function<bool(long status, std::uint64_t offset)>;
// Called for each piece of the body; returning false aborts the transfer.
using HttpDataFn = std::function<bool(std::span<const std::uint8_t>)>;

struct HttpGetRequest {
    std::string url;
    // Byte offset to resume from; 0 asks for the whole file. Only http and https resume.
    std::uint64_t offset = 0;
    // Seconds without a single byte after which the transfer is given up.
    long stall_timeout_s = 60;
    long connect_timeout_s = 30;
};

class HttpSession {
public:
    HttpSession();
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // GET with certificate checks for https. Redirects are not followed. `on_start` sees the
    // status before any body byte; for statuses outside 200..299 the body is not delivered.
    HttpResult Get(const HttpGetRequest& request, const HttpStartFn& on_start, const HttpDataFn& on_data);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// True for URLs whose transfers can resume from a byte offset (http:// and https://).
bool UrlSupportsRange(const std::string& url);

}  // namespace plat
