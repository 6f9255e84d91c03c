/*
 * Each generator is built on first use with seed 1, and reseeding one leaves the other untouched.
 */
#include "VyRandom.h"

namespace {
VyRandom& cosmetic() {
    static VyRandom gen(1);
    return gen;
}
}  // namespace

VyRandom& VyDecisionRandom() {
    static VyRandom gen(1);
    return gen;
}

int VyCosmeticRand() { return cosmetic().Next(); }

void VySeedCosmeticRand(std::uint32_t nSeed) { cosmetic().Seed(nSeed); }
