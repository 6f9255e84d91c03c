// A TCP stream socket of the game client, and the socket layer's start-up and clean-up.
#pragma once

#include <cstdint>
#include <string>

#include "Common/CObject.h"

using SOCKET = std::int32_t;
inline constexpr SOCKET INVALID_SOCKET = -1;

// Notice events of AsyncSelect (the values of plat/net.h).
inline constexpr std::uint32_t kFdRead = 0x01;
inline constexpr std::uint32_t kFdWrite = 0x02;
inline constexpr std::uint32_t kFdClose = 0x20;

enum class CSocketOption { SendBuffer, ReceiveBuffer, NoDelay, KeepAlive };

// The socket layer needs no start-up here; the pair is kept so that the application's start and
// end stay as they are, and the flag tells whether it ran.
void SocketStartup();
void SocketCleanup();
bool IsSocketLayerStarted();

class CSocket : public CObject {
public:
    // With an existing socket: keeps it and its peer's address (host byte order) and counts as
    // connected. Otherwise creates a new unconnected socket; throws CSysException
    // "! Socket creation error" when that fails.
    explicit CSocket(SOCKET hSocket = INVALID_SOCKET, std::uint32_t nAddress = 0, std::uint16_t nPort = 0);
    CSocket(const CSocket&) = delete;
    CSocket& operator=(const CSocket&) = delete;
    ~CSocket() override;

    virtual bool Create();
    virtual void Close();
    // One receive: the bytes read, 0 when the peer closed or the receive failed (traced), or -1
    // when a non-blocking socket has nothing to read yet.
    virtual int Recv(void* pBuffer, std::uint32_t n);
    // One send: the bytes sent; 0 when the send failed (traced) or would block.
    virtual int Send(const void* pData, std::uint32_t n);

    // Blocking connect to an IPv4 address and port in host byte order; returns the connected flag.
    bool Connect(std::uint32_t nAddress, std::uint16_t nPort);
    // True when readable within the timeout (a failed wait counts as readable).
    bool Select(std::uint32_t nTimeoutMs);
    // Notices to the window as the message (see plat/net.h); makes the socket non-blocking.
    bool AsyncSelect(std::uint32_t hWindow, std::uint32_t nMessage, std::uint32_t nEvents);
    bool SetOption(CSocketOption option, int nValue);
    bool GetOption(CSocketOption option, int& nValue);
    // "%d.%d.%d.%d" of the stored address.
    void GetAddressText(std::string& strOut) const;

    SOCKET GetHandle() const { return m_hSocket; }
    bool IsConnected() const { return m_bConnected != 0; }

protected:
    SOCKET m_hSocket = INVALID_SOCKET;
    std::uint32_t m_nAddress = 0;  // host byte order
    std::uint16_t m_nPort = 0;
    std::uint32_t m_bConnected = 0;
};
