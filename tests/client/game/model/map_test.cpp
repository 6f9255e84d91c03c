// Maps and item descriptions written by tools/mapwriter.py into a pack, read back by the map
// manager; random fills compared with the fills make_model_fixtures.py computed.
#include "model_fixture.h"

#include <fstream>
#include <map>
#include <sstream>

namespace {

// The title, group and placeholder flag expected at one position of the flat map list.
struct FlatEntry {
    const char* title;
    const char* group;
    bool placeholder;
};

// Entries in pack order: Broken_1, Cells_1, Fill_1, Huge_1, Lake, Random_3, Sea_1, Sea_2,
// SeaBig_1, Sky_1; the three damaged ones are refused.
const FlatEntry kFlatList[] = {
    {"Random", "Random", true},  {"Random Three", "Random", false}, {"Random", "Fill", true},
    {"Fill", "Fill", false},     {"Random", "Lake", true},          {"Lake", "Lake", false},
    {"Random", "Sea", true},     {"Sea One", "Sea", false},         {"Sea Two", "Sea", false},
    {"Sea One", "Sea", false},   {"Random", "Sky", true},           {"Sky", "Sky", false},
};

// Collects the cell codes by seed. The bag lines in the same file also begin with a word and a
// seed, so they can be read this far and then skipped.
std::map<int, std::vector<std::uint16_t>> ExpectedFills() {
    std::map<int, std::vector<std::uint16_t>> out;
    std::ifstream in(ModelFixture("expected.txt"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string word;
        int seed;
        ls >> word >> seed;
        if (word != "fill") continue;
        // Read as a wider number and narrowed afterwards; the loop ends where the line has no more
        // numbers.
        unsigned v;
        while (ls >> v) out[seed].push_back(static_cast<std::uint16_t>(v));
    }
    return out;
}

// SetUp loads the maps with a trace running and keeps its text, because refusals are logged during
// loading and a test couldn't capture them later. The load reports 1 even though some entries are
// refused.
class Maps : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        TraceCapture trace;
        ASSERT_EQ(maps_->LoadMaps(), 1);
        loadTrace_ = trace.Text();
    }
    std::string loadTrace_;
};

TEST_F(Maps, GroupsPlaceholdersAndTheFlatListFollowTheEntryNames) {
    ASSERT_EQ(maps_->GetCount(), static_cast<int>(std::size(kFlatList)));
    for (int i = 0; i < maps_->GetCount(); ++i) {
        SCOPED_TRACE(i);
        const VyMap* m = maps_->GetMap(i);
        EXPECT_EQ(m->m_strTitle, kFlatList[i].title);
        EXPECT_EQ(m->m_strGroup, kFlatList[i].group);
        EXPECT_EQ(m->m_fPlaceholder != 0, kFlatList[i].placeholder);
    }
    // Random, Fill, Lake, Sea and Sky. A group takes the next number when it first appears, so Sea
    // is 3, and its placeholder comes right before its first map.
    EXPECT_EQ(maps_->m_aGroups.size(), 5u);
    EXPECT_EQ(maps_->m_mapGroupIndex.at("Sea"), 3);
    EXPECT_EQ(maps_->m_mapGroupIndex.count("SeaBig"), 0u);  // SeaBig_1 contains "Sea"
    EXPECT_EQ(maps_->m_pFirstMap, maps_->GetMap(0));
    EXPECT_EQ(maps_->m_nRandomPick, 0);
    // An index just outside either end gives null.
    EXPECT_EQ(maps_->GetMap(-1), nullptr);
    EXPECT_EQ(maps_->GetMap(maps_->GetCount()), nullptr);
}

TEST_F(Maps, DamagedEntriesAreRefusedWithALogLineAndCostOnlyThemselves) {
    // Three map entries and one item description are damaged, and each has to be named in the log.
    for (const char* name : {"kwmap/Broken_1", "kwmap/Huge_1", "kwmap/Cells_1", "itemdesc/c_cut"}) {
        EXPECT_NE(loadTrace_.find(std::string(name) + " refused"), std::string::npos) << name << "\n" << loadTrace_;
    }
    EXPECT_EQ(MapIndex("Broken"), -1);
    // The cut description named Lake: Lake keeps no codes.
    EXPECT_TRUE(maps_->GetMap(MapIndex("Lake"))->m_aItemCodes.empty());
}

