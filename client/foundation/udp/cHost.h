// One remote UDP socket of a transport: its receive queue and its send sequence.
#pragma once

#include <atomic>
#include <cstdint>

#include "Common/CObject.h"
#include "Common/CSyncObject.h"

// The accepted payloads of one sender, in arrival order, each stored as a u32 big-endian length
// followed by its bytes.
class cUnreliableQueueIn {
public:
    static constexpr std::uint32_t kBufferSize = 8192;

    cUnreliableQueueIn() = default;
    cUnreliableQueueIn(const cUnreliableQueueIn&) = delete;
    cUnreliableQueueIn& operator=(const cUnreliableQueueIn&) = delete;
    ~cUnreliableQueueIn();

    // Queues one record's payload. Dropped: an empty payload; a sequence that is not 0 and below
    // the next expected one (a duplicate or an older record); a payload that does not fit
    // ("CUnreliableQueueIn::AddPacket - rcv buffer overflow"). Sequence 0 is always accepted.
    // Returns true when queued.
    bool AddPacket(std::uint32_t nSequence, const std::uint8_t* pData, std::uint16_t nLength, std::uint32_t nTime);
    // Moves the oldest payload out: copies min(nSize, its length) bytes and drops the whole
    // entry (bytes beyond nSize are lost). 0 when the queue is empty.
    std::uint16_t GetPacket(std::uint8_t* pBuffer, std::uint16_t nSize);
    void Clear();

    bool IsEmpty() const { return m_nFill == 0; }
    std::uint32_t GetFill() const { return m_nFill; }
    std::uint32_t GetNextSequence() const { return m_nNextSequence; }

private:
    CCriticalSection m_lock;
    std::uint8_t m_buffer[kBufferSize] = {};
    std::uint32_t m_nFill = 0;
    std::uint32_t m_nNextSequence = 0;  // the lowest sequence still accepted (0 always is)
    std::uint32_t m_nLastTime = 0;      // time stamp of the last accepted record; kept, not read
};

// The send side: the sequence number of the next record.
class cUnreliableQueueOut {
public:
    std::uint32_t Next() const { return m_nNextSequence.load(); }
    void Advance() { m_nNextSequence.fetch_add(1); }

private:
    std::atomic<std::uint32_t> m_nNextSequence{0};
};

class cHost : public CObject {
public:
    cHost() = default;
    ~cHost() override;

    void SetAddress(std::uint32_t nAddress, std::uint16_t nPort);
    std::uint32_t GetAddress() const { return m_nAddress; }
    std::uint16_t GetPort() const { return m_nPort; }

    // One record without its length byte: the u32 little-endian sequence, then the payload.
    // A body shorter than the sequence (a length byte below 5) is dropped.
    void ProcessIncomingData(const std::uint8_t* pBody, std::uint16_t nLength, std::uint32_t nTime);

    cUnreliableQueueIn& GetQueueIn() { return m_unreliableIn; }
    cUnreliableQueueOut& GetQueueOut() { return m_unreliableOut; }

    // A host that its owner asked for (HostCreate) stays until it is destroyed. One that a
    // datagram from an unknown sender made exists only while its queue holds payloads.
    bool IsRequested() const { return m_bRequested; }
    void SetRequested() { m_bRequested = true; }

private:
    std::uint32_t m_nAddress = 0;
    std::uint16_t m_nPort = 0;
    bool m_bRequested = false;
    cUnreliableQueueIn m_unreliableIn;
    cUnreliableQueueOut m_unreliableOut;
};
