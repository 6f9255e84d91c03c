// The game client's user-interface hub: the main loop, the dispatch of game packets and datagrams
// to the current stage, the ping, the frame, the connection helpers of the stages and the stage
// requests. The window registry and the input routing are the window system's (its base).
#pragma once

#include <cstdint>
#include <string>

#include "CMainSystem.h"

class CMainWnd;
class CReceivedPacketBase;
class CSendPacketBase;
class CStage;
struct CUdpSender;

// Process-wide values of the main loop.
extern std::uint32_t g_dwLastIdleTime;  // time of the last idle walk of the window tree
extern std::uint32_t g_dwFrameTime;     // time at which the current frame began drawing

class CVyMainSystem : public CMainSystem {
public:
    static constexpr std::uint32_t kPingIntervalMs = 5000;
    static constexpr std::uint32_t kTurnSleepMs = 5;
    static constexpr std::uint8_t kPacketPing = 20;
    static constexpr std::uint8_t kPacketLeaveRoom = 67;
    static constexpr std::uint32_t kUdpBufferSize = 4096;

    CVyMainSystem();
    ~CVyMainSystem() override;

    // The main system of the front end, or null (also while only a bare window system exists).
    static CVyMainSystem* Instance();

    int MessageLoop();
    // One turn of the main loop; false once the quit flag ends the loop.
    bool Turn();

    void ProcessPackets() override;
    void DispatchServerPackets();
    bool ReadUdpPacket(CReceivedPacketBase& packet, CUdpSender& sender);
    void PingTick() override;
    void SendPing();
    void Render() override;
    void UpdateStage() override;
    bool IsStageChangeRequested() const override;

    void Start();
    int ConnectServer(bool fShowErrors);
    void Disconnect();
    int SendToServer(CSendPacketBase& packet);
    int SendLogin();
    void SetChannel(std::uint8_t byGameId, std::int32_t nChannel, std::uint32_t dwAddress, std::uint16_t wPort);
    std::uint32_t GetServerAddress() const;
    std::uint16_t GetServerPort() const;
    std::uint8_t GetGameId() const;
    std::int32_t GetChannelNumber() const;
    void LeaveRoom();
    // Creates the download-agent driver with the room model's download servers and starts it.
    void StartDownloadAgent();

    // Stage requests: carried out by the main loop at the start of its next turn.
    void RequestStage(std::int32_t nStage) { m_nRequestedStage = nStage; }
    std::int32_t GetRequestedStage() const { return m_nRequestedStage; }
    CMainWnd* GetRoot() const;
    CStage* GetStage() const;
    // Leaves and destroys the current stage at once (the application's exit).
    void DropStage();

    bool IsFpsShown() const { return m_fShowFps != 0; }
    void ToggleFps() { m_fShowFps = !m_fShowFps; }
    bool IsChannelListRequested() const { return m_fChannelListRequested != 0; }
    void SetChannelListRequested() { m_fChannelListRequested = 1; }
    // The checksum of the cached channel list (0 while no cache was read).
    std::uint32_t GetChannelCacheChecksum() const { return m_dwChannelCacheChecksum; }
    void SetChannelCacheChecksum(std::uint32_t dwSum) { m_dwChannelCacheChecksum = dwSum; }
    void TickPeerManager();
    std::uint32_t GetLastPingTime() const { return m_dwLastPingTime; }

    // The web window's id while it is shown, 0 otherwise. Its browser runs in a helper process
    // that takes its own input, so the loop hands it no messages.
    void SetWebWindow(std::uint32_t nWndId) { m_nWebWnd = nWndId; }
    std::uint32_t GetWebWindow() const { return m_nWebWnd; }

    // The network layer's notice of a broken connection. While packets are being dispatched it
    // waits until the connection is closed and is then the one notice shown (a notice's own
    // modal loop would otherwise read the same broken frame again and open a second one).
    void ShowNetworkNotice(const std::string& strText);

    // The notice that ends the run: the connection is closed, the notice shown until the player
    // closes it, then the quit flag set.
    void ShowFinalNotice(const std::string& strText, const std::string& strCaption);

    // A notice when the window system and the graphics exist, else a message box.
    static void ShowNoticeOrBox(const std::string& strText, const std::string& strCaption);

private:
    std::int32_t m_nRequestedStage = 0;
    std::uint32_t m_dwLastPingTime = 0;
    std::int32_t m_fShowFps = 0;
    std::int32_t m_fChannelListRequested = 0;
    std::uint32_t m_dwChannelCacheChecksum = 0;
    bool m_fDispatching = false;
    std::string m_strPendingNotice;
    std::uint32_t m_nWebWnd = 0;
    std::uint32_t m_nTransportDatagrams = 0;  // datagrams read from the transport, for the debug output
    std::uint32_t m_nPeerDatagrams = 0;       // and from the peer links
};
