// RANROT type W pseudo-random generator: 17 pairs of 32-bit words, lag 10, rotations 19 and 27.
// It is the keystream of the ssi2 scrambling, so its sequence must never change.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

class RanrotW {
public:
    // Seeds from the millisecond tick count.
    RanrotW();
    explicit RanrotW(std::uint32_t seed) { Seed(seed); }

    void Seed(std::uint32_t seed);
    // Inline: it runs once per word of every scrambled image.
    std::uint32_t Next() {
        const int i = m_nFirst;
        const int j = m_nSecond;
        const std::uint32_t y = std::rotl(m_dwHigh[i], 27) + m_dwHigh[j];
        const std::uint32_t z = std::rotl(m_dwLow[i], 19) + m_dwLow[j];
        m_dwLow[i] = y;
        m_dwHigh[i] = z;
        m_nFirst = i == 0 ? kPairs - 1 : i - 1;
        m_nSecond = j == 0 ? kPairs - 1 : j - 1;
        return y;
    }
    // The next n values of Next(), in order, at once (a keystream of many words is made several
    // words at a time).
    void Fill(std::uint32_t* out, std::size_t n);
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
