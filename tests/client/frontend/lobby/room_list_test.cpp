/*
 * Room packets built byte by byte go into a CRoomTable, and the tests check both the stored rooms
 * and the page of rooms the lobby would list. Room::Added() produces the packet that adds a room,
 * Feed() passes it to the table as the receiving side would, and View() reads back the ids on the
 * current page. The fixture's player count goes along with every packet and page turn, because the
 * waiting list depends on how many local players need a place. Each test starts from a table that
 * has been reset.
 */
#include "CGameSessionSlot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packet_bytes.h"

namespace {

// The defaults describe a room that one player can join: one of four places taken and not playing.
// Tests fill it by position, so the order of the fields is part of how they read.
struct Room {
    unsigned id;
    std::uint32_t key = 100;
    std::string title = "room";
    unsigned priv = 0, item = 1, option = 0, playing = 0;
    std::uint32_t map = 7;
    unsigned users = 1, max = 4;
    int number = -1;  // -1: the default number of the id
    // The order is fixed by the packet: the item flag comes before the option flag, and the number
    // closes it.
    Bytes Added() const {
        // Ids 0 to 49 are special rooms counted from 10000, the rest count from 0: id 3 gets
        // 10003, id 60 gets 10.
        const unsigned n = number >= 0 ? unsigned(number) : (id < 50 ? 10000 + id : id - 50);
        return Bytes().u8(75).u16(id).u32(key).str(title).u8(priv).u8(item).u8(option).u8(playing).u32(map).u8(users)
            .u8(max).u16(n);
    }
};

class RoomListTest : public ::testing::Test {
protected:
    CRoomTable table;
    int players = 1;
    void SetUp() override { table.Reset(); }
    // The first byte is the packet type. It is passed separately, so reading starts at position 1.
    // The bytes must not be empty, since b.b[0] is read unconditionally.
    bool Feed(const Bytes& b) {
        CReceivedPacketBase packet;
        MakePacket(packet, b);
        packet.SetPosition(1);
        return table.OnRoomPacket(b.b[0], packet, players);
    }
    void Add(Room r) { ASSERT_TRUE(Feed(r.Added())); }
    // A place on the page may have no room or hold one that is not valid; both are skipped, so the
    // result can be shorter than kView.
    std::vector<unsigned> View() {
        std::vector<unsigned> ids;
        for (int i = 0; i < CRoomTable::kView; ++i) {
            CGameSessionSlot* r = table.GetViewRoom(i);
            if (r && r->m_fValid) ids.push_back(r->m_wId);
        }
        return ids;
    }
};

}  // namespace

TEST_F(RoomListTest, DefaultsOfEnter) {
    // Numbers are already in place before any packet arrives, on both sides of the border at id 50
    // and at the last id, 849.
    EXPECT_EQ(table.Room(0).m_wNumber, 10000);
    EXPECT_EQ(table.Room(49).m_wNumber, 10049);
    EXPECT_EQ(table.Room(50).m_wNumber, 0);
    EXPECT_EQ(table.Room(849).m_wNumber, 799);
    EXPECT_TRUE(table.IsWaitingOnly());
    // FormatRoomNumber takes an id, FormatNumber a number. Both show one more than the number: id
    // 54 has number 4 and reads "005". The number 65535 gives no text.
    EXPECT_EQ(CRoomTable::FormatRoomNumber(0), "S01");
    EXPECT_EQ(CRoomTable::FormatRoomNumber(54), "005");
    EXPECT_EQ(CRoomTable::FormatNumber(4), "005");
    EXPECT_EQ(CRoomTable::FormatNumber(10002), "S03");
    EXPECT_EQ(CRoomTable::FormatNumber(65535), "");
}

