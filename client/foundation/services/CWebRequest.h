// The one holder of the latest web answer. The front end starts a fetch, waits until IsBusy()
// is 0 and then reads the body as text ending in a NUL (GetLength() counts that NUL).
#pragma once

#include <cstdint>

struct HttpStatus;

class CWebRequest {
public:
    CWebRequest();
    ~CWebRequest();
    CWebRequest(const CWebRequest&) = delete;
    CWebRequest& operator=(const CWebRequest&) = delete;

    static CWebRequest* Instance();

    // Starts fetching the URL (asynchronous flag 1 in every caller). The previous answer is
    // dropped at once, so a fetch that fails before any answer cannot leave the last one
    // behind. Refused (false) while a fetch is running.
    bool Start(const char* pszUrl, int bAsync);
    std::uint32_t IsBusy() const { return m_dwBusy; }

    const char* GetBody() const { return m_pBody; }
    std::uint32_t GetLength() const { return m_dwLength; }

private:
    friend std::uint32_t RequestCallback(HttpStatus* pStatus);
    void FreeBody();

    char* m_pBody = nullptr;
    std::uint32_t m_dwLength = 0;
    std::uint32_t m_dwBusy = 0;
};

// The status callback that CWebRequest::Start installs; always 1 for the three states.
std::uint32_t RequestCallback(HttpStatus* pStatus);

extern CWebRequest* g_pWebRequest;
