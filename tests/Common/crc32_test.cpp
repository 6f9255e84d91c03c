#include "Common/Crc32.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct CheckValue {
    std::uint32_t start;
    const char* data;
    std::uint32_t crc;
};

// Catalogue values: CRC-32/MPEG-2 checks "123456789" with start 0xFFFFFFFF; with start 0 it is
// CRC-32/POSIX before its length step and final XOR.
TEST(Crc32, CatalogueCheckValues) {
    const CheckValue cases[] = {
        {0xFFFFFFFF, "123456789", 0x0376E6E7},
        {0, "123456789", 0x89A1897F},
        {0, "abc", 0x2C17398C},
        {0x12345678, "", 0x12345678},  // length 0 returns the start value
        {0, "\x80", 0x690CE0EE},       // table[0x80] ^ 0: one step of the byte loop
    };
    for (const auto& c : cases)
        EXPECT_EQ(Crc32(c.start, c.data, std::char_traits<char>::length(c.data)), c.crc) << c.data;
}

TEST(Crc32, AppendingTheBigEndianCrcGivesZero) {
    // The UDP records rely on this: a record followed by its CRC checks to 0.
    std::vector<unsigned char> rec = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    const std::uint32_t crc = Crc32(0, rec.data(), rec.size());
    for (int shift = 24; shift >= 0; shift -= 8) rec.push_back(static_cast<unsigned char>(crc >> shift));
    EXPECT_EQ(Crc32(0, rec.data(), rec.size()), 0u);
}

std::string Hex(const unsigned char* p, std::size_t n) {
    std::string out;
    char b[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        out += b;
    }
    return out;
}

// Random buffers of every length class (below, at and across the widths a fast path works in),
// at odd offsets, with random start values, against crcmod and a bit-by-bit Python model.
TEST(Crc32, RandomBuffersAgreeWithPythonModels) {
    std::mt19937 rng(12345);
    std::vector<unsigned char> pool(70000);
    for (auto& b : pool) b = static_cast<unsigned char>(rng());

    struct Sample {
        std::uint32_t start;
        std::size_t offset, length;
    };
    std::vector<Sample> samples;
    const std::size_t lengths[] = {1, 7, 8, 15, 16, 17, 31, 63, 64, 65, 127, 128, 129, 255, 256, 1000, 4096, 65536};
    for (std::size_t len : lengths)
        for (int k = 0; k < 3; ++k) samples.push_back({static_cast<std::uint32_t>(rng()), rng() % 61, len});
    for (int k = 0; k < 40; ++k)
        samples.push_back({static_cast<std::uint32_t>(rng()), rng() % 61, static_cast<std::size_t>(rng() % 600)});

    char path[] = "/tmp/vy_crc_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* f = fdopen(fd, "w");
    for (const auto& s : samples) std::fprintf(f, "%08x %s\n", s.start, Hex(&pool[s.offset], s.length).c_str());
    std::fclose(f);

    const std::string cmd = std::string(VY_PYTHON) + " " VY_SOURCE_DIR "/tests/Common/crc32_model.py < " + path;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ASSERT_EQ(pclose(p), 0) << cmd;
    std::remove(path);

    std::istringstream lines(out);
    for (const auto& s : samples) {
        std::string byCrcmod, byBits;
        ASSERT_TRUE(lines >> byCrcmod >> byBits);
        ASSERT_EQ(byCrcmod, byBits);
        const std::uint32_t ours = Crc32(s.start, &pool[s.offset], s.length);
        EXPECT_EQ(ours, std::stoul(byCrcmod, nullptr, 16)) << "length " << s.length << " offset " << s.offset;
    }
}

TEST(Crc32, SplittingABufferAnywhereGivesTheSameCrc) {
    std::mt19937 rng(7);
    std::vector<unsigned char> data(3000);
    for (auto& b : data) b = static_cast<unsigned char>(rng());
    const std::uint32_t whole = Crc32(0xA5A5A5A5, data.data(), data.size());
    for (std::size_t cut : {0, 1, 15, 16, 17, 100, 1499, 2999, 3000}) {
        const std::uint32_t first = Crc32(0xA5A5A5A5, data.data(), cut);
        EXPECT_EQ(Crc32(first, data.data() + cut, data.size() - cut), whole) << cut;
    }
}

}  // namespace
