/*
 * Drives CMemMan through its allocation calls and compares block contents, counts and log texts
 * exactly. A block is 4 size bytes, a 64-byte tag field and a 16-byte start signature, then the
 * user bytes and a 14-byte end signature, so the user pointer lies 84 bytes in and the tag 80
 * bytes before it. The fixture gives each of its tests a manager of its own that logs into a
 * string stream. The closing log is written by the manager's destructor, so tests that check it
 * destroy the manager before they read the stream.
 */
#include "Common/CMemMan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Common/Utility.h"
#include "plat/debug.h"

namespace {

// Formats an address the way the log does, "$" and upper-case hex; null becomes $0.
std::string Ptr(const void* p) { return StrFormat("$%lX", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(p))); }

std::string Rule() { return std::string(29, '#'); }

// Each test owns one manager writing into a string stream, so the exact texts can be compared.
class MemManTest : public ::testing::Test {
protected:
    // Declared before the manager so that it is destroyed after it: the manager's destructor still
    // writes its log here.
    std::ostringstream m_log;
    std::unique_ptr<CMemMan> m_mm = std::make_unique<CMemMan>(&m_log);

    // Empties the stream too, so the next comparison sees only what was written since.
    std::string Take() {
        std::string s = m_log.str();
        m_log.str("");
        return s;
    }
    // Destroys the manager to get its closing log; m_mm is null from then on.
    std::string Finish() {
        m_mm.reset();
        return Take();
    }
};

TEST_F(MemManTest, InstancePointerFollowsTheObject) {
    EXPECT_EQ(CMemMan::GetInstance(), m_mm.get());
    Finish();
    EXPECT_EQ(CMemMan::GetInstance(), nullptr);
}

