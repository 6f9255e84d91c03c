// The channel lobby, as far as the way in from the server select screen needs it: on entering
// it picks the lobby's notice line and tells the server that the lobby is up (packet 224).
// The lobby's own screen (chat, room list, user list) is built on this stage later.
#pragma once

#include <string>

#include "CStage.h"

class CLobbyStage : public CStage {
public:
    static constexpr std::uint8_t kPacketLobbyReady = 224;

    int Enter(const char* pszName) override;
    const char* GetName() const override { return "LobbyStage"; }
    // The notice line picked at the last Enter (empty without notices).
    const std::string& GetNoticeLine() const { return m_strNoticeLine; }

private:
    std::string m_strNoticeLine;
};
