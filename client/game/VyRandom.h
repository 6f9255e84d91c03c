// The pseudo-random generator of cosmetic choices (how a removed ball is thrown, which resting
// frame a ball shows). It is kept apart from the generator of game decisions, so that what is
// drawn for looks never changes what a board decides.
#pragma once

#include <cstdint>

// 0 .. 32767, like the C library's rand().
int VyCosmeticRand();
void VySeedCosmeticRand(std::uint32_t nSeed);
