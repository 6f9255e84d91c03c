// The deterministic source of a board's new balls.
//
// From the 16-bit seed that the board start receives, the builder draws a fixed bag of colours
// and hands them out in a cycle, so that every client draws the same balls for the same board in
// the same order. The change-ball sequence (item balls and jokers pushed in by operations) takes
// precedence over the bag; the bag colour is consumed by every ball all the same.
#pragma once

#include "VyBall.h"

#include <cstdint>
#include <deque>
#include <vector>

class VyCellGrid;

class VyBallBuilder {
public:
    static constexpr int kDraws = 2048;

    VyBallBuilder() { Reset(); }

    void Reset();
    // Draws the bag of a seed. Seed 0 steps the same generator as every other seed (its first
    // state is 3719), so that it too gives the same bag on every client.
    void Init(std::int32_t nOwner, std::uint16_t nSeed);
    // Puts the next ball into the handle; 1 when the bag has just been used up and starts again.
    int NextBall(std::int32_t nMapIndex, VyBall& ball);
    void PushSequence(std::uint16_t wCode) { sequence.push_back(wCode); }
    void BuildBall(std::int32_t nMapIndex, std::int32_t nStyle, VyBall& ball, std::uint8_t nVariant, std::uint16_t wCode);
    void BuildBallFromBytes(std::int32_t nMapIndex, std::int32_t nStyle, VyBall& ball, std::uint8_t nVariant,
                            std::uint8_t nKind, std::uint8_t nItem) {
        BuildBall(nMapIndex, nStyle, ball, nVariant, static_cast<std::uint16_t>(nKind << 8 | nItem));
    }
    // Restores the builder from a board snapshot: the seed's bag, the position and the sequence.
    // A position outside the bag is refused (false, the builder keeps the bag at position 0).
    bool Restore(std::int32_t nOwner, std::uint16_t nSeed, std::int32_t nPosition, const std::vector<std::uint16_t>& seq);

    std::uint8_t ready = 0;
    std::uint16_t Seed = 0;
    std::vector<std::uint8_t> bag;
    std::deque<std::uint16_t> sequence;
    std::int32_t position = -1;
    std::uint32_t state = 0;
    std::int32_t owner = -1;
};

// Fills a grid with the starting balls of a map: every cell of the map that holds a kind gets a
// ball in the style of the slot's user. With items off the balls carry no item. A placeholder
// map (or one that does not exist) empties the grid.
void VyFillGridFromMap(VyCellGrid& grid, VyBallBuilder& builder, std::int32_t nSlot, std::int32_t nView,
                       std::int32_t nMapIndex, bool fItemsOn);
