// The result panel after a round, as drawn: for every listed slot its slot number, its result,
// the win or lose word, the local player's mark, the grade, the two scores and the percentage,
// each read back from the screen. The pictures come from a pack whose one-pixel frames are
// coloured by picture and frame.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CGraph.h"
#include "CImageLib.h"
#include "CPackSysMan.h"
#include "game_fixture.h"
#include "plat/video.h"

using namespace game_test;

namespace {

constexpr int kResult = 4;  // the result picture's number in the frame pack

class ResultDrawTest : public GameTest {
protected:
    std::unique_ptr<CGraph> graph;
    std::unique_ptr<CPackSysMan> packs;
    std::unique_ptr<CVyImageLib> images;

    void SetUp() override {
        GameTest::SetUp();
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        plat::SetDisplayPixelFormat(plat::PixelFormat::Rgb565);
        graph = std::make_unique<CGraph>();
        ASSERT_EQ(graph->Create(nullptr, 800, 600, 16, 0, 0), 0);
        graph->SetClipRect({0, 0, 800, 600});
        packs = std::make_unique<CPackSysMan>();
        packs->Open((std::string(VY_GAME_FIXTURES) + "/frames").c_str(),
                    CPackSysMan::GetIndexKey(EPackMount::Foundation));
        ASSERT_TRUE(packs->HasEntry("Game/ResultImg"));
        images = std::make_unique<CVyImageLib>();
    }
    void TearDown() override {
        play.m_Result.Reset();
        images.reset();
        packs.reset();
        graph.reset();
        GameTest::TearDown();
    }
    // The frame of the result picture at a point of the panel, -1 for anything else.
    int FrameAt(int x, int y) {
        const VyPoint o = play.m_Result.m_ptOrigin;
        const std::uint16_t v = graph->GetRenderTarget()->Pixel(o.x + x, o.y + y);
        return v >> 11 == kResult ? (v & 0x7FF) - 1 : -1;
    }
    // A present row of packet 126.
    static void Row(Bytes& b, std::uint32_t serial, unsigned result, unsigned value1, unsigned shown, unsigned value2) {
        b.u8(1).u32(serial).u8(result).u16(value1).u16(shown).u16(shown).u32(0).u32(0).u8(0).u8(value2).u8(0).u16(0).u16(0);
    }
};

}  // namespace

TEST_F(ResultDrawTest, RowsShowEachPlayersResultScoresAndPercentage) {
    SeatTwo();
    Receive(PlayerEnters(3, 3003, "Charlie", 3, 0));
    Receive(Bytes().u8(91).u8(0).u32(0).u16(1).u16(2).u16(0));
    Bytes b;
    b.u8(126).u8(0);
    Row(b, kMe, VyGameResult::kWin, 1234, 950, 56);
    Row(b, kOther, VyGameResult::kLose, 7, 1008, 200);
    b.u8(0);                                            // slot 2: nobody
    Row(b, 4004, VyGameResult::kLose, 99, 0, 1);       // slot 3: a row for somebody else
    b.u8(0).u8(0);
    Receive(b);
    ASSERT_EQ(play.m_Result.m_fShown, 1);
    play.m_Result.Update(play.m_Result.m_dwStart + 1000);  // risen to its place
    ASSERT_EQ(play.m_Result.m_ptOrigin.y, 130);
    graph->GetRenderTarget()->Fill(graph->GetRenderTarget()->Bounds(), 0);
    play.m_Result.Draw(*graph);

    struct Case {
        int slot;
        int result;
        bool local, win;
        int grade;
        int value1[4];  // frames of the four places, -1 for a blank place
        int value2[3];
        int percent[3];
    } cases[] = {
        {0, VyGameResult::kWin, true, true, room.GetUser(0)->m_nGrade, {1, 2, 3, 4}, {-1, 5, 6}, {9, 5, 0}},
        {1, VyGameResult::kLose, false, false, room.GetUser(1)->m_nGrade, {-1, -1, -1, 7}, {2, 0, 0}, {0, 0, 8}},
    };
    for (const Case& c : cases) {
        const int y = 255 + 23 * c.slot;
        EXPECT_EQ(FrameAt(19, y), 15 + c.slot) << c.slot;
        EXPECT_EQ(FrameAt(43, y + 2), c.result + 18) << c.slot;
        EXPECT_EQ(FrameAt(81, y + 2), c.win ? 41 : 42) << c.slot;
        EXPECT_EQ(FrameAt(147, y), c.local ? 38 : -1) << c.slot;
        EXPECT_EQ(FrameAt(149, y + 1), c.grade + 21) << c.slot;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(FrameAt(261 + 14 * i, y + 4), c.value1[i]) << c.slot << " place " << i;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(FrameAt(376 + 14 * i, y + 4), c.value2[i]) << c.slot << " place " << i;
        EXPECT_EQ(FrameAt(459, y + 4), c.percent[0]) << c.slot;
        EXPECT_EQ(FrameAt(473, y + 4), c.percent[1]) << c.slot;
        EXPECT_EQ(FrameAt(487, y + 4), 11) << c.slot;
        EXPECT_EQ(FrameAt(494, y + 4), c.percent[2]) << c.slot;
        EXPECT_EQ(FrameAt(508, y + 4), 10) << c.slot;
    }
    // Slots 2 (empty) and 3 (a row for a player who is not there) show nothing.
    for (int slot : {2, 3}) {
        const int y = 255 + 23 * slot;
        EXPECT_EQ(FrameAt(19, y), -1) << slot;
        EXPECT_EQ(FrameAt(43, y + 2), -1) << slot;
        EXPECT_EQ(FrameAt(261 + 14 * 3, y + 4), -1) << slot;
    }
    // The column headings.
    const int headings[5] = {188, 263, 350, 475, 528};
    for (int h = 0; h < 5; ++h) EXPECT_EQ(FrameAt(headings[h], 235), 33 + h) << h;
}
