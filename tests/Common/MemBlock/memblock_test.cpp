// The growable block under game packets, with and without the guarded memory manager.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "Common/CException.h"
#include "Common/CMemMan.h"
#include "Common/MemBlock/CMemBlock.h"

namespace {

TEST(MemBlock, StorageComesFromTheManagerWithThisFilesTag) {
    std::ostringstream log;
    auto* mm = new CMemMan(&log);
    {
        CMemBlock b(64);
        EXPECT_EQ(mm->GetAllocCount(), 1u);
        EXPECT_EQ(mm->GetSize(b.GetData()), 64);
        const char* tag = reinterpret_cast<const char*>(b.GetData()) - CMemMan::kHeaderSize + 4;
        EXPECT_EQ(std::string(tag).rfind("Common/MemBlock/CMemBlock.cpp:[", 0), 0u) << tag;

        // Grow keeps the contents and the tag; Allocate of more drops them.
        std::memset(b.GetData(), 0x5A, 64);
        b.Grow(128);
        EXPECT_EQ(b.GetCapacity(), 128u);
        EXPECT_EQ(mm->GetSize(b.GetData()), 128);
        EXPECT_EQ(b.GetData()[63], 0x5A);
        b.Grow(100);  // not above the capacity: nothing happens
        b.Grow(0);
        EXPECT_EQ(b.GetCapacity(), 128u);
        b.Allocate(32);
        EXPECT_EQ(b.GetCapacity(), 128u);
        b.Allocate(256);
        EXPECT_EQ(b.GetCapacity(), 256u);
        EXPECT_EQ(mm->GetAllocCount(), 2u);
        EXPECT_EQ(mm->GetFreeCount(), 1u);
    }
    EXPECT_EQ(mm->GetFreeCount(), 2u);
    delete mm;
    EXPECT_EQ(log.str().find("Alloc Count <> Free Count"), std::string::npos) << log.str();
}

TEST(MemBlock, ZeroSizeHasNoStorage) {
    CMemBlock b(0);
    EXPECT_EQ(b.GetData(), nullptr);
    EXPECT_EQ(b.GetCapacity(), 0u);
    b.Grow(10);
    EXPECT_NE(b.GetData(), nullptr);
    EXPECT_EQ(b.GetCapacity(), 10u);
}

TEST(MemBlock, WorksWithoutAManagerAndOutlivesOne) {
    ASSERT_EQ(CMemMan::GetInstance(), nullptr);
    CMemBlock heap(16);  // ordinary heap: no manager yet
    std::memset(heap.GetData(), 1, 16);
    heap.Grow(48);
    EXPECT_EQ(heap.GetData()[15], 1);

    std::ostringstream log;
    auto* mm = new CMemMan(&log);
    auto* kept = new CMemBlock(40);
    std::memset(kept->GetData(), 7, 40);
    delete mm;  // the block outlives its manager (its leak report names it)
    EXPECT_NE(log.str().find("CMemBlock.cpp"), std::string::npos);
    // Growing moves the contents to fresh storage and leaves the orphan alone.
    std::uint8_t* orphan = kept->GetData();
    kept->Grow(80);
    EXPECT_NE(kept->GetData(), orphan);
    EXPECT_EQ(kept->GetData()[39], 7);
    delete kept;
    std::free(orphan - CMemMan::kHeaderSize);  // what the gone manager would have released
}

TEST(MemBlock, MoreThanTheManagerCanGiveThrows) {
    std::ostringstream log;
    auto* mm = new CMemMan(&log);
    std::string message;
    try {
        CMemBlock b(0x80000000u);
    } catch (const CAppException& e) {
        message = e.GetMessage();
    }
    EXPECT_EQ(message, "! CMemBlock can't handle memory");
    delete mm;
}

}  // namespace
