/*
 * Checks how the lobby keeps the quick-join choice and when it tells the server. Packet 70 fills
 * two values in CConfig; command 2022 runs the scripted dialog, and a confirmed choice that
 * differs from the stored pair is written back and sent as packet 69. The lobby is not handed the
 * config object, yet its results are read there, so both share it through CConfig. Sent packets
 * are recorded still masked, and SentChoice decodes them.
 */
#include <gtest/gtest.h>
#include <protocol/gamesrv.h>

#include <vector>

#include "CConfig.h"
#include "CDialogWnd.h"
#include "CLobbyStage.h"
#include "CSendPacket.h"
#include "packet_bytes.h"

namespace {

namespace gs = proto::gamesrv;

class TestLobby : public CLobbyStage {
public:
    std::uint32_t result = DLG_OK;
    std::uint8_t chosen = 2;
    int dialogs = 0;
    std::vector<std::vector<std::uint8_t>> sent;

protected:
    std::uint32_t RunQuickJoinDialog(std::uint8_t& byChoice) override {
        ++dialogs;
        byChoice = chosen;
        return result;
    }
    void SendNow(CSendPacketBase& packet) override {
        sent.emplace_back(packet.GetPayload(), packet.GetPayload() + packet.GetPosition());
    }
};

class QuickJoinTest : public ::testing::Test {
protected:
    CConfig config;
    TestLobby lobby;
    void Receive(const Bytes& b) {
        CReceivedPacketBase packet;
        MakePacket(packet, b);
        lobby.OnPacket(packet);
    }
    // The one byte field of a sent packet 69, unmasked.
    unsigned SentChoice(std::size_t i) const {
        EXPECT_EQ(lobby.sent.at(i).size(), 2u);
        EXPECT_EQ(lobby.sent.at(i)[0] ^ gs::FIELD_MASK_BYTE, 69u);
        return lobby.sent.at(i)[1] ^ gs::FIELD_MASK_BYTE;
    }
};

}  // namespace

TEST_F(QuickJoinTest, ServerPreferenceThenOkSendsTheChoiceOnce) {
    // The low half of 0x12, 2, is stored first and the high half, 1, second.
    Receive(Bytes().u8(70).u8(0x12));
    EXPECT_EQ(config.m_byQuickJoin[0], 2);
    EXPECT_EQ(config.m_byQuickJoin[1], 1);
    lobby.chosen = 2;
    lobby.OnCommand(2022);
    ASSERT_EQ(lobby.sent.size(), 1u);
    EXPECT_EQ(SentChoice(0), 2u) << "the extra differed from 0";
    EXPECT_EQ(config.m_byQuickJoin[1], 0);
    lobby.OnCommand(2022);
    EXPECT_EQ(lobby.sent.size(), 1u) << "nothing changed: nothing sent";
}

TEST_F(QuickJoinTest, ChoiceOutOfRangeCountsAsAnyType) {
    Receive(Bytes().u8(70).u8(0x05));
    EXPECT_EQ(config.m_byQuickJoin[0], 5);
    lobby.chosen = 5;  // the dialog checked nothing and kept the stored value
    lobby.OnCommand(2022);
    ASSERT_EQ(lobby.sent.size(), 1u);
    // 5 is out of range, so 2 is sent and also replaces the stored 5.
    EXPECT_EQ(SentChoice(0), 2u);
    EXPECT_EQ(config.m_byQuickJoin[0], 2);
}

TEST_F(QuickJoinTest, CancelAndShortPacketChangeNothing) {
    config.m_byQuickJoin[0] = 0;
    config.m_byQuickJoin[1] = 0;
    lobby.result = DLG_CANCEL;
    lobby.chosen = 1;
    lobby.OnCommand(2022);
    EXPECT_TRUE(lobby.sent.empty());
    EXPECT_EQ(config.m_byQuickJoin[0], 0);
    // Without its value byte, packet 70 must leave the stored choice alone.
    Receive(Bytes().u8(70));
    EXPECT_EQ(config.m_byQuickJoin[0], 0);
    lobby.result = DLG_OK;
    lobby.OnCommand(2022);
    ASSERT_EQ(lobby.sent.size(), 1u);
    EXPECT_EQ(SentChoice(0), 1u);
}
