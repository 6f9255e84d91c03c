// URL downloads on libcurl's easy interface (see plat/http.h).
#include "plat/http.h"

#include <curl/curl.h>

#include <mutex>
#include <optional>

namespace plat {

namespace {

// Sessions may be created on several threads; call_once lets one of them do the global setup while
// the others wait.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Folds only `s`, so prefix must be given in lower case.
bool starts_with_nocase(const std::string& s, const char* prefix) {
    std::size_t n = std::char_traits<char>::length(prefix);
    if (s.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char a = s[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != prefix[i]) return false;
    }
    return true;
}

// State of one Get call, which libcurl hands back to on_header and on_body through their user
// pointer. It lives on Get's stack and points at the caller's callbacks, so it is valid only until
// Get returns. `started` means begin has run, `deliver` that body bytes go to on_data, and
// `cancelled` that the transfer was stopped by our side, not by the network.
struct Transfer {
    CURL* curl = nullptr;
    const HttpStartFn* on_start = nullptr;
    const HttpDataFn* on_data = nullptr;
    std::uint64_t requested_offset = 0;
    bool is_http = false;
    bool started = false;
    bool deliver = false;
    bool cancelled = false;
    long status = 0;
    // Start of the body in the remote file, from a Content-Range header of a 206 answer.
    std::optional<std::uint64_t> range_start;
};

// Header lines of the last response only: a 100 Continue or a proxy's answer comes first.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    std::string line(data, n);
    if (starts_with_nocase(line, "http/")) t->range_start.reset();
    if (starts_with_nocase(line, "content-range:")) {
        std::size_t p = line.find("bytes");
        if (p != std::string::npos) {
            p += 5;
            while (p < line.size() && line[p] == ' ') ++p;
            std::uint64_t v = 0;
            bool any = false;
            while (p < line.size() && line[p] >= '0' && line[p] <= '9') {
                v = v * 10 + static_cast<std::uint64_t>(line[p] - '0');
                any = true;
                ++p;
            }
            if (any) t->range_start = v;
        }
    }
    // Any other count would make libcurl fail the transfer, so headers that are not understood are
    // still reported as consumed.
    return n;
}

// Runs once, before the first body byte or from Get when the body was empty. With offset 500
// requested, a 206 starting at 500 passes 500 to on_start, a 200 passes 0 because the whole file
// is coming, and a 206 starting elsewhere returns false without calling on_start.
bool begin(Transfer& t) {
    t.started = true;
    if (t.is_http) curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.status);
    std::uint64_t offset = 0;
    if (t.is_http && t.status == 206) {
        // A partial answer that starts anywhere but where we asked is of no use.
        if (!t.range_start || *t.range_start != t.requested_offset) return false;
        offset = t.requested_offset;
    } else if (!t.is_http) {
        offset = t.requested_offset;
    }
    bool ok_status = !t.is_http || (t.status >= 200 && t.status <= 299);
    bool go = (*t.on_start)(t.status, offset);
    // For an error status on_start still learns the number, but on_data gets nothing.
    t.deliver = go && ok_status;
    return go;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    if (!t->started && !begin(*t)) {
        t->cancelled = true;
        // This makes curl_easy_perform return an error; the flag lets Get report it as a
        // cancellation.
        return CURL_WRITEFUNC_ERROR;
    }
    if (!t->deliver) return n;  // an error page: read and dropped
    if (!(*t->on_data)(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), n))) {
        t->cancelled = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

}  // namespace

bool UrlSupportsRange(const std::string& url) {
    return starts_with_nocase(url, "http://") || starts_with_nocase(url, "https://");
}

struct HttpSession::Impl {
    CURL* curl = nullptr;
};

HttpSession::HttpSession() : impl_(std::make_unique<Impl>()) {
    global_init();
    impl_->curl = curl_easy_init();
}

HttpSession::~HttpSession() {
    if (impl_->curl) curl_easy_cleanup(impl_->curl);
}

// Blocks until the transfer ends, with both callbacks running on the calling thread inside this
// call.
HttpResult HttpSession::Get(const HttpGetRequest& request, const HttpStartFn& on_start, const HttpDataFn& on_data) {
    HttpResult result;
    CURL* curl = impl_->curl;
    if (!curl) {
        result.not_started = true;
        result.message = "cannot create a transfer handle";
        return result;
    }
    // Clears the options of the previous Get, which pointed at its Transfer and error buffer, both
    // gone by now. Open connections survive a reset and can be reused.
    curl_easy_reset(curl);
    Transfer t;
    t.curl = curl;
    t.on_start = &on_start;
    t.on_data = &on_data;
    t.is_http = UrlSupportsRange(request.url);
    // Ranges are asked for over HTTP only; other schemes start at 0 whatever the request says.
    t.requested_offset = t.is_http ? request.offset : 0;

    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "RUV");
    // Keeps libcurl from using signals for timeouts, which does not mix well with threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    // A redirect is not followed: its 3xx status reaches on_start and its body is dropped.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,file,ftp,ftps");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, request.connect_timeout_s);
    // Less than 1 byte per second for stall_timeout_s ends the transfer. There is no limit on the
    // total time, so a slow but steady download may go on.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, request.stall_timeout_s);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    // Caches on the way must not hand out a stale script.
    struct curl_slist* headers = nullptr;
    if (t.is_http) {
        headers = curl_slist_append(headers, "Cache-Control: no-cache");
        headers = curl_slist_append(headers, "Pragma: no-cache");
        // libcurl keeps the pointer and does not copy the list, so it is freed only after the
        // transfer.
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    }
    std::string range;
    if (t.is_http && request.offset > 0) {
        // An explicit range, not CURLOPT_RESUME_FROM: a server that ignores it and sends the
        // whole file is then handled by the caller (body offset 0) instead of failing.
        range = std::to_string(request.offset) + "-";
        curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    }

    CURLcode rc = curl_easy_perform(curl);
    if (headers) curl_slist_free_all(headers);
    if (rc == CURLE_OK && !t.started) {
        // An empty body: the start callback still learns the status.
        if (!begin(t)) t.cancelled = true;
    }
    // Read again because a transfer can fail after the status line but before any body, in which
    // case begin never ran.
    if (t.is_http) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &t.status);
    result.status = t.status;
    if (rc == CURLE_OK && !t.cancelled) {
        // Completed means the exchange ran to its end, not that it succeeded: a 404 also gets
        // here, so the caller has to look at status.
        result.completed = true;
        return result;
    }
    long os_errno = 0;
    curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_errno);
    result.os_error = static_cast<int>(os_errno);
    // Tested before rc, since a refusal by begin after an empty body leaves rc at CURLE_OK.
    if (t.cancelled) {
        result.message = "transfer cancelled";
    } else {
        result.message = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    }
    switch (rc) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_FILE_COULDNT_READ_FILE:
        case CURLE_REMOTE_FILE_NOT_FOUND:
            // Set just for failures to reach or open the source, and only if on_start had no
            // chance to run.
            result.not_started = !t.started;
            break;
        default:
            break;
    }
    return result;
}

}  // namespace plat
