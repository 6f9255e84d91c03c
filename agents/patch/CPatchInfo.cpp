/*
 * Turns the fixed-size Patch\Info record into fields: Load reads the bytes, and FromBytes checks
 * their number before it picks anything out by offset.
 */
#include "CPatchInfo.h"

#include "CPatch.h"
#include "Errors.h"

#include <plat/fsops.h>

#include <vector>

namespace {

// A text that fills its whole field needs no terminator, since the scan stops at the field's size.
std::string FixedText(const std::uint8_t* p, std::size_t size) {
    std::size_t n = 0;
    while (n < size && p[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

}  // namespace

void CPatchInfo::FromBytes(const std::uint8_t* b, std::size_t length) {
    using namespace PatchInfoLayout;
    if (length < kSize) throw Win32Error(0, "Patch\\Info File Size Mismatch.");
    // Low byte first: the bytes 0x2C 0x01 give 300.
    m_nFirstFolder = static_cast<std::uint16_t>(b[kFirstFolder] | b[kFirstFolder + 1] << 8);
    m_nSecondFolder = static_cast<std::uint16_t>(b[kSecondFolder] | b[kSecondFolder + 1] << 8);
    unsigned count = b[kServerCount];
    m_vServerUrls.clear();
    // The count is a single byte, so at most 255 of the 256 slots are read and the reads stay
    // inside the record.
    for (unsigned i = 0; i < count; ++i) m_vServerUrls.push_back(FixedText(b + kServerSlots + i * kSlotSize, kSlotSize));
    m_sCommandLine = FixedText(b + kCommandLine, kCommandLineSize);
    m_sProgramPath = FixedText(b + kProgramPath, kProgramPathSize);
    m_sDataPath = FixedText(b + kDataPath, kDataPathSize);
    m_sChosenUrl.clear();
}

void CPatchInfo::Load(const CPatch& patch) {
    std::string path = patch.GetFullPath("Patch\\Info");
    plat::RandomAccessFile f;
    if (int e = f.Open(path, plat::RandomAccessFile::Mode::Read)) throw Win32Error(e, StrPrintf("File Name: %s", path.c_str()));
    std::vector<std::uint8_t> buf(PatchInfoLayout::kSize);
    std::int64_t n = f.ReadAt(0, buf);
    if (n < 0) throw Win32Error(f.LastError(), StrPrintf("File Name: %s", path.c_str()));
    // A file that is too short gives a small n, which FromBytes refuses.
    FromBytes(buf.data(), static_cast<std::size_t>(n));
}
