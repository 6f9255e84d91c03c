// The ball builder: the seeded bags, the change-ball sequence, building balls and filling a
// board from its map.
#include "VyBallBuilder.h"
#include "VyHexGrid.h"
#include "model_fixture.h"

#include <fstream>
#include <sstream>

namespace {

// One expected bag: its seed, its length and its colours written as a string of digits.
struct Bag {
    int seed;
    std::size_t size;
    std::string colours;
};

// A file that can't be opened gives an empty list, which the caller's minimum count turns into a
// failure.
std::vector<Bag> ExpectedBags() {
    std::vector<Bag> out;
    std::ifstream in(ModelFixture("expected.txt"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string word;
        Bag b;
        ls >> word >> b.seed >> b.size >> b.colours;
        // The word is tested after the whole line was read, so lines of other types may fill b
        // with anything; b is new on each pass and is simply dropped.
        if (word == "bag") out.push_back(b);
    }
    return out;
}

// Writes one digit per colour and stops at the end of the bag, so a short bag shows up as a
// shorter string and not as a read past its end.
std::string Prefix(const VyBallBuilder& b, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n && i < b.bag.size(); ++i) s += static_cast<char>('0' + b.bag[i]);
    return s;
}

TEST(BallBags, TheWorkedSeedsGiveTheirBags) {
    // These values stand in the code so that they hold without the fixture file. The length
    // depends on the seed too, for example 1822 for seed 1 and 1814 for 17525.
    const Bag worked[] = {{1, 1822, "7106337465"}, {17525, 1814, "3661667660"}, {42423, 1831, "5726201550"}};
    for (const Bag& w : worked) {
        VyBallBuilder b;
        b.Init(3, static_cast<std::uint16_t>(w.seed));
        EXPECT_EQ(b.bag.size(), w.size) << w.seed;
        EXPECT_EQ(Prefix(b, 10), w.colours) << w.seed;
        EXPECT_EQ(b.position, 0);
        EXPECT_EQ(b.owner, 3);
        EXPECT_TRUE(b.ready);
    }
}

TEST(BallBags, EveryBagMatchesTheIndependentModelSeedZeroIncluded) {
    const auto bags = ExpectedBags();
    ASSERT_GE(bags.size(), 5u);
    for (const Bag& e : bags) {
        VyBallBuilder b;
        b.Init(0, static_cast<std::uint16_t>(e.seed));
        EXPECT_EQ(b.bag.size(), e.size) << e.seed;
        // The whole bag is compared, so a difference late in the shuffle is caught as well.
        EXPECT_EQ(Prefix(b, b.bag.size()), e.colours) << e.seed;
    }
}

// Slot 2 holds the local user and slot 4 a remote one, which decides the ball size. Tests start a
// builder with Init, which makes the bag, and then draw with NextBall; codes pushed to the
// sequence are used before plain bag colours.
class Builder : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        maps_->LoadMaps();
        sea_ = MapIndex("Sea One");
        layout_->Arrange(4, 3, 1);
        room_->EnterSlot(2, User(kSerial0, -1), 0, 1);
        room_->EnterSlot(4, User(2004, -1), 0, 1);
    }
    // The kinds and items of n balls.
    std::vector<std::uint16_t> Draw(VyBallBuilder& b, int n) {
        std::vector<std::uint16_t> out;
        for (int i = 0; i < n; ++i) {
            // The handle ends with each round and frees its node, so long draws don't use up the
            // pool.
            VyBall ball;
            b.NextBall(sea_, ball);
            out.push_back(ball.IsNull() ? 0xFFFF : ball->GetCode());
        }
        return out;
    }
    int sea_ = -1;
};

TEST_F(Builder, SequenceCodesDecideTheBallButNeverShiftTheBag) {
    VyBallBuilder plain, mixed;
    plain.Init(2, 17525);
    mixed.Init(2, 17525);
    // Seventeen queued codes cover the first seventeen draws. The eighteenth equals the plain
    // builder's only if each queued code also used up one bag entry.
    for (int i = 0; i < 17; ++i) mixed.PushSequence(0x09FF);
    const auto a = Draw(plain, 18), b = Draw(mixed, 18);
    for (int i = 0; i < 17; ++i) EXPECT_EQ(b[i], 0x09FF) << i;
    EXPECT_EQ(b[17], a[17]);
    EXPECT_EQ(a[0], 0x03FF);  // bag colour 3, no item
}

TEST_F(Builder, SequenceCodesTakeKindAndItem) {
    VyBallBuilder b;
    b.Init(2, 1);  // bag 7, 1, 0, 6, ...
    // A high byte of 0xFF leaves the kind to the bag: bag colour 7 with item 3 gives 0x0703. The
    // next two codes bring their own kind and skip over 1 and 0, so the fourth ball is 6.
    b.PushSequence(0xFF00 + 3);
    b.PushSequence(0x09FF);
    b.PushSequence(0x0203);
    EXPECT_EQ(Draw(b, 4), (std::vector<std::uint16_t>{0x0703, 0x09FF, 0x0203, 0x06FF}));
    EXPECT_TRUE(b.sequence.empty());
}

TEST_F(Builder, TheBagStartsAgainAfterItsLastColour) {
    VyBallBuilder b;
    b.Init(2, 42423);
    const auto n = static_cast<int>(b.bag.size());
    int wraps = 0;
    for (int i = 0; i < n; ++i) {
        VyBall ball;
        // NextBall returns 1 on the draw that takes the last colour and 0 otherwise, so the sum
        // counts the wraps.
        wraps += b.NextBall(sea_, ball);
        if (i < n - 1) {
            EXPECT_EQ(wraps, 0);
        }
    }
    EXPECT_EQ(wraps, 1);
    EXPECT_EQ(b.position, 0);
    EXPECT_EQ(Draw(b, 1)[0], 0x05FF);
}

