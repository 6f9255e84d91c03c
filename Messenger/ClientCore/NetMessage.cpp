#include "NetMessage.h"

#include <cstring>

#include "NetMessages.h"
#include "SsiStream.h"

namespace {

// File and whiteboard messages (56-61) are relayed unchanged by session hosts.
constexpr std::uint32_t kFirstRelayedType = 56;
constexpr std::uint32_t kLastRelayedType = 61;

std::atomic<long> g_nLiveMessages{0};
std::atomic<long> g_nLiveByType[256];

}  // namespace

const MessageFactory NetMessage::s_ClassRecord(nullptr, &NetObject::s_ClassRecord);

NetMessage::NetMessage(std::uint32_t type) : m_dwType(type) {
    g_nLiveMessages.fetch_add(1);
    g_nLiveByType[type & 0xFF].fetch_add(1);
}

NetMessage::~NetMessage() {
    g_nLiveMessages.fetch_sub(1);
    g_nLiveByType[m_dwType & 0xFF].fetch_sub(1);
}

void NetMessage::AddRef() {
    m_nRefCount.fetch_add(1);
    Encode();
}

void NetMessage::Release() {
    if (m_nRefCount.fetch_sub(1) == 1) delete this;
}

bool NetMessage::Encode() {
    if (m_bEncoded.load(std::memory_order_acquire)) return true;
    // Two threads may send the same message at once: one encodes, the other waits for it.
    while (m_EncodeBusy.test_and_set(std::memory_order_acquire)) {
    }
    bool ok = m_bEncoded.load(std::memory_order_relaxed);
    if (!ok) {
        SsiWriter w;
        Serialise(w);
        // The image is built straight behind the frame header.
        m_Frame.clear();
        if (w.FinishInto(m_Frame, kHeaderSize, m_dwChecksum != 0, m_dwCompress != 0, m_dwScramble != 0, m_dwSeed) &&
            m_Frame.size() - kHeaderSize <= kMaxBody) {
            const std::size_t n = m_Frame.size() - kHeaderSize;
            m_Frame[0] = static_cast<std::uint8_t>(n >> 8);
            m_Frame[1] = static_cast<std::uint8_t>(n);
            m_Frame[2] = static_cast<std::uint8_t>(m_dwType >> 8);
            m_Frame[3] = static_cast<std::uint8_t>(m_dwType);
            m_bEncoded.store(true, std::memory_order_release);
            ok = true;
        } else {
            m_Frame.clear();
        }
    }
    m_EncodeBusy.clear(std::memory_order_release);
    return ok;
}

void NetMessage::KeepFrame(const std::uint8_t* frame, std::size_t size) {
    m_Frame.resize(size);
    if (size) std::memcpy(m_Frame.data(), frame, size);
    m_bEncoded.store(true, std::memory_order_release);
}

NetMessage* DecodeFrame(const std::uint8_t* frame, std::size_t size, bool keepRelayed) {
    if (size < NetMessage::kHeaderSize) return nullptr;
    const std::size_t body = FrameBodyLength(frame);
    if (size < NetMessage::kHeaderSize + body) return nullptr;
    // Every message has an image, even one without fields. A frame whose image does not check
    // out (length, checksum) is garbage: its fields would all read as 0, which for some types
    // (a login reply) would mean success, so it is dropped. An image that checks out is read as
    // far as its fields go and handed on.
    SsiReader r;
    if (body == 0 || !r.Attach(frame + NetMessage::kHeaderSize, body)) return nullptr;
    NetMessage* m = CreateMessage(FrameType(frame));
    if (m) {
        m->Deserialise(r);
        // Session data passes through session hosts: keep its bytes for the relay.
        if (keepRelayed && m->Type() >= kFirstRelayedType && m->Type() <= kLastRelayedType)
            m->KeepFrame(frame, NetMessage::kHeaderSize + body);
    }
    return m;
}

long LiveMessageCount() { return g_nLiveMessages.load(); }
long LiveMessageCount(std::uint32_t type) { return g_nLiveByType[type & 0xFF].load(); }