TEST_F(RoomListTest, AddSetChangeRemove) {
    Add({60});
    // This reference follows the table's own slot through all the packets below, so every check
    // sees the current state.
    CGameSessionSlot& r = table.Room(60);
    EXPECT_TRUE(r.m_fValid);
    EXPECT_EQ(r.GetName(), "room");
    EXPECT_EQ(r.m_dwMap, 7u);
    // Mask 0x13: playing, map, then the title, in that order.
    ASSERT_TRUE(Feed(Bytes().u8(78).u16(60).u32(100).u8(0x13).u8(1).u32(9).str("renamed")));
    // Bit 0x01 is playing, 0x02 the map and 0x10 the title.
    EXPECT_EQ(r.m_bPlaying, 1);
    EXPECT_EQ(r.m_dwMap, 9u);
    EXPECT_EQ(r.GetName(), "renamed");
    // Every other field, bit by bit (field order is not bit order).
    ASSERT_TRUE(Feed(Bytes().u8(78).u16(60).u32(100).u8(0xFC).u8(3).u8(6).u8(0).u8(1).str("t").u16(77)));
    // The title's bit is 0x10, yet its text comes after the item and option bytes. Reading
    // strictly by rising bits would take those bytes as text.
    EXPECT_EQ(r.m_bUsers, 3);
    EXPECT_EQ(r.m_bMaxUsers, 6);
    EXPECT_EQ(r.m_bItem, 0);
    EXPECT_EQ(r.m_bOption, 1);
    EXPECT_EQ(r.GetName(), "t");
    EXPECT_EQ(r.m_wNumber, 77);
    // Another key: nothing changes.
    ASSERT_TRUE(Feed(Bytes().u8(78).u16(60).u32(101).u8(0x04).u8(5)));
    EXPECT_EQ(r.m_bUsers, 3);
    // A change cut short leaves the room as it was.
    ASSERT_TRUE(Feed(Bytes().u8(78).u16(60).u32(100).u8(0x06).u32(1)));
    // The mask promises a map and a user count but only the map is there. Map 1 must not be
    // stored, so no field may be applied before all of them are read.
    EXPECT_EQ(r.m_dwMap, 9u);
    // Set: playing and map cleared.
    ASSERT_TRUE(Feed(Bytes().u8(77).u16(60).u32(200).str("again").u8(1).u8(0).u8(0).u8(2).u8(8).u16(3)));
    // This packet carries neither field, so old values would otherwise survive. It also replaces
    // the key without comparing it: 100 becomes 200, and removal below needs the new one.
    EXPECT_EQ(r.m_bPlaying, 0);
    EXPECT_EQ(r.m_dwKey, 200u);
    EXPECT_EQ(r.m_dwMap, 0u);
    EXPECT_EQ(r.m_bPrivate, 1);
    // Removed with a wrong key: kept; with its key: gone.
    ASSERT_TRUE(Feed(Bytes().u8(79).u16(60).u32(100)));
    EXPECT_TRUE(r.m_fValid);
    ASSERT_TRUE(Feed(Bytes().u8(79).u16(60).u32(200)));
    EXPECT_FALSE(r.m_fValid);
}

TEST_F(RoomListTest, ServerIndexesAndTextsAreBounded) {
    // The table ends at id 849, so 850 is the first one outside it.
    EXPECT_FALSE(Feed(Room{850}.Added()));
    EXPECT_FALSE(Feed(Room{65535}.Added()));
    // Ends in the middle of the two-byte id.
    EXPECT_FALSE(Feed(Bytes().u8(75).u8(1)));
    Room big{51};
    big.title = std::string(500, 'x');
    Add(big);
    // A title that is too long is cut, and the room is still added.
    EXPECT_EQ(table.Room(51).GetName().size(), CGameSessionSlot::kMaxTitle);
    Bytes cut = Room{52}.Added();
    cut.b.resize(cut.b.size() - 1);
    // Only the effect is checked, not the return value: with the last byte of the number missing,
    // the room must not appear.
    Feed(cut);
    EXPECT_FALSE(table.Room(52).m_fValid);
}

TEST_F(RoomListTest, WaitingViewShowsRoomsWithPlacesAndNotPlaying) {
    Add({50});
    Add({51, 100, "full", 0, 1, 0, 0, 7, 4, 4});
    Add({52, 100, "playing", 0, 1, 0, 1});
    Add({53, 100, "two places", 0, 1, 0, 0, 7, 2, 4});
    EXPECT_EQ(View(), (std::vector<unsigned>{50, 53}));
    players = 2;
    // Changing the player count alone does not rebuild the list; room 53 has 4 - 2 = 2 places,
    // just enough.
    table.RefreshWaitingView(true, players);
    EXPECT_EQ(View(), (std::vector<unsigned>{50, 53})) << "exactly enough places for both is shown";
    Feed(Bytes().u8(78).u16(53).u32(100).u8(0x01).u8(1));  // starts playing
    // The change packet updates the list by itself, with no refresh call.
    EXPECT_EQ(View(), (std::vector<unsigned>{50}));
    EXPECT_TRUE(CRoomTable::CanJoin(table.Room(50), 2));
    EXPECT_FALSE(CRoomTable::CanJoin(table.Room(51), 1));
    // Joining needs a place for every local player, and no more.
    Add({54, 100, "one place", 0, 1, 0, 0, 7, 3, 4});
    EXPECT_TRUE(CRoomTable::CanJoin(table.Room(54), 1));
    EXPECT_FALSE(CRoomTable::CanJoin(table.Room(54), 2));
    EXPECT_TRUE(CRoomTable::CanJoin(table.Room(53), 2));
}

