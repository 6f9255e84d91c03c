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
    CRoomTable& GetRooms() { return m_rooms; }
    // The notice line picked at the last Enter (empty without notices).
    const std::string& GetNoticeLine() const { return m_strNoticeLine; }

private:
    std::string m_strNoticeLine;
    CRoomTable m_rooms;
};
