// Fetches on libcurl's multi interface, moved on by the starting thread's pump (see plat/http.h).
#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "plat/http.h"
#include "plat/msg.h"

namespace plat {

namespace {

// One redirect more makes libcurl fail the transfer, which make_end reports as kFailed.
constexpr long kMaxRedirects = 10;

// Takes a length because header data from libcurl is not null-terminated. The prefix must be in
// lower case.
bool iequals_prefix(const char* s, std::size_t n, const char* prefix) {
    std::size_t m = std::strlen(prefix);
    if (n < m) return false;
    for (std::size_t i = 0; i < m; ++i) {
        char a = s[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != prefix[i]) return false;
    }
    return true;
}

// Header values arrive with their line ending, which would break the exact comparisons and the
// number check in on_header.
std::string trim(std::string v) {
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t')) v.pop_back();
    std::size_t i = 0;
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
    return v.substr(i);
}

bool iequals(const std::string& a, const char* b) { return a.size() == std::strlen(b) && iequals_prefix(a.data(), a.size(), b); }

// One transfer. libcurl holds the address of this object and of errbuf, so it is kept behind a
// unique_ptr: growing or erasing in the vectors moves the pointer, not the object. `info` collects
// the headers of the current response, and `responded` is set once they have been offered to
// on_response.
struct Fetch {
    CURL* easy = nullptr;
    HttpFetchHandlers handlers;
    HttpResponseInfo info;
    bool responded = false;
    bool aborted = false;
    char errbuf[CURL_ERROR_SIZE] = {};
    std::string url;
};

// The fetches of one thread. Those in `running` belong to the multi handle, those in `pending` do
// not yet. `in_perform` is true while libcurl may be calling handlers, when the multi handle must
// not be changed.
struct ThreadFetches {
    CURLM* multi = nullptr;
    int hook = -1;
    bool in_perform = false;
    std::vector<std::unique_ptr<Fetch>> running;
    std::vector<std::unique_ptr<Fetch>> pending;  // started from inside a handler

