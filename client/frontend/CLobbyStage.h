// The channel lobby. On entering it builds the chat area of the chat stage and the whisper
// button, shows the next game notice in the chat log and tells the server that the lobby is up
// (packet 224). Rooms, users and the lobby's own buttons are built on this stage later.
#pragma once

#include <string>

#include "CChatStage.h"

class CLobbyStage : public CChatStage {
public:
    static constexpr std::uint8_t kPacketLobbyReady = 224;

    int Enter(const char* pszName) override;
    void Leave() override;
    void Render(CGraph& graph) override;
    const char* GetName() const override { return "Lobby"; }
    int GetChatLineWidth() const override { return 84; }
    // The notice line picked at the last Enter (empty without notices).
    const std::string& GetNoticeLine() const { return m_strNoticeLine; }

private:
    std::string m_strNoticeLine;
};
