// RANROT type W pseudo-random generator: 17 pairs of 32-bit words, lag 10, rotations 19 and 27.
// It is the keystream of the ssi2 scrambling, so its sequence must never change.
#pragma once

#include <cstdint>

class RanrotW {
public:
    // Seeds from the millisecond tick count.
    RanrotW();
    explicit RanrotW(std::uint32_t seed) { Seed(seed); }

    void Seed(std::uint32_t seed);
    std::uint32_t Next();
    // Next() scaled to [0, 1]; both ends can occur.
    double Uniform();
    // Normally distributed (polar method, the second deviate of each pair cached).
    double Normal(double mean, double deviation);

private:
    static constexpr int kPairs = 17;
    static constexpr int kLag = 10;

    std::uint32_t m_dwLow[kPairs];
    std::uint32_t m_dwHigh[kPairs];
    std::int32_t m_nFirst = 0;
    std::int32_t m_nSecond = kLag;
    std::int32_t m_bNormalCached = 0;
    double m_dNormalValue = 0.0;
};
