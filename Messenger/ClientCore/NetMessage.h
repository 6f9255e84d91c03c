// NetMessage: the base of every message the core exchanges with the messenger server, the
// session server and other cores, the frame it travels in, and the registry that makes an empty
// message of the right class from a received type number.
//
// Frame: u16 body length (big-endian), u16 type (big-endian), then the body: an ssi2 image of the
// message's fields, finished with the checksum on, compression off and scrambling on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "NetObject.h"
#include "SsiStream.h"

class NetMessage : public NetObject {
public:
    static constexpr std::size_t kHeaderSize = 4;
    // The body length travels in 16 bits.
    static constexpr std::size_t kMaxBody = 0xFFFF;

    explicit NetMessage(std::uint32_t type);
    ~NetMessage() override;
    NetMessage(const NetMessage&) = delete;
    NetMessage& operator=(const NetMessage&) = delete;

    const MessageFactory* GetClassRecord() const override { return &s_ClassRecord; }
    // Writes the fields. Blobs may be left where they lie in the message (SsiWriter::WriteBlobRef):
    // the writer's image must be built while the message lives and is unchanged.
    virtual void Serialise(SsiWriter& writer) const = 0;
    // Reads the fields back; true when the reader is still valid (it read exactly the kinds the
    // writer wrote). Fields that were not there read as 0 or empty.
    virtual bool Deserialise(SsiReader& reader) = 0;

    std::uint32_t Type() const { return m_dwType; }

    // The creator holds the first reference. Each send queue that takes the message adds one; the
    // first of them encodes the frame, which every later send shares.
    void AddRef();
    // A reference without the frame: for a message handed to a connection end in this process.
    void KeepRef() { m_nRefCount.fetch_add(1); }
    // Drops a reference and destroys the message when none is left.
    void Release();
    long RefCount() const { return m_nRefCount.load(); }

    // Builds the frame now (once); false when the body does not fit a frame.
    bool Encode();
    // A received message keeps the frame it came in, so relaying it sends those bytes unchanged.
    void KeepFrame(const std::uint8_t* frame, std::size_t size);
    bool IsEncoded() const { return m_bEncoded.load(std::memory_order_acquire); }
    const std::uint8_t* Frame() const { return m_Frame.data(); }
    std::size_t FrameSize() const { return m_Frame.size(); }

    // Options of the body image (checksum, compress, scramble) and its scrambling seed (0 draws
    // one from the clock; tests fix it).
    std::uint32_t m_dwCompress = 0;
    std::uint32_t m_dwScramble = 1;
    std::uint32_t m_dwChecksum = 1;
    std::uint32_t m_dwSeed = 0;

    static const MessageFactory s_ClassRecord;

private:
    std::uint32_t m_dwType;
    std::atomic<long> m_nRefCount{1};
    std::atomic<bool> m_bEncoded{false};
    std::atomic_flag m_EncodeBusy = ATOMIC_FLAG_INIT;
    SsiBytes m_Frame;
};

// Releases a message when the holder goes out of scope.
struct NetMessageRef {
    NetMessage* p = nullptr;
    NetMessageRef() = default;
    explicit NetMessageRef(NetMessage* m) : p(m) {}
    ~NetMessageRef() {
        if (p) p->Release();
    }
    NetMessageRef(const NetMessageRef&) = delete;
    NetMessageRef& operator=(const NetMessageRef&) = delete;
    NetMessage* get() const { return p; }
    NetMessage* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// The registry: a new empty message of the type, or nullptr for a type no class is registered for.
NetMessage* CreateMessage(std::uint32_t type);

// A received frame (header and body): the decoded message (its fields as far as they could be
// read), or nullptr when the type is not registered or the frame is shorter than its header says.
// keepRelayed: session data keeps its frame, for a session host that relays it unchanged.
NetMessage* DecodeFrame(const std::uint8_t* frame, std::size_t size, bool keepRelayed = true);
// The body length a frame header announces.
inline std::size_t FrameBodyLength(const std::uint8_t* header) {
    return (static_cast<std::size_t>(header[0]) << 8) | header[1];
}
inline std::uint32_t FrameType(const std::uint8_t* header) {
    return (static_cast<std::uint32_t>(header[2]) << 8) | header[3];
}

// Live messages, in all and of one type.
long LiveMessageCount();
long LiveMessageCount(std::uint32_t type);
