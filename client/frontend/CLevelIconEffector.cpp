/*
 * Turns experience into a level, and a level into an icon of three picture frames. The experience
 * table is summed once from per-block steps and then searched by halving; the frames come from
 * arithmetic on the level. An effector's constructor stores the frames of all levels in one table
 * that effectors share, and its Draw looks them up there, while the free DrawLevelIcon functions
 * compute them at each call.
 */
#include "CLevelIconEffector.h"

#include "CGraph.h"
#include "CImageLib.h"

namespace {

struct Block {
    std::int32_t nFirst, a, b, c;
};

// Per block of 15 levels: steps a, a, b repeated, the 14th step a, then c into the next block.
constexpr Block kBlocks[] = {
    {1, 3000, 4500, 7200},      {16, 3000, 4500, 9600},     {31, 3000, 4500, 7200},
    {46, 6600, 9600, 15000},    {61, 6600, 9600, 19800},    {76, 6600, 9600, 24000},
    {91, 7200, 10200, 15600},   {106, 7200, 10200, 20400},  {121, 7200, 10200, 33600},
    {136, 7800, 10800, 16200},  {151, 7800, 10800, 21000},  {166, 7800, 10800, 35200},
    {181, 16800, 22800, 33600}, {196, 16800, 22800, 43200}, {211, 16800, 22800, 15000},
    {226, 15000, 22500, 36000}, {241, 15000, 22500, 48000}, {256, 15000, 22500, 36000},
    {271, 33000, 48000, 75000}, {286, 33000, 48000, 99000}, {301, 33000, 48000, 120000},
    {316, 36000, 51000, 78000}, {331, 36000, 51000, 102000}, {346, 36000, 51000, 168000},
    {361, 39000, 54000, 81000}, {376, 39000, 54000, 105000}, {391, 39000, 54000, 176000},
    {406, 84000, 114000, 168000}, {421, 84000, 114000, 216000}, {436, 84000, 114000, 0},
};

// Sums the steps so that t[L - 1] is where level L starts. The first block gives 0, 3000, 6000,
// 10500 for levels 1 to 4, 48000 for level 15 and, after its c of 7200, 55200 for level 16.
std::array<std::int32_t, kMaxLevel> BuildTable() {
    std::array<std::int32_t, kMaxLevel> t{};
    std::int32_t level = 1;
    std::int32_t value = 0;
    t[0] = 0;
    for (const Block& blk : kBlocks) {
        for (int i = 0; i < 14; ++i) {
            std::int32_t step = (i % 3 == 2) ? blk.b : blk.a;
            // Two steps of the table are not of their block's pattern.
            if (level == 224) step = 78400;
            if (level == 449) step = 392000;
            value += step;
            t[static_cast<std::size_t>(level++)] = value;
        }
        // The last block reaches level 450 after its 14 steps; one more write would be past the
        // array.
        if (level < kMaxLevel) {
            value += blk.c;
            t[static_cast<std::size_t>(level++)] = value;
        }
    }
    return t;
}

std::int32_t Clamp(std::int32_t n) { return n < 1 ? 1 : (n > kMaxLevel ? kMaxLevel : n); }

std::array<LevelIconFrames, kMaxLevel>& FrameTable() {
    static std::array<LevelIconFrames, kMaxLevel> table{};
    return table;
}

}  // namespace

const std::array<std::int32_t, kMaxLevel>& LevelExperienceTable() {
    static const std::array<std::int32_t, kMaxLevel> table = BuildTable();
    return table;
}

// Keeps t[lo] <= nExperience < t[hi], where the starting ends 0 and 450 are assumed and not read.
// They end up adjacent, so hi is the level: 6000 stops at lo = 2, level 3.
std::int32_t LevelFromExperience(std::int32_t nExperience) {
    const auto& t = LevelExperienceTable();
    std::int32_t lo = 0;
    std::int32_t hi = kMaxLevel;
    while (lo + 1 != hi) {
        const std::int32_t mid = (lo + hi) / 2;
        if (nExperience < t[static_cast<std::size_t>(mid)])
            hi = mid;
        else
            lo = mid;
    }
    return hi;
}

// Level 240 gives n = 239 and bank 23, so shape 23 + 3 + 79 % 5 = 30, mark 23 + 2 = 25 and ground
// 23 + 8 + 15 % 15 = 31.
LevelIconFrames LevelIconFramesOf(std::int32_t nLevel) {
    const std::int32_t n = Clamp(nLevel) - 1;
    const std::int32_t bank = 23 * (n / 225);
    return {bank + 3 + (n / 3) % 5, bank + n % 3, bank + 8 + (n / 15) % 15};
}

void DrawLevelIcon(CGraph& graph, CDataI16* pImage, int x, int y, int nLevel) {
    if (pImage == nullptr) return;
    const LevelIconFrames f = LevelIconFramesOf(nLevel);
    graph.DrawImageFrame(x, y, pImage, f.nShape);
    graph.DrawImageFrame(x, y, pImage, f.nMark);
    graph.DrawImageFrame(x, y, pImage, f.nGround);
}

void DrawLevelIcon(CGraph& graph, int x, int y, int nLevel) {
    CVyImageLib* images = CVyImageLib::Instance();
    DrawLevelIcon(graph, images ? images->GetLevelIcons() : nullptr, x, y, nLevel);
}

// The static initialiser runs for the first effector and later ones find the table filled. Draw
// relies on this, since FrameTable starts out all zero.
CLevelIconEffector::CLevelIconEffector() {
    static const bool filled = [] {
        for (std::int32_t l = 1; l <= kMaxLevel; ++l) FrameTable()[static_cast<std::size_t>(l - 1)] = LevelIconFramesOf(l);
        return true;
    }();
    (void)filled;
}

void CLevelIconEffector::Draw(CGraph& graph, int x, int y, int nLevel) const {
    CVyImageLib* images = CVyImageLib::Instance();
    CDataI16* image = images ? images->GetLevelIcons() : nullptr;
    if (image == nullptr) return;
    const LevelIconFrames& f = FrameTable()[static_cast<std::size_t>(Clamp(nLevel) - 1)];
    graph.DrawImageFrame(x, y, image, f.nShape);
    graph.DrawImageFrame(x, y, image, f.nMark);
    graph.DrawImageFrame(x, y, image, f.nGround);
}
