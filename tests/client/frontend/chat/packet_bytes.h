// Received game packets for the tests, written field by field in the plain (mode 0) form:
// big-endian integers, strings as u16 length and bytes, ssi1 blobs as they are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CReceivedPacketBase.h"

struct Bytes {
    std::vector<std::uint8_t> b;
    Bytes& u8(unsigned v) {
        b.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    Bytes& u16(unsigned v) { return u8(v >> 8).u8(v); }
    Bytes& u32(std::uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
    Bytes& str(const std::string& s) {
        u16(static_cast<unsigned>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& raw(const std::vector<std::uint8_t>& v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
};

inline void MakePacket(CReceivedPacketBase& packet, const Bytes& bytes) {
    packet.SetMode(0);
    packet.SetData(bytes.b.data(), static_cast<std::uint32_t>(bytes.b.size()));
}
