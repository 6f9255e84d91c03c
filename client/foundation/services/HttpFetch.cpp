/*
 * Turns an HTTP transfer into calls of the request's status callback: one for the response, one
 * for each block of data and a last one for the end. FetchUrl checks the request and FetchUrlAsync
 * ties a CUrlmonCallback to the transfer's handlers. OnResponse decides whether the body is plain
 * or a multipart answer of byte ranges, which ReadMultipart takes apart inside the receive buffer.
 * All calls reuse one status record, whose dwWord3 holds range flags, a block's offset or the
 * final result depending on the state. A callback that returns 0 stops the transfer.
 */
#include "HttpFetch.h"

#include <cstring>
#include <new>

#include "plat/error.h"
#include "plat/http.h"
#include "plat/text.h"

namespace {

constexpr char kMultipartType[] = "multipart/x-byteranges; boundary";  // compared over 32 characters
constexpr std::size_t kMultipartTypeCompare = 32;
constexpr std::size_t kMultipartTypeMin = 34;  // shorter content types are never multipart
// 4294967295 / 10, rounded down.
constexpr std::uint32_t kNumberLimit = 429496729;  // above this one more digit would overflow

bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// Changes ASCII letters only, so the comparison does not depend on the locale.
std::uint8_t Lower(std::uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<std::uint8_t>(c - 'A' + 'a') : c; }

// Both texts must have at least n readable bytes; no NUL is looked for.
bool EqualsNoCase(const char* a, const char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (Lower(static_cast<std::uint8_t>(a[i])) != Lower(static_cast<std::uint8_t>(b[i]))) return false;
    return true;
}

}  // namespace

std::uint32_t HResultForFetchEnd(const plat::HttpFetchEnd& end) {
    using E = plat::HttpFetchError;
    switch (end.error) {
        case E::kNone: return kHrOk;
        case E::kHttpStatus: return end.status == 404 ? kHrObjectNotFound : kHrDownloadFailure;
        case E::kAborted: return kHrAbort;
        case E::kBadUrl: return kHrInvalidUrl;
        case E::kNameNotFound: return kHrResourceNotFound;
        case E::kCannotConnect: return kHrCannotConnect;
        case E::kTimeout: return kHrTimeout;
        case E::kSecurity: return kHrSecurity;
        case E::kFailed: return kHrDownloadFailure;
    }
    // Reached only by a value outside the enumeration; it counts as a general failure.
    return kHrDownloadFailure;
}

// ---- CUrlmonCallback ----

CUrlmonCallback::CUrlmonCallback(const HttpRequest& request) : m_request(request) {
    // The transfer may outlast the caller's string, so the object keeps its own copy and points
    // the request at it.
    m_strUrl = request.pszUrl ? request.pszUrl : "";
    m_request.pszUrl = m_strUrl.c_str();
    m_status.dwSize = kHttpStatusSize;
    m_status.dwValue = request.dwValue;
    // A failed allocation leaves null here, and OnResponse then refuses the transfer.
    m_recv.pBuffer = new (std::nothrow) std::uint8_t[kRecvBufSize];
}

CUrlmonCallback::~CUrlmonCallback() { delete[] m_recv.pBuffer; }

// Without a callback the answer is 1, so the transfer simply runs on.
std::uint32_t CUrlmonCallback::Call() { return m_request.pfnCallback ? m_request.pfnCallback(&m_status) : 1; }

bool CUrlmonCallback::OnResponse(const plat::HttpResponseInfo& info) {
    if (!m_recv.pBuffer) return false;  // out of memory: the transfer ends
    m_dwHttpStatus = static_cast<std::uint32_t>(info.status);
    m_status.dwWord4 = m_dwHttpStatus;
    if (info.status == 206) {
        m_status.dwWord3 = kHttpFlagRanges;
        const std::string& type = info.content_type;
        // The length test comes first, so that the comparison stays inside the string. Beyond the
        // 32 compared characters it leaves room for "=" and at least two boundary characters.
        if (type.size() > kMultipartTypeMin && EqualsNoCase(type.data(), kMultipartType, kMultipartTypeCompare)) {
            const std::size_t eq = type.find('=');
            if (eq != std::string::npos && eq + 1 < type.size()) {
                // A type ending in "boundary=abc" gives "--abc", the form in which the boundary
                // stands between the parts. A boundary that is not empty is also what selects the
                // multipart path.
                m_strBoundary = "--" + type.substr(eq + 1);
                // Equal values mean that no part is open, so ReadMultipart begins by looking for a
                // header.
                m_dwPartNext = m_dwPartEnd = 0;
            }
        }
        if (m_strBoundary.empty()) m_dwBodyOffset = 0;
    } else {
        m_status.dwWord3 = info.accept_ranges_bytes ? static_cast<std::uint32_t>(kHttpFlagRanges) : 0u;
    }
    m_lastModified = {};
    if (info.has_last_modified) {
        const plat::HttpTime& t = info.last_modified;
        m_lastModified = {t.year, t.month, t.day_of_week, t.day, t.hour, t.minute, t.second, t.milliseconds};
    }
    // Points into this object, so the callback may read it while the object lives. Without a date
    // in the response the fields are all zero.
    m_status.pLastModified = &m_lastModified;
    m_status.dwWord6 = info.status == 206 ? 0 : static_cast<std::uint32_t>(info.content_length);
    m_status.dwState = kHttpStateResponse;
    if (Call() == 0) {
        m_fStopped = true;
        return false;
    }
    return true;
}

