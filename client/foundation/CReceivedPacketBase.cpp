/*
 * Reads typed fields out of a private copy of a received payload. SetData copies the bytes and
 * rewinds the cursor; the "At" readers then fetch a field at a given offset, while the cursor
 * readers call them at m_nPos and step over what was read. The mode chooses between plain and
 * masked numbers, so SetMode has to come before SetData, which already decodes the type byte. Raw
 * bytes, string characters and blobs are taken as they are in both modes.
 */
#include "CReceivedPacketBase.h"

#include "CSmartStream.h"
#include "PacketField.h"

namespace {
constexpr std::uint32_t kInitialCapacity = 64;
constexpr std::uint8_t kBlobMagic = 0x18;
constexpr std::uint32_t kBlobHead = 5;

// The header bytes 18 03 00 00 00 give 5 + 3 = 8. The sum is 32 bits wide, so a claimed length of
// 0xFFFFFFFF wraps to 4; ReadStreamAt turns such results away because they are below kBlobHead.
std::uint32_t blob_size(const std::uint8_t* head) {
    return kBlobHead + (std::uint32_t(head[1]) | (std::uint32_t(head[2]) << 8) | (std::uint32_t(head[3]) << 16) |
                        (std::uint32_t(head[4]) << 24));
}
}  // namespace

CReceivedPacketBase::CReceivedPacketBase() : CMemBlock(kInitialCapacity) {}

CReceivedPacketBase::~CReceivedPacketBase() = default;

void CReceivedPacketBase::SetMode(std::uint32_t nMode) {
    if (nMode == 0 || nMode == 1) m_nMode = nMode;
}

int CReceivedPacketBase::SetData(const std::uint8_t* p, std::uint32_t n) {
    Allocate(n);
    CopyBytes(m_pData, p, n);
    m_nPos = 0;
    m_nLength = n;
    // Needs m_nLength set first, because ReadByteAt checks against it; an empty payload gives type
    // 0. The cursor stays at 0, so the first ReadByte returns the type byte again.
    m_nType = ReadByteAt(0);
    return 1;
}

std::uint8_t CReceivedPacketBase::ReadByteAt(std::uint32_t nOffset) const {
    if (!Has(nOffset, 1)) return 0;
    return m_nMode == 1 ? PeekMaskedByte(m_pData + nOffset) : PeekByte(m_pData + nOffset);
}

std::uint16_t CReceivedPacketBase::ReadWordAt(std::uint32_t nOffset) const {
    if (!Has(nOffset, 2)) return 0;
    return m_nMode == 1 ? PeekMaskedWord(m_pData + nOffset) : PeekWord(m_pData + nOffset);
}

std::uint32_t CReceivedPacketBase::ReadDWordAt(std::uint32_t nOffset) const {
    if (!Has(nOffset, 4)) return 0;
    return m_nMode == 1 ? PeekMaskedDWord(m_pData + nOffset) : PeekDWord(m_pData + nOffset);
}

std::uint32_t CReceivedPacketBase::ReadBytesAt(std::uint32_t nOffset, void* pDest, std::uint32_t n) const {
    if (!Has(nOffset, n)) return 0;
    CopyBytes(static_cast<std::uint8_t*>(pDest), m_pData + nOffset, n);
    return n;
}

std::uint32_t CReceivedPacketBase::ReadStringAt(std::uint32_t nOffset, std::string& strOut) const {
    strOut.clear();
    if (!Has(nOffset, 2)) return 0;
    const std::uint32_t n = ReadWordAt(nOffset);
    if (!Has(nOffset + 2, n)) return 0;
    strOut.assign(reinterpret_cast<const char*>(m_pData + nOffset + 2), n);
    return n + 2;
}

std::uint32_t CReceivedPacketBase::ReadStreamAt(std::uint32_t nOffset, CISmartStream& stream) const {
    std::uint32_t at = nOffset;
    std::uint64_t size;
    if (m_nMode == 1) {
        if (!Has(nOffset, 4)) return 0;
        size = ReadDWordAt(nOffset);
        at = nOffset + 4;
    } else {
        if (!Has(nOffset, kBlobHead)) return 0;
        size = blob_size(m_pData + nOffset);
    }
    // Checked here so that a peer's blob can neither read past the payload nor end the process
    // through the decoder's wrong-magic exception.
    if (size < kBlobHead || !Has(at, size)) return 0;
    const std::uint8_t* blob = m_pData + at;
    // In mode 1 the outer count must agree with the blob's own header: a count of 8 needs an inner
    // length of 3, and the field then takes 12 bytes. In mode 0 size came from this same header.
    if (blob[0] != kBlobMagic || blob_size(blob) != size) return 0;
    if (!stream.SetBuffer(blob, static_cast<std::uint32_t>(size))) return 0;
    return static_cast<std::uint32_t>(size) + (at - nOffset);
}

std::uint8_t CReceivedPacketBase::ReadByte() {
    // A returned 0 can also be a real value, so presence is tested here before the cursor moves.
    if (!Has(m_nPos, 1)) return 0;
    return ReadByteAt(m_nPos++);
}

std::uint16_t CReceivedPacketBase::ReadWord() {
    if (!Has(m_nPos, 2)) return 0;
    std::uint16_t v = ReadWordAt(m_nPos);
    m_nPos += 2;
    return v;
}

std::uint32_t CReceivedPacketBase::ReadDWord() {
    if (!Has(m_nPos, 4)) return 0;
    std::uint32_t v = ReadDWordAt(m_nPos);
    m_nPos += 4;
    return v;
}

std::uint32_t CReceivedPacketBase::ReadBytes(void* pDest, std::uint32_t n) {
    std::uint32_t r = ReadBytesAt(m_nPos, pDest, n);
    m_nPos += r;
    return r;
}

std::uint32_t CReceivedPacketBase::ReadString(std::string& strOut) {
    // A string of 5 characters moves the cursor by 7 and an empty one by 2; a result of 0 means
    // the field was not there.
    std::uint32_t r = ReadStringAt(m_nPos, strOut);
    m_nPos += r;
    return r;
}

std::string CReceivedPacketBase::ReadStringValue() {
    std::string s;
    ReadString(s);
    return s;
}

std::uint32_t CReceivedPacketBase::ReadStream(CISmartStream& stream) {
    std::uint32_t r = ReadStreamAt(m_nPos, stream);
    m_nPos += r;
    return r;
}
