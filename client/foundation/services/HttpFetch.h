// Fetching a URL: the request and status records that pass between a fetch and its caller, and
// the per-fetch receiver that turns the transfer's events into status calls.
//
// Every status call happens on the thread that started the fetch, while it pumps its messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace plat {
struct HttpResponseInfo;
struct HttpFetchEnd;
}  // namespace plat

// A system-time record (UTC for an answer's last-modified time).
struct SYSTEMTIME_REC {
    std::uint16_t wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};

struct HttpStatus;
using HttpStatusCallback = std::uint32_t (*)(HttpStatus* pStatus);

// The request record. dwSize must be kHttpRequestSize.
struct HttpRequest {
    std::uint32_t dwSize;
    void* pContainer;          // an object with its own binding services; null in this system
    const char* pszUrl;        // CP949
    HttpStatusCallback pfnCallback;
    std::uint32_t dwValue;     // copied into every status record
    const SYSTEMTIME_REC* pRequestTime;  // kept, not read
};
constexpr std::uint32_t kHttpRequestSize = 24;

// The status record of one fetch, reused for all its calls. The seven words of the record, with
// the two that carry pointers split into a number and a pointer field:
//   state 0 (response):  dwWord3 flags, dwWord4 HTTP status, pLastModified, dwWord6 length
//   state 1 (data):      dwWord3 offset, pBlock, dwBlockSize
//   state 2 (done):      dwWord3 result (0 or an HRESULT)
struct HttpStatus {
    std::uint32_t dwSize;   // kHttpStatusSize
    std::uint32_t dwValue;
    std::uint32_t dwState;
    std::uint32_t dwWord3;
    std::uint32_t dwWord4;
    const std::uint8_t* pBlock;
    const SYSTEMTIME_REC* pLastModified;
    std::uint32_t dwBlockSize;
    std::uint32_t dwWord6;
};
constexpr std::uint32_t kHttpStatusSize = 28;

enum : std::uint32_t { kHttpStateResponse = 0, kHttpStateData = 1, kHttpStateDone = 2 };
enum : std::uint32_t { kHttpFlagFromCache = 1, kHttpFlagRanges = 2 };

// Results of state 2.
enum : std::uint32_t {
    kHrOk = 0,
    kHrFail = 0x80004005,              // E_FAIL: a failed read
    kHrAbort = 0x80004004,             // E_ABORT: the callback stopped the fetch
    kHrInvalidUrl = 0x800C0002,        // INET_E_INVALID_URL
    kHrCannotConnect = 0x800C0004,     // INET_E_CANNOT_CONNECT
    kHrResourceNotFound = 0x800C0005,  // INET_E_RESOURCE_NOT_FOUND: no such host
    kHrObjectNotFound = 0x800C0006,    // INET_E_OBJECT_NOT_FOUND: HTTP 404
    kHrDownloadFailure = 0x800C0008,   // INET_E_DOWNLOAD_FAILURE
    kHrTimeout = 0x800C000B,           // INET_E_CONNECTION_TIMEOUT
    kHrSecurity = 0x800C000E,          // INET_E_SECURITY_PROBLEM: certificate refused
};

constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::size_t kMaxUrlChars = 2084;  // UTF-16 units, terminator included

// Starts a fetch. A record of the wrong size: last error 87 and false. Flag 0 tries the cache
// first (this platform has none, so it always goes on to the network).
bool FetchUrl(const HttpRequest& request, int bAsync);
bool FetchUrlAsync(const HttpRequest& request);
bool FetchUrlFromCache(const HttpRequest& request);

// The receiver of one asynchronous fetch: it keeps a copy of the request and the status record,
// cuts the body into receive-buffer blocks and takes a 206 byte-ranges answer apart.
class CUrlmonCallback {
public:
    static constexpr std::size_t kRecvBufSize = 8192;
    // Bytes that must lie beyond the parse position before a part header is parsed, unless the
    // answer has ended.
    static constexpr std::size_t kPartHeaderLookahead = 500;

    explicit CUrlmonCallback(const HttpRequest& request);
    ~CUrlmonCallback();
    CUrlmonCallback(const CUrlmonCallback&) = delete;
    CUrlmonCallback& operator=(const CUrlmonCallback&) = delete;

    // The transfer's events; false from the first two stops the transfer.
    bool OnResponse(const plat::HttpResponseInfo& info);
    bool OnDataAvailable(std::span<const std::uint8_t> data);
    void OnStopBinding(std::uint32_t hrResult);

    // Exposed for tests: the multipart reader over the receive buffer.
    bool IsMultipart() const { return !m_strBoundary.empty(); }
    bool ParsePartHeader();

private:
    struct RecvBuf {
        std::uint8_t* pBuffer = nullptr;
        std::size_t nParse = 0;  // parse position
        std::size_t nFill = 0;   // fill position
    };

    std::uint32_t Call();
    // Takes `data` (and, at the end, what is left in the buffer) part by part.
    bool ReadMultipart(std::span<const std::uint8_t> data, bool fLast);
    bool Find(const char* pszText);  // case-insensitive search past the parse position
    bool ReadNumber(char chDelimiter, std::uint32_t& nValue);

    HttpRequest m_request;
    std::string m_strUrl;
    HttpStatus m_status{};
    SYSTEMTIME_REC m_lastModified{};
    std::uint32_t m_dwBodyOffset = 0;
    std::uint32_t m_dwHttpStatus = 0;
    bool m_fStopped = false;  // the callback said stop, or the multipart answer has ended
    RecvBuf m_recv;
    std::string m_strBoundary;  // "--" + boundary text
    std::uint32_t m_dwPartNext = 0;
    std::uint32_t m_dwPartEnd = 0;
};

// The state-2 result for a transfer's end.
std::uint32_t HResultForFetchEnd(const plat::HttpFetchEnd& end);
