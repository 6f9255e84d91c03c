// The channel lobby. On entering it builds the chat area of the chat stage and the whisper
// button, shows the next game notice in the chat log and tells the server that the lobby is up
// (packet 224). It keeps the room list from the room packets (75, 77, 78, 79). The lobby's
// buttons, room boxes and dialogs are built on this stage later.
#pragma once

#include <string>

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

protected:
    // Runs the quick-join dialog; returns its result and the chosen option.
    virtual std::uint32_t RunQuickJoinDialog(std::uint8_t& byChoice);
    // The notice line picked at the last Enter (empty without notices).
    const std::string& GetNoticeLine() const { return m_strNoticeLine; }

private:
    std::string m_strNoticeLine;
    CRoomTable m_rooms;
};
