// What the puzzle game uses of the front end above it: the local players, the download driver,
// the message box without a title, the game-server send, the level icons and a board's slot
// decoration state. The front end fills these in when it starts; until then the defaults stand
// (local players from the network layer's link, nothing downloaded, packets sent through the
// network facade). Tests and headless hosts replace them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class CGraph;
class CSendPacket;

struct VyGameLink {
    // CLocalPlayerInfo::GetCount and FindPlayerBySerial (the local index, -1 when none).
    std::function<int()> GetLocalPlayerCount;
    std::function<int(std::uint32_t dwSerial)> FindLocalPlayerBySerial;
    // CLUMAgent::RequestFile: the answer may come before the call returns.
    std::function<void(const std::string& strFile, int nFlag)> RequestFile;
    // A message box without a title (the game goes on).
    std::function<void(const std::string& strText)> ShowMessageBox;
    // Sends a game packet to the server; returns the socket's result code.
    std::function<int(CSendPacket& packet)> SendPacket;
    // DrawLevelIcon(surface, x, y, level).
    std::function<void(CGraph& graph, int x, int y, int nLevel)> DrawLevelIcon;
    // The slot decoration state of the board of a room slot (0 when there is no board).
    std::function<int(int nSlot)> GetSlotDecoState;
    // The peer manager's SendToAllPeers: a message to every other player of the room over UDP.
    std::function<void(const std::uint8_t* pData, std::uint16_t nLength)> SendToAllPeers;
    // An effect sound by number.
    std::function<void(int nSound)> PlaySound;
    // A board in play asks for the music on every tick: it resumes the paused music when the
    // player has music switched on.
    std::function<void()> ResumeMusic;
};

// The process's one link (main thread only).
VyGameLink& GetVyGameLink();
// Puts the defaults back.
void ResetVyGameLink();

// Asks the download driver once per run for a shop file ("Shop\\" + name). A missing style is
// looked for again on every tick, but its file is requested only the first time: the answer
// arrives as a loaded object table, not as a return value.
void VyRequestShopFile(const std::string& strFileName);
// Forgets which shop files were requested (a new download driver, or a test).
void VyForgetShopRequests();