TEST_F(Maps, AnEntryIsReadFieldByField) {
    // Taken by index because two maps have the title Sea One, at 7 and 9.
    const VyMap* m = maps_->GetMap(7);
    ASSERT_EQ(m->m_strTitle, "Sea One");
    EXPECT_EQ(m->m_nWidth, 4);
    EXPECT_EQ(m->m_nHeight, 3);
    EXPECT_EQ(m->GetCell(0, 0), 0x0305);
    EXPECT_EQ(m->GetCell(1, 0), 0x0201);
    EXPECT_EQ(m->GetCell(2, 1), 0xFFFF);
    EXPECT_EQ(m->GetCell(3, 2), 0xFF00);
    EXPECT_EQ(m->GetCell(1, 2), 0x09FF);
    EXPECT_EQ(m->GetCell(3, 0), 0x03FF);
    // Cells are stored column by column: x * height + y = 2 * 3 + 1 = 7. Row by row it would be 6.
    EXPECT_EQ(m->CellIndex(2, 1), 7);
    EXPECT_EQ(m->m_nParam1, 1);
    EXPECT_EQ(m->m_nParam2, -2);
    EXPECT_EQ(m->m_nParam3, 3);
    EXPECT_EQ(m->m_nParam4, -4);
    EXPECT_EQ(m->m_nParam5, 9);
    EXPECT_EQ(m->m_mapPairs, (std::map<std::uint8_t, std::uint8_t>{{1, 3}, {7, 8}}));  // a repeated key keeps the last
    ASSERT_EQ(m->m_aPenalty.size(), 3u);
    EXPECT_EQ(m->m_aPenalty[1].delay, 200);
    EXPECT_EQ(m->m_aPenalty[1].lines, 2);
    EXPECT_EQ(m->m_aPenalty[1].repeat, -1);
    // The bounds are inclusive, so width 4 and height 3 give 3 and 2.
    EXPECT_EQ(m->m_rcBounds.m_nXMax, 3);
    EXPECT_EQ(m->m_rcBounds.m_nYMax, 2);
    // The top row comes first in the entry.
    const VyMap* two = maps_->GetMap(8);
    // y counts upwards, so the first four codes of the entry land at y = 1 and the last four at y
    // = 0.
    const std::uint16_t top[] = {0x00FF, 0x01FF, 0xFF00, 0xFFFF}, bottom[] = {0x02FF, 0x03FF, 0x04FF, 0x05FF};
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(two->GetCell(x, 1), top[x]) << x;
        EXPECT_EQ(two->GetCell(x, 0), bottom[x]) << x;
    }
}

TEST_F(Maps, ALaterItemDescriptionOfATitleReplacesItsCodesAndGroupsTogether) {
    // A description is matched by title, so both maps called Sea One receive the same codes and
    // groups.
    for (int i : {7, 9}) {
        const VyMap* m = maps_->GetMap(i);
        EXPECT_EQ(m->m_aItemCodes, (std::vector<std::int32_t>{10503, 30010, 28005, 10300, 10203, 99}));
        ASSERT_EQ(m->m_aItemGroups.size(), 2u) << "the first description's group weighs another list";
        EXPECT_EQ(m->GetItemGroup(0)->m_nStep, 40);
        EXPECT_EQ(m->GetItemGroup(1)->m_nStep, -1);
        // Past the last group the result is null.
        EXPECT_EQ(m->GetItemGroup(2), nullptr);
    }
    const VyMap* sky = maps_->GetMap(11);
    EXPECT_EQ(sky->m_aItemCodes, (std::vector<std::int32_t>{10001, 20500}));
    ASSERT_EQ(sky->m_aItemGroups.size(), 1u);
    const VyItemGroup* g = sky->GetItemGroup(0);
    EXPECT_EQ(g->m_nStep, 30);
    EXPECT_EQ(g->m_aStatIndices, (std::vector<std::int32_t>{11, 13}));
    // Weights are keyed by position in the map's code list: 0 weighs 10001 with 9 and 1 weighs
    // 20500 with 7.
    EXPECT_EQ(g->m_mapWeights, (std::map<std::uint8_t, std::int32_t>{{0, 9}, {1, 7}}));
    std::int32_t code = 0;
    EXPECT_TRUE(sky->GetItemCode(1, code));
    EXPECT_EQ(code, 20500);
    EXPECT_FALSE(sky->GetItemCode(2, code));
    EXPECT_FALSE(sky->GetItemCode(-1, code));
}

