#include "RanrotW.h"

#include <bit>
#include <cmath>

#include "plat/clock.h"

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
