// The game's pseudo-random generators.
//
// Two generators are kept apart: one for game decisions (where black balls fall, which balls an
// item hits, which item a group yields) and one for cosmetic choices (how a removed ball is
// thrown, which resting frame a ball shows). What is drawn for looks never changes what a board
// decides, so the decisions of a board can be reproduced from its seed alone.
#pragma once

#include <cstdint>

// A small linear congruential generator with the range of the C library's rand(): 0 .. 32767.
class VyRandom {
public:
    static constexpr int kMax = 32767;

    explicit VyRandom(std::uint32_t nSeed = 1) : m_nState(nSeed) {}
    void Seed(std::uint32_t nSeed) { m_nState = nSeed; }
    int Next() {
        m_nState = m_nState * 214013u + 2531011u;
        return static_cast<int>((m_nState >> 16) & 0x7FFF);
    }
    std::uint32_t GetState() const { return m_nState; }

private:
    std::uint32_t m_nState;
};

// The process's generator of game decisions (seeded with the time at start-up by the
// application); a board may be given its own instead.
VyRandom& VyDecisionRandom();

// 0 .. 32767, like the C library's rand().
int VyCosmeticRand();
void VySeedCosmeticRand(std::uint32_t nSeed);
