// The room model: slots entering and leaving with one and two local players, screen positions,
// groups and their scores, the slot command and the download-server list.
#include "PacketField.h"
#include "model_fixture.h"

namespace {

// Enter seats a new user built from a serial, with team 0 and state 1 unless told otherwise, and
// Views reads the screen positions of slots 0 to 5 into one vector, so a single comparison checks
// the whole mapping. Serials from 2000 up match neither local serial, so the link's lookup answers
// -1 for them and they count as remote players.
class Room : public ModelTest {
protected:
    void Enter(int slot, std::uint32_t serial, int team = 0, int state = 1) { room_->EnterSlot(slot, User(serial), team, state); }
    std::vector<int> Views() {
        std::vector<int> v;
        for (int s = 0; s < 6; ++s) v.push_back(room_->ViewIndexOfSlot(s));
        return v;
    }
};

TEST_F(Room, OneLocalPlayerSitsAtPositionZeroAndTheOthersFollowInSlotOrder) {
    Enter(2, kSerial0);
    for (int s : {0, 1, 3, 4, 5}) Enter(s, 2000 + s);
    // Slot 2 holds the local player and takes position 0. The others count on from 1 in slot
    // order, so slots 0, 1, 3, 4, 5 get 1, 2, 3, 4, 5, although slot 2 was filled first.
    EXPECT_EQ(Views(), (std::vector<int>{1, 2, 0, 3, 4, 5}));
    EXPECT_EQ(room_->SlotOfViewIndex(0), 2);
    EXPECT_EQ(room_->SlotOfViewIndex(3), 3);
    EXPECT_EQ(room_->SlotOfViewIndex(1), 0);
    EXPECT_EQ(room_->SlotOfViewIndex(6), -1);
    EXPECT_EQ(room_->LocalIndexOfSlot(2), 0);
    EXPECT_EQ(room_->LocalIndexOfSlot(3), -1);
    EXPECT_TRUE(messages_.empty());
}

TEST_F(Room, TwoLocalPlayersTakeTheFirstTwoPositions) {
    // This has to come before the second local player enters, because the link knows kSerial1 as
    // player 1 only while the count is at least 2.
    localPlayers_ = 2;
    Enter(4, kSerial0, 1);
    Enter(1, kSerial1, 2);
    for (int s : {0, 2, 3, 5}) Enter(s, 2000 + s);
    // Local index decides the first two positions, not slot order: slot 4 gets 0 and slot 1 gets
    // 1. Slots 0, 2, 3, 5 then follow with 2, 3, 4, 5.
    EXPECT_EQ(Views(), (std::vector<int>{2, 1, 3, 4, 0, 5}));
    EXPECT_EQ(room_->m_anLocalSlot[0], 4);
    EXPECT_EQ(room_->m_anLocalSlot[1], 1);
    EXPECT_EQ(room_->LocalIndexOfSlot(1), 1);
    EXPECT_EQ(room_->GetLocalPlayerTeam(0), 1);
    EXPECT_EQ(room_->GetLocalPlayerTeam(1), 2);
    EXPECT_EQ(room_->SlotOfViewIndex(1), 1);
    EXPECT_EQ(room_->SlotOfViewIndex(5), 5);
    // The second local player leaves: its slot is no longer mapped.
    EXPECT_EQ(room_->LeaveSlot(1, kSerial1, 11), 1);
    EXPECT_EQ(room_->m_anLocalSlot[1], -1);
    EXPECT_EQ(room_->GetUser(1), nullptr);
    EXPECT_EQ(room_->m_aSlots[1].m_nTeam, 11);
}

TEST_F(Room, AScreenPositionBeyondTheSixIsRefused) {
    // The local player has no slot yet and a slot behind all others enters: it would be
    // counted at position 6, which no layout has.
    for (int s = 0; s < 6; ++s) Enter(s, 2000 + s);
    // With no local player seated, position 0 stays free and slot s lands at s + 1. Slot 4 still
    // fits at 5, while slot 5 would need 6 and gets -1 together with a message.
    EXPECT_EQ(room_->m_aSlots[5].m_nViewIndex, -1);
    EXPECT_EQ(room_->ViewIndexOfSlot(5), -1);
    ASSERT_FALSE(messages_.empty());
    EXPECT_EQ(messages_[0], " SlotIdx = 5 , RenderIdx = 6  , I = 6 ");
    EXPECT_EQ(room_->ViewIndexOfSlot(4), 5);
    EXPECT_EQ(room_->ViewIndexOfSlot(7), -1);
}

TEST_F(Room, AGroupShrinksItsScoreAsPlayingMembersLeave) {
    Enter(0, 2000, 1);
    Enter(3, 2003, 1);
    Enter(5, 2005, 1);
    Enter(1, kSerial0, 3);
    // The score is set after the round begins, when the group already has its count of three and
    // its members are playing.
    room_->BeginRound();
    EXPECT_EQ(room_->m_anGroupCount[1], 3);
    EXPECT_EQ(room_->m_aSlots[0].m_nSlotState, VyRoomInfo::kStatePlaying);
    room_->SetGroupScore(1, 90);
    const std::pair<int, std::uint32_t> leaving[] = {{3, 2003}, {0, 2000}, {5, 2005}};
    // Each leaver takes an equal share of what is left: 90 * 2 / 3 = 60, then 60 * 1 / 2 = 30,
    // then nothing.
    const int counts[] = {2, 1, 0}, scores[] = {60, 30, 0};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(room_->LeaveSlot(leaving[i].first, leaving[i].second, 11), 1);
        EXPECT_EQ(room_->m_anGroupCount[1], counts[i]);
        EXPECT_EQ(room_->GetGroupScore(1), scores[i]);
    }
    EXPECT_EQ(room_->GroupOfSlot(1), 4);  // alone in slot 1
}

