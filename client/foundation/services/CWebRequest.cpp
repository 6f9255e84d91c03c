#include "CWebRequest.h"

#include <cstdlib>
#include <cstring>

#include "HttpFetch.h"
#include "plat/clock.h"

namespace {
constexpr std::uint32_t kRequestValue = 15;
}

CWebRequest* g_pWebRequest = nullptr;

// The holder lives for the whole process.
static CWebRequest s_webRequest;

CWebRequest::CWebRequest() { g_pWebRequest = this; }

CWebRequest::~CWebRequest() {
    FreeBody();
    if (g_pWebRequest == this) g_pWebRequest = nullptr;
}

CWebRequest* CWebRequest::Instance() { return g_pWebRequest; }

void CWebRequest::FreeBody() {
    std::free(m_pBody);
    m_pBody = nullptr;
    m_dwLength = 0;
}

bool CWebRequest::Start(const char* pszUrl, int bAsync) {
    // Two fetches at once would append into one body.
    if (m_dwBusy) return false;
    FreeBody();
    const plat::LocalTime now = plat::GetLocalTime();
    const SYSTEMTIME_REC time{now.year, now.month, now.dayOfWeek, now.day, now.hour, now.minute, now.second,
                              now.milliseconds};
    HttpRequest request{kHttpRequestSize, nullptr, pszUrl, &RequestCallback, kRequestValue, &time};
    m_dwBusy = 1;
    if (!FetchUrl(request, bAsync)) {
        m_dwBusy = 0;
        return false;
    }
    return true;
}

std::uint32_t RequestCallback(HttpStatus* pStatus) {
    CWebRequest* self = g_pWebRequest;
    if (!self || !pStatus) return 0;
    switch (pStatus->dwState) {
        case kHttpStateResponse:
            self->FreeBody();
            self->m_dwBusy = 1;
            return 1;
        case kHttpStateData: {
            const std::uint32_t n = pStatus->dwBlockSize;
            char* p = static_cast<char*>(std::malloc(static_cast<std::size_t>(self->m_dwLength) + n + 1));
            if (!p) return 0;  // no room for the answer: stop the fetch
            if (self->m_dwLength) std::memcpy(p, self->m_pBody, self->m_dwLength);
            if (n) std::memcpy(p + self->m_dwLength, pStatus->pBlock, n);
            p[self->m_dwLength + n] = '\0';
            std::free(self->m_pBody);
            self->m_pBody = p;
            self->m_dwLength += n;
            return 1;
        }
        case kHttpStateDone: {
            // A failed fetch (no server, an HTTP error page, an abort) leaves an empty answer,
            // so that no caller takes an error page for the service's reply.
            if (pStatus->dwWord3 != kHrOk) self->FreeBody();
            char* p = static_cast<char*>(std::malloc(static_cast<std::size_t>(self->m_dwLength) + 1));
            if (p) {
                if (self->m_dwLength) std::memcpy(p, self->m_pBody, self->m_dwLength);
                p[self->m_dwLength] = '\0';
                std::free(self->m_pBody);
                self->m_pBody = p;
                self->m_dwLength += 1;
            }
            self->m_dwBusy = 0;
            return 1;
        }
        default:
            return 0;
    }
}
