// The lobby's room boxes as they are drawn: which frame of the lobby's pictures stands at each
// place of a box (room number digits, private mark, option, item and state frames, map mark),
// read back from the screen. The pictures come from a pack whose one-pixel frames are coloured
// by picture and frame.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CGameSessionSlot.h"
#include "CGraph.h"
#include "CImageLib.h"
#include "CLobbyStage.h"
#include "CPackSysMan.h"
#include "VyMap.h"
#include "plat/video.h"

namespace {

// These match the top five bits of the pixel colours that At() decodes, so a wrong picture and a
// wrong frame are told apart.
constexpr int kEtc = 1, kMark = 2, kSpecial = 3;

// One reading of the screen. Since 0 stands for a black pixel, {0, 0} is how the tests say that
// nothing may be drawn at a place.
struct Drawn {
    int picture;  // 0: nothing drawn
    int frame;
    bool operator==(const Drawn& o) const { return picture == o.picture && frame == o.frame; }
};

std::ostream& operator<<(std::ostream& os, const Drawn& d) {
    return os << "picture " << d.picture << " frame " << d.frame;
}

class RoomBoxDraw : public ::testing::Test {
protected:
    std::unique_ptr<CGraph> graph;
    std::unique_ptr<CPackSysMan> packs;
    std::unique_ptr<CVyImageLib> images;
    VyMapMgr maps;
    // The manager holds plain pointers to these fixture members and does not own them here.
    VyMap mapEasy, mapHard, mapRandom, mapOther, mapMedium;
    CLobbyStage lobby;

    // The order matters: the pixel format is fixed before the screen is created, and the pack and
    // the image library both exist before the lobby loads its pictures.
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        // At() splits a 16-bit pixel as 5 and 11 bits, so the frames must reach the screen in
        // exactly this format.
        plat::SetDisplayPixelFormat(plat::PixelFormat::Rgb565);
        graph = std::make_unique<CGraph>();
        ASSERT_EQ(graph->Create(nullptr, 800, 600, 16, 0, 0), 0);
        graph->SetClipRect({0, 0, 800, 600});
        packs = std::make_unique<CPackSysMan>();
        packs->Open(VY_FRAME_PACK, CPackSysMan::GetIndexKey(EPackMount::Foundation));
        ASSERT_TRUE(packs->HasEntry("Etc/EtcImg"));
        images = std::make_unique<CVyImageLib>();
        lobby.LoadRoomPictures();
        // The position in this list is the map number a room refers to: 0 easy, 1 hard, 2 Random,
        // 3 sea, 4 medium.
        const std::pair<VyMap*, const char*> groups[] = {
            {&mapEasy, "easy"}, {&mapHard, "hard"}, {&mapRandom, "Random"}, {&mapOther, "sea"}, {&mapMedium, "medium"}};
        for (auto [map, group] : groups) {
            map->m_strGroup = group;
            map->m_fPlaceholder = 0;
            maps.m_aMaps.push_back(map);
        }
    }
    // Drops the pointers to the fixture's maps first, then releases in the reverse order of SetUp.
    void TearDown() override {
        maps.m_aMaps.clear();
        images.reset();
        packs.reset();
        graph.reset();
    }
    // Black reads back as "nothing drawn", so a pixel left by the previous case cannot pass for a
    // new one.
    void Clear() { graph->GetRenderTarget()->Fill(graph->GetRenderTarget()->Bounds(), 0); }
    // The frame is stored one higher in the low eleven bits. Frame 20 of picture 1 is 1 * 2048 +
    // 21 = 2069, which gives back 2069 >> 11 = 1 and 21 - 1 = 20.
    Drawn At(int x, int y) {
        const std::uint16_t v = graph->GetRenderTarget()->Pixel(x, y);
        return v == 0 ? Drawn{0, 0} : Drawn{v >> 11, (v & 0x7FF) - 1};
    }
    // A valid room with free places on map 0; each test then changes only the fields it is about.
    static CGameSessionSlot Room(std::uint16_t number) {
        CGameSessionSlot r;
        r.m_fValid = 1;
        r.m_wNumber = number;
        r.m_bUsers = 2;
        r.m_bMaxUsers = 6;
        r.m_dwMap = 0;
        return r;
    }
};

}  // namespace

