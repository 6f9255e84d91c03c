// Field reads of a received game packet that notice a form cut short: once a field is not all
// there, `ok` turns false and every later read gives 0 or an empty text. The caller reads the
// whole form first and takes it only when `ok` is still true.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "CReceivedPacketBase.h"

struct PacketReader {
    CReceivedPacketBase& p;
    bool ok = true;

    bool Has(std::uint32_t n) {
        if (std::uint64_t(p.GetPosition()) + n > p.GetLength()) ok = false;
        return ok;
    }
    std::uint8_t U8() { return Has(1) ? p.ReadByte() : 0; }
    std::uint16_t U16() { return Has(2) ? p.ReadWord() : 0; }
    std::uint32_t U32() { return Has(4) ? p.ReadDWord() : 0; }
    std::string Str() {
        std::string s;
        if (ok && p.ReadString(s) == 0) ok = false;
        return s;
    }
    // A text cut to at most nMax bytes at a character boundary.
    std::string Str(std::size_t nMax);
};
