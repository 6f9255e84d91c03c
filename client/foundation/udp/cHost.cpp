/*
 * Splits a received record into sequence number and payload, and keeps payloads in a flat byte
 * queue until a reader takes them. ProcessIncomingData feeds AddPacket, and GetPacket removes
 * entries from the front. Both change the buffer and its fill level under the queue's lock.
 */
#include "client/foundation/udp/cHost.h"

#include <cstring>

#include "Common/Utility.h"
#include "PacketField.h"

namespace {
constexpr std::uint32_t kLengthField = 4;    // u32 big-endian in front of each queued payload
constexpr std::uint16_t kSequenceField = 4;  // u32 little-endian at the start of a record body
}  // namespace

cUnreliableQueueIn::~cUnreliableQueueIn() { Clear(); }

bool cUnreliableQueueIn::AddPacket(std::uint32_t nSequence, const std::uint8_t* pData, std::uint16_t nLength,
                                   std::uint32_t nTime) {
    if (!pData || nLength == 0) return false;
    CSafeLock guard(&m_lock);
    // Gaps are accepted: after 5, a 9 is queued and the next expected becomes 10, so a late 7 is
    // refused. A 0 passes and sets the next expected to 1, which restarts the numbering.
    if (nSequence != 0 && nSequence < m_nNextSequence) return false;
    m_nLastTime = nTime;
    // A payload is queued whole or not at all. Refusal leaves the expected sequence alone, so the
    // same number can still be accepted later.
    if (m_nFill + kLengthField + nLength > kBufferSize) {
        TraceError("CUnreliableQueueIn::AddPacket - rcv buffer overflow");
        return false;
    }
    PokeDWord(m_buffer + m_nFill, nLength);
    std::memcpy(m_buffer + m_nFill + kLengthField, pData, nLength);
    m_nFill += kLengthField + nLength;
    m_nNextSequence = nSequence + 1;
    return true;
}

std::uint16_t cUnreliableQueueIn::GetPacket(std::uint8_t* pBuffer, std::uint16_t nSize) {
    if (m_nFill == 0) return 0;
    CSafeLock guard(&m_lock);
    if (m_nFill < kLengthField) {  // cannot happen with entries written by AddPacket
        m_nFill = 0;
        return 0;
    }
    std::uint32_t nEntry = PeekDWord(m_buffer);
    if (nEntry > m_nFill - kLengthField) nEntry = m_nFill - kLengthField;
    const std::uint16_t nCopy = static_cast<std::uint16_t>(nEntry < nSize ? nEntry : nSize);
    std::memcpy(pBuffer, m_buffer + kLengthField, nCopy);
    const std::uint32_t nUsed = kLengthField + nEntry;
    // The ranges can overlap, so this must be memmove. The next entry's length then stands at
    // offset 0 again.
    std::memmove(m_buffer, m_buffer + nUsed, m_nFill - nUsed);
    m_nFill -= nUsed;
    return nCopy;
}

void cUnreliableQueueIn::Clear() {
    CSafeLock guard(&m_lock);
    // The expected sequence survives, so older records stay refused after clearing.
    m_nFill = 0;
}

cHost::~cHost() = default;

void cHost::SetAddress(std::uint32_t nAddress, std::uint16_t nPort) {
    m_nAddress = nAddress;
    m_nPort = nPort;
}

void cHost::ProcessIncomingData(const std::uint8_t* pBody, std::uint16_t nLength, std::uint32_t nTime) {
    // (The length less 4 in 16 bits would wrap for a length byte below 5 and read past the record.)
    if (nLength < kSequenceField) return;
    const std::uint32_t nSequence = static_cast<std::uint32_t>(pBody[0]) | static_cast<std::uint32_t>(pBody[1]) << 8 |
                                    static_cast<std::uint32_t>(pBody[2]) << 16 |
                                    static_cast<std::uint32_t>(pBody[3]) << 24;
    // A body of exactly 4 bytes gives length 0, which AddPacket refuses.
    m_unreliableIn.AddPacket(nSequence, pBody + kSequenceField, static_cast<std::uint16_t>(nLength - kSequenceField),
                             nTime);
}
