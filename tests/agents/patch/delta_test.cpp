/*
 * Exercises the delta decoder, which rebuilds a new file from an old one and a run of copy and
 * literal instructions. Hand-built deltas go through Apply, which wraps both inputs in memory,
 * collects the output and returns the status. The last test makes random edits, has a Python
 * encoder write the delta and expects the decoder to give the edited file back.
 */
#include "DeltaDecoder.h"
#include "PatchTestSupport.h"

using namespace patchtest;

namespace {

using Bytes = std::vector<std::uint8_t>;

class VectorOutput : public DeltaOutput {
public:
    bool Write(const std::uint8_t* data, std::size_t length) override {
        bytes.insert(bytes.end(), data, data + length);
        return true;
    }
    Bytes bytes;
};

// The i >> 8 term shifts the pattern by one in each 256-byte block (byte 0 is 0, byte 256 is 1),
// so a copy that is off by 256 shows up.
Bytes Old() {
    Bytes old(70000);
    for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    return old;
}

// The reported count must match the bytes received on failures too, and out gets whatever was
// written before an error.
DeltaStatus Apply(const Bytes& delta, const Bytes& old, Bytes& out) {
    MemoryDeltaInput d(delta.data(), delta.size()), o(old.data(), old.size());
    VectorOutput v;
    std::uint64_t written = 0;
    DeltaStatus s = ApplyDelta(d, o, v, written);
    EXPECT_EQ(written, v.bytes.size());
    out = v.bytes;
    return s;
}

Bytes Header(std::initializer_list<std::uint8_t> rest) {
    Bytes d = {'H', 'D', 'R', '!'};
    d.insert(d.end(), rest);
    return d;
}

Bytes Slice(const Bytes& b, std::size_t from, std::size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

TEST(Delta, HeaderAndEndOpcodeGiveAnEmptyFile) {
    Bytes out;
    EXPECT_EQ(Apply(Header({0x00}), Old(), out), DeltaStatus::Complete);
    EXPECT_TRUE(out.empty());
}

// 0x85 has the top bit set for a copy, 0 in the next two bits and length 5 in the low five. Two
// offset bytes follow, low byte first: 0x10 0x00 is 16. The last 0x00 is the end opcode.
TEST(Delta, ShortCopy) {
    Bytes out;
    EXPECT_EQ(Apply(Header({0x85, 0x10, 0x00, 0x00}), Old(), out), DeltaStatus::Complete);
    EXPECT_EQ(out, Slice(Old(), 16, 5));
}

// 0x23 has its top bit clear, so it is a literal: the low bits give 3 and the extension byte adds
// 1 * 32, which makes 35.
TEST(Delta, LiteralWithOneExtensionByte) {
    Bytes lit(35);
    for (int i = 0; i < 35; ++i) lit[i] = static_cast<std::uint8_t>(200 + i);
    Bytes d = Header({0x23, 0x01});
    d.insert(d.end(), lit.begin(), lit.end());
    d.push_back(0);
    Bytes out;
    EXPECT_EQ(Apply(d, Old(), out), DeltaStatus::Complete);
    EXPECT_EQ(out, lit);
}

// 0xE0 has 3 in its two width bits: the four offset bytes give 65536, and the three length bytes
// hold 1, so the length is 0 + 1 * 32.
TEST(Delta, WideCopyWithFourOffsetAndThreeLengthBytes) {
    Bytes out;
    EXPECT_EQ(Apply(Header({0xE0, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00}), Old(), out), DeltaStatus::Complete);
    EXPECT_EQ(out, Slice(Old(), 65536, 32));
}

TEST(Delta, CopyWithThreeOffsetBytesAndMixedInstructions) {
    // n = 2: o0 o1 o2 l1; length 3 + 2 * 32 = 67 from offset 0x010203.
    Bytes old(0x010203 + 100, 0x5A);
    for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<std::uint8_t>(i ^ (i >> 9));
    Bytes d = Header({0xC3, 0x03, 0x02, 0x01, 0x02, 0x02, 'h', 'i', 0xA1, 0x00, 0x00, 0x01});
    Bytes out;
    EXPECT_EQ(Apply(d, old, out), DeltaStatus::Complete);  // no end opcode: the delta is used up
    Bytes want = Slice(old, 0x010203, 67);
    want.push_back('h');
    want.push_back('i');
    Bytes tail = Slice(old, 0, 33);  // n = 1: L 1 + 1 * 32
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(out, want);
}

// The old file has 70000 bytes. The 0xBF case copies 31 + 255 * 32 = 8191 bytes from 65535, ending
// at 73726; the wide 0xE0 case is refused for its offset although its length is 0.
TEST(Delta, MalformedDeltasAreErrors) {
    struct Case {
        const char* what;
        Bytes delta;
        DeltaStatus status;
    } cases[] = {
        {"no header", {'H', 'D', 'R'}, DeltaStatus::TooShort},
        {"end opcode before the end", Header({0x00, 0x81, 0x00, 0x00}), DeltaStatus::EarlyEnd},
        {"copy past the old file", Header({0xBF, 0xFF, 0xFF, 0xFF}), DeltaStatus::CopyOutOfRange},
        {"copy offset past the old file", Header({0xE0, 0, 0, 0, 1, 0, 0, 0}), DeltaStatus::CopyOutOfRange},
        {"literal past the delta", Header({0x05, 'a', 'b'}), DeltaStatus::Truncated},
        {"copy cut in its offset", Header({0x85, 0x10}), DeltaStatus::Truncated},
        {"literal cut in its length", Header({0x60, 0x01}), DeltaStatus::Truncated},
    };
    for (auto& c : cases) {
        Bytes out;
        EXPECT_EQ(Apply(c.delta, Old(), out), c.status) << c.what;
    }
}

TEST(Delta, PythonEncoderDeltasRebuildTheNewFile) {
    TempDir tmp;
    std::mt19937 rng(42);
    for (int round = 0; round < 12; ++round) {
        std::string old = RandomBytes(1000 + rng() % 300000, round);
        std::string neu;
        // Edits of the old: kept runs, dropped runs, inserted random bytes, moved pieces.
        std::size_t pos = 0;
        while (pos < old.size()) {
            std::size_t run = 1 + rng() % 40000;
            switch (rng() % 4) {
                case 0: neu += old.substr(pos, run); break;
                case 1: break;
                case 2: neu += RandomBytes(rng() % 3000, rng()); neu += old.substr(pos, run); break;
                case 3: neu += old.substr(rng() % old.size(), run); break;
            }
            pos += run;
        }
        WriteFile(tmp / "old", old);
        WriteFile(tmp / "new", neu);
        // Odd rounds pass a seed and rounds 0, 3, 6 and 9 pass --no-end, so the four combinations
        // of the two options all occur.
        std::string cmd = std::string(VY_PYTHON) + " '" + PeersDir() + "/make_delta.py' '" + (tmp / "old") + "' '" +
                          (tmp / "new") + "' '" + (tmp / "delta") + "'" +
                          (round % 2 ? " --seed " + std::to_string(round) : std::string()) + (round % 3 == 0 ? " --no-end" : "");
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        std::string delta = ReadFile(tmp / "delta");
        Bytes d(delta.begin(), delta.end()), o(old.begin(), old.end()), out;
        ASSERT_EQ(Apply(d, o, out), DeltaStatus::Complete) << "round " << round;
        EXPECT_TRUE(std::string(out.begin(), out.end()) == neu) << "round " << round;
    }
}

}  // namespace