TEST_F(Room, GroupsAndScoresFollowTheTeams) {
    Enter(5, 2005, 3);
    Enter(2, 2002, 0);
    Enter(4, 2004, 7);
    room_->RebuildGroups();
    // Team 3 means playing alone, and the group then depends on the slot: 3 + 5 = 8 here. Team 0
    // gives group 0, and team 7 has no group, so slot 4 answers -1.
    EXPECT_EQ(room_->GroupOfSlot(5), 8);
    EXPECT_EQ(room_->GroupOfSlot(2), 0);
    EXPECT_EQ(room_->GroupOfSlot(4), -1);
    EXPECT_EQ(room_->m_anGroupCount[8], 1);
    EXPECT_EQ(room_->SetGroupScore(2, -5), 0);
    EXPECT_EQ(room_->GetGroupScore(2), 0);
    // A slot without a group refuses a score with -1 and reads as 0, so callers need no check of
    // their own before reading.
    EXPECT_EQ(room_->SetSlotGroupScore(4, 10), -1);
    EXPECT_EQ(room_->GetSlotGroupScore(4), 0);
    EXPECT_EQ(room_->AddSlotGroupScore(5, 7), 8);
    // The return value is the group that was changed, not its score. The score stops at zero: 7 -
    // 20 would be -13 but reads back as 0.
    EXPECT_EQ(room_->AddSlotGroupScore(5, -20), 8);
    EXPECT_EQ(room_->GetGroupScore(8), 0);
    EXPECT_EQ(room_->FindSlotByUserId(2002), 2);
    EXPECT_EQ(room_->FindSlotByUserId(9), -1);
}

TEST_F(Room, LeavingWithAnotherSerialChangesNothing) {
    Enter(3, 2003, 2);
    EXPECT_EQ(room_->LeaveSlot(3, 2004, 11), 0);
    ASSERT_NE(room_->GetUser(3), nullptr);
    EXPECT_EQ(room_->m_aSlots[3].m_nTeam, 2);
    EXPECT_EQ(room_->LeaveSlot(9, 2003, 11), 0);
}

TEST_F(Room, TheSlotCommandCarriesTheTeamOnlyForAMove) {
    room_->SendSlotCommand(1, 4, 2);
    room_->SendSlotCommand(0, 4, 2);
    ASSERT_EQ(sent_.size(), 2u);
    auto plain = [](const std::vector<std::uint8_t>& p) {
        std::vector<int> out;
        // The payload is masked byte by byte, so each byte is unmasked before comparing.
        for (std::uint8_t b : p) out.push_back(PeekMaskedByte(&b));
        return out;
    };
    EXPECT_EQ(plain(sent_[0]), (std::vector<int>{76, 1, 4}));
    EXPECT_EQ(plain(sent_[1]), (std::vector<int>{76, 0, 4, 2}));
}

TEST_F(Room, AtMostFiftyDownloadServersAreKeptAndCounted) {
    std::vector<std::uint32_t> servers;
    for (std::uint32_t i = 1; i <= 60; ++i) servers.push_back(0x0A000000 + i);
    room_->SetDownloadServers(servers);
    EXPECT_EQ(room_->m_nServerCount, 50);
    // The list starts at 1, so index 49 holds the fiftieth entry, 0x0A000000 + 50. Reading past
    // the kept entries, or at -1, gives 0.
    EXPECT_EQ(room_->GetDownloadServer(49), 0x0A000032u);
    EXPECT_EQ(room_->GetDownloadServer(50), 0u);
    room_->SetDownloadServer(55, 1);  // nowhere to keep it
    EXPECT_EQ(room_->GetDownloadServer(-1), 0u);
}

TEST_F(Room, ResetEmptiesTheRoom) {
    Enter(0, kSerial0);
    room_->m_nMatchMap = 7;
    room_->Reset();
    EXPECT_EQ(room_->GetUser(0), nullptr);
    EXPECT_EQ(room_->m_anLocalSlot[0], -1);
    // Reset puts back defaults rather than zeroes: the map returns to 2, an empty slot has team 11
    // and an unused group counts -1 members.
    EXPECT_EQ(room_->m_nMatchMap, 2);
    EXPECT_EQ(room_->m_nMapSeed, 17525);
    EXPECT_EQ(room_->m_nMatchSeed, 42423);
    EXPECT_EQ(room_->m_fItems, 1);
    EXPECT_EQ(room_->m_aSlots[0].m_nTeam, 11);
    EXPECT_EQ(room_->m_anGroupCount[0], -1);
}

}  // namespace