TEST_F(RoomListTest, WaitingPagesForwardAndBack) {
    // Fourteen rooms make pages of 6, 6 and 2.
    for (unsigned id = 100; id < 114; ++id) Add({id});
    EXPECT_EQ(View(), (std::vector<unsigned>{100, 101, 102, 103, 104, 105}));
    EXPECT_TRUE(table.HasNextPage());
    table.PageForward(players);
    EXPECT_EQ(View(), (std::vector<unsigned>{106, 107, 108, 109, 110, 111}));
    table.PageForward(players);
    EXPECT_EQ(View(), (std::vector<unsigned>{112, 113}));
    EXPECT_FALSE(table.HasNextPage());
    table.PageBack(players);
    EXPECT_EQ(View(), (std::vector<unsigned>{106, 107, 108, 109, 110, 111}));
    table.PageBack(players);
    table.PageBack(players);  // from the first page: stays at the start
    EXPECT_EQ(table.GetFirst(), 0);
    EXPECT_EQ(View(), (std::vector<unsigned>{100, 101, 102, 103, 104, 105}));
}

TEST_F(RoomListTest, AllRoomsByBlocks) {
    Add({3});
    Add({25});
    // Showing all rooms steps through blocks of six ids and skips empty ones. From 20 it tries
    // 14..19 and 8..13 before it stops at 2..7.
    table.SetFirst(20);
    table.ToggleShowAll(players);  // to all rooms: from 14 down in sixes, 2..7 holds id 3
    EXPECT_FALSE(table.IsWaitingOnly());
    EXPECT_EQ(table.GetFirst(), 2);
    EXPECT_EQ(View(), (std::vector<unsigned>{3}));
    EXPECT_TRUE(table.HasNextPage());
    // Forward from 2 skips 8..13 and 14..19 and lands on 20..25, where id 25 is the last place.
    table.PageForward(players);
    EXPECT_EQ(table.GetFirst(), 20);
    EXPECT_EQ(View(), (std::vector<unsigned>{25}));
    EXPECT_FALSE(table.HasNextPage());
    EXPECT_TRUE(table.HasPrevPage());
    table.PageBack(players);
    EXPECT_EQ(table.GetFirst(), 2);
    // Ids 0 and 1 are still in front, but no room is there, so there is no page to go back to.
    EXPECT_FALSE(table.HasPrevPage());
    table.ToggleShowAll(players);
    EXPECT_TRUE(table.IsWaitingOnly());
    EXPECT_EQ(View(), (std::vector<unsigned>{3, 25}));

    // The first block, ids 0..5, is reached from the second one and back.
    table.Reset();
    Add({1});
    Add({6});
    // One block down from 6 is exactly 0, the lowest possible start, which must still count as a
    // page.
    table.SetFirst(6);
    table.ToggleShowAll(players);
    ASSERT_FALSE(table.IsWaitingOnly());
    EXPECT_EQ(table.GetFirst(), 0);
    EXPECT_EQ(View(), (std::vector<unsigned>{1}));
    table.PageForward(players);
    EXPECT_EQ(View(), (std::vector<unsigned>{6}));
    EXPECT_TRUE(table.HasPrevPage());
    table.PageBack(players);
    EXPECT_EQ(table.GetFirst(), 0);
    EXPECT_EQ(View(), (std::vector<unsigned>{1}));
}

// The typed number is one higher than the stored one, and a leading S in either case adds 10000:
// "S03" looks for 10002, "005" for 4. No room was added here, so slots are found by number even
// when they are not valid. "999" looks for 998, above the highest number, 799.
TEST_F(RoomListTest, FindRoomByNumber) {
    EXPECT_EQ(table.FindRoomByNumber("S"), nullptr);
    EXPECT_EQ(table.FindRoomByNumber(""), nullptr);
    EXPECT_EQ(table.FindRoomByNumber(nullptr), nullptr);
    EXPECT_EQ(table.FindRoomByNumber("s1")->m_wId, 0);
    EXPECT_EQ(table.FindRoomByNumber("S03")->m_wId, 2);
    EXPECT_EQ(table.FindRoomByNumber("1")->m_wId, 50);
    EXPECT_EQ(table.FindRoomByNumber("005")->m_wId, 54);
    EXPECT_EQ(table.FindRoomByNumber("999"), nullptr);
    EXPECT_EQ(table.FindRoomByNumber("x"), nullptr);  // reads 0, looks for -1
}

TEST_F(RoomListTest, ViewCopyNoLongerCurrentRefreshes) {
    Add({60});
    CGameSessionSlot copy;
    // The copy is separate from the table, so it keeps the old state when the room is removed
    // below.
    copy.CopyFrom(*table.GetViewRoom(0));
    EXPECT_TRUE(table.IsViewRoomCurrent(copy, players));
    Feed(Bytes().u8(79).u16(60).u32(100));
    EXPECT_FALSE(table.IsViewRoomCurrent(copy, players));
    EXPECT_TRUE(View().empty());
}
