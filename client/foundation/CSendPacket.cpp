/*
 * Builds an outgoing payload field by field and hands it to the network facade. Init rewinds the
 * packet and writes the type byte; the Add methods then call the matching Write method at m_nPos
 * and advance by its result. The Write methods pass through Reserve, which enlarges the buffer or
 * refuses the field and marks the packet bad. The mode must be settled before the first byte is
 * written, since fields already stored are not converted when it changes.
 */
#include "CSendPacket.h"

#include "CNetworkFacade.h"
#include "CSmartStream.h"
#include "GameFrame.h"
#include "PacketField.h"
#include "Common/Utility.h"

namespace {
constexpr std::uint32_t kInitialCapacity = 64;
constexpr std::uint32_t kGrowStep = 64;
}  // namespace

CSendPacketBase::CSendPacketBase() : CMemBlock(kInitialCapacity) {}

// The mode is set before Init, which writes the type byte in that mode. Virtual calls made here
// reach this class's own versions, because a derived part does not exist yet.
CSendPacketBase::CSendPacketBase(std::uint32_t nType, std::uint32_t nMode) : CMemBlock(kInitialCapacity) {
    SetMode(nMode);
    Init(nType);
}

CSendPacketBase::~CSendPacketBase() = default;

void CSendPacketBase::SetMode(std::uint32_t nMode) {
    // Other values leave the current mode in place, which is 0 in a new packet.
    if (nMode == 0 || nMode == 1) m_nMode = nMode;
}

void CSendPacketBase::Init(std::uint32_t nType, std::uint32_t nMode) {
    SetMode(nMode);
    Init(nType);
}

void CSendPacketBase::Init(std::uint32_t nType) {
    m_nType = nType;
    m_nPos = 0;
    // Only Init clears the mark, so a packet that refused a field stays bad until it is started
    // again.
    m_bBad = false;
    AddByte(static_cast<std::uint8_t>(nType));
}

bool CSendPacketBase::Reserve(std::uint64_t nEnd) {
    // A frame carries at most kMaxFramePayload bytes; anything beyond could never be sent.
    if (nEnd > kMaxFramePayload) {
        // The mark is tested before it is set, so only the first refused field after an Init is
        // traced.
        if (!m_bBad) TraceError("packet %u: %llu bytes do not fit a frame; it will not be sent", m_nType,
                                static_cast<unsigned long long>(nEnd));
        m_bBad = true;
        return false;
    }
    if (nEnd > m_nCapacity) {
        const std::uint32_t end = static_cast<std::uint32_t>(nEnd);
        // Capacity goes up in steps of 64: a field ending at 65 asks for 128, and one ending at
        // exactly 128 asks for 192. The end is limited by kMaxFramePayload above, so the cast and
        // this sum work on a small number.
        Grow(end <= kGrowStep ? kGrowStep : end / kGrowStep * kGrowStep + kGrowStep);
    }
    return true;
}

std::uint32_t CSendPacketBase::WriteByte(std::uint32_t nOffset, std::uint8_t v) {
    // The end is computed in 64 bits, so a large offset cannot wrap around and look as if it fits.
    if (!Reserve(std::uint64_t(nOffset) + 1)) return 0;
    if (m_nMode == 1) PokeMaskedByte(m_pData + nOffset, v); else PokeByte(m_pData + nOffset, v);
    return 1;
}

std::uint32_t CSendPacketBase::WriteWord(std::uint32_t nOffset, std::uint16_t v) {
    if (!Reserve(std::uint64_t(nOffset) + 2)) return 0;
    if (m_nMode == 1) PokeMaskedWord(m_pData + nOffset, v); else PokeWord(m_pData + nOffset, v);
    return 2;
}

std::uint32_t CSendPacketBase::WriteDWord(std::uint32_t nOffset, std::uint32_t v) {
    if (!Reserve(std::uint64_t(nOffset) + 4)) return 0;
    if (m_nMode == 1) PokeMaskedDWord(m_pData + nOffset, v); else PokeDWord(m_pData + nOffset, v);
    return 4;
}