TEST_F(MemManTest, BlockLayoutAndFreshFill) {
    unsigned char* p = static_cast<unsigned char*>(m_mm->Alloc(5, "pack.cpp", 42));
    ASSERT_NE(p, nullptr);
    const unsigned char* block = p - 84;
    std::int32_t size;
    std::memcpy(&size, block, 4);
    EXPECT_EQ(size, 5);
    EXPECT_STREQ(reinterpret_cast<const char*>(block + 4), "pack.cpp:[42]");
    // The tag with its NUL takes 14 bytes, so the unused part of its field, bytes 18 to 67, must
    // still hold the 0xCD fill.
    for (std::size_t i = 4 + sizeof "pack.cpp:[42]"; i < 68; ++i) EXPECT_EQ(block[i], 0xCD) << i;
    // The lengths 16 here and 14 below include the NUL of each signature, which is stored as well.
    EXPECT_EQ(std::memcmp(block + 68, "Mem-Block-Start", 16), 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(p[i], 0xCD);
    EXPECT_EQ(std::memcmp(p + 5, "Mem-Block-End", 14), 0);
    EXPECT_EQ(m_mm->GetSize(p), 5);
    m_mm->Free(p);
}

TEST_F(MemManTest, AllocOfZeroHasItsEndSignatureAtTheUserPointer) {
    // A block of no bytes is still a real block: the pointer is not null and has to be freed.
    void* p = m_mm->Alloc(0, "z.cpp", 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::memcmp(p, "Mem-Block-End", 14), 0);
    m_mm->Free(p);
    EXPECT_EQ(Take(), "");
}

TEST_F(MemManTest, AllocOfMinusOneGivesNullSilently) {
    EXPECT_EQ(m_mm->Alloc(-1, "n.cpp", 1), nullptr);
    // A refused size counts as no allocation, so the closing log stays balanced without a Free.
    EXPECT_EQ(m_mm->GetAllocCount(), 0u);
    EXPECT_EQ(m_mm->GetFreeCount(), 0u);
    EXPECT_EQ(Finish(),
              "[ Memory Manager Destructor Log ]\n"
              "  Alloc Count : 0\n"
              "  Free Count : 0\n");
}

TEST_F(MemManTest, CleanRunWritesOnlyTheDestructorLog) {
    void* a = m_mm->Alloc(10, "a.cpp", 1);
    void* b = m_mm->Alloc(20, "b.cpp", 2);
    // Changes neither count, so the log below shows two allocations for three calls.
    b = m_mm->Realloc(b, 40, "b.cpp", 3);
    m_mm->Free(a);
    m_mm->Free(b);
    EXPECT_EQ(Finish(),
              "[ Memory Manager Destructor Log ]\n"
              "  Alloc Count : 2\n"
              "  Free Count : 2\n");
}

TEST_F(MemManTest, OneLeakedBlockAddsTheCountLineAndAHeapDump) {
    void* keep = m_mm->Alloc(16, "CMemBlock.cpp", 77);
    void* gone = m_mm->Alloc(8, "x.cpp", 1);
    m_mm->Free(gone);
    ASSERT_NE(keep, nullptr);
    // The counts differ, 2 against 1, and that sets off the dump. It lists what is still live, so
    // only the 16 bytes of the first block appear.
    EXPECT_EQ(Finish(),
              "[ Memory Manager Destructor Log ]\n"
              "  Alloc Count : 2\n"
              "  Free Count : 1\n"
              "   Alloc Count <> Free Count !!\n"
              "\n\n"
              "[MemMan] Heap Dump Start\n" +
                  Rule() + "\n" +
                  " Total Block No : 0x1\n"
                  "  Block Name : CMemBlock.cpp:[77]\n"
                  "  Block Size : 16\n"
                  "  Total Alloced : 16\n" +
                  Rule() + "\n");
    std::free(static_cast<unsigned char*>(keep) - 84);  // the manager leaves live blocks alone
}

TEST_F(MemManTest, HeapDumpListsBlocksInAddressOrderWithTheirErrors) {
    auto* a = static_cast<unsigned char*>(m_mm->Alloc(3, "a.cpp", 1));
    auto* b = static_cast<unsigned char*>(m_mm->Alloc(4, "b.cpp", 2));
    // The block has 3 user bytes, so index 3 is the first byte of its end signature. Index -2 in
    // the other block is the last letter of the start signature, just before its NUL.
    a[3] = 0;   // end signature
    b[-2] = 0;  // start signature
    m_mm->DumpHeap();
    // The heap decides which block has the lower address, so the expected text is put together for
    // either order. The total is 3 + 4 = 7.
    const bool aFirst = a < b;
    const std::string blockA = "  Block Name : a.cpp:[1]\n  Block Size : 3\n  Error : Invalid End Signature\n";
    const std::string blockB = "  Block Name : b.cpp:[2]\n  Block Size : 4\n  Error : Invalid Start Signature\n";
    EXPECT_EQ(Take(), "\n\n[MemMan] Heap Dump Start\n" + Rule() + "\n Total Block No : 0x2\n" +
                          (aFirst ? blockA + blockB : blockB + blockA) + "  Total Alloced : 7\n" + Rule() + "\n");
    m_mm->Free(a);
    m_mm->Free(b);
}

struct Damage {
    const char* name;
    int offsetFromEnd;  // where the stray byte lands, relative to the end of the user bytes
    const char* report;
};

TEST_F(MemManTest, OverwrittenSignaturesAreReportedAndTheBlockIsStillFreed) {
    const Damage cases[] = {
        {"one byte past the end", 0, "[MemMan] Invalid End Signature : "},
        {"last byte of the end signature", 13, "[MemMan] Invalid End Signature : "},
        {"one byte before the start", -9, "[MemMan] Invalid Start Signature : "},
    };
    for (const auto& c : cases) {
        auto* p = static_cast<unsigned char*>(m_mm->Alloc(8, "udp.cpp", 300));
        // XOR with 0xFF changes the byte whatever it holds, even a NUL. With 8 user bytes, offset
        // 13 hits p[21], the NUL of the end signature, and -9 hits p[-1], the NUL of the start
        // signature.
        p[8 + c.offsetFromEnd] ^= 0xFF;
        const std::uint32_t freed = m_mm->GetFreeCount();
        m_mm->Free(p);
        EXPECT_EQ(Take(), std::string(c.report) + Ptr(p) + "\n[MemMan] Block Name : udp.cpp:[300]\n\n") << c.name;
        EXPECT_EQ(m_mm->GetFreeCount(), freed + 1) << c.name;
    }
}

TEST_F(MemManTest, PointersThatAreNotLiveBlocksNeverReachTheHeap) {
    int onStack = 0;
    void* freed = m_mm->Alloc(4, "f.cpp", 1);
    m_mm->Free(freed);
    Take();
    // No allocation succeeds in this loop, so the freed address cannot become a live block again.
    for (void* p : {static_cast<void*>(&onStack), freed, static_cast<void*>(nullptr)}) {
        m_mm->Free(p);
        EXPECT_EQ(Take(), "[MemMan] Block Not Found : " + Ptr(p) + "\n");
        // Null would make Realloc allocate, so the stack address takes its place.
        EXPECT_EQ(m_mm->Realloc(p ? p : &onStack, 64, "r.cpp", 1), nullptr);
        Take();
        EXPECT_EQ(m_mm->GetSize(p), 0);
    }
    EXPECT_EQ(m_mm->GetAllocCount(), 1u);
    EXPECT_EQ(m_mm->GetFreeCount(), 1u);
}

TEST_F(MemManTest, ReallocToTheSameSizeReturnsTheSamePointer) {
    void* p = m_mm->Alloc(32, "s.cpp", 1);
    // After a change of size, the caller must go on with the returned pointer instead.
    EXPECT_EQ(m_mm->Realloc(p, 32, "t.cpp", 2), p);
    EXPECT_EQ(Take(), "");
    m_mm->Free(p);
}

TEST_F(MemManTest, ReallocLargerKeepsBytesAndTagAndMovesTheEndSignature) {
    auto* p = static_cast<unsigned char*>(m_mm->Alloc(4, "grow.cpp", 9));
    std::memcpy(p, "DATA", 4);
    auto* q = static_cast<unsigned char*>(m_mm->Realloc(p, 4000, "other.cpp", 10));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(std::memcmp(q, "DATA", 4), 0);
    // The tag still names the place of the first Alloc; the file and line given to Realloc are not
    // recorded.
    EXPECT_STREQ(reinterpret_cast<const char*>(q - 80), "grow.cpp:[9]");
    EXPECT_EQ(std::memcmp(q + 4000, "Mem-Block-End", 14), 0);
    EXPECT_EQ(m_mm->GetSize(q), 4000);
    q = static_cast<unsigned char*>(m_mm->Realloc(q, 2, "other.cpp", 11));  // and smaller
    EXPECT_EQ(std::memcmp(q, "DA", 2), 0);
    EXPECT_EQ(std::memcmp(q + 2, "Mem-Block-End", 14), 0);
    m_mm->Free(q);
    EXPECT_EQ(Take(), "");
    EXPECT_EQ(m_mm->GetAllocCount(), 1u);  // Realloc moves, it does not count
    EXPECT_EQ(m_mm->GetFreeCount(), 1u);
}

TEST_F(MemManTest, ReallocOfNullIsAnAlloc) {
    void* p = m_mm->Realloc(nullptr, 12, "n.cpp", 5);
    ASSERT_NE(p, nullptr);
    // Unlike a resize, this counts as an allocation and takes the tag given to Realloc.
    EXPECT_EQ(m_mm->GetAllocCount(), 1u);
    EXPECT_STREQ(static_cast<char*>(p) - 80, "n.cpp:[5]");
    m_mm->Free(p);
}

TEST_F(MemManTest, LongTagsAreCutTo63Characters) {
    const std::string file(70, 'f');
    void* p = m_mm->Alloc(1, file.c_str(), 123);
    const char* tag = static_cast<char*>(p) - 80;
    // 63 characters and the NUL fill the tag field. The file name alone is longer, so nothing of
    // the line number is left.
    EXPECT_EQ(std::string(tag), file.substr(0, 63));
    m_mm->Free(p);
}

TEST_F(MemManTest, ManyThreadsKeepTheCountsStraight) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this] {
            // Sizes run from 0 to 96 on Alloc and from 1 to 53 on Realloc, so blocks grow and
            // shrink while other threads work. 4 threads with 500 rounds give the 2000 expected
            // below.
            for (int i = 0; i < 500; ++i) {
                void* p = m_mm->Alloc(i % 97, "t.cpp", i);
                p = m_mm->Realloc(p, i % 53 + 1, "t.cpp", i);
                m_mm->Free(p);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(m_mm->GetAllocCount(), 2000u);
    EXPECT_EQ(m_mm->GetFreeCount(), 2000u);
    EXPECT_EQ(Take(), "");
}

TEST(MemManDebugger, WithoutAStreamReportsReachTheDebuggerOutputWithCrLf) {
    std::string seen;
    // Installed before the manager is built because its destructor writes the log. The sink refers
    // to a local string, so the previous one must be back before the test ends.
    plat::DebugSink previous = plat::SetDebugSink([&](std::string_view s) { seen.append(s); });
    { CMemMan mm; }
    plat::SetDebugSink(previous);
    EXPECT_EQ(seen,
              "[ Memory Manager Destructor Log ]\r\n"
              "  Alloc Count : 0\r\n"
              "  Free Count : 0\r\n");
}

}  // namespace
