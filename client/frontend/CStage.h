// The base of the client's screens (server select, chat, lobby, game room): background picture,
// fade-in and fade-out, the idle walk of the window tree, the function keys common to every
// screen, the frame counter, the operator-message view and the game packets any screen may get.
#pragma once

#include <cstdint>
#include <string>

#include "CCtrlMsgView.h"
#include "Common/CObject.h"
#include "Common/TSingleton.h"

class CDataJpg;
class CGraph;
class CReceivedPacketBase;

// Stage ids, as the main system requests them.
inline constexpr std::int32_t kStageSelectServer = 10;
inline constexpr std::int32_t kStageLobby = 11;
inline constexpr std::int32_t kStageGame = 13;
inline constexpr std::int32_t kStageNone = 16;

// A datagram's sender.
struct CUdpSender {
    std::uint32_t dwAddress = 0;  // host byte order
    std::uint16_t wPort = 0;
    std::int32_t nSlot = -1;      // the room slot of the peer link it came over, -1 for none
};

// The level, points and grade of the one or two local players, as packet 21 gives them.
class CLevelRecord : public TSingleton<CLevelRecord> {
public:
    static constexpr int kPlayers = 2;
    static constexpr std::uint32_t kMaxPoints = 3000000;

    struct Entry {
        std::uint16_t wLevel = 0;
        std::uint32_t dwPoints = 0;
        std::uint16_t wGrade = 0;  // no packet sets it
    };

    Entry m_aEntries[kPlayers];
};

class CStage : public CObject {
public:
    // Packet types every stage handles.
    enum : std::uint8_t {
        kPacketChannelList = 10,
        kPacketUserCounts = 13,
        kPacketPing = 20,
        kPacketLevelRecord = 21,
        kPacketOperatorMessage = 26,
        kPacketToLobby = 64,
        kPacketUserList = 67,
        kPacketChannelListWanted = 71,
        kPacketChannelListRequest = 9,
    };
    static constexpr std::uint32_t kIdleIntervalMs = 30;
    static constexpr std::uint32_t kFadeOutMs = 200;
    static constexpr std::uint32_t kFadeInMs = 400;
    static constexpr std::int32_t kFullBrightness = 256;

    CStage();
    ~CStage() override;

    virtual int Enter(const char* pszName);
    virtual void Leave();
    virtual int Update();
    virtual void Render(CGraph& graph);
    virtual void OnIdle();
    virtual void OnCommand(std::uint32_t /*nCtrlId*/) {}
    virtual void OnCommand2(std::uint32_t /*nCtrlId*/) {}
    virtual void OnCommand3(std::uint32_t /*nCtrlId*/) {}
    virtual int OnMouse(std::uint32_t /*msg*/, std::int32_t /*x*/, std::int32_t /*y*/, std::uint32_t /*flags*/) {
        return 0;
    }
    virtual int OnKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam);
    virtual int OnControlKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam, std::uint32_t nExtra);
    virtual void OnPacket(CReceivedPacketBase& packet);
    virtual void GoToLobby();
    virtual void OnPingResult(std::uint32_t /*dwSecond*/, std::uint32_t /*dwSentTime*/) {}
    virtual void OnOperatorMessage(CReceivedPacketBase& packet);
    virtual void OnLevelRecord(CReceivedPacketBase& packet);
    virtual void OnUdpPacket(CReceivedPacketBase& /*packet*/, const CUdpSender& /*sender*/) {}
    virtual void RestoreSurfaces() {}
    virtual const char* GetName() const { return ""; }

    // Advances the fade-in; called by the main system's frame.
    void FadeStep();
    std::int32_t GetFade() const { return m_nFade; }
    std::int32_t GetFps() const { return m_nFps; }
    CDataJpg* GetBackground() const { return m_pBackground; }
    const CAdminMsgView& GetAdminMsg() const { return m_AdminMsg; }

protected:
    // The idle walk over the modal dialog when one is open, else over the root window.
    static void RunIdleWalk();
    CDataJpg* m_pBackground = nullptr;
    std::int32_t m_nFade = 0;
    std::uint32_t m_dwFpsTime;
    std::int32_t m_nFps = 0;
    std::int32_t m_nFrames = 0;
    CAdminMsgView m_AdminMsg;
    std::uint32_t m_dwFadeStart;
};
