// Game packets over a TCP socket: framing with a sequence byte, a length, the type
// substitution or the stream scrambler and a CRC-32, and the receive and send buffers.
// Result codes: NetResult.h.
#pragma once

#include <cstdint>
#include <vector>

#include "CSocket.h"
#include "Common/MemBlock/CMemBlock.h"
#include "NetResult.h"

class CReceivedPacketBase;
class CSendPacketBase;

class CPacketSocket : public CSocket {
public:
    CPacketSocket(std::uint32_t nReceiveSize, std::uint32_t nSendSize, SOCKET hSocket = INVALID_SOCKET,
                  std::uint32_t nAddress = 0, std::uint16_t nPort = 0);
    ~CPacketSocket() override;

    virtual void SetMode(std::uint32_t nMode);
    // Keys select a row of the substitution tables: a key outside them is refused (false) and
    // the key stays as it was.
    virtual bool SetKey(std::uint32_t nKey);
    virtual void SetSequenceBases(std::uint32_t nReceiveBase, std::uint32_t nSendBase, std::uint32_t nAdjust);
    virtual void SetSequenceCounters(std::uint32_t nReceiveCounter, std::uint32_t nSendCounter,
                                     std::uint32_t nReceiveStep, std::uint32_t nSendStep);
    // Before the key is fixed, the frame's first byte fixes it (a byte that would give a key
    // outside the tables is refused); afterwards the byte must be the expected one.
    virtual bool CheckSequence(const std::uint8_t* pFrame);
    virtual void WriteSequence(std::uint8_t* pFrame);
    virtual int ReceivePacket(CReceivedPacketBase& packet);
    virtual int QueuePacket(CSendPacketBase& packet);
    virtual int QueueRaw(const void* p, std::int32_t n);
    virtual void Flush();
    virtual int SendPacket(CSendPacketBase& packet);

    virtual int FillFromSocket();

    std::uint32_t GetMode() const { return m_nMode; }
    std::uint32_t GetKey() const { return m_nKey; }
    bool IsKeyFixed() const { return m_bKeyFixed != 0; }
    std::uint32_t GetReceiveCounter() const { return m_nReceiveCounter; }
    std::uint32_t GetSendCounter() const { return m_nSendCounter; }
    std::uint32_t GetReceivedCount() const { return m_nReceived; }
    std::uint32_t GetQueuedCount() const { return m_nQueued; }
    const std::uint8_t* GetQueuedBytes() const { return m_sendBuffer.GetData(); }
    int GetLastFirstByte() const { return m_nLastFirstByte; }

    std::uint8_t ExpectedReceiveSequence() const;
    std::uint8_t SendSequence() const;

protected:
    std::uint32_t m_nMode = 0;
    std::uint32_t m_nKey = 0;
    std::uint32_t m_bKeyFixed = 0;
    std::uint32_t m_nReceiveBase = 0;
    std::uint32_t m_nSendBase = 0;
    std::uint32_t m_nAdjust = 0;
    std::uint32_t m_nReceiveCounter = 0;
    std::uint32_t m_nSendCounter = 0;
    std::uint32_t m_nReceiveStep = 0;
    std::uint32_t m_nSendStep = 0;
    std::uint32_t m_nReceiveLimit;
    CMemBlock m_receiveBuffer;
    std::uint32_t m_nReceived = 0;
    CMemBlock m_sendBuffer;
    std::uint32_t m_nQueued = 0;
    int m_nLastFirstByte = -1;

private:
    std::vector<std::uint8_t> m_payload;  // decoded payload of the frame being taken
};

// The game server's socket: its buffer sizes and sequence parameters, and what a fatal result
// does to the run (network error shown, quit flag set).
class CClientSocket : public CPacketSocket {
public:
    static constexpr std::uint32_t kReceiveSize = 98304;
    static constexpr std::uint32_t kSendSize = 49152;

    explicit CClientSocket(SOCKET hSocket = INVALID_SOCKET, std::uint32_t nAddress = 0, std::uint16_t nPort = 0);

    // On 3, 5, 6 or 7: network error for receiving, socket closed, quit flag set.
    int ReceivePacket(CReceivedPacketBase& packet) override;
    // On 1 or 14: network error for sending and quit flag set (the socket stays open).
    int QueuePacket(CSendPacketBase& packet) override;
    // 13 throws CAppException "! socket receive buffer overflow, close connection".
    int FillFromSocket() override;
};

// Shows the network error of a failed receive (bReceive) or send the way the front end can:
// a notice once the window system exists, a message box before.
void ShowNetworkError(bool bReceive);