// Shared by the plain and scrambled strings: a null pKey means the characters are copied raw. The
// key travels as a pointer so that a key of 0 still counts as a key. The length is never
// scrambled, only masked in mode 1.
std::uint32_t CSendPacketBase::WriteStringBytes(std::uint32_t nOffset, std::string_view str, const std::uint32_t* pKey) {
    // A string of 32,768 bytes or more has no u16 length the server reads: it travels as the
    // empty string (length 0, no bytes), as every client has always sent it, so the server
    // still reads the packet's other fields where they are. The loss is traced, not silent.
    std::uint32_t n = static_cast<std::uint32_t>(str.size());
    if (str.size() > kMaxStringLength) {
        TraceError("packet %u: a string of %zu bytes (at most %u travel) is sent empty", m_nType, str.size(),
                   kMaxStringLength);
        n = 0;
    }
    // Comes after the length has been settled, so an overlong string needs room for just its 2
    // length bytes.
    if (!Reserve(std::uint64_t(nOffset) + 2 + n)) return 0;
    const std::uint16_t len = static_cast<std::uint16_t>(n);
    if (m_nMode == 1) PokeMaskedWord(m_pData + nOffset, len); else PokeWord(m_pData + nOffset, len);
    const auto* src = reinterpret_cast<const std::uint8_t*>(str.data());
    if (pKey != nullptr) ScrambleBytes(*pKey, src, m_pData + nOffset + 2, n);
    else CopyBytes(m_pData + nOffset + 2, src, n);
    return n + 2;
}

std::uint32_t CSendPacketBase::WriteString(std::uint32_t nOffset, std::string_view str) {
    return WriteStringBytes(nOffset, str, nullptr);
}

std::uint32_t CSendPacketBase::WriteScrambledString(std::uint32_t nOffset, std::string_view str, std::uint32_t nKey) {
    return WriteStringBytes(nOffset, str, &nKey);
}

std::uint32_t CSendPacketBase::WriteBytes(std::uint32_t nOffset, const void* p, std::uint32_t n) {
    if (!Reserve(std::uint64_t(nOffset) + n)) return 0;
    CopyBytes(m_pData + nOffset, static_cast<const std::uint8_t*>(p), n);
    return n;
}

// Asking for the length encodes the stream if that has not happened yet, so n matches the blob
// copied below. A 20-byte blob takes 20 bytes in mode 0 and 24 in mode 1, where the masked count
// comes first.
std::uint32_t CSendPacketBase::WriteStream(std::uint32_t nOffset, COSmartStream& stream) {
    const std::uint32_t n = stream.GetBlobLength();
    const std::uint32_t head = m_nMode == 1 ? 4 : 0;
    if (!Reserve(std::uint64_t(nOffset) + head + n)) return 0;
    if (m_nMode == 1) PokeMaskedDWord(m_pData + nOffset, n);
    CopyBytes(m_pData + nOffset + head, stream.GetBlob(), n);
    return head + n;
}

// A refused write returns 0, which leaves the position where it was. Calling a Write method
// directly does not move m_nPos, so it suits filling in a field that was already appended.
std::uint32_t CSendPacketBase::AddByte(std::uint8_t v) { std::uint32_t n = WriteByte(m_nPos, v); m_nPos += n; return n; }
std::uint32_t CSendPacketBase::AddWord(std::uint16_t v) { std::uint32_t n = WriteWord(m_nPos, v); m_nPos += n; return n; }
std::uint32_t CSendPacketBase::AddDWord(std::uint32_t v) { std::uint32_t n = WriteDWord(m_nPos, v); m_nPos += n; return n; }
std::uint32_t CSendPacketBase::AddString(std::string_view str) { std::uint32_t n = WriteString(m_nPos, str); m_nPos += n; return n; }
std::uint32_t CSendPacketBase::AddScrambledString(std::string_view str, std::uint32_t nKey) {
    std::uint32_t n = WriteScrambledString(m_nPos, str, nKey);
    m_nPos += n;
    return n;
}
std::uint32_t CSendPacketBase::AddBytes(const void* p, std::uint32_t n) { std::uint32_t r = WriteBytes(m_nPos, p, n); m_nPos += r; return r; }
std::uint32_t CSendPacketBase::AddStream(COSmartStream& stream) { std::uint32_t n = WriteStream(m_nPos, stream); m_nPos += n; return n; }

std::uint32_t CSendPacketBase::GetFrameSize() const {
    if (m_nPos == 0) return 0;
    // A packet holding only its type byte counts as 4 bytes in mode 0 and 8 in mode 1.
    return m_nPos + (m_nMode == 1 ? 7 : 3);
}

// Leaves mode 0 and no type byte, so the frame size is 0 until Reset or Init starts the packet.
CSendPacket::CSendPacket() = default;

CSendPacket::CSendPacket(std::uint32_t nType) : CSendPacketBase(nType, 1) {}

void CSendPacket::Reset(std::uint32_t nType) { Init(nType, 1); }

int CSendPacket::Send() {
    CNetworkFacade* facade = CNetworkFacade::GetInstance();
    return facade != nullptr ? facade->SendPacket(*this) : kNetNotConnected;
}

int CSendPacket::QueuePacket() {
    CNetworkFacade* facade = CNetworkFacade::GetInstance();
    return facade != nullptr ? facade->QueuePacket(*this) : kNetNotConnected;
}
