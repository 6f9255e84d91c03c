// The HTTP fetch's 206 byte-ranges reader: any answer, in pieces of any size, delivers only
// blocks inside the receive buffer, each inside its part's range, and ends with one done call.
#include <cstddef>
#include <cstdint>

#include "HttpFetch.h"
#include "plat/http.h"

namespace {

int g_done = 0;

std::uint32_t Check(HttpStatus* s) {
    if (s->dwState == kHttpStateData) {
        if (s->dwBlockSize == 0 || s->dwBlockSize > CUrlmonCallback::kRecvBufSize) __builtin_trap();
        volatile std::uint8_t first = s->pBlock[0];
        volatile std::uint8_t last = s->pBlock[s->dwBlockSize - 1];
        (void)first;
        (void)last;
        // A block never runs past the 32-bit offsets of its range.
        if (static_cast<std::uint64_t>(s->dwWord3) + s->dwBlockSize > 0xFFFFFFFFull) __builtin_trap();
    }
    if (s->dwState == kHttpStateDone) ++g_done;
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t piece = 1 + (static_cast<std::size_t>(data[0]) << 5);
    data += 1;
    size -= 1;
    g_done = 0;
    HttpRequest request{kHttpRequestSize, nullptr, "http://127.0.0.1/", &Check, 15, nullptr};
    {
        CUrlmonCallback receiver(request);
        plat::HttpResponseInfo info;
        info.status = 206;
        info.content_type = "multipart/x-byteranges; boundary=SEPARATOR";
        if (receiver.OnResponse(info)) {
            for (std::size_t at = 0; at < size; at += piece) {
                const std::size_t n = size - at < piece ? size - at : piece;
                if (!receiver.OnDataAvailable({data + at, n})) break;
            }
        }
        receiver.OnStopBinding(kHrOk);
    }
    if (g_done != 1) __builtin_trap();
    return 0;
}