TEST_F(Maps, RandomFillsMatchTheIndependentModelForEverySeed) {
    VyMap* m = maps_->GetMap(3);
    ASSERT_EQ(m->m_strTitle, "Fill");
    const auto fills = ExpectedFills();
    ASSERT_GE(fills.size(), 5u);
    for (const auto& [seed, cells] : fills) {
        SCOPED_TRACE(seed);
        // The map isn't reset between seeds. The fill works from the recorded random cells, so it
        // overwrites the previous one completely.
        m->FillRandomCells(seed);
        EXPECT_TRUE(m->m_fFilled);
        EXPECT_EQ(m->m_nFillSeed, seed);
        // The sizes agree because this map consists entirely of random cells.
        EXPECT_EQ(m->m_aRandomCells.size(), cells.size());
        EXPECT_EQ(m->m_pCells, cells);
    }
    m->FillRandomCells(1);
    // The remainder becomes the high byte, the kind, and the low byte 0xFF means no item.
    EXPECT_EQ(m->GetCell(0, 0), 0x07FF);  // first state 5578: remainder 7
}

TEST_F(Maps, SeedZeroFillsTheSameCellsEveryTime) {
    VyMap* m = maps_->GetMap(3);
    m->FillRandomCells(0);
    // A copy, since the next fills write into the map's own cells.
    const auto first = m->m_pCells;
    // A different fill in between makes sure the result comes from the seed and not from cells or
    // generator state left behind.
    m->FillRandomCells(5);
    m->FillRandomCells(0);
    EXPECT_EQ(m->m_pCells, first);
}

TEST_F(Maps, ResettingPutsTheRandomCellsBackAndOnlyThem) {
    VyMap* m = maps_->GetMap(7);
    m->FillRandomCells(42423);
    EXPECT_NE(m->GetCell(2, 1), 0xFFFF);
    // Cell (2, 1) alone held 0xFFFF when loaded. The list remembers it, because after filling its
    // code looks like any other.
    EXPECT_EQ(m->m_aRandomCells, (std::vector<VyCellPos>{{2, 1}}));
    maps_->ResetAllRandomCells();
    EXPECT_EQ(m->GetCell(2, 1), 0xFFFF);
    // 0xFF00 marks an empty cell, which neither filling nor resetting touches.
    EXPECT_EQ(m->GetCell(3, 2), 0xFF00);
    EXPECT_FALSE(m->m_fFilled);
    EXPECT_EQ(m->m_nFillSeed, -1);
    // No random cell: nothing to fill, not marked filled. A placeholder is left alone.
    VyMap* lake = maps_->GetMap(5);
    lake->FillRandomCells(3);
    EXPECT_FALSE(lake->m_fFilled);
    maps_->GetMap(0)->FillRandomCells(3);
    EXPECT_FALSE(maps_->GetMap(0)->m_fFilled);
}

TEST_F(Maps, LoadingAgainStartsFromAnEmptyManager) {
    // SetUp has loaded the maps once already. Without clearing first, this would leave 24 entries
    // instead of 12.
    ASSERT_EQ(maps_->LoadMaps(), 1);
    EXPECT_EQ(maps_->GetCount(), static_cast<int>(std::size(kFlatList)));
    maps_->Clear();
    EXPECT_EQ(maps_->GetCount(), 0);
    EXPECT_EQ(maps_->m_nRandomPick, -1);
    // The pointer refers to a map the manager has just dropped, so it has to be null afterwards.
    EXPECT_EQ(maps_->m_pFirstMap, nullptr);
}

}  // namespace
