// The channel lobby. On entering it builds the chat area of the chat stage and the whisper
// button, shows the next game notice in the chat log and tells the server that the lobby is up
// (packet 224). It keeps the room list from the room packets (75, 77, 78, 79), creates and joins
// rooms and, when the server confirms one (72, 73, 74), fills the room model and moves on to the
// game stage.
#pragma once

#include <string>

#include "CCtrlButton.h"
#include "CChatStage.h"
#include "CGameSessionSlot.h"
#include "CImageLib.h"

class CMyInfoDlg;
class CRoomDetailInfoDialog;

class CLobbyStage : public CChatStage {
public:
    static constexpr std::uint8_t kPacketLobbyReady = 224;

    CLobbyStage();
    ~CLobbyStage() override;

    int Enter(const char* pszName) override;
    void Leave() override;
    int Update() override;
    void Render(CGraph& graph) override;
    void OnIdle() override;
    int OnMouse(std::uint32_t msg, std::int32_t x, std::int32_t y, std::uint32_t flags) override;
    int OnKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) override;
    const char* GetName() const override { return "Lobby"; }
    int GetChatLineWidth() const override { return 84; }
    int OnChatCommand(const std::string& strText) override;
    void OnPacket(CReceivedPacketBase& packet) override;
    void OnCommand(std::uint32_t nCtrlId) override;
    CRoomTable& GetRooms() { return m_rooms; }

    // Commands of the lobby's buttons.
    enum : std::uint32_t {
        kCmdShowAll = 2010,
        kCmdShop = 2013,
        kCmdRanking = 2014,
        kCmdMyInfo = 2015,
        kCmdFriend = 2016,
        kCmdExit = 2017,
        kCmdPageBack = 2019,
        kCmdPageForward = 2020,
        kCmdQJSetting = 2022,
        kCmdUserPageBack = 2023,
        kCmdUserPageForward = 2024,
        kCmdRoomInfoFirst = 2600,  // 2600..2605: details of the room at view position i
    };
    // More packets of the lobby.
    enum : std::uint8_t {
        kPacketChannelMove = 6,        // read: u8 result; u8 group, u32 index, u32 IPv4, u16 port
        kPacketEnterAfterMove = 7,     // sent: u8 n, n x {str id, u32 serial}, u8 0
        kPacketLeaveLobby = 17,        // sent: nothing
        kPacketInvitation = 29,        // read: u16 id, u32 key, str inviter, str password
        kPacketDownloadServers = 42,   // read: u8 count, count x u32 IPv4 (also 213)
        kPacketDownloadServers2 = 213,
        kPacketMyInfoResult = 65,      // read: u8 result
        kPacketMyInfo = 66,            // read: the my-info data
        kPacketMyInfoRequest = 70,     // sent: u8 local player index
        kPacketRoomDetailsRequest = 73,  // sent: u16 id, u32 key
        kPacketRoomDetails = 76,       // read: u8 result, u8 master, 6 slots
    };
    // Screen corners of the six room boxes and the user list's rows.
    static constexpr std::int32_t kRoomX[CRoomTable::kView] = {36, 36, 36, 308, 308, 308};
    static constexpr std::int32_t kRoomY[CRoomTable::kView] = {106, 188, 270, 106, 188, 270};
    static constexpr std::int32_t kUserX = 643;
    static constexpr std::int32_t kUserY = 111;
    static constexpr std::int32_t kUserRowStep = 23;
    // The user-list row whose hot area holds a screen point, -1 for none.
    static int UserRowAt(std::int32_t x, std::int32_t y);

    // The twelve owner-drawn buttons of the room boxes and the paging buttons (for the
    // drawing and the tests).
    CCtrlButton& JoinButton(int i) { return m_aBtSlot[i]; }
    CCtrlButton& RoomInfoButton(int i) { return m_aBtRoomInfo[i]; }
    CCtrlButton& PageBackButton() { return m_btLeft; }
    CCtrlButton& PageForwardButton() { return m_btRight; }
    CCtrlButton& ShowAllButton() { return m_abtTop[0]; }
    int GetHotUser() const { return m_nHotUser; }
    void SetHotUser(int n) { m_nHotUser = n; }

    // Enables the join and room-info buttons of the six view positions.
    void UpdateRoomButtons();
    // Command 2010 and F5 with all rooms shown: the filter, and the show-all button's picture.
    void ToggleShowAll();
    // Level icons of the listed users, that many 30 ms ticks.
    void AdvanceUserIcons(int nSteps);
    // The room boxes' pictures (digits and frames, the special room's sign, the map marks).
    void LoadRoomPictures();
    // One room box at view position nPosition.
    void DrawRoom(CGraph& graph, int nPosition, const CGameSessionSlot& room);
    // Packet 73 for a room; false when a reply is awaited.
    bool RequestRoomDetails(const CGameSessionSlot& room);
    // Command 2015: which local player (two players: the select-user dialog), then packet 70.
    void RequestMyInfo();
    // Packet 76: the room details dialog (or the notice of a room that is no more).
    void OnRoomDetails(CReceivedPacketBase& packet);
    // Packets 66 and 65: the my-info dialog and the verdict on its change.
    void OnMyInfo(CReceivedPacketBase& packet);
    void OnMyInfoResult(CReceivedPacketBase& packet);
    // Packet 29: an invitation to a room.
    void OnInvitation(CReceivedPacketBase& packet);
    // Packets 42 and 213: the download servers for the download agent.
    void OnDownloadServers(CReceivedPacketBase& packet);
    // Packet 6: the server moves this client to another game server.
    void OnChannelMove(CReceivedPacketBase& packet);
    // Command 2017: music off, packet 17, server select.
    void Exit();
    CMyInfoDlg* GetMyInfoDialog() const { return m_pMyInfo; }

    static constexpr std::uint8_t kPacketQuickJoinChoice = 69;  // sent: u8 choice
    static constexpr std::uint8_t kPacketQuickJoinSetting = 70; // read: u8, low 4 bits choice, high 4 extra
    // Command 2022: the quick-join settings dialog; a changed choice goes to the server.
    void EditQuickJoinSetting();
    // Packet 70 (read position after the type byte).
    void OnQuickJoinSetting(CReceivedPacketBase& packet);

    static constexpr std::uint8_t kPacketCreateRoom = 64;  // sent: str title, str password, u8 item, u8, u8
    static constexpr std::uint8_t kPacketJoinRoom = 65;    // sent: u16 id, u32 key, str password, u8 players
    static constexpr std::uint8_t kPacketQuickJoin = 66;   // sent: u8 players
    static constexpr std::uint8_t kPacketCreateResult = 72;
    static constexpr std::uint8_t kPacketJoinResult = 73;
    static constexpr std::uint8_t kPacketQuickJoinResult = 74;
    static constexpr std::uint32_t kCmdCreateRoom = 2011;
    static constexpr std::uint32_t kCmdQuickJoin = 2021;
    static constexpr std::uint32_t kCmdJoinFirst = 2500;  // 2500..2505: join the room at view position i
    // Room passwords are at most this many bytes.
    static constexpr std::size_t kMaxPassword = 8;

    // Sends packet 64 and waits for 72; the room model takes the (filtered, cut) title.
    void CreateRoom(const std::string& strTitle, const std::string& strPassword, std::uint8_t byItem,
                    std::uint8_t bySecond, std::uint8_t byThird);
    // Sends packet 65 for an occupied entry and waits for 73. A private room without a password
    // asks for one; the password is used for this one packet and not kept.
    void JoinRoom(std::uint16_t wRoomId, const std::string* pPassword);
    bool IsWaitingReply() const { return m_fWaitReply != 0; }

