// Frame maths: scrambler, sequence bytes, mode-0 and mode-1 frames.
#include <gtest/gtest.h>

#include <protocol/gamesrv.h>

#include "GameFrame.h"
#include "PacketField.h"
#include "test_support.h"

namespace gs = proto::gamesrv;

namespace {

// Gives repeatable test bytes, each 37 above the one before, modulo 256. As 37 is odd, no value
// repeats within 256 bytes. Seed 0x10 gives 0x10, 0x35, 0x5A and so on.
Bytes Pattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = std::uint8_t(seed + i * 37);
    return b;
}

// The lengths 0 to 9 cover every remainder after whole four-byte words, with no, one and two words
// before it; 1024 adds a long buffer without a tail.
TEST(Scrambler, RoundTripsEveryTailLengthAndInPlace) {
    for (std::size_t n : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1024}) {
        const Bytes plain = Pattern(n, std::uint8_t(n));
        Bytes scrambled(n), back(n);
        ScrambleBytes(0x12345678, plain.data(), scrambled.data(), std::uint32_t(n));
        UnscrambleBytes(0x12345678, scrambled.data(), back.data(), std::uint32_t(n));
        EXPECT_EQ(back, plain) << n;
        // An empty buffer equals itself whatever is done to it, and a single byte is not required
        // to change, so the difference is checked from two bytes up.
        if (n >= 2) {
            EXPECT_NE(scrambled, plain) << n;
        }
        // Source and destination are the same buffer here. The result must equal the one from
        // separate buffers, so neither function may read a byte again after overwriting it.
        Bytes inplace = plain;
        ScrambleBytes(0x12345678, inplace.data(), inplace.data(), std::uint32_t(n));
        EXPECT_EQ(inplace, scrambled) << n;
        UnscrambleBytes(0x12345678, inplace.data(), inplace.data(), std::uint32_t(n));
        EXPECT_EQ(inplace, plain) << n;
    }
}

TEST(Scrambler, MatchesTheIndependentModel) {
    // (seed, length): no whole word, one word and a tail, several words.
    const std::pair<std::uint32_t, std::size_t> cases[] = {{0, 3}, {gs::LOGIN_ID_KEY, 7}, {gs::LOGIN_PASSWORD_KEY, 16}, {0xFFFFFFFF, 33}};
    // The model takes the seed in decimal and the bytes in hex, and its output is compared as hex
    // text. This catches an error made alike in scrambling and unscrambling, which a round trip
    // would not show.
    for (auto [seed, n] : cases) {
        const Bytes plain = Pattern(n, 0x41);
        Bytes ours(n);
        ScrambleBytes(seed, plain.data(), ours.data(), std::uint32_t(n));
        EXPECT_EQ(ToHex(ours), RunProtoModel({"scramble", std::to_string(seed), ToHex(plain)})) << seed << " " << n;
    }
}

TEST(SequenceByte, KeyDerivedFromAByteReproducesIt) {
    // The counters include one just below the 32-bit limit, where adding the base wraps around.
    for (std::uint32_t counter : {0u, 0x3Bu, 0xFFFFFFF0u}) {
        for (int b = 0; b < 256; ++b) {
            const std::uint32_t key = KeyFromSequenceByte(counter, gs::SEQ_RECV_BASE, gs::SEQ_ADJUST, std::uint8_t(b));
            EXPECT_LT(key, 256u);
            EXPECT_EQ(SequenceByte(counter, gs::SEQ_RECV_BASE, gs::SEQ_ADJUST, key, gs::SEQ_COUNTER_STEP), b);
        }
    }
    // A step of 0 always gives the base.
    EXPECT_EQ(SequenceByte(99, 0xA3, 0x2F, 7, 0), 0xA3);
    // Worked by hand: (0 + 0x5D) ^ (0x2F + 5) = 0x5D ^ 0x34 = 0x69.
    EXPECT_EQ(SequenceByte(0, 0x5D, 0x2F, 5, 0x3B), 0x69);
    // The same numbers backwards: 0x69 ^ 0x5D = 0x34, and 0x34 - 0x2F = 5.
    EXPECT_EQ(KeyFromSequenceByte(0, 0x5D, 0x2F, 0x69), 5u);
}

