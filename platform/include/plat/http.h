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

// ---- fetches pumped on the calling thread ----
//
// A fetch started here runs on libcurl's multi interface and makes progress only when the
// thread that started it pumps: plat::PumpMessages does so (the first fetch of a thread adds a
// pump hook), as does PumpHttpFetches. Every handler therefore runs on that thread, inside its
// pump, never inside StartHttpFetch. http and https only (redirects too); certificates are
// verified; redirects are followed (at most 10).
namespace plat {

// A time in UTC, in the fields of a system-time record.
struct HttpTime {
    std::uint16_t year = 0, month = 0, day_of_week = 0, day = 0;
    std::uint16_t hour = 0, minute = 0, second = 0, milliseconds = 0;
};

// The final response's head (after redirects).
struct HttpResponseInfo {
    long status = 0;
    bool accept_ranges_bytes = false;  // Accept-Ranges: bytes
    bool has_last_modified = false;
    HttpTime last_modified;
    std::uint64_t content_length = 0;  // 0 when the answer gives none
    std::string content_type;
};

enum class HttpFetchError {
    kNone,           // the transfer ran to its end with a status below 400
    kHttpStatus,     // it ran to its end with a status of 400 or more
    kAborted,        // a handler returned false
    kBadUrl,         // malformed, or not http/https
    kNameNotFound,
    kCannotConnect,
    kTimeout,
    kSecurity,       // certificate or TLS failure
    kFailed,         // anything else
};

struct HttpFetchEnd {
    HttpFetchError error = HttpFetchError::kNone;
    long status = 0;
    std::string message;  // for logs; never holds the URL
};

struct HttpFetchHandlers {
    // Once, before the first body byte; false aborts the fetch.
    std::function<bool(const HttpResponseInfo&)> on_response;
    // Each piece of the body as it arrives; false aborts the fetch.
    std::function<bool(std::span<const std::uint8_t>)> on_data;
    // Exactly once for every fetch that StartHttpFetch accepted, whatever the outcome.
    std::function<void(const HttpFetchEnd&)> on_end;
};

struct HttpFetchOptions {
    long connect_timeout_s = 30;
    long stall_timeout_s = 60;  // seconds without a byte
    std::string user_agent;     // empty: libcurl's default
};

// Starts a GET. False (and no handler call) only when no transfer can be set up at all.
bool StartHttpFetch(const std::string& url, HttpFetchHandlers handlers, const HttpFetchOptions& options = {});
// Moves the calling thread's fetches on without waiting; runs their handlers.
void PumpHttpFetches();
// Waits up to timeout_ms for network activity of the calling thread's fetches (returns at once
// when it has none). For loops that have nothing else to wait on; pump afterwards.
void WaitHttpActivity(std::uint32_t timeout_ms);
// The number of the calling thread's fetches that have not ended.
std::size_t ActiveHttpFetches();

}  // namespace plat
