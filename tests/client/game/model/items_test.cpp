// The item kind table, the lasting items and the board's item holder and delayed operations.
#include "VyItem.h"
#include "VyItemHolder.h"
#include "VyItemKindTable.h"
#include "VyOpRecord.h"
#include "plat/text.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Stands in for the board: it records what the holder queues and lets a test choose between a
// local and a remote board. It owns the queued records and frees them with the list.
class FakeBoard : public VyItemBoard {
public:
    bool IsLocalBoard() const override { return local; }
    void QueueOperation(VyOpRecord* p) override { queued.emplace_back(p); }
    bool local = true;
    std::vector<std::unique_ptr<VyOpRecord>> queued;
};

// Tests create items from words, advance the holder and read its totals or the board's queue. The
// holder keeps a pointer to the board, so the board is declared first and outlives it.
class Items : public ::testing::Test {
protected:
    void SetUp() override {
        table.Build();
        holder.Attach(&board);
    }
    // nValue carries what the item acts on, such as the ball colour for a fetter. The remaining
    // words are fixed because these tests don't vary them.
    static VyItemWords Words(std::int32_t code, std::int32_t value = 0, std::int32_t user = 2) {
        VyItemWords w;
        w.nKindWord = kiApplyItem;
        w.nExecMask = 2;
        w.nTick = -1;
        w.nCode = code;
        w.nUser = user;
        w.nValue = value;
        return w;
    }
    void Tick(int n) {
        // Advancing by single ticks lets a test stop right before and right after an item ends.
        for (int i = 0; i < n; ++i) holder.Advance(1);
    }
    VyItemKindTable table;
    FakeBoard board;
    VyItemHolder holder;
};

TEST_F(Items, TheKindTableHoldsTheEighteenRows) {
    struct Row {
        int kind, dur, rule, first, last, picture, icon;
    };
    // Duration-coded kinds span 2000 codes and have stack rule 1; the others have rule 2 and short
    // ranges, the first six a single code each. An icon of -1 means none.
    const Row rows[] = {
        {0, 0, 2, 0, 0, 0, 23},           {1, 0, 2, 1, 1, 1, 11},           {2, 0, 2, 2, 2, 1, 12},
        {3, 0, 2, 3, 3, 2, 27},           {4, 0, 2, 4, 4, 3, 36},           {5, 0, 2, 5, 5, 2, 33},
        {6, 0, 2, 10000, 10010, 0, 13},   {7, 0, 2, 10100, 10110, 1, 1},    {8, 0, 2, 10200, 10210, 2, 25},
        {9, 0, 2, 10300, 10301, 4, -1},   {10, 0, 2, 10400, 10407, 3, 35},  {11, 1, 1, 30000, 31999, 3, 34},
        {12, 0, 2, 10500, 10503, 1, 32},  {13, 1, 1, 20000, 21999, 3, 30},  {14, 1, 1, 22000, 23999, 3, 31},
        {15, 1, 1, 24000, 25999, 3, 28},  {16, 1, 1, 26000, 27999, 3, 29},  {17, 1, 1, 28000, 29999, 0, 24},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.kind);
        const auto& row = table.GetRow(r.kind);
        EXPECT_EQ(row.nKind, r.kind);
        EXPECT_EQ(row.fDurationCoded, r.dur);
        EXPECT_EQ(row.nStackRule, r.rule);
        EXPECT_EQ(row.nFirstCode, r.first);
        EXPECT_EQ(row.nLastCode, r.last);
        EXPECT_EQ(row.nPictureState, r.picture);
        EXPECT_EQ(row.nIcon, r.icon);
        // Both ends of a range belong to the kind.
        EXPECT_EQ(table.KindOfCode(r.first), r.kind);
        EXPECT_EQ(table.KindOfCode(r.last), r.kind);
    }
    EXPECT_STREQ(VyItemKindTable::KindName(12), "kShield");
    // A number past the last kind gives an empty string, so the result can be printed without a
    // null check.
    EXPECT_STREQ(VyItemKindTable::KindName(18), "");
}

TEST_F(Items, CodesMapToKindsAndIcons) {
    // Most of these lie at the edges: 6 and 9999 bound the gap before 10000, 10504 follows the
    // last shield code and 32000 the last range of all.
    const std::pair<std::int32_t, std::int32_t> kinds[] = {{6, -1}, {9999, -1}, {32000, -1}, {-5, -1}, {10503, 12},
                                                           {31999, 11}, {10504, -1}, {0, 0}};
    for (auto [code, kind] : kinds) EXPECT_EQ(table.KindOfCode(code), kind) << code;
    // For the first two ball-sending kinds the row's icon belongs to offset 1 and counts on from
    // there: 10010 gives 13 + 10 - 1 = 22, and 10110 gives 1 + 10 - 1 = 10. Within 10200 to 10210
    // the icon depends on the code, and 10204 has none.
    const std::pair<std::int32_t, std::int32_t> icons[] = {{10000, 12}, {10110, 10}, {10203, 25}, {10205, 26},
                                                           {10204, -1}, {10300, -1}, {10010, 22}, {28000, 24},
                                                           {7, -1}};
    for (auto [code, icon] : icons) EXPECT_EQ(table.IconOfCode(code), icon) << code;
    // Kind -1 is what KindOfCode gives for an unknown code, so the row lookups must accept it; the
    // answer is to refuse and show nothing.
    EXPECT_EQ(table.GetStackRule(-1), kStackRefuse);
    EXPECT_EQ(table.GetPictureState(-1), VyItemKindTable::kNoPictureState);
}

