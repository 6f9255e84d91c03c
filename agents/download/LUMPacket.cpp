#include "LUMPacket.h"

#include <array>
#include <cstring>

#include <protocol/lum.h>

#include "LUMCrc.h"

namespace lum {
namespace {

static_assert(proto::lum::SCRAMBLE_MODULUS > 0 && proto::lum::SCRAMBLE_MODULUS <= 256);

void PutU16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

std::uint16_t GetU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

}  // namespace

void Scramble(std::span<std::uint8_t> payload) {
    // Byte i takes ((i + 1) * length + addend) mod modulus: the keys depend on the length and
    // the position only. Long packets of one length follow each other (whole chunks), so the
    // key stream of the last such length is kept, per thread, and laid over the payload in one
    // plain XOR of two arrays, which the compiler vectorises.
    constexpr std::uint32_t kModulus = proto::lum::SCRAMBLE_MODULUS;
    struct KeyStream {
        std::size_t length = static_cast<std::size_t>(-1);
        std::array<std::uint8_t, kMaxPayload> keys;
    };
    thread_local KeyStream stream;
    const std::size_t length = payload.size();
    if (length <= kModulus || length > kMaxPayload) {
        // Short payloads (requests, which alternate with the chunks on one thread) are
        // scrambled byte by byte and leave the kept stream alone; longer ones than can
        // travel too.
        const std::uint32_t step = static_cast<std::uint32_t>(length % kModulus);
        std::uint32_t key = (step + proto::lum::SCRAMBLE_ADDEND % kModulus) % kModulus;
        for (std::uint8_t& b : payload) {
            b ^= static_cast<std::uint8_t>(key);
            key += step;
            if (key >= kModulus) key -= kModulus;
        }
        return;
    }
    if (stream.length != length) {
        const std::uint32_t step = static_cast<std::uint32_t>(length) % kModulus;
        std::uint32_t key = (step + proto::lum::SCRAMBLE_ADDEND % kModulus) % kModulus;
        // One period, then copies of what is there, doubling.
        const std::size_t first = kModulus;  // shorter payloads do not come here
        for (std::size_t i = 0; i < first; ++i) {
            stream.keys[i] = static_cast<std::uint8_t>(key);
            key += step;
            if (key >= kModulus) key -= kModulus;
        }
        for (std::size_t have = first; have < length;) {
            const std::size_t n = have < length - have ? have : length - have;
            std::memcpy(stream.keys.data() + have, stream.keys.data(), n);
            have += n;
        }
        stream.length = length;
    }
    // Sixteen bytes at a time: a plain byte loop is not vectorised (the compiler cannot rule
    // out that the payload overlaps the keys) and costs a load, an XOR and a store per byte.
    using Block = std::uint8_t __attribute__((vector_size(16)));
    std::uint8_t* p = payload.data();
    const std::uint8_t* k = stream.keys.data();
    std::size_t i = 0;
    for (; i + sizeof(Block) <= length; i += sizeof(Block)) {
        Block a, b;
        std::memcpy(&a, p + i, sizeof a);
        std::memcpy(&b, k + i, sizeof b);
        a ^= b;
        std::memcpy(p + i, &a, sizeof a);
    }
    for (; i < length; ++i) p[i] ^= k[i];
}

LUMPacket::LUMPacket() = default;

void LUMPacket::Reset() {
    m_nBuildLength = 0;
    m_nBuildType = 0;
    m_fBuildOverflow = false;
}

void LUMPacket::SetType(std::uint16_t type) { m_nBuildType = type; }

bool LUMPacket::Reserve(std::size_t n) {
    if (m_fBuildOverflow || n > kMaxPayload - m_nBuildLength) {
        m_fBuildOverflow = true;
        return false;
    }
    return true;
}

bool LUMPacket::AddU8(std::uint8_t value) {
    if (!Reserve(1)) return false;
    m_build[kHeaderSize + m_nBuildLength++] = value;
    return true;
}

bool LUMPacket::AddU32(std::uint32_t value) {
    if (!Reserve(4)) return false;
    std::uint8_t* p = &m_build[kHeaderSize + m_nBuildLength];
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
    m_nBuildLength += 4;
    return true;
}

bool LUMPacket::AddString(std::string_view text) {
    // A zero inside the text would end it early on the other side.
    std::size_t n = text.find('\0');
    if (n != std::string_view::npos) text = text.substr(0, n);
    if (!Reserve(text.size() + 1)) return false;
    std::memcpy(&m_build[kHeaderSize + m_nBuildLength], text.data(), text.size());
    m_nBuildLength += text.size();
    m_build[kHeaderSize + m_nBuildLength++] = 0;
    return true;
}

bool LUMPacket::AddBlob(std::span<const std::uint8_t> data) {
    if (data.size() > kMaxPayload || !Reserve(4 + data.size())) {
        m_fBuildOverflow = true;
        return false;
    }
    AddU32(static_cast<std::uint32_t>(data.size()));
    if (!data.empty()) std::memcpy(&m_build[kHeaderSize + m_nBuildLength], data.data(), data.size());
    m_nBuildLength += data.size();
    return true;
}

std::span<const std::uint8_t> LUMPacket::Encode() {
    const bool overflow = m_fBuildOverflow;
    const std::size_t length = m_nBuildLength;
    const std::uint16_t type = m_nBuildType;
    Reset();
    if (overflow) return {};
    std::span<std::uint8_t> payload(&m_build[kHeaderSize], length);
    PutU16(&m_build[0], type);
    PutU16(&m_build[2], static_cast<std::uint16_t>(length));
    PutU16(&m_build[4], Crc16(payload));
    Scramble(payload);
    return {m_build.data(), kHeaderSize + length};
}

std::span<std::uint8_t> LUMPacket::ReceiveSpace() {
    if (m_nReceived < kHeaderSize) return {&m_receive[m_nReceived], kHeaderSize - m_nReceived};
    const std::size_t total = kHeaderSize + GetU16(&m_receive[2]);
    return {&m_receive[m_nReceived], total - m_nReceived};
}

int LUMPacket::Received(std::size_t n) {
    const std::size_t room = ReceiveSpace().size();
    if (n > room) n = room;
    m_nReceived += n;
    if (m_nReceived < kHeaderSize) return kNeedMore;
    const std::size_t length = GetU16(&m_receive[2]);
    if (length > kMaxPayload) {
        ++m_stats.nBadLength;
        m_nReceived = 0;
        return kMalformed;
    }
    if (m_nReceived < kHeaderSize + length) return kNeedMore;
    return FinishReceived();
}

int LUMPacket::ReceiveDatagram(std::span<const std::uint8_t> datagram) {
    m_nReceived = 0;
    if (datagram.size() < kHeaderSize || datagram.size() > m_receive.size() ||
        datagram.size() != kHeaderSize + GetU16(&datagram[2])) {
        ++m_stats.nBadLength;
        return kBadSize;
    }
    std::memcpy(m_receive.data(), datagram.data(), datagram.size());
    m_nReceived = datagram.size();
    return FinishReceived();
}

int LUMPacket::FinishReceived() {
    const std::size_t length = m_nReceived - kHeaderSize;
    m_nReceived = 0;
    std::span<std::uint8_t> payload(&m_receive[kHeaderSize], length);
    Scramble(payload);
    if (Crc16(payload) != GetU16(&m_receive[4])) {
        ++m_stats.nBadCrc;
        m_nLength = 0;
        m_nType = 0;
        return kMalformed;
    }
    m_nType = GetU16(&m_receive[0]);
    m_nLength = length;
    Rewind();
    return kComplete;
}

std::span<const std::uint8_t> LUMPacket::Payload() const { return {&m_receive[kHeaderSize], m_nLength}; }

std::uint8_t LUMPacket::ReadU8() {
    if (m_nLength - m_nCursor < 1) {
        m_fOverrun = true;
        return 0;
    }
    return m_receive[kHeaderSize + m_nCursor++];
}

std::uint32_t LUMPacket::ReadU32() {
    if (m_nLength - m_nCursor < 4) {
        m_fOverrun = true;
        m_nCursor = m_nLength;
        return 0;
    }
    const std::uint8_t* p = &m_receive[kHeaderSize + m_nCursor];
    m_nCursor += 4;
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool LUMPacket::ReadString(std::string_view& out) {
    out = {};
    const char* start = reinterpret_cast<const char*>(&m_receive[kHeaderSize + m_nCursor]);
    const std::size_t left = m_nLength - m_nCursor;
    const void* zero = std::memchr(start, 0, left);
    if (!zero) {
        m_fOverrun = true;
        m_nCursor = m_nLength;
        return false;
    }
    const std::size_t n = static_cast<std::size_t>(static_cast<const char*>(zero) - start);
    out = std::string_view(start, n);
    m_nCursor += n + 1;
    return true;
}

bool LUMPacket::ReadBlob(std::span<const std::uint8_t>& out) {
    out = {};
    const std::uint32_t count = ReadU32();  // 0 when missing: an empty blob
    if (count > m_nLength - m_nCursor) {
        m_fOverrun = true;
        m_nCursor = m_nLength;
        return false;
    }
    out = {&m_receive[kHeaderSize + m_nCursor], count};
    m_nCursor += count;
    return true;
}

}  // namespace lum
