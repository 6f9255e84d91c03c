// The game room: its waiting room and its match. The room's players, master, map settings and
// peer addresses arrive as game packets after the stage has sent packet 77; board packets go to
// the play manager, peer datagrams (tick messages) come through the peer links. The chat area,
// slash commands, word filter and flood guard are the chat stage's.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "CChatStage.h"
#include "CCtrlButton.h"
#include "CImageLib.h"
#include "CWnd.h"
#include "VyRoomInfo.h"

struct UdpEndpoint;
class VyMap;

class CGameStage : public CChatStage {
public:
    // Controls.
    enum : std::uint32_t {
        kIdChatView = 4000,
        kIdChatEdit = 4001,
        kIdExit = 4002,
        kIdSelectMap = 4003,
        kIdStart = 4004,
        kIdTraining1 = 4005,
        kIdTraining2 = 4006,
    };
    // Packets the room sends.
    enum : std::uint8_t {
        kSendInvite = 29,
        kSendLeaveRoom = 67,
        kSendSlotCommand = 76,
        kSendRoomReady = 77,
        kSendMap = 78,
        kSendKick = 79,
        kSendKickVote = 80,
        kSendTitle = 81,
        kSendStart = 82,
    };
    static constexpr int kSlots = 6;
    static constexpr std::uint32_t kStepMs = 30;
    static constexpr std::int32_t kMaxSteps = 15;
    static constexpr std::int32_t kMaxRegistrations = 15;
    static constexpr std::uint32_t kRegistrationGapMs = 1000;
    static constexpr std::uint16_t kNoRoom = 65535;

    // The team choice of the local players: left click for player 0, right click for player 1.
    // The team is only asked for (packet 76 command 0); it is shown as the room model holds it.
    class CTeamSelectWnd : public CWnd {
    public:
        static constexpr int kTeams = 4;
        explicit CTeamSelectWnd(CGameStage& stage) : m_stage(stage) {}
        // The team icon under a point inside the window (0..3), -1 outside them.
        static int TeamAt(std::int32_t x, std::int32_t y);
        // A click on a team icon: button 0 (left) for local player 0, 1 (right) for player 1.
        void Choose(int nTeam, int nButton);
        void OnCreate() override;
        std::int32_t OnMouse(std::uint32_t msg, std::int32_t x, std::int32_t y, std::uint32_t wParam) override;
        void OnIdle() override { ++m_nIdle; }
        void OnDraw(CGraph& graph) override;
        // The highlighted icon's frame: two blink phases that alternate every 6 idle calls.
        int HighlightFrame() const { return 3 + 5 * m_nHover + (m_nIdle / 6) % 2; }
        int m_nHover = -1;
        int m_nIdle = 0;
        CImageRef m_image;

    private:
        CGameStage& m_stage;
    };

    CGameStage();
    ~CGameStage() override;

    int Enter(const char* pszName) override;
    void Leave() override;
    int Update() override;
    void Render(CGraph& graph) override;
    void OnCommand(std::uint32_t nCtrlId) override;
    int OnMouse(std::uint32_t msg, std::int32_t x, std::int32_t y, std::uint32_t flags) override;
    int OnKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) override;
    int OnControlKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam, std::uint32_t nCtrlId) override;
    void OnPacket(CReceivedPacketBase& packet) override;
    void OnUdpPacket(CReceivedPacketBase& packet, const CUdpSender& sender) override;
    const char* GetName() const override { return "Game"; }
    int OnChatCommand(const std::string& strText) override;
    int GetChatLineWidth() const override { return 72; }

    // A peer's message as the peer links delivered it: from the link of room slot nSlot.
    void OnPeerMessage(const std::uint8_t* pData, std::size_t nLength, std::int32_t nSlot);
    static constexpr int kPeerReadsPerTurn = 32;
    // The map dialog (button 4003) and what follows it.
    void SelectMap();
    // Shows a map on every seated local player's board and in the preview.
    void PreviewMap(std::int32_t nMap);
    // Start request (button 4004, F5, "/start").
    void RequestStart();
    // Sends one UDP registration record to the game server's endpoint.
    void SendRegistration();
    // Builds the registration record from the room model and the local player info.
    void MakeRegistration(std::uint8_t (&out)[23]) const;
    // Back to the lobby: requested stage 11, room model reset, play manager stopped, packet 67.
    void BackToLobby();
    // The server's own move to the lobby (packet 64): the room is left as by 98, but the server
    // already knows, so packet 67 is not sent.
    void GoToLobby() override;
    // Runs a training board of local player k.
    void StartTraining(int k);
    // Team change request of local player k (packet 76 command 0).
    void RequestTeam(int k, int nTeam);
    // Kick request of the room master against the user of a slot (packet 79).
    void RequestKick(std::int32_t nSlot);

    CCtrlButton& ExitButton() { return m_btExit; }
    CTeamSelectWnd& TeamWindow() { return m_team; }
    CCtrlButton& MapButton() { return m_btSelectMap; }
    CCtrlButton& StartButton() { return m_btStart; }
    CCtrlButton& TrainingButton(int k) { return k == 0 ? m_btTraining1 : m_btTraining2; }
    int GetRegistrationCount() const { return m_nRegistrations; }
    bool IsMatchChatOpen() const { return m_fMatchChat != 0; }
    bool IsLeaving() const { return m_fLeaving != 0; }
    std::int32_t GetPressedSlot() const { return m_nPressedSlot; }
    const std::map<std::string, std::int32_t>& KickRefusals() const { return m_mapKickRefusals; }
    bool IsFpsShown() const { return m_fFps != 0; }

    // Where the waiting room's own pictures and texts go on the screen; the map name's x is
    // centred in its box at 6 pixels a character.
    struct RoomHeader {
        int nRoomDigits = 0;          // digit places of the room number
        unsigned nRoomShown = 0;      // the number as drawn
        int nRoomX = 0;               // x of the first digit place
        bool bSpecialRoom = false;    // the special-room sign before the digits
        int nItemFrame = 0;           // 12 with items, 13 without
        int nSecondFrame = 0;         // 19 when the second option is set, else 18
        bool bThird = false;          // frame 20 when the third option is set
        int nMapMark = -1;            // frame of the map mark by the map's group, -1 for none
        int nMapNameX = 0;
        int nMapNameY = 0;
    };
    RoomHeader MakeRoomHeader(const VyMap* pMap) const;