TEST_F(Builder, BallsTakeTheSlotsStyleAndSize) {
    // Styles are stored per kind. Index 3 is used because the bag of seed 17525 begins with colour
    // 3.
    room_->GetUser(4)->m_anBallStyle[3] = 42;
    VyBallBuilder remote;
    remote.Init(4, 17525);
    VyBall ball;
    remote.NextBall(sea_, ball);
    ASSERT_FALSE(ball.IsNull());
    EXPECT_EQ(ball->m_nStyle, 42);
    EXPECT_EQ(ball->m_fNormalSize, 0);
    EXPECT_EQ(ball->m_nVariant, 4);  // the map's width
    EXPECT_EQ(ball->m_nMapIndex, sea_);
    VyBallBuilder local;
    local.Init(2, 17525);
    VyBall mine;
    local.NextBall(sea_, mine);
    EXPECT_EQ(mine->m_fNormalSize, 1);
    EXPECT_EQ(mine->m_nStyle, -1);
    // A code without a kind empties the handle.
    local.BuildBall(sea_, -1, mine, 4, 0xFF05);
    // BuildBall has no bag to take a kind from, unlike NextBall, so the handle's earlier ball is
    // released and nothing replaces it.
    EXPECT_TRUE(mine.IsNull());
}

TEST_F(Builder, ABuilderRestoresFromSeedPositionAndSequence) {
    VyBallBuilder a, b;
    a.Init(2, 42423);
    Draw(a, 100);
    a.PushSequence(0x0203);
    // The seed rebuilds the bag, so position and pending codes are all that must be carried over.
    // The five draws compared below take the queued 0x0203 first and then four bag colours.
    EXPECT_TRUE(b.Restore(2, a.Seed, a.position, std::vector<std::uint16_t>(a.sequence.begin(), a.sequence.end())));
    EXPECT_EQ(Draw(a, 5), Draw(b, 5));
    TraceCapture trace;
    // Position 5000 lies past the end of the bag. The call fails and leaves the builder at the
    // start.
    EXPECT_FALSE(b.Restore(2, 42423, 5000, {}));
    EXPECT_EQ(b.position, 0);
    EXPECT_TRUE(trace.Has("outside a bag"));
}

TEST_F(Builder, AnUnstartedBuilderGivesNoBall) {
    VyBallBuilder b;
    VyBall ball;
    EXPECT_EQ(b.NextBall(sea_, ball), 0);
    EXPECT_TRUE(ball.IsNull());
}

TEST_F(Builder, FillingFromTheMapBuildsItsStartingBalls) {
    VyMap* map = maps_->GetMap(sea_);
    // Cell (2, 1) is a random cell and has no ball code until the map is filled, so this must come
    // before the grid is built.
    map->FillRandomCells(1);
    VyCellGrid grid;
    VyBallBuilder b;
    b.Init(2, 1);
    VyFillGridFromMap(grid, b, 2, 0, sea_, true);
    ASSERT_EQ(grid.GetWidth(), 4);
    ASSERT_EQ(grid.GetHeight(), 3);
    EXPECT_EQ(grid.At(0, 0).ball->GetCode(), 0x0305);
    EXPECT_EQ(grid.At(1, 2).ball->GetCode(), 0x09FF);
    EXPECT_EQ(grid.At(2, 1).ball->GetCode(), map->GetCell(2, 1));
    // The map holds 0xFF00 here, the code of an empty cell.
    EXPECT_TRUE(grid.At(3, 2).ball.IsNull());
    EXPECT_EQ(grid.At(0, 0).ball->m_nEffectFlags, kBallNew);
    EXPECT_EQ(grid.At(0, 0).ball->m_nGridX, 0);
    EXPECT_EQ(grid.At(0, 0).ball->m_Picture.m_nX, grid.At(0, 0).px);
    EXPECT_EQ(b.position, 0) << "filling draws nothing from the bag";
    // Items off: the same cell without its item.
    VyCellGrid plain;
    VyFillGridFromMap(plain, b, 2, 0, sea_, false);
    // With items off the low byte becomes 0xFF and the kind stays: 0x0305 turns into 0x03FF.
    EXPECT_EQ(plain.At(0, 0).ball->GetCode(), 0x03FF);
    EXPECT_EQ(plain.At(1, 0).ball->GetCode(), 0x02FF);
}

TEST_F(Builder, APlaceholderMapGivesAnEmptySettledGrid) {
    VyCellGrid grid;
    VyBallBuilder b;
    b.Init(2, 1);
    VyFillGridFromMap(grid, b, 2, 0, sea_, true);
    // The grid now has balls and a row of unsettled cells, so the second call has to clear both.
    // Map 0 is a placeholder without cells of its own.
    for (std::int32_t x = 0; x < 4; ++x) grid.At(x, 0).settled = 0;
    VyFillGridFromMap(grid, b, 2, 0, 0, true);
    for (std::int32_t x = 0; x < 4; ++x) {
        for (std::int32_t y = 0; y < 3; ++y) {
            EXPECT_TRUE(grid.At(x, y).ball.IsNull());
            EXPECT_TRUE(grid.At(x, y).settled);
        }
    }
}

}  // namespace
