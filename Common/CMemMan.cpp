/*
 * Hands out heap blocks framed by a header and two signatures, and keeps a map from live user
 * pointers to their sizes. Alloc adds an entry, Free removes one and Realloc swaps the old for the
 * new; Free and Realloc consult the map before touching a block's memory. Damaged signatures are
 * reported to m_log but do not stop the operation. Public methods call one another with the lock
 * held, so the mutex has to be recursive.
 */
#include "Common/CMemMan.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kSizeOffset = 0;
constexpr std::size_t kTagOffset = 4;
constexpr std::size_t kStartOffset = 68;
// Both signatures count their terminating NUL, 15 + 1 and 13 + 1 bytes, so the user's bytes start
// at 68 + 16 = 84.
constexpr char kStartSignature[16] = "Mem-Block-Start";
constexpr char kEndSignature[14] = "Mem-Block-End";
constexpr unsigned char kFreshFill = 0xCD;

unsigned char* BlockOf(void* p) { return static_cast<unsigned char*>(p) - CMemMan::kHeaderSize; }

void WriteSize(unsigned char* block, std::int32_t n) { std::memcpy(block + kSizeOffset, &n, sizeof n); }

std::string TagOf(void* p) {
    // The length is bounded by the tag field because a stray write may have destroyed the NUL.
    const char* tag = reinterpret_cast<const char*>(BlockOf(p) + kTagOffset);
    return std::string(tag, strnlen(tag, CMemMan::kTagSize));
}

bool StartSignatureIntact(void* p) {
    return std::memcmp(BlockOf(p) + kStartOffset, kStartSignature, sizeof kStartSignature) == 0;
}

// Here n must be the size from m_blocks; a size read from a damaged header could lead far outside
// the block.
bool EndSignatureIntact(void* p, std::int32_t n) {
    return std::memcmp(static_cast<unsigned char*>(p) + n, kEndSignature, sizeof kEndSignature) == 0;
}

void WriteEndSignature(void* p, std::int32_t n) {
    std::memcpy(static_cast<unsigned char*>(p) + n, kEndSignature, sizeof kEndSignature);
}

}  // namespace

CMemMan::CMemMan(std::ostream* pStream) : m_log(pStream) { s_pInstance = this; }

CMemMan::~CMemMan() {
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_log.WriteText("[ Memory Manager Destructor Log ]").WriteText("\n");
        m_log.WriteText("  Alloc Count : ").WriteInt(static_cast<std::int32_t>(m_nAllocCount)).WriteText("\n");
        m_log.WriteText("  Free Count : ").WriteInt(static_cast<std::int32_t>(m_nFreeCount)).WriteText("\n");
        // Realloc changes neither count, so a difference between them means that blocks are still
        // live.
        if (m_nAllocCount != m_nFreeCount) {
            m_log.WriteText("   Alloc Count <> Free Count !!").WriteText("\n");
            DumpHeap();
        }
        // Live blocks are reported, not freed: their owners may still be running.
        m_blocks.clear();
    }
    // A manager constructed later has replaced the instance pointer, and the end of an older one
    // must not clear it.
    if (s_pInstance == this) s_pInstance = nullptr;
}

void* CMemMan::Alloc(std::int32_t nSize, const char* pszFile, int nLine) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (nSize < 0) return nullptr;
    // For 10 bytes this is 108; for 0 bytes it is 98, which still yields a distinct, freeable
    // pointer.
    const std::size_t total = static_cast<std::size_t>(nSize) + kOverhead;
    auto* block = static_cast<unsigned char*>(std::malloc(total));
    if (!block) {
        m_log.WriteText("Memory Alloc Error\n");
        return nullptr;
    }
    std::memset(block, kFreshFill, total);
    WriteSize(block, nSize);
    std::snprintf(reinterpret_cast<char*>(block + kTagOffset), kTagSize, "%s:[%d]", pszFile ? pszFile : "(null)",
                  nLine);
    std::memcpy(block + kStartOffset, kStartSignature, sizeof kStartSignature);
    void* p = block + kHeaderSize;
    WriteEndSignature(p, nSize);
    m_blocks.emplace(p, nSize);
    ++m_nAllocCount;
    return p;
}