protected:
    // What the room does to the world; tests replace these.
    // Takes the peer links' messages of this turn to OnPeerMessage.
    virtual void DrainPeerMessages();
    virtual void PeerConnectServer(std::uint32_t dwAddress, std::uint16_t wPort);
    virtual void PeerSendToServer(const std::uint8_t* pData, std::uint16_t nLength);
    virtual void PeerSetEndpoints(std::uint32_t nSlot, const UdpEndpoint* pEndpoints, std::uint32_t dwOwnSerial,
                                  std::uint32_t dwPeerSerial);
    virtual void PeerSetOwnSlot(std::uint32_t nSlot);
    virtual void PeerSetRelayed(std::uint32_t nSlot);
    virtual void PeerReset(std::uint32_t nSlot);
    virtual void PeerResetAll();
    virtual std::uint16_t PeerLocalPort() const;
    // The slot of the link that carries a slot's messages (-1: none); see CUDPPeerManBase::LinkOfSlot.
    virtual std::int32_t PeerLinkOfSlot(std::uint32_t nSlot) const;
    virtual bool LocalAddresses(std::uint32_t (&out)[2]) const;
    virtual void PlayMusic(const std::string& strEntry);
    virtual void StopMusic();
    virtual void PlayClick();
    virtual void RequestLobbyStage();
    virtual void EndOpenDialogs();
    // The cursor hides itself after a second without movement while a round runs.
    virtual void SetCursorAutoHide(bool bOn);
    // Ends the newest kick vote question still open (its vote goes out as no).
    virtual void EndKickQuestion();
    void RunMacroEditor() override;
    // Runs the map dialog; its result, and on OK the chosen map and item switch.
    virtual std::uint32_t RunMapDialog(std::int32_t& nMap, bool& bItems);
    // The room master's answer to a kick vote question: the vote dialog (1 yes, 0 no).
    virtual int AskKickVote(const std::string& strName);
    // The room master's confirmation of a kick request (1 yes).
    virtual int AskKick(const std::string& strName);
    // The game server's address and TCP port.
    virtual void GameServerAddress(std::uint32_t& dwAddress, std::uint16_t& wPort) const;

    int LocalCount() const;
    std::uint32_t LocalSerial(int k) const;
    bool IsLocalMaster() const;
    // The map shown: the chosen one while waiting, the one in play otherwise.
    std::int32_t ShownMap() const;
    void ArrangeLayout(std::int32_t nMap);
    void FillBoard(std::int32_t nSlot, std::int32_t nMap);
    void ShowPreview(std::int32_t nMap);
    void SetWaitingButtons(bool bStartEnabled);
    void SetChatEditActive(bool bOn);
    // Frees the object templates no live object holds (on entry and at destruction).
    static void EmptyTemplateCache();

    void OnPlayerEntered(CReceivedPacketBase& packet);
    void OnPlayerLeft(CReceivedPacketBase& packet);
    void OnPeerAddresses(CReceivedPacketBase& packet);
    void OnGroupScores(CReceivedPacketBase& packet);
    void OnKickQuestion(CReceivedPacketBase& packet);
    void OnKickResult(CReceivedPacketBase& packet);
    void OnStartResult(CReceivedPacketBase& packet);
    void OnMapSettings(CReceivedPacketBase& packet);
    void OnRoundResult(CReceivedPacketBase& packet);
    void OnBackToWaiting();
    void OnRoomInfo(CReceivedPacketBase& packet);
    void PassToChat(CReceivedPacketBase& packet);
    // The room number, title, option icons, map mark and map name.
    void DrawRoomHeader(CGraph& graph);

    // The room's slot pictures, names, level icons and master mark (drawn by the play manager).
    VyRoomSlotView m_slotView;
    CCtrlButton m_btExit;
    CCtrlButton m_btSelectMap;
    CCtrlButton m_btStart;
    CCtrlButton m_btTraining1;
    CCtrlButton m_btTraining2;
    std::int32_t m_nRegistrations = 0;
    std::int32_t m_nLocalPlayers = 1;
    CTeamSelectWnd m_team;
    std::int32_t m_fMatchChat = 0;
    std::uint32_t m_dwRoundStart = 0;
    std::int32_t m_fFps = 0;
    std::int32_t m_fLeaving = 0;
    std::int32_t m_nPressedSlot = -1;
    std::map<std::string, std::int32_t> m_mapKickRefusals;
    std::int32_t m_fLocalBusy = 0;
    std::uint32_t m_dwStepTime = 0;
    std::uint32_t m_dwLastRegistration = 0;
    std::uint32_t m_dwFpsTime = 0;
    std::uint32_t m_nFpsFrames = 0;
    double m_dFps = 0.0;
    CImageRef m_imgEtc;       // "Etc/EtcImg": room number digits and option icons
    CImageRef m_imgRoomChar;  // "Etc/SpecialRoomChar"
    CImageRef m_imgMapMark;   // "Etc/MapMark"
    bool m_fEntered = false;
};