    // An easy handle has to leave the multi handle before it is freed, and the multi handle goes
    // last. Fetches still open when the thread ends are dropped without a call to on_end.
    ~ThreadFetches() {
        for (auto& f : running) {
            curl_multi_remove_handle(multi, f->easy);
            curl_easy_cleanup(f->easy);
        }
        for (auto& f : pending) curl_easy_cleanup(f->easy);
        if (multi) curl_multi_cleanup(multi);
    }
};

// Being thread-local, the state needs no lock, but a fetch moves on only when the thread that
// started it pumps.
ThreadFetches& fetches() {
    thread_local ThreadFetches t;
    return t;
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The head of the final response is complete: hand it over unless it is an interim or a
// redirect that will be followed.
bool finish_head(Fetch& f) {
    long status = 0;
    curl_easy_getinfo(f.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return true;
    if (status >= 300 && status < 400) {
        char* location = nullptr;
        curl_easy_getinfo(f.easy, CURLINFO_REDIRECT_URL, &location);
        if (location) return true;
    }
    f.info.status = status;
    f.responded = true;
    if (f.handlers.on_response && !f.handlers.on_response(f.info)) {
        f.aborted = true;
        return false;
    }
    return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* f = static_cast<Fetch*>(user);
    const std::size_t n = size * count;
    if (f->responded) return n;  // trailers
    if (iequals_prefix(data, n, "http/")) {
        // A new status line opens a new response, so fields from an earlier one must not leak into
        // it.
        f->info = HttpResponseInfo{};
        return n;
    }
    // The blank line ends the headers. Returning 0 rather than n tells libcurl to stop, after
    // on_response has refused.
    if (n <= 2 && (n == 0 || data[0] == '\r' || data[0] == '\n')) return finish_head(*f) ? n : 0;
    std::string line(data, n);
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) return n;
    std::string name = trim(line.substr(0, colon));
    std::string value = trim(line.substr(colon + 1));
    if (iequals(name, "accept-ranges")) {
        f->info.accept_ranges_bytes = iequals(value, "bytes");
    } else if (iequals(name, "content-length")) {
        char* end = nullptr;
        unsigned long long v = std::strtoull(value.c_str(), &end, 10);
        // The number must fill the whole value: `1024` is taken, `12x` is ignored and
        // content_length stays as it was.
        if (end && *end == '\0' && !value.empty()) f->info.content_length = v;
    } else if (iequals(name, "content-type")) {
        f->info.content_type = value;
    } else if (iequals(name, "last-modified")) {
        time_t t = curl_getdate(value.c_str(), nullptr);
        std::tm tm{};
        // curl_getdate gives -1 for a date it cannot parse, and has_last_modified is then not set.
        // gmtime_r counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
        if (t != -1 && gmtime_r(&t, &tm)) {
            f->info.has_last_modified = true;
            f->info.last_modified = HttpTime{static_cast<std::uint16_t>(tm.tm_year + 1900),
                                             static_cast<std::uint16_t>(tm.tm_mon + 1),
                                             static_cast<std::uint16_t>(tm.tm_wday),
                                             static_cast<std::uint16_t>(tm.tm_mday),
                                             static_cast<std::uint16_t>(tm.tm_hour),
                                             static_cast<std::uint16_t>(tm.tm_min),
                                             static_cast<std::uint16_t>(tm.tm_sec),
                                             0};
        }
    }
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* f = static_cast<Fetch*>(user);
    const std::size_t n = size * count;
    if (!f->responded && !finish_head(*f)) return CURL_WRITEFUNC_ERROR;
    // Without an on_data handler the body is read and dropped.
    if (f->handlers.on_data &&
        !f->handlers.on_data(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), n))) {
        f->aborted = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

// Translates the libcurl result into the error given to on_end. It reads the status from the easy
// handle, so it must run before that is freed.
HttpFetchEnd make_end(Fetch& f, CURLcode rc) {
    HttpFetchEnd end;
    long status = 0;
    curl_easy_getinfo(f.easy, CURLINFO_RESPONSE_CODE, &status);
    end.status = status;
    // Comes first because a refusal by a handler reaches us as a plain write error, which would
    // otherwise be reported as kFailed.
    if (f.aborted) {
        end.error = HttpFetchError::kAborted;
        end.message = "aborted";
        return end;
    }
    // errbuf often has more detail than the fixed text for the code, so it is preferred when
    // filled.
    end.message = f.errbuf[0] ? f.errbuf : (rc == CURLE_OK ? "" : curl_easy_strerror(rc));
    switch (rc) {
        case CURLE_OK:
            // libcurl counts a 404 as a success, as the transfer itself worked; the status turns
            // it into kHttpStatus. Its body has gone to on_data by then.
            end.error = status >= 400 ? HttpFetchError::kHttpStatus : HttpFetchError::kNone;
            break;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            end.error = HttpFetchError::kBadUrl;
            break;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            end.error = HttpFetchError::kNameNotFound;
            break;
        case CURLE_COULDNT_CONNECT:
            end.error = HttpFetchError::kCannotConnect;
            break;
        // Covers both the connect timeout and the stall limit set in StartHttpFetch.
        case CURLE_OPERATION_TIMEDOUT:
            end.error = HttpFetchError::kTimeout;
            break;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            end.error = HttpFetchError::kSecurity;
            break;
        default:
            end.error = HttpFetchError::kFailed;
            break;
    }
    return end;
}

// Needs a multi handle and must not run during curl_multi_perform, as libcurl refuses new handles
// from inside its callbacks.
void add_pending(ThreadFetches& t) {
    for (auto& f : t.pending) {
        if (curl_multi_add_handle(t.multi, f->easy) == CURLM_OK) {
            t.running.push_back(std::move(f));
        } else {
            // Cannot happen for a fresh handle; end it all the same so that its owner hears.
            Fetch& lost = *f;
            HttpFetchEnd end;
            end.error = HttpFetchError::kFailed;
            end.message = "cannot start the transfer";
            if (lost.handlers.on_end) lost.handlers.on_end(end);
            curl_easy_cleanup(lost.easy);
        }
    }
    t.pending.clear();
}

}  // namespace

// False means that the fetch was not set up and no handler will run. After true, no data moves
// until PumpHttpFetches runs on this same thread.
bool StartHttpFetch(const std::string& url, HttpFetchHandlers handlers, const HttpFetchOptions& options) {
    global_init();
    ThreadFetches& t = fetches();
    if (!t.multi) {
        t.multi = curl_multi_init();
        if (!t.multi) return false;
    }
    // Registered with the first fetch of this thread and then kept, so later fetches do not add a
    // second hook.
    if (t.hook < 0) t.hook = AddPumpHook([] { PumpHttpFetches(); });
    auto f = std::make_unique<Fetch>();
    f->easy = curl_easy_init();
    if (!f->easy) return false;
    f->handlers = std::move(handlers);
    f->url = url;
    CURL* c = f->easy;
    curl_easy_setopt(c, CURLOPT_URL, f->url.c_str());
    curl_easy_setopt(c, CURLOPT_PRIVATE, f.get());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, f->errbuf);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_s);
    // Less than 1 byte per second for stall_timeout_s counts as a timeout; the total time is not
    // limited.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options.stall_timeout_s);
    if (!options.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, f.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, f.get());
    t.pending.push_back(std::move(f));
    // When called from a handler during perform, the fetch waits in pending until the pump adds it
    // after its loop.
    if (!t.in_perform) add_pending(t);
    return true;
}