TEST_F(Items, DescriptionsCarryTheCodeOffsetWhereTheKindCountsBalls) {
    // The number in the text is the code minus the kind's first code, 10003 - 10000 = 3. The
    // shield's text has no number. The expected strings are converted because the table holds
    // CP949.
    EXPECT_EQ(table.DescriptionOfCode(10003), plat::Utf8ToCp949("검정구슬 3개 보내기"));
    EXPECT_EQ(table.DescriptionOfCode(10210), plat::Utf8ToCp949("둔갑구슬 10개 보내기"));
    EXPECT_EQ(table.DescriptionOfCode(10501), plat::Utf8ToCp949("아이템 반사하기"));
    EXPECT_EQ(table.DescriptionOfCode(9999), "");
}

TEST_F(Items, AttackItemsOfOneCodeAddUpAndRunOut) {
    // The offset from the kind's first code is the duration: 20500 - 20000 = 500 ticks. Stack rule
    // 1 lets the same code be held twice, each adding 1.
    holder.CreateItem(Words(20500));
    holder.CreateItem(Words(20500));
    EXPECT_EQ(holder.m_nAttackBonus, 2);
    EXPECT_EQ(holder.Items().size(), 2u);
    // Both items were created on the same tick, so they still count here and end together on the
    // next one.
    Tick(499);
    EXPECT_EQ(holder.m_nAttackBonus, 2);
    Tick(1);
    EXPECT_EQ(holder.m_nAttackBonus, 0);
    EXPECT_TRUE(holder.Items().empty());
    holder.CreateItem(Words(22002));  // +2 for two ticks
    holder.CreateItem(Words(26000));  // defence +2, runs out at its first tick
    EXPECT_EQ(holder.m_nAttackBonus, 2);
    EXPECT_EQ(holder.m_nDefenceBonus, 2);
    Tick(1);
    EXPECT_EQ(holder.m_nAttackBonus, 2);
    EXPECT_EQ(holder.m_nDefenceBonus, 0);
    Tick(1);
    EXPECT_EQ(holder.m_nAttackBonus, 0);
}

TEST_F(Items, AShieldTakesItsChargesAndARefusedOneLeavesThemAlone) {
    // For a shield the offset is the number of charges, 10502 - 10500 = 2, and not a duration.
    holder.CreateItem(Words(10502));
    EXPECT_EQ(holder.m_nShieldCharges, 2);
    holder.CreateItem(Words(10502));  // same code: refused by its stack rule
    EXPECT_EQ(holder.Items().size(), 1u);
    // The stack rule compares codes, so this one enters the list. It finds charges already up and
    // doesn't raise itself.
    holder.CreateItem(Words(10503));  // another code while charges are up: refused by the shield
    ASSERT_EQ(holder.Items().size(), 2u);
    EXPECT_FALSE(static_cast<const VyItem_Shield*>(holder.Items()[1].get())->IsUp());
    // The refused shield leaves at its first tick. Its end must not clear the charges, because
    // they belong to the other shield.
    Tick(1);
    EXPECT_EQ(holder.Items().size(), 1u);
    EXPECT_EQ(holder.m_nShieldCharges, 2) << "the refused shield ended the one that was up";
    // A shield lasts 1800 ticks, whatever its code.
    Tick(1798);
    // One tick above and 1798 here make 1799.
    EXPECT_EQ(holder.m_nShieldCharges, 2) << "the shield ran out before its 1800th tick";
    Tick(1);
    EXPECT_EQ(holder.m_nShieldCharges, 0);
    EXPECT_TRUE(holder.Items().empty());
}

TEST_F(Items, AShieldWithoutChargesLetsTheNextShieldUp) {
    // Offset 0 gives no charges, so this shield is in the list but doesn't block the next one.
    holder.CreateItem(Words(10500));
    EXPECT_EQ(holder.m_nShieldCharges, 0);
    holder.CreateItem(Words(10501));
    EXPECT_EQ(holder.m_nShieldCharges, 1);
    holder.UseShieldCharge();
    // The only charge is already spent; the count stops at 0 instead of going negative.
    holder.UseShieldCharge();
    EXPECT_EQ(holder.m_nShieldCharges, 0);
}

TEST_F(Items, ItemsMatchOnTheirCodeAlone) {
    VyItem_AddBalls item;
    item.Init(Words(20500, 3, 1), &holder);
    // Value, user, mask, tick and flag all differ from the item's words, which leaves the code as
    // what can match.
    VyItemWords other = Words(20500, 7, 5);
    other.nExecMask = 3;
    other.nTick = 99;
    other.nFlag = 1;
    EXPECT_TRUE(item.Matches(other));
    EXPECT_FALSE(item.Matches(Words(20501)));
    EXPECT_EQ(item.GetDuration(), 500);
}

