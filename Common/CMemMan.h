// The guarded-block allocator of game packet storage.
//
// A block for n user bytes occupies n + 98 bytes of the heap:
//   0   i32   n
//   4   64    tag "%s:[%d]" of source file and line, NUL-terminated, cut to 63 characters
//   68  16    "Mem-Block-Start\0"
//   84  n     the user's bytes (the user pointer; aligned to 4 bytes only)
//   84+n 14   "Mem-Block-End\0"
// The whole block is filled with 0xCD before the header is written. Every operation holds the
// manager's lock, so it may be called from any thread. Reports go to a CDebugOutput.
#pragma once

#include <cstdint>
#include <mutex>
#include <ostream>
#include <map>

#include "Common/CDebugOutput.h"

class CMemMan {
public:
    static constexpr std::size_t kHeaderSize = 84;
    static constexpr std::size_t kTagSize = 64;
    static constexpr std::size_t kEndSignatureSize = 14;
    static constexpr std::size_t kOverhead = kHeaderSize + kEndSignatureSize;  // 98

    // Without a stream, reports go to the debugger output.
    explicit CMemMan(std::ostream* pStream = nullptr);
    CMemMan(const CMemMan&) = delete;
    CMemMan& operator=(const CMemMan&) = delete;
    // Writes the destructor log (and a heap dump when blocks are still alive). Live blocks are
    // left as they are.
    virtual ~CMemMan();

    static CMemMan* GetInstance() { return s_pInstance; }

    // Null for a negative size (silently) and when the heap is exhausted (reported).
    void* Alloc(std::int32_t nSize, const char* pszFile, int nLine);
    // A pointer that is not a live block is reported and left alone.
    void Free(void* p);
    // Null pointer: an Alloc. Same size: the same pointer. Null on failure, the old block stays
    // valid. A pointer that is not a live block is reported and null is returned.
    void* Realloc(void* p, std::int32_t nSize, const char* pszFile, int nLine);
    // The block's size; 0 for a pointer that is not a live block.
    std::int32_t GetSize(void* p);
    void CheckBlock(void* p);
    void DumpHeap();

    std::uint32_t GetAllocCount() const { return m_nAllocCount; }
    std::uint32_t GetFreeCount() const { return m_nFreeCount; }

private:
    bool IsLive(void* p) const { return m_blocks.count(p) != 0; }
    void ReportBadBlock(const char* pszWhat, void* p);

    static inline CMemMan* s_pInstance = nullptr;

    std::recursive_mutex m_lock;
    CDebugOutput m_log;
    // Live user pointers in address order, with the size each was given. The end signature is
    // found through this size, never through the header a stray write may have changed.
    std::map<void*, std::int32_t> m_blocks;
    std::uint32_t m_nAllocCount = 0;
    std::uint32_t m_nFreeCount = 0;
};

// Allocation through the one manager, tagged with the caller's file and line.
#define VY_MEM_ALLOC(size) (CMemMan::GetInstance()->Alloc((size), __FILE__, __LINE__))
#define VY_MEM_REALLOC(p, size) (CMemMan::GetInstance()->Realloc((p), (size), __FILE__, __LINE__))
#define VY_MEM_FREE(p) (CMemMan::GetInstance()->Free(p))
