// The game client's launcher hand-off run on its own: hand-shake, context loading, start
// report, optionally a redirect that hands the block back, and the end report. Prints what it
// loaded as "key value" lines for the hand-shake tests. The channel's name suffix comes from
// VY_ONEPIPE_SUFFIX, as for the game client. --hold keeps the client running after its start
// report until its standard input ends, so a test decides when it leaves (no timing guess).
//
// usage: docking_client [--scroll-lock] [--window L,T,R,B] [--hold]
//                       [--redirect GAME,CHANNEL,ADDRESS,PORT] [--myinfo1 V] [--server-message TEXT]
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "CDockingFacade.h"
#include "CLocalPlayerInfo.h"
#include "OnePipe.h"
#include "Common/CException.h"
#include "Common/ClientShare/ShareContext.h"

namespace {

// Splits at commas and converts each item with std::stoll, so "10,20,30" gives {10, 20, 30}. An
// empty list gives an empty vector, because getline fails at once, while an item that does not
// start with a number makes std::stoll throw. The count is not checked here; main compares size()
// with 4 before it uses a list.
std::vector<long long> Numbers(const std::string& list) {
    std::vector<long long> out;
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, ',');) out.push_back(std::stoll(item));
    return out;
}

void Print(const std::string& key, const std::string& value) { std::printf("%s %s\n", key.c_str(), value.c_str()); }
// A bool also lands in this overload and prints as 1 or 0.
void Print(const std::string& key, long long value) { Print(key, std::to_string(value)); }

// Expects ReceiveHandOff and LoadContext to have run. The tests match on the keys, so a renamed
// key breaks its reader.
void PrintState(const CDockingFacade& docking, const CLocalPlayerInfo& players, CShareContext& share) {
    Print("attached", docking.m_fAttached);
    Print("players", players.GetCount());
    for (int i = 0; i < players.GetCount(); ++i) {
        const std::string p = "player" + std::to_string(i) + ".";
        Print(p + "id", players.GetId(i));
        Print(p + "serial", players.GetUserSerial(i));
        Print(p + "ticket", players.GetLoginTicket(i));
        Print(p + "account", players.m_nAccountType[i]);
        Print(p + "community", players.GetCommunity(i));
        Print(p + "premiumAll", players.GetPremiumAll(i));
        Print(p + "premiumGames", players.GetPremiumGames(i));
        Print(p + "mail", players.m_strMemberMail[i]);
        Print(p + "adult", players.GetAdultState(i));
        Print(p + "female", players.m_byFemaleState[i]);
        // Four values share one key, so a player line reads like "player0.myinfo 1,2,3,4".
        Print(p + "myinfo", std::to_string(players.m_wMyInfo1[i]) + "," + std::to_string(players.m_wMyInfo2[i]) + "," +
                                std::to_string(players.m_wMyInfo3[i]) + "," + std::to_string(players.m_byMyInfo4[i]));
        Print(p + "rights", players.m_dwRights[i]);
    }
    Print("allTicketsValid", players.m_fAllTicketsValid);
    Print("share.gameId", share.GetGameId());
    Print("share.gameCount", share.GetGameCount());
    std::string ids;
    for (auto id : share.GetGameIds()) ids += (ids.empty() ? "" : ",") + std::to_string(id);
    // The dash keeps a value on the line when there are no games; ids 3 and 7 print as "3,7".
    Print("share.gameIds", ids.empty() ? "-" : ids);
    for (auto id : share.GetGameIds()) {
        // Keyed by the game id and not by its position in the list: id 12 gives "game12.name".
        const std::string g = "game" + std::to_string(id) + ".";
        Print(g + "name", share.GetGameName(id));
        Print(g + "folder", share.m_mapGameFolder[id]);
        Print(g + "installed", share.GetInstalledVersion(id));
        Print(g + "state", share.GetGameState(id));
        Print(g + "word1", share.GetGameWord1(id));
    }
    Print("share.serverNumber", share.GetServerNumber());
    Print("share.playerIndex", share.GetPlayerIndex());
    Print("share.loginNumber", share.GetLoginNumber());
    Print("share.serverMessage", share.GetServerMessage());
    Print("share.memberLoginUrl", share.GetMemberLoginUrl());
    Print("share.shareValue", share.m_dwShareValue);
}

}  // namespace

int main(int argc, char** argv) {
    bool scrollLock = false;
    std::vector<long long> window, redirect;
    bool hold = false;
    // -1 means the option was not given, so 0 remains a value that can be set.
    long long myinfo1 = -1;
    const char* serverMessage = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the following argument and moves i past it, so the loop does not read it as an
        // option. At the end of the line it yields an empty string, which Numbers turns into an
        // empty list.
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--scroll-lock") scrollLock = true;
        else if (a == "--window") window = Numbers(next());
        else if (a == "--hold") hold = true;
        else if (a == "--redirect") redirect = Numbers(next());
        else if (a == "--myinfo1") myinfo1 = std::stoll(next());
        else if (a == "--server-message") serverMessage = argv[++i];
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }

    try {
        // Declared before docking and therefore destroyed after it, as locals go in reverse order.
        CShareContext share;
        CLocalPlayerInfo players;
        CDockingFacade docking(OnePipe::Process(), scrollLock);
        if (window.size() == 4) {
            // The lambda refers to window by reference, which holds because window is declared
            // outside the try block and outlives docking.
            docking.SetWindowRectSource([&](std::int32_t (&rect)[4]) {
                for (int k = 0; k < 4; ++k) rect[k] = static_cast<std::int32_t>(window[k]);
                return true;
            });
        }
        // std::to_string widens the 8-bit game id to int, so 5 prints as "5" and not as a control
        // character.
        docking.SetServerSink([](std::uint8_t game, std::int32_t channel, std::uint32_t address, std::uint16_t port) {
            Print("server", std::to_string(game) + "," + std::to_string(channel) + "," + std::to_string(address) + "," +
                                std::to_string(port));
        });

        docking.ReceiveHandOff();
        docking.LoadContext();
        PrintState(docking, players, share);
        // Output to a pipe is buffered in full, so without the flush a test would not see the
        // state while --hold keeps the process waiting.
        std::fflush(stdout);
        docking.SendStarted();
        if (hold) {
            while (std::fgetc(stdin) != EOF) {
            }
        }

        // --myinfo1 and --server-message take effect only inside this branch, that is, together
        // with a complete four-number redirect.
        if (redirect.size() == 4) {
            if (myinfo1 >= 0) players.SetMyInfo1(0, static_cast<std::uint16_t>(myinfo1));
            if (serverMessage) share.SetServerMessage(serverMessage);
            // The block is edited in place, so its fields must be filled before SendHandOff. The
            // casts keep the low bits only: a port of 65537 would become 1.
            HandOffBlock* block = docking.GetHandOffBlock();
            block->byServerGameId = static_cast<std::uint8_t>(redirect[0]);
            block->nServerChannel = static_cast<std::int32_t>(redirect[1]);
            block->dwServerAddress = static_cast<std::uint32_t>(redirect[2]);
            block->wServerPort = static_cast<std::uint16_t>(redirect[3]);
            docking.SetSwitching(1);
            docking.SendHandOff();
        }
        // Reached with and without a redirect, and after the hand-off when there is one.
        docking.SendExitCode();
    } catch (const CException& e) {
        e.Terminate();
    }
    return 0;
}