TEST_F(Items, AFetterEndsWithAnOperationOnTheLocalBoardOnly) {
    // Colour 4 is fettered for 28002 - 28000 = 2 ticks.
    holder.CreateItem(Words(28002, 4));
    EXPECT_TRUE(holder.IsFettered(4));
    Tick(2);
    EXPECT_FALSE(holder.IsFettered(4));
    ASSERT_EQ(board.queued.size(), 1u);
    const VyOpRecord& r = *board.queued[0];
    EXPECT_EQ(r.m_nKind, kiApplyItem);
    // The words came in with mask 2, while the record that ends the fetter goes out with 3. Code,
    // user and value are carried over so the receiver knows which fetter is meant.
    EXPECT_EQ(r.m_nExecMask, 3u);
    EXPECT_EQ(r.m_nTick, kVyImmediateTick);
    EXPECT_EQ(r.m_nCode, 28002);
    EXPECT_EQ(r.m_nUser, 2);
    EXPECT_EQ(r.m_nFlag, 0);
    EXPECT_EQ(r.m_nValue, 4);
    board.local = false;
    // On a board that isn't local the fetter still runs out but queues nothing, so the count stays
    // at 1.
    holder.CreateItem(Words(28001, 8));
    Tick(1);
    EXPECT_EQ(board.queued.size(), 1u);
    holder.CreateItem(Words(28001, 9));  // no such colour: marks nothing
    EXPECT_FALSE(holder.IsFettered(9));
}

TEST_F(Items, ABombQueuesItsBallAndExplodesOnTheLocalBoard) {
    VyBallPool pool(4);
    VyBall ball;
    ball.Renew();
    auto* bomb = new VyItem_Bomb();
    // The bomb needs its ball before it is added, because adding puts that ball into the bomb
    // queue. The holder owns the bomb afterwards.
    bomb->InitWithBall(Words(30003), &holder, ball);
    ASSERT_TRUE(holder.AddItem(bomb));
    EXPECT_EQ(holder.FrontBomb(), ball);
    Tick(3);
    ASSERT_EQ(board.queued.size(), 1u);
    // Flag 1 tells an explosion from the fetter's ending, which has flag 0. The bomb ran for 30003
    // - 30000 = 3 ticks.
    EXPECT_EQ(board.queued[0]->m_nFlag, 1);
    EXPECT_EQ(board.queued[0]->m_nValue, -1);
    EXPECT_EQ(holder.BombCount(), 1u);  // the explosion handler pops it
    holder.PopBomb();
    EXPECT_TRUE(holder.FrontBomb().IsNull());
    // Popping an empty queue does nothing.
    holder.PopBomb();
    EXPECT_EQ(holder.BombCount(), 0u);
}

TEST_F(Items, ClearingEndsNoItemAndDropsTheBombQueue) {
    VyBallPool pool(4);
    VyBall ball;
    ball.Renew();
    // Counted while the ball is out, so the expected value after clearing is one more.
    const int nFree = pool.GetFreeCount();
    auto* bomb = new VyItem_Bomb();
    bomb->InitWithBall(Words(30100), &holder, ball);
    holder.AddItem(bomb);
    holder.CreateItem(Words(28100, 1));
    holder.CreateItem(Words(21000));
    // Without the test's own handle the holder's side alone keeps the node in use. It can return
    // to the pool only if Clear lets go of it.
    ball = VyBall::Null();
    holder.Clear();
    EXPECT_TRUE(board.queued.empty()) << "an item was ended by the clearing";
    EXPECT_EQ(holder.BombCount(), 0u) << "a bomb of this match would go off in the next";
    EXPECT_EQ(pool.GetFreeCount(), nFree + 1);
    EXPECT_EQ(holder.m_nAttackBonus, 0);
    EXPECT_FALSE(holder.IsFettered(1));
    // Clearing also detaches the board, so the holder needs Attach again before its next use.
    EXPECT_EQ(holder.m_pBoard, nullptr);
}

TEST_F(Items, ADelayedOperationReachesTheQueueOnTheTenthTick) {
    VyDelayedOpList list;
    list.Attach(&board);
    // The list owns the record until the delay is over and then passes it to the board.
    list.Add(VyOpRecord::Create(kiApplyItem));
    for (int i = 1; i < 10; ++i) list.Advance(1);  // nine ticks: not yet
    EXPECT_TRUE(board.queued.empty());
    list.Advance(1);
    EXPECT_EQ(board.queued.size(), 1u);
    EXPECT_EQ(list.Count(), 0u);
    list.Add(VyOpRecord::Create(kiApplyItem));
    list.Attach(&board);  // a new match discards what was pending
    // Twice the delay, so a record that survived the new Attach would have shown up.
    for (int i = 0; i < 20; ++i) list.Advance(1);
    EXPECT_EQ(board.queued.size(), 1u);
}

}  // namespace
