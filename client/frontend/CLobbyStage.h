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

class CLobbyStage : public CChatStage {
public:
    static constexpr std::uint8_t kPacketLobbyReady = 224;

    int Enter(const char* pszName) override;
    void Leave() override;
    void Render(CGraph& graph) override;
    const char* GetName() const override { return "Lobby"; }
    int GetChatLineWidth() const override { return 84; }
    void OnPacket(CReceivedPacketBase& packet) override;
    void OnCommand(std::uint32_t nCtrlId) override;
    CRoomTable& GetRooms() { return m_rooms; }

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

private:
    struct TopButton {
        std::uint32_t nId;
        const char* pszImage;
        const char* pszName;
        std::int32_t x, y;
    };
    static const TopButton kTopButtons[3];

    void OnRoomAnswer(std::uint8_t byType, CReceivedPacketBase& packet);
    void JoinViewRoom(int nPosition);

    std::int32_t m_fWaitReply = 0;
    // Create, quick join and quick-join settings.
    CCtrlButton m_abtTop[3];
    std::string m_strNoticeLine;
    CRoomTable m_rooms;
};