// One step that does not wait for the network: adds pending fetches, lets libcurl move data and
// call on_response and on_data, then ends the finished ones.
void PumpHttpFetches() {
    ThreadFetches& t = fetches();
    // A handler that itself pumps messages would come back here, and curl_multi_perform must not
    // be entered twice.
    if (!t.multi || t.in_perform) return;
    add_pending(t);
    if (t.running.empty()) return;
    int still = 0;
    t.in_perform = true;
    curl_multi_perform(t.multi, &still);
    t.in_perform = false;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(t.multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* easy = msg->easy_handle;
        // Copied now, because removing the handle below makes msg invalid.
        const CURLcode rc = msg->data.result;
        auto it = std::find_if(t.running.begin(), t.running.end(), [&](const auto& f) { return f->easy == easy; });
        if (it == t.running.end()) continue;
        // Taken out of the list before on_end runs, so that ActiveHttpFetches no longer counts it
        // and a fetch started there may grow the vector freely.
        std::unique_ptr<Fetch> f = std::move(*it);
        t.running.erase(it);
        curl_multi_remove_handle(t.multi, easy);
        HttpFetchEnd end = make_end(*f, rc);
        // The handler may start the next fetch; it joins at once since no perform is running.
        if (f->handlers.on_end) f->handlers.on_end(end);
        // Freed only now, after make_end has read the status. The Fetch object itself goes at the
        // end of this pass.
        curl_easy_cleanup(easy);
    }
    add_pending(t);
}

// Sleeps until a socket is ready or the time is up, but moves no data; PumpHttpFetches has to
// follow. With nothing running it returns at once, so a loop around it needs another way to wait.
void WaitHttpActivity(std::uint32_t timeout_ms) {
    ThreadFetches& t = fetches();
    if (!t.multi || t.running.empty()) return;
    int numfds = 0;
    curl_multi_poll(t.multi, nullptr, 0, static_cast<int>(timeout_ms), &numfds);
}

// Counts this thread's fetches only, including those started from a handler and not yet added.
std::size_t ActiveHttpFetches() {
    ThreadFetches& t = fetches();
    return t.running.size() + t.pending.size();
}

}  // namespace plat
