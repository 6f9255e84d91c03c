#include "RanrotW.h"

#include <bit>
#include <cmath>

#include "plat/clock.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
constexpr std::uint32_t kSeedMultiplier = 2891336453u;
constexpr int kWarmUp = 31;
constexpr double kUniformScale = 1.0 / 4294967295.0;
}  // namespace

RanrotW::RanrotW() { Seed(plat::TickCount()); }

void RanrotW::Seed(std::uint32_t seed) {
    std::uint32_t s = seed;
    for (int i = 0; i < kPairs; ++i) {
        s = s * kSeedMultiplier + 1;
        m_dwLow[i] = s;
        s = s * kSeedMultiplier + 1;
        m_dwHigh[i] = s;
    }
    m_nFirst = 0;
    m_nSecond = kLag;
    for (int i = 0; i < kWarmUp; ++i) Next();
}


// Each new pair depends on the pairs made 10 and 17 steps before (the state is a ring of the last
// 17 pairs), so up to 10 consecutive values can be made side by side: here in a straight buffer
// whose first 17 entries carry the ring.
void RanrotW::Fill(std::uint32_t* out, std::size_t n) {
    constexpr std::size_t kChunk = 256;
    constexpr std::size_t kRing = kPairs;
    std::uint32_t y[kRing + kChunk], z[kRing + kChunk];
    // y[kRing - k] is the low word written k steps ago, at ring position first + k.
    for (std::size_t k = 1; k <= kRing; ++k) {
        const std::size_t at = (static_cast<std::size_t>(m_nFirst) + k) % kPairs;
        y[kRing - k] = m_dwLow[at];
        z[kRing - k] = m_dwHigh[at];
    }
    std::size_t made = 0;
    while (made < n) {
        const std::size_t m = n - made < kChunk ? n - made : kChunk;
        std::size_t t = kRing;
#if defined(__SSE2__)
        // Four at a time: each of the four needs only values made at least ten steps before.
        const auto rotl = [](__m128i v, int r) { return _mm_or_si128(_mm_slli_epi32(v, r), _mm_srli_epi32(v, 32 - r)); };
        const auto at = [](const std::uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
        for (; t + 4 <= kRing + m; t += 4) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(y + t), _mm_add_epi32(rotl(at(z + t - kRing), 27), at(z + t - kLag)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(z + t), _mm_add_epi32(rotl(at(y + t - kRing), 19), at(y + t - kLag)));
        }
#endif
        for (; t < kRing + m; ++t) {
            y[t] = std::rotl(z[t - kRing], 27) + z[t - kLag];
            z[t] = std::rotl(y[t - kRing], 19) + y[t - kLag];
        }
        for (std::size_t t = 0; t < m; ++t) out[made + t] = y[kRing + t];
        made += m;
        for (std::size_t t = 0; t < kRing; ++t) {
            y[t] = y[m + t];
            z[t] = z[m + t];
        }
    }
    // Back into the ring: the positions move down by one per value made.
    const int first = static_cast<int>((static_cast<std::size_t>(m_nFirst) + kPairs - n % kPairs) % kPairs);
    for (std::size_t k = 1; k <= kRing; ++k) {
        const std::size_t at = (static_cast<std::size_t>(first) + k) % kPairs;
        m_dwLow[at] = y[kRing - k];
        m_dwHigh[at] = z[kRing - k];
    }
    m_nFirst = first;
    m_nSecond = (first + kLag) % kPairs;
}

double RanrotW::Uniform() { return static_cast<double>(Next()) * kUniformScale; }

double RanrotW::Normal(double mean, double deviation) {
    if (deviation == 0.0) return mean;
    if (m_bNormalCached) {
        m_bNormalCached = 0;
        return mean + deviation * m_dNormalValue;
    }
    double u, v, s;
    do {
        u = 2.0 * Uniform() - 1.0;
        v = 2.0 * Uniform() - 1.0;
        s = u * u + v * v;
    } while (s >= 1.0 || s == 0.0);
    const double f = std::sqrt(-2.0 * std::log(s) / s);
    m_dNormalValue = v * f;
    m_bNormalCached = 1;
    return mean + deviation * (u * f);
}
