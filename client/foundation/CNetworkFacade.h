// The one object through which the game client talks to its game server.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "Common/TSingleton.h"
#include "NetResult.h"

class CClientSocket;
class CReceivedPacketBase;
class CSendPacketBase;

class CNetworkFacade : public TSingleton<CNetworkFacade> {
public:
    // Connection states.
    enum : int { kStateConnecting = 0, kStateWaitingFirstPacket = 1, kStateFirstPacketRead = 2 };
    // Packet types of the stay on a game server.
    static constexpr std::uint8_t kFirstPacketType = 0;
    static constexpr std::uint8_t kLoginPacketType = 3;
    static constexpr std::uint8_t kEnterRequestType = 7;
    // The first-packet wait: kFirstPacketRounds attempts kFirstPacketPauseMs apart.
    static constexpr int kFirstPacketRounds = 100;
    static constexpr std::uint32_t kFirstPacketPauseMs = 100;
    static constexpr std::uint32_t kThrottleMs = 200;

    CNetworkFacade();
    ~CNetworkFacade() override;

    void SetServer(std::uint32_t nServerId, std::uint32_t nChannelId, std::uint32_t nAddress, std::uint16_t nPort);
    void UpdateChannelIndex();

    bool Connect(std::uint32_t nAddress, std::uint16_t nPort);
    bool WaitFirstPacket(std::uint32_t hWindow, std::uint32_t nMessage);
    bool ConnectAndHello(std::uint32_t hWindow, std::uint32_t nMessage, std::uint32_t nAddress, std::uint16_t nPort);
    bool Reconnect(std::uint32_t hWindow, std::uint32_t nMessage);
    bool Disconnect();

    // A socket notice (wparam, lparam of the message): 1 without a socket, 15 for another
    // socket, 10 (socket deleted) for an error or a close, else 0.
    int OnSocketEvent(std::uint32_t hSocket, std::uint32_t nNotice);
    int ReadSocket();
    int ReceivePacket(CReceivedPacketBase& packet);
    int QueuePacket(CSendPacketBase& packet);
    int SendPacket(CSendPacketBase& packet);
    // 1 when sent; 0 when dropped (less than kThrottleMs after the last throttled send) or when
    // there is no connection (then nothing is sent).
    int SendThrottled(CSendPacketBase& packet);
    // Both return the send result, or -1 when the packet is not to be sent (see the conditions).
    int SendLogin();
    int SendEnterRequest();

    // The stream-scrambler seed of the login packet's passwords (a setting; its default is the
    // value the game server is built with).
    void SetPasswordKey(std::uint32_t nKey) { m_nPasswordKey = nKey; }
    std::uint32_t GetPasswordKey() const { return m_nPasswordKey; }

    // The pause between first-packet attempts (the millisecond clock's sleep unless replaced).
    void SetPause(std::function<void(std::uint32_t)> pause) { m_pause = std::move(pause); }

    CClientSocket* GetSocket() { return m_pSocket.get(); }
    int GetState() const { return m_nState; }
    bool IsFreshConnection() const { return m_bFresh; }
    std::uint32_t GetServerId() const { return m_nServerId; }
    std::uint32_t GetChannelId() const { return m_nChannelId; }
    std::int32_t GetChannelIndex() const { return m_nChannelIndex; }
    std::uint32_t GetServerAddress() const { return m_nAddress; }
    std::uint16_t GetServerPort() const { return m_nPort; }

private:
    void DeleteSocket();

    bool m_bFresh = false;
    std::uint32_t m_nServerId = 0;
    std::uint32_t m_nChannelId = static_cast<std::uint32_t>(-2);
    std::int32_t m_nChannelIndex = -2;
    std::uint32_t m_nAddress = 0;
    std::uint16_t m_nPort = 0;
    std::unique_ptr<CClientSocket> m_pSocket;
    int m_nState = kStateConnecting;
    std::uint32_t m_nPasswordKey;
    std::function<void(std::uint32_t)> m_pause;
};