void CMemMan::Free(void* p) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // This reports but does not decide: a live block with a damaged signature is still freed
    // below.
    CheckBlock(p);
    // Anything that is not a live block stays away from the heap.
    if (!IsLive(p)) return;
    m_blocks.erase(p);
    std::free(BlockOf(p));
    ++m_nFreeCount;
}

void* CMemMan::Realloc(void* p, std::int32_t nSize, const char* pszFile, int nLine) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!p) return Alloc(nSize, pszFile, nLine);
    CheckBlock(p);
    if (!IsLive(p) || nSize < 0) return nullptr;
    const std::int32_t nOld = GetSize(p);
    if (nOld == nSize) return p;

    // Clears the old end signature while p is still valid, so it does not turn up among the user's
    // bytes after growth. Going from 10 to 40 bytes, offsets 10 to 23 read as zero and 24 to 39
    // are whatever realloc left there.
    std::memset(static_cast<unsigned char*>(p) + nOld, 0, kEndSignatureSize);
    auto* block = static_cast<unsigned char*>(std::realloc(BlockOf(p), static_cast<std::size_t>(nSize) + kOverhead));
    if (!block) {
        m_log.WriteText("Memory ReAlloc Error\n");
        // A failed realloc leaves the old block in place, so its signature is put back for later
        // checks.
        WriteEndSignature(p, nOld);
        return nullptr;
    }
    // The tag moves along with the block and still names the place of its first allocation.
    WriteSize(block, nSize);
    void* q = block + kHeaderSize;
    WriteEndSignature(q, nSize);
    // The old key goes first: when realloc returns the same address, emplace would find it taken
    // and keep the old size.
    m_blocks.erase(p);
    m_blocks.emplace(q, nSize);
    return q;
}

std::int32_t CMemMan::GetSize(void* p) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const auto it = m_blocks.find(p);
    return it == m_blocks.end() ? 0 : it->second;
}

// Needs a live block, because the tag is read from its header.
void CMemMan::ReportBadBlock(const char* pszWhat, void* p) {
    m_log.WriteText(pszWhat).WritePointer(p).WriteText("\n");
    m_log.WriteText("[MemMan] Block Name : ").WriteString(TagOf(p)).WriteText("\n");
    m_log.WriteText("\n");
}

void CMemMan::CheckBlock(void* p) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!IsLive(p)) {
        m_log.WriteText("[MemMan] Block Not Found : ").WritePointer(p).WriteText("\n");
        return;
    }
    // One report at most: the end is tested only when the start is intact, whereas DumpHeap tests
    // both.
    if (!StartSignatureIntact(p))
        ReportBadBlock("[MemMan] Invalid Start Signature : ", p);
    else if (!EndSignatureIntact(p, GetSize(p)))
        ReportBadBlock("[MemMan] Invalid End Signature : ", p);
}

void CMemMan::DumpHeap() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const std::string kRule(29, '#');
    m_log.WriteText("\n\n");
    m_log.WriteText("[MemMan] Heap Dump Start").WriteText("\n");
    m_log.WriteString(kRule).WriteText("\n");
    m_log.WriteText(" Total Block No : ").WriteHex(static_cast<std::uint32_t>(m_blocks.size())).WriteText("\n");
    // Sums user bytes only, without the 98 bytes of overhead per block.
    std::int32_t nTotal = 0;
    for (const auto& [p, n] : m_blocks) {
        m_log.WriteText("  Block Name : ").WriteString(TagOf(p)).WriteText("\n");
        m_log.WriteText("  Block Size : ").WriteInt(n).WriteText("\n");
        if (!StartSignatureIntact(p)) m_log.WriteText("  Error : Invalid Start Signature").WriteText("\n");
        if (!EndSignatureIntact(p, n)) m_log.WriteText("  Error : Invalid End Signature").WriteText("\n");
        nTotal += n;
    }
    m_log.WriteText("  Total Alloced : ").WriteInt(nTotal).WriteText("\n");
    m_log.WriteString(kRule).WriteText("\n");
}
