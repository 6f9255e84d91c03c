// A game room with its world replaced: packets sent, lines shown, notices, peer-link calls, music
// and the dialogs' answers are all in the test's hands. The room model and the play manager are
// real.
#pragma once

#include "CGameStage.h"
#include "VyGameLink.h"
#include "VyPlayManager.h"
#include "VyRoomInfo.h"
#include "chat_fixture.h"
#include "client/foundation/udp/UdpEndpoint.h"

namespace game_test {

using chat_test::K;
using chat_test::Line;
using chat_test::Sent;

// One record shape for every peer-link call, told apart by the text in what. Fields a call has no
// value for are 0, and "connect" keeps its address in slot and its port in own.
struct PeerCall {
    std::string what;
    std::uint32_t slot;
    UdpEndpoint endpoints[3];
    std::uint32_t own;
    std::uint32_t peer;
};

class TestGameStage : public CGameStage, public chat_test::StageRecorder {
public:
    std::vector<PeerCall> peer;
    std::vector<std::vector<std::uint8_t>> toServer;
    std::vector<std::string> music;
    // Names from both the kick vote and the master's kick question, in the order asked.
    std::vector<std::string> asked;
    std::vector<bool> cursorHide;
    // The answer given to both of those questions.
    int yes = 1;
    int lobbyRequests = 0;
    std::uint32_t mapResult = DLG_OK;
    std::int32_t mapChoice = 0;
    bool itemChoice = true;
    std::uint32_t addresses[2] = {0x7F000001, 0};
    std::uint16_t port = 40000;

    // The chat edit's id as entering the room sets it (the stage is not entered here).
    TestGameStage() { m_editDesc.nCtrlId = kIdChatEdit; }

    bool ChatEditOn() const { return m_edit.IsEnabled(); }
    // The packet types in the order they were recorded, to compare a whole exchange at once.
    std::vector<unsigned> SentTypes() const {
        std::vector<unsigned> t;
        for (const Sent& s : sent) t.push_back(s.type());
        return t;
    }

protected:
    void AppendChat(const char* p, std::int32_t n, std::uint32_t font, std::uint16_t color, std::uint16_t) override {
        Show(p, n, font, color);
    }
    bool SendThrottled(CSendPacketBase& packet) override { return Throttled(packet); }
    void SendNow(CSendPacketBase& packet) override { Record(packet, false); }
    void Notice(const std::string& s) override { notices.push_back(s); }
    std::uint32_t Now() const override { return now; }
    void DrainPeerMessages() override {}
    void PeerConnectServer(std::uint32_t a, std::uint16_t p) override { peer.push_back({"connect", a, {}, p, 0}); }
    // Copies the bytes, because the buffer belongs to the caller and may be gone when the test
    // looks.
    void PeerSendToServer(const std::uint8_t* d, std::uint16_t n) override { toServer.emplace_back(d, d + n); }
    // Reads exactly three endpoints, so e must point to at least that many.
    void PeerSetEndpoints(std::uint32_t slot, const UdpEndpoint* e, std::uint32_t own, std::uint32_t p) override {
        PeerCall c{"endpoints", slot, {e[0], e[1], e[2]}, own, p};
        peer.push_back(c);
    }
    void PeerSetOwnSlot(std::uint32_t slot) override { peer.push_back({"own", slot, {}, 0, 0}); }
    void PeerSetRelayed(std::uint32_t slot) override { peer.push_back({"relayed", slot, {}, 0, 0}); }
    void PeerReset(std::uint32_t slot) override { peer.push_back({"reset", slot, {}, 0, 0}); }
    void PeerResetAll() override {}
    std::uint16_t PeerLocalPort() const override { return port; }
    bool LocalAddresses(std::uint32_t (&out)[2]) const override {
        out[0] = addresses[0];
        out[1] = addresses[1];
        return true;
    }
    void PlayMusic(const std::string& s) override { music.push_back(s); }
    void StopMusic() override {}
    void PlayClick() override {}
    void RequestLobbyStage() override { ++lobbyRequests; }
    void SetCursorAutoHide(bool on) override { cursorHide.push_back(on); }
    int AskKickVote(const std::string& name) override {
        asked.push_back(name);
        return yes;
    }
    // Writes the map and item choice whatever mapResult is, so the stage has to go by the result
    // and not by changed values.
    std::uint32_t RunMapDialog(std::int32_t& map, bool& items) override {
        map = mapChoice;
        items = itemChoice;
        return mapResult;
    }
    int AskKick(const std::string& name) override {
        asked.push_back(name);
        return yes;
    }
};

// A u32 field of a sent packet (the client masks every integer it sends).
inline std::uint32_t U32(Sent& s) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | s.b.at(s.pos++);
    return v ^ proto::gamesrv::FIELD_MASK_DWORD;
}