protected:
    // Runs the create-room dialog; on OK fills the title, the password and the item box.
    virtual std::uint32_t RunCreateRoomDialog(std::string& strTitle, std::string& strPassword, bool& fItem);
    // Runs the room password dialog; on OK fills the password.
    virtual std::uint32_t RunRoomPasswordDialog(std::string& strPassword);
    // Writes 13 into the main system's requested stage.
    virtual void RequestGameStage();
    // Runs the quick-join dialog; returns its result and the chosen option.
    virtual std::uint32_t RunQuickJoinDialog(std::uint8_t& byChoice);
    // The notice line picked at the last Enter (empty without notices).
    const std::string& GetNoticeLine() const { return m_strNoticeLine; }
    // Runs the room details dialog (filled); its result.
    virtual std::uint32_t RunRoomDetailDialog(CRoomDetailInfoDialog& dialog);
    // Runs the my-info dialog (filled); its result.
    virtual std::uint32_t RunMyInfoDialog(CMyInfoDlg& dialog);
    // The select-user dialog of two local players: 4 + player index, below 4 cancelled.
    virtual std::uint32_t RunSelectUserDialog();
    // The yes/no question of an invitation: true for yes.
    virtual bool AskInvitation(const std::string& strText);
    // Writes 10 into the main system's requested stage.
    virtual void RequestSelectServerStage();
    virtual void PlayMusic(const char* pszEntry);
    virtual void StopMusic();
    // Starts the download agent from the room model's server list.
    virtual void StartDownloadAgent();
    // Closes the game-server connection and connects to the given one; false when that failed.
    virtual bool MoveToServer(std::uint8_t byGroup, std::uint32_t dwIndex, std::uint32_t dwAddress, std::uint16_t wPort);
    // The client ends: quit flag and quit message.
    virtual void Quit();
    void RunMacroEditor() override;
    // The main system's last cursor position.
    virtual void CursorPos(std::int32_t& x, std::int32_t& y) const;

private:
    struct TopButton {
        std::uint32_t nId;
        const char* pszImage;
        const char* pszName;
        std::int32_t x, y;
        bool fEnabled;
    };
    static const TopButton kTopButtons[9];

    void OnRoomAnswer(std::uint8_t byType, CReceivedPacketBase& packet);
    void JoinViewRoom(int nPosition);

    std::int32_t m_fWaitReply = 0;
    // Show-all, create, quick join, quick-join settings, shop, friends, my info, ranking, exit.
    CCtrlButton m_abtTop[9];
    CImageRef m_pEtcImg;
    CImageRef m_pSpecialRoomChar;
    CImageRef m_pMapMark;
    CCtrlButton m_aBtSlot[CRoomTable::kView];
    CCtrlButton m_aBtRoomInfo[CRoomTable::kView];
    CCtrlButton m_btLeft;
    CCtrlButton m_btRight;
    CCtrlButton m_btUserLeft;
    CCtrlButton m_btUserRight;
    std::int32_t m_nHotUser = -1;
    std::string m_strNoticeLine;
    CRoomTable m_rooms;
    // The my-info dialog while it exists (it lives inside OnMyInfo).
    CMyInfoDlg* m_pMyInfo = nullptr;
};
