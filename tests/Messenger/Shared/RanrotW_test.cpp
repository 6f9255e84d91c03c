// RanrotW must reproduce its sequence exactly: it is the ssi2 keystream shared with peers.
#include "RanrotW.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::uint32_t> ModelSequence(std::uint32_t seed, int count) {
    const std::string cmd = std::string(VY_PYTHON) + " " VY_SOURCE_DIR
                            "/tests/Messenger/Shared/ssi2_model.py ranrot " +
                            std::to_string(seed) + " " + std::to_string(count);
    std::vector<std::uint32_t> out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        unsigned v;
        while (std::fscanf(p, "%x", &v) == 1) out.push_back(v);
        pclose(p);
    }
    return out;
}

TEST(RanrotW, FirstOutputsFromASeed) {
    struct Case {
        std::uint32_t seed;
        std::vector<std::uint32_t> first;
    } cases[] = {
        {0, {0x60217bdf, 0xed8e05c2, 0xd8a9df79, 0x559fe441}},
        {1, {0x3104b06b, 0xa12cc5ca, 0x976403f2, 0xe8ccfe7f, 0xba7503d4}},
        {0xDEADBEEF, {0x99963773, 0x26573b84, 0x49adc0c8}},
    };
    for (const auto& c : cases) {
        RanrotW gen(c.seed);
        for (std::size_t i = 0; i < c.first.size(); ++i)
            EXPECT_EQ(gen.Next(), c.first[i]) << "seed " << c.seed << " output " << i;
    }
}

TEST(RanrotW, LongSequenceMatchesTheModel) {
    // Well past the 17-pair table, so every index wraps many times.
    for (std::uint32_t seed : {7u, 0x80000000u, 0xFFFFFFFFu}) {
        const auto expected = ModelSequence(seed, 1000);
        ASSERT_EQ(expected.size(), 1000u);
        RanrotW gen;
        gen.Seed(seed);  // reseeding gives the same sequence as a fresh generator
        for (std::size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(gen.Next(), expected[i]) << "seed " << seed << " output " << i;
    }
}

// The keystream of a long image is made many words at a time: the same words, and the generator
// goes on from where they end.
TEST(RanrotW, FillGivesWhatNextGives) {
    for (std::size_t n : {0u, 1u, 9u, 10u, 16u, 17u, 18u, 255u, 256u, 257u, 1000u}) {
        RanrotW one(0x1234 + n), many(0x1234 + n);
        std::vector<std::uint32_t> filled(n + 20);
        many.Fill(filled.data(), n);
        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(filled[i], one.Next()) << "n " << n << " output " << i;
        many.Fill(filled.data(), 20);
        for (std::size_t i = 0; i < 20; ++i) ASSERT_EQ(filled[i], one.Next()) << "n " << n << " then " << i;
        EXPECT_EQ(many.Next(), one.Next()) << "n " << n;
    }
}

TEST(RanrotW, UniformCoversZeroToOneInclusive) {
    EXPECT_EQ(0xFFFFFFFFu * 2.3283064370807974e-10, 1.0);
    RanrotW a(99), b(99);
    for (int i = 0; i < 1000; ++i) {
        const double u = a.Uniform();
        EXPECT_EQ(u, b.Next() * 2.3283064370807974e-10);
        EXPECT_GE(u, 0.0);
        EXPECT_LE(u, 1.0);
    }
}

TEST(RanrotW, NormalWithZeroDeviationIsTheMeanAndDrawsNothing) {
    RanrotW a(5), b(5);
    EXPECT_EQ(a.Normal(3.25, 0.0), 3.25);
    EXPECT_EQ(a.Next(), b.Next());
}

TEST(RanrotW, NormalCachesTheSecondDeviate) {
    RanrotW a(11), b(11);
    a.Normal(0.0, 1.0);
    b.Normal(0.0, 1.0);
    a.Normal(0.0, 1.0);  // served from the cache: the generator does not move
    EXPECT_EQ(a.Next(), b.Next());

    RanrotW gen(12345);
    double sum = 0, sq = 0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        const double x = gen.Normal(10.0, 2.0);
        ASSERT_TRUE(std::isfinite(x));
        sum += x;
        sq += x * x;
    }
    const double mean = sum / n, sd = std::sqrt(sq / n - mean * mean);
    EXPECT_NEAR(mean, 10.0, 0.1);
    EXPECT_NEAR(sd, 2.0, 0.1);
}

}  // namespace