// Packet 81 of a player entering a slot.
inline Bytes PlayerEnters(unsigned slot, std::uint32_t serial, const std::string& name, unsigned team = 3,
                          unsigned announce = 1) {
    // The order is fixed by the packet: slot, serial, team, one byte, announce and name come
    // first, and the rest is filler that keeps the packet complete.
    Bytes b;
    b.u8(81).u8(slot).u32(serial).u8(team).u8(0).u8(announce).str(name).u8(0).u16(17).u16(0).u32(5).u32(6).u16(0);
    for (int i = 0; i < 12; ++i) b.u32(0xFFFFFFFF);
    for (int i = 0; i < 5; ++i) b.u32(i + 1);
    b.u16(0).u16(0);
    return b;
}

class GameTest : public ::testing::Test {
protected:
    // The stage is declared last, so the objects before it exist when it is built and are still
    // there when it is destroyed.
    CShareContext share;
    CLocalPlayerInfo players;
    CChannelList list;
    CConfig config;
    VyRoomInfo room;
    VyPlayManager play;
    TestGameStage stage;

    static constexpr std::uint32_t kMe = 1001;
    static constexpr std::uint32_t kOther = 2002;

    // Runs before the first fixture is built, so the config member already finds the settings path
    // pointing to a temporary directory.
    static void SetUpTestSuite() {
        static char dir[] = "/tmp/game_test_XXXXXX";
        if (mkdtemp(dir)) setenv("XDG_CONFIG_HOME", dir, 1);
    }
    void SetUp() override {
        // These globals outlive a test, so a penalty left by one would otherwise slow the chat of
        // the next.
        g_dwChatLastTime = 0;
        g_dwChatPenalty = 0;
        players.SetCount(1);
        players.SetIdPassword(0, "alpha", "");
        players.SetUserSerial(0, kMe);
        // Maps a serial to the local player's index, or -1 for everybody else. This is how kMe
        // counts as local and kOther does not.
        GetVyGameLink().FindLocalPlayerBySerial = [this](std::uint32_t s) {
            for (int k = 0; k < players.GetCount(); ++k)
                if (players.GetUserSerial(k) == s) return k;
            return -1;
        };
        // Packets sent through the link are dropped and do not show up in the stage's records.
        GetVyGameLink().SendPacket = [](CSendPacket&) { return 0; };
        room.m_wRoomIndex = 0x0102;
        room.m_dwRoomKey = 0xA1B2C3D4;
    }
    // The link outlives the fixture and holds a function that captured this, which would dangle
    // without the reset.
    void TearDown() override { ResetVyGameLink(); }
    void Receive(const Bytes& b) {
        CReceivedPacketBase packet;
        MakePacket(packet, b);
        stage.OnPacket(packet);
    }
    // The local player in slot 0, another player in slot 1, the local player master.
    void SeatTwo(bool localMaster = true) {
        // The announce argument is 0 for both players.
        Receive(PlayerEnters(0, kMe, "alpha", 3, 0));
        Receive(PlayerEnters(1, kOther, "Bravo7", 3, 0));
        // Names the master by slot number, so it comes after both slots are filled.
        Receive(Bytes().u8(85).u8(localMaster ? 0 : 1));
    }
};

}  // namespace game_test
