// What the network layer uses of the front end: the quit flag, the notice box or message box of
// a network error, the channel list and the local players. The front end fills these in when it
// starts; until then the defaults below stand (no front end: nothing shown, no players).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct FrontEndLink {
    // Sets the application's quit flag.
    std::function<void()> SetQuitFlag;
    // True once the window system and the graphics exist, so that a notice can be shown.
    std::function<bool()> HasWindowSystem;
    // The front end's modal notice in its notice colour (text in CP949).
    std::function<void(const std::string& text)> ShowNotice;
    // A message box before the graphics exist (text and caption in CP949).
    std::function<void(const std::string& text, const std::string& caption)> ShowMessageBox;
    // CChannelList::FindIndex: index of the entry, -1 when none.
    std::function<std::int32_t(std::uint8_t serverId, std::uint16_t channel)> FindChannelIndex;
    // CLocalPlayerInfo.
    std::function<int()> GetLocalPlayerCount;
    std::function<std::string(int)> GetLoginId;
    std::function<std::string(int)> GetPassword;
    std::function<std::uint32_t(int)> GetUserSerial;
    std::function<std::uint32_t(int)> GetLoginTicket;
};

// The process's one link (main thread only).
FrontEndLink& GetFrontEndLink();
