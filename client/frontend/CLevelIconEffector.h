// Player levels: the experience table (450 levels), its lookup, and the level icon made of three
// frames of "Etc/LevelIcons" (two banks of 23 frames: shapes, marks and grounds).
#pragma once

#include <array>
#include <cstdint>

class CGraph;
class CDataI16;

inline constexpr int kMaxLevel = 450;

// Entry L - 1 is the least experience of level L; entry 0 is 0.
const std::array<std::int32_t, kMaxLevel>& LevelExperienceTable();
// The level of an experience value: 1 below 3000 (negative included), 450 from the top entry.
std::int32_t LevelFromExperience(std::int32_t nExperience);

struct LevelIconFrames {
    std::int32_t nShape;
    std::int32_t nMark;
    std::int32_t nGround;
};
// The three frames of a level's icon, in drawing order; the level is clamped to 1..450.
LevelIconFrames LevelIconFramesOf(std::int32_t nLevel);
// Draws a level icon at (x, y) with the image library's level icon image.
void DrawLevelIcon(CGraph& graph, int x, int y, int nLevel);
// The same onto a given image (tests and hosts without the image library).
void DrawLevelIcon(CGraph& graph, CDataI16* pImage, int x, int y, int nLevel);

// The level icon that lists and dialogs hold per user. The icon is still: Reset and Tick change
// nothing that is drawn.
class CLevelIconEffector {
public:
    CLevelIconEffector();
    virtual ~CLevelIconEffector() = default;

    void Reset(std::int32_t /*nValue*/) { m_nTicks = 0; }
    void Tick() { ++m_nTicks; }
    void Draw(CGraph& graph, int x, int y, int nLevel) const;

private:
    std::uint32_t m_nTicks = 0;
};
