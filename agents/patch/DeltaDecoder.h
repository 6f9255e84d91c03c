// The delta format of the Update action: a 4-byte header that is not read, then instructions
// until the end of the delta, each starting with an opcode byte b:
//   bit 7: copy (1) or literal (0); n = (b >> 5) & 3 extension bytes; L = b & 0x1F.
//   copy:    offset bytes o0 o1 (n = 0, 1), o0 o1 o2 (n = 2), o0 o1 o2 o3 (n = 3), then length
//            bytes: none (n = 0), l1 (n = 1, 2), l1 l2 l3 (n = 3); little-endian;
//            length = L + l1 * 2^5 + l2 * 2^13 + l3 * 2^21; appends old[offset, offset + length).
//   literal: n extension bytes e1..en, length = L + e1 * 2^5 + e2 * 2^13 + e3 * 2^21, then that
//            many bytes, appended as they are.
//   An opcode 0 at the very end of the delta ends it; a delta that is used up ends it as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Random-access input (the old file, the delta).
class DeltaInput {
public:
    virtual ~DeltaInput() = default;
    virtual std::uint64_t Size() const = 0;
    // Reads exactly `length` bytes at `offset`; false on a read error or past the end.
    virtual bool ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t length) = 0;
};

class DeltaOutput {
public:
    virtual ~DeltaOutput() = default;
    virtual bool Write(const std::uint8_t* data, std::size_t length) = 0;
};

enum class DeltaStatus {
    Complete,
    TooShort,          // not even the header
    EarlyEnd,          // an opcode 0 before the end of the delta
    Truncated,         // an instruction runs past the end of the delta
    CopyOutOfRange,    // a copy reaches past the end of the old file
    ReadError,
    WriteError,
};

const char* DeltaStatusText(DeltaStatus status);

// Rebuilds the new file into `out`. `written` counts the bytes written; `progress` (may be
// empty) is told the count after every instruction.
DeltaStatus ApplyDelta(DeltaInput& delta, DeltaInput& old, DeltaOutput& out, std::uint64_t& written,
                       const std::function<void(std::uint64_t)>& progress = {});

// In-memory inputs and outputs (tests, fuzzing).
class MemoryDeltaInput : public DeltaInput {
public:
    MemoryDeltaInput(const std::uint8_t* data, std::size_t size) : m_pData(data), m_nSize(size) {}
    std::uint64_t Size() const override { return m_nSize; }
    bool ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t length) override;

private:
    const std::uint8_t* m_pData;
    std::size_t m_nSize;
};
