/*
 * Rebuilds a new file by running the instructions of a delta, which append either ranges of the
 * old file or bytes held in the delta itself. ApplyDelta decodes one instruction at a time:
 * opcodes and literal data come in order through the buffering DeltaReader, while copies read the
 * old file at whatever offset they name. It stops at the first error, and what was written until
 * then stays in the output, so the result counts only when the status is Complete.
 */
#include "DeltaDecoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t kHeaderSize = 4;
constexpr std::size_t kBlock = 1 << 16;   // data moves in blocks of at most this size
constexpr std::size_t kDeltaBuffer = 1 << 16;

// Sequential reader over the delta with its own buffer.
class DeltaReader {
public:
    explicit DeltaReader(DeltaInput& in) : m_in(in), m_nSize(in.Size()), m_buf(kDeltaBuffer) {}

    std::uint64_t Position() const { return m_nPos; }
    bool AtEnd() const { return m_nPos >= m_nSize; }
    std::uint64_t Left() const { return m_nSize - m_nPos; }
    bool ReadError() const { return m_bReadError; }

    // Does not check the range; the caller compares with Left() first, since a position past the
    // end would make Left() wrap.
    void Skip(std::uint64_t n) { m_nPos += n; }

    bool Byte(std::uint8_t& b) {
        if (m_nPos >= m_nSize) return false;
        if (!Fill()) return false;
        b = m_buf[static_cast<std::size_t>(m_nPos - m_nBufStart)];
        ++m_nPos;
        return true;
    }

    // Hands the next `n` bytes (n <= Left()) to `sink` in pieces.
    template <class Sink>
    bool Take(std::uint64_t n, Sink&& sink) {
        // With n above Left() the loop could reach the end of the delta, where Fill has nothing to
        // load, k is 0 and n no longer shrinks.
        while (n > 0) {
            if (!Fill()) return false;
            std::size_t at = static_cast<std::size_t>(m_nPos - m_nBufStart);
            std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, m_nBufLen - at));
            if (!sink(m_buf.data() + at, k)) return false;
            m_nPos += k;
            n -= k;
        }
        return true;
    }

private:
    // Makes the byte at m_nPos available, loading up to 64 KiB from there when it lies outside the
    // buffer. Start and length change only after a good read.
    bool Fill() {
        if (m_nPos >= m_nBufStart && m_nPos < m_nBufStart + m_nBufLen) return true;
        std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(kDeltaBuffer, m_nSize - m_nPos));
        if (!m_in.ReadAt(m_nPos, m_buf.data(), len)) {
            m_bReadError = true;
            return false;
        }
        m_nBufStart = m_nPos;
        m_nBufLen = len;
        return true;
    }

    DeltaInput& m_in;
    std::uint64_t m_nSize;
    std::uint64_t m_nPos = 0;
    std::vector<std::uint8_t> m_buf;
    std::uint64_t m_nBufStart = 0;
    std::size_t m_nBufLen = 0;
    bool m_bReadError = false;
};

}  // namespace

const char* DeltaStatusText(DeltaStatus status) {
    switch (status) {
        case DeltaStatus::Complete: return "complete";
        case DeltaStatus::TooShort: return "delta shorter than its header";
        case DeltaStatus::EarlyEnd: return "delta ends before its last instruction";
        case DeltaStatus::Truncated: return "instruction runs past the end of the delta";
        case DeltaStatus::CopyOutOfRange: return "copy reaches past the end of the old file";
        case DeltaStatus::ReadError: return "read error";
        case DeltaStatus::WriteError: return "write error";
    }
    return "";
}

bool MemoryDeltaInput::ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t length) {
    // The offset is tested first so that the subtraction cannot wrap.
    if (offset > m_nSize || length > m_nSize - offset) return false;
    // memcpy must not be given a null pointer even for length 0, and an empty input may hold one.
    if (length) std::memcpy(out, m_pData + offset, length);
    return true;
}