bool CUrlmonCallback::OnDataAvailable(std::span<const std::uint8_t> data) {
    if (m_fStopped) return true;  // a finished multipart answer: the rest is not ours
    m_status.dwState = kHttpStateData;
    if (IsMultipart()) return ReadMultipart(data, false);
    // A plain answer, in receive-buffer blocks.
    while (!data.empty()) {
        const std::size_t n = data.size() < kRecvBufSize ? data.size() : kRecvBufSize;
        std::memcpy(m_recv.pBuffer, data.data(), n);
        // The block's offset in the body; it grows by the size of each block the callback accepts.
        m_status.dwWord3 = m_dwBodyOffset;
        m_status.pBlock = m_recv.pBuffer;
        m_status.dwBlockSize = static_cast<std::uint32_t>(n);
        if (Call() == 0) {
            m_fStopped = true;
            return false;
        }
        m_dwBodyOffset += static_cast<std::uint32_t>(n);
        data = data.subspan(n);
    }
    return true;
}

// A multipart tail shorter than the header lookahead may still wait in the buffer, so it is parsed
// before the end is reported.
void CUrlmonCallback::OnStopBinding(std::uint32_t hrResult) {
    if (IsMultipart() && !m_fStopped && m_recv.pBuffer) {
        m_status.dwState = kHttpStateData;
        ReadMultipart({}, true);
    }
    m_status.dwState = kHttpStateDone;
    // Set after the flush, because ReadMultipart uses the same word for block offsets.
    m_status.dwWord3 = hrResult;
    Call();
}

// Searches forward without regard to case. A match moves nParse just behind the text; a miss
// leaves it where it was.
bool CUrlmonCallback::Find(const char* pszText) {
    const std::size_t n = std::strlen(pszText);
    const std::uint8_t* b = m_recv.pBuffer;
    // A match counts only with at least one filled byte after it.
    for (std::size_t p = m_recv.nParse; p + n < m_recv.nFill; ++p) {
        if (EqualsNoCase(reinterpret_cast<const char*>(b + p), pszText, n)) {
            m_recv.nParse = p + n;
            return true;
        }
    }
    return false;
}

// Skips to the first digit, reads up to the delimiter and leaves nParse on it. For "0-499/" the
// call with '-' gives 0; the next, with '/', skips the '-' and gives 499. A delimiter with no
// digits before it gives 0.
bool CUrlmonCallback::ReadNumber(char chDelimiter, std::uint32_t& nValue) {
    const std::uint8_t* b = m_recv.pBuffer;
    std::size_t p = m_recv.nParse;
    while (p < m_recv.nFill && !IsDigit(b[p]) && b[p] != static_cast<std::uint8_t>(chDelimiter)) ++p;
    std::uint64_t v = 0;
    for (;;) {
        if (p >= m_recv.nFill) return false;
        const std::uint8_t c = b[p];
        if (c == static_cast<std::uint8_t>(chDelimiter)) break;
        if (!IsDigit(c) || v > kNumberLimit) return false;
        // Kept in 64 bits so that the overflow can be seen: 429496729 followed by 5 is still
        // accepted as 4294967295.
        v = v * 10 + (c - '0');
        // 429496729 followed by a digit above 5 would no longer fit 32 bits.
        if (v > 0xFFFFFFFFu) return false;
        ++p;
    }
    m_recv.nParse = p;
    nValue = static_cast<std::uint32_t>(v);
    return true;
}

bool CUrlmonCallback::ParsePartHeader() {
    // After an earlier part this moves past the line break that ends its data; before the first
    // part m_dwPartNext is 0 and nothing is skipped.
    if (m_dwPartNext != 0 && !Find("\n")) return false;
    if (!Find(m_strBoundary.c_str())) return false;
    if (m_recv.nFill - m_recv.nParse >= 2 && m_recv.pBuffer[m_recv.nParse] == '-' &&
        m_recv.pBuffer[m_recv.nParse + 1] == '-') {
        m_dwPartNext = m_dwPartEnd = 0;
        m_fStopped = true;  // the closing boundary: the answer is complete
        return true;
    }
    // The searches only go forward, so Content-Type has to stand before Content-Range in the
    // part's header.
    if (!Find("\n") || !Find("Content-Type: ") || !Find("\n") || !Find("Content-Range: bytes ")) return false;
    std::uint32_t nFirst = 0, nLast = 0;
    if (!ReadNumber('-', nFirst) || !ReadNumber('/', nLast)) return false;
    // A range that ends before it starts, or whose end cannot be counted, is no range at all.
    if (nLast < nFirst || nLast == 0xFFFFFFFFu) return false;
    // The first line break ends the Content-Range line, the second the empty line after it; nParse
    // then stands on the first data byte.
    if (!Find("\n") || !Find("\n")) return false;
    m_dwPartNext = nFirst;
    // The end is exclusive: "0-499" gives 0 and 500, a part of 500 bytes.
    m_dwPartEnd = nLast + 1;
    return true;
}

