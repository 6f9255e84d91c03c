#include "VyRandom.h"

#include <random>

namespace {
std::minstd_rand& cosmetic() {
    static std::minstd_rand gen(1);
    return gen;
}
}  // namespace

int VyCosmeticRand() { return static_cast<int>(cosmetic()() % 32768u); }

void VySeedCosmeticRand(std::uint32_t nSeed) { cosmetic().seed(nSeed == 0 ? 1 : nSeed); }