TEST(GameFrame, PlainFramesWrittenByHand) {
    // Counter 0: the payload as it is.
    const Bytes payload = {0x05, 0x00, 0x01};
    // The filler 0xEE shows that EncodeFrame leaves byte 0 alone. After it come the payload size
    // in two bytes, high byte first, and the payload: 1 + 2 + 3 = 6 bytes.
    Bytes frame(6, 0xEE);
    ASSERT_TRUE(EncodeFrame(kFrameModePlain, 5, 0, payload.data(), 3, frame.data()));
    EXPECT_EQ(ToHex(frame), "ee0003050001");  // frame[0] is the caller's
    // Counter not 0: the type byte goes through row 5 of the table (row 5, entry 0x05 is 0x8F).
    ASSERT_TRUE(EncodeFrame(kFrameModePlain, 5, 0x3B, payload.data(), 3, frame.data()));
    // Only the type byte differs from the first frame; the size and the rest of the payload stay
    // readable.
    EXPECT_EQ(ToHex(frame), "ee00038f0001");
    Bytes back(3);
    ASSERT_TRUE(DecodeFrame(kFrameModePlain, 5, 0x3B, frame.data(), 6, back.data()));
    EXPECT_EQ(back, payload);
    EXPECT_EQ(FrameSizeFromHead(kFrameModePlain, frame.data()), 6u);
}

TEST(GameFrame, MaskedFramesAgreeWithTheModel) {
    // The payloads have 1, 9 and 300 bytes; the last needs both bytes of the size field. The
    // counters are 0, one and two steps of 0x3B.
    const std::pair<std::uint32_t, Bytes> cases[] = {
        {0, {0x03 ^ gs::FIELD_MASK_BYTE}},
        {0x3B, Pattern(9, 0x10)},
        {0x76, Pattern(300, 0x99)},
    };
    const std::uint32_t key = 11;
    for (const auto& [counter, payload] : cases) {
        const std::uint32_t n = std::uint32_t(payload.size());
        // A masked frame is 7 bytes longer than its payload: the sequence byte, two size bytes and
        // a four-byte CRC.
        Bytes frame(n + 7);
        ASSERT_TRUE(EncodeFrame(kFrameModeMasked, key, counter, payload.data(), n, frame.data()));
        // EncodeFrame does not fill byte 0, so the sequence byte is put in here; the model returns
        // the complete frame and the comparison would fail without it.
        frame[0] = SequenceByte(counter, gs::SEQ_SEND_BASE, gs::SEQ_ADJUST, key, gs::SEQ_COUNTER_STEP);
        EXPECT_EQ(ToHex(frame), RunProtoModel({"frame", "1", std::to_string(counter), std::to_string(key), ToHex(payload)})) << counter;
        EXPECT_EQ(FrameSizeFromHead(kFrameModeMasked, frame.data()), n + 7);

        Bytes back(n);
        ASSERT_TRUE(DecodeFrame(kFrameModeMasked, key, counter, frame.data(), n + 7, back.data()));
        EXPECT_EQ(back, payload);
        // Any altered byte of the body or the CRC fails the check; so does a different counter.
        for (std::size_t at : {std::size_t(3), frame.size() - 1}) {
            // Each pass damages a fresh copy, so exactly one bit is wrong: first in the byte right
            // after the head, then in the last byte of the CRC.
            Bytes bad = frame;
            bad[at] ^= 0x40;
            EXPECT_FALSE(DecodeFrame(kFrameModeMasked, key, counter, bad.data(), n + 7, back.data())) << at;
        }
        EXPECT_FALSE(DecodeFrame(kFrameModeMasked, key, counter + 1, frame.data(), n + 7, back.data()));
    }
}

TEST(GameFrame, RefusesWhatCannotBeAFrame) {
    const Bytes payload = {1, 2, 3};
    Bytes frame(16);
    EXPECT_FALSE(EncodeFrame(kFrameModeMasked, 0, 0, payload.data(), 0, frame.data()));  // empty
    EXPECT_FALSE(EncodeFrame(2, 0, 0, payload.data(), 3, frame.data()));                 // mode
    // The counter is 1 because at counter 0 a plain payload is copied without the table, and the
    // key would not matter. Keys 0 to 15 have a row; 16 is the first without one.
    EXPECT_FALSE(EncodeFrame(kFrameModePlain, 16, 1, payload.data(), 3, frame.data()));  // key outside the tables
    const Bytes empty0 = {0x00, 0x00, 0x00};
    Bytes out(8);
    EXPECT_FALSE(DecodeFrame(kFrameModePlain, 0, 0, empty0.data(), 3, out.data()));
    // Seven bytes are the masked frame's overhead alone, which leaves no room for a payload.
    const Bytes empty1 = {0x00, 0x5C, 0x3E, 0, 0, 0, 0};
    EXPECT_FALSE(DecodeFrame(kFrameModeMasked, 0, 0, empty1.data(), 7, out.data()));
    // A plain frame with a one-byte payload. Key 200 is refused and key 15, the last row, is
    // accepted, so the refusal comes from the key and not from the frame.
    const Bytes some = {0x00, 0x00, 0x01, 0x07};
    EXPECT_FALSE(DecodeFrame(kFrameModePlain, 200, 1, some.data(), 4, out.data()));
    EXPECT_TRUE(DecodeFrame(kFrameModePlain, 15, 1, some.data(), 4, out.data()));
}

}  // namespace