// The outer loop fills the buffer, the inner one uses it up by turns of header and part data.
// State stays in the members between calls, so headers and parts may be split anywhere across the
// incoming data.
bool CUrlmonCallback::ReadMultipart(std::span<const std::uint8_t> data, bool fLast) {
    for (;;) {
        // Read what fits after the bytes already in the buffer.
        const std::size_t room = kRecvBufSize - m_recv.nFill;
        const std::size_t n = data.size() < room ? data.size() : room;
        if (n) std::memcpy(m_recv.pBuffer + m_recv.nFill, data.data(), n);
        m_recv.nFill += n;
        data = data.subspan(n);
        // Once nothing more can come, a header is parsed however few bytes are left.
        const bool fEnded = fLast && data.empty();

        for (;;) {
            if (m_dwPartNext == m_dwPartEnd) {
                if (!fEnded && m_recv.nFill - m_recv.nParse < kPartHeaderLookahead) {
                    // Wait for more: move the unparsed bytes to the front.
                    const std::size_t keep = m_recv.nFill - m_recv.nParse;
                    std::memmove(m_recv.pBuffer, m_recv.pBuffer + m_recv.nParse, keep);
                    m_recv.nParse = 0;
                    m_recv.nFill = keep;
                    break;
                }
                // An unreadable header and the closing boundary both end the parsing without an
                // error; OnDataAvailable then ignores what follows.
                if (!ParsePartHeader() || m_fStopped) {
                    m_fStopped = true;
                    return true;
                }
            }
            const std::size_t avail = m_recv.nFill - m_recv.nParse;
            const std::size_t left = m_dwPartEnd - m_dwPartNext;
            // If a part of 500 bytes has 200 in the buffer, 200 are passed on and m_dwPartNext
            // moves up by 200; the other 300 come with later data.
            const std::size_t take = avail < left ? avail : left;
            if (take) {
                m_status.dwWord3 = m_dwPartNext;
                m_status.pBlock = m_recv.pBuffer + m_recv.nParse;
                m_status.dwBlockSize = static_cast<std::uint32_t>(take);
                if (Call() == 0) {
                    m_fStopped = true;
                    return false;
                }
                m_dwPartNext += static_cast<std::uint32_t>(take);
                m_recv.nParse += take;
            }
            if (m_dwPartNext == m_dwPartEnd) continue;
            // The part goes on beyond the buffer: empty it and read on.
            m_recv.nParse = m_recv.nFill = 0;
            break;
        }
        if (data.empty()) return true;
    }
}

// ---- starting a fetch ----

bool FetchUrlFromCache(const HttpRequest&) {
    // No shared download cache exists on this platform: the cache never has the answer.
    return false;
}

bool FetchUrlAsync(const HttpRequest& request) {
    // The three handlers share ownership, so the object lives as long as any of them does.
    auto pCallback = std::shared_ptr<CUrlmonCallback>(new (std::nothrow) CUrlmonCallback(request));
    if (!pCallback) return false;
    const std::string url = request.pszUrl ? request.pszUrl : "";
    // The address must fit its UTF-16 buffer, terminator included; a longer one ends at once.
    const std::u16string wide = plat::Cp949ToUtf16Lenient(url);
    // The converted text only serves this length check; the transfer is given the original bytes.
    if (wide.size() + 1 > kMaxUrlChars) {
        pCallback->OnStopBinding(kHrInvalidUrl);
        // The failure has already reached the callback as the final state, so the call counts as
        // started. A caller must therefore be ready for that callback before FetchUrl returns.
        return true;
    }
    plat::HttpFetchHandlers handlers;
    handlers.on_response = [pCallback](const plat::HttpResponseInfo& info) { return pCallback->OnResponse(info); };
    handlers.on_data = [pCallback](std::span<const std::uint8_t> data) { return pCallback->OnDataAvailable(data); };
    handlers.on_end = [pCallback](const plat::HttpFetchEnd& end) { pCallback->OnStopBinding(HResultForFetchEnd(end)); };
    if (!plat::StartHttpFetch(url, std::move(handlers))) {
        pCallback->OnStopBinding(kHrDownloadFailure);
    }
    return true;
}

bool FetchUrl(const HttpRequest& request, int bAsync) {
    // A request of the wrong size is refused before any callback, so the caller learns of it only
    // from the return value and the error code.
    if (request.dwSize != kHttpRequestSize) {
        plat::SetLastErrorCode(kErrorInvalidParameter);
        return false;
    }
    // The cache lookup returns false here, so both values of bAsync go on to FetchUrlAsync.
    if (bAsync == 0 && FetchUrlFromCache(request)) return true;
    return FetchUrlAsync(request);
}