DeltaStatus ApplyDelta(DeltaInput& delta, DeltaInput& old, DeltaOutput& out, std::uint64_t& written,
                       const std::function<void(std::uint64_t)>& progress) {
    written = 0;
    DeltaReader r(delta);
    // A delta of exactly 4 bytes passes and gives an empty new file.
    if (r.Left() < kHeaderSize) return DeltaStatus::TooShort;
    r.Skip(kHeaderSize);
    const std::uint64_t oldSize = old.Size();
    std::vector<std::uint8_t> block(kBlock);
    // Byte returns false both at the end of the delta and after a failed read; the reader's flag
    // decides which of the two is reported.
    auto fail = [&](DeltaStatus s) { return r.ReadError() ? DeltaStatus::ReadError : s; };

    while (!r.AtEnd()) {
        std::uint8_t b = 0;
        if (!r.Byte(b)) return fail(DeltaStatus::Truncated);
        // Only the opcode byte 0 is special. An empty literal written as 20 00 appends nothing and
        // decoding goes on.
        if (b == 0) {
            if (r.AtEnd()) break;
            return DeltaStatus::EarlyEnd;
        }
        const unsigned n = (b >> 5) & 3;
        std::uint64_t length = b & 0x1F;
        if (b & 0x80) {
            // Worked copy: A3 10 00 02 has n = 1 and L = 3, so the offset is 16, the length is 3 +
            // 2 * 32 = 67, and old[16, 83) is appended.
            const unsigned offsetBytes = n <= 1 ? 2 : n + 1;
            const unsigned lengthBytes = n == 0 ? 0 : (n == 3 ? 3 : 1);
            std::uint64_t offset = 0;
            for (unsigned i = 0; i < offsetBytes; ++i) {
                std::uint8_t v = 0;
                if (!r.Byte(v)) return fail(DeltaStatus::Truncated);
                offset |= static_cast<std::uint64_t>(v) << (8 * i);
            }
            for (unsigned i = 0; i < lengthBytes; ++i) {
                std::uint8_t v = 0;
                if (!r.Byte(v)) return fail(DeltaStatus::Truncated);
                length += static_cast<std::uint64_t>(v) << (5 + 8 * i);
            }
            // Compares with what is left after the offset: in an old file of 100 bytes, offset 90
            // allows length 10 but not 11. A ReadAt that fails after this is therefore a read
            // error, not a bad range.
            if (offset > oldSize || length > oldSize - offset) return DeltaStatus::CopyOutOfRange;
            while (length > 0) {
                // One instruction can ask for up to 2^29 - 1 bytes, so the data passes through a
                // fixed block and is not held in memory whole.
                std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(length, kBlock));
                if (!old.ReadAt(offset, block.data(), k)) return DeltaStatus::ReadError;
                if (!out.Write(block.data(), k)) return DeltaStatus::WriteError;
                offset += k;
                length -= k;
                written += k;
            }
        } else {
            for (unsigned i = 0; i < n; ++i) {
                std::uint8_t v = 0;
                if (!r.Byte(v)) return fail(DeltaStatus::Truncated);
                // Worked literal: 25 01 has n = 1 and L = 5, so 5 + 1 * 32 = 37 bytes follow.
                length += static_cast<std::uint64_t>(v) << (5 + 8 * i);
            }
            // Take depends on this check. It also refuses an overlong literal before any of its
            // bytes are written.
            if (length > r.Left()) return DeltaStatus::Truncated;
            bool writeOk = true;
            bool ok = r.Take(length, [&](const std::uint8_t* p, std::size_t k) {
                writeOk = out.Write(p, k);
                return writeOk;
            });
            // Take returns false for a failed read and a failed write alike; writeOk tells them
            // apart.
            if (!ok) return writeOk ? fail(DeltaStatus::Truncated) : DeltaStatus::WriteError;
            written += length;
        }
        if (progress) progress(written);
    }
    return DeltaStatus::Complete;
}