TEST_F(RoomBoxDraw, FramesFollowTheRoomsFlags) {
    // The option frame goes up when set (16 to 17), the item frame goes down (11 to 10). The state
    // frame is 60 waiting, 59 full, 58 playing, and playing wins when both apply.
    struct Case {
        const char* what;
        std::uint8_t priv, option, item, playing, users, max;
        bool privateShown;
        int optionFrame, itemFrame, stateFrame;
    } cases[] = {
        {"plain waiting room", 0, 0, 0, 0, 2, 6, false, 16, 11, 60},
        {"private with option and items", 1, 1, 1, 0, 2, 6, true, 17, 10, 60},
        {"full", 0, 0, 1, 0, 4, 4, false, 16, 10, 59},
        {"playing beats full", 0, 1, 0, 1, 4, 4, false, 17, 11, 58},
        {"playing", 1, 0, 0, 1, 1, 6, true, 16, 11, 58},
    };
    for (int position : {0, 4}) {
        const int x = CLobbyStage::kRoomX[position], y = CLobbyStage::kRoomY[position];
        for (const Case& c : cases) {
            CGameSessionSlot r = Room(7);
            r.m_bPrivate = c.priv;
            r.m_bOption = c.option;
            r.m_bItem = c.item;
            r.m_bPlaying = c.playing;
            r.m_bUsers = c.users;
            r.m_bMaxUsers = c.max;
            Clear();
            lobby.DrawRoom(*graph, position, r);
            // Without the private flag the place must stay black; the other three places have a
            // frame for either value.
            EXPECT_EQ(At(x + 172, y + 15), (c.privateShown ? Drawn{kEtc, 20} : Drawn{0, 0})) << c.what;
            EXPECT_EQ(At(x + 206, y + 11), (Drawn{kEtc, c.optionFrame})) << c.what;
            EXPECT_EQ(At(x + 190, y + 27), (Drawn{kEtc, c.itemFrame})) << c.what;
            EXPECT_EQ(At(x + 8, y + 46), (Drawn{kEtc, c.stateFrame})) << c.what;
        }
    }
}

TEST_F(RoomBoxDraw, RoomNumberDigitsAndTheSpecialRoomSign) {
    const int x = CLobbyStage::kRoomX[1], y = CLobbyStage::kRoomY[1];
    Clear();
    lobby.DrawRoom(*graph, 1, Room(41));  // shown as 042
    EXPECT_EQ(At(x + 20, y + 19), (Drawn{kEtc, 0}));
    EXPECT_EQ(At(x + 33, y + 19), (Drawn{kEtc, 4}));
    EXPECT_EQ(At(x + 46, y + 19), (Drawn{kEtc, 2}));
    // The special sign's pixel lies nine rows below the digits' pixels, so an ordinary room leaves
    // it black.
    EXPECT_EQ(At(x + 20, y + 28), (Drawn{0, 0}));

    Clear();
    // Numbers from 10000 up are special: 10004 - 10000 + 1 = 5. The sign takes the first digit's
    // place, leaving two digits.
    lobby.DrawRoom(*graph, 1, Room(10004));  // a special room: the sign and 05
    EXPECT_EQ(At(x + 20, y + 28), (Drawn{kSpecial, 0}));
    EXPECT_EQ(At(x + 33, y + 19), (Drawn{kEtc, 0}));
    EXPECT_EQ(At(x + 46, y + 19), (Drawn{kEtc, 5}));
    EXPECT_EQ(At(x + 20, y + 19), (Drawn{0, 0}));
}

TEST_F(RoomBoxDraw, MapMarkByTheMapsGroup) {
    // Marks follow the group name, not the map number: map 4 (medium) has frame 5, between easy
    // and hard. A group without a mark, a number past the five maps and one that is negative when
    // read as signed all draw nothing.
    struct Case {
        std::uint32_t map;
        Drawn mark;
    } cases[] = {{0, {kMark, 4}}, {4, {kMark, 5}}, {1, {kMark, 6}}, {2, {kMark, 7}}, {3, {0, 0}}, {9, {0, 0}}, {0x80000000u, {0, 0}}};
    const int x = CLobbyStage::kRoomX[3], y = CLobbyStage::kRoomY[3];
    for (const Case& c : cases) {
        CGameSessionSlot r = Room(3);
        r.m_dwMap = c.map;
        Clear();
        lobby.DrawRoom(*graph, 3, r);
        EXPECT_EQ(At(x + 105, y + 46), c.mark) << c.map;
    }
}

TEST_F(RoomBoxDraw, AnEmptyBoxShowsItsNumberOnly) {
    const int x = CLobbyStage::kRoomX[2], y = CLobbyStage::kRoomY[2];
    CGameSessionSlot r = Room(0);
    r.m_fValid = 0;
    // Set on purpose: the flags of a room that is not valid must not reach the screen.
    r.m_bPrivate = 1;
    Clear();
    lobby.DrawRoom(*graph, 2, r);
    // Number 0 is shown one higher, so the last digit is 1.
    EXPECT_EQ(At(x + 46, y + 19), (Drawn{kEtc, 1}));
    for (auto [dx, dy] : {std::pair{172, 15}, {206, 11}, {190, 27}, {8, 46}, {105, 46}})
        EXPECT_EQ(At(x + dx, y + dy), (Drawn{0, 0})) << dx << "," << dy;
}
