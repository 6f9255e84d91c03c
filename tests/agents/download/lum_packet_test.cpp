/*
 * Checks the packet layer down to its bytes: checksums, scrambling, framing, message encoding and
 * the buffering of a stream. Expected values are written by hand or come from an outside model,
 * run as a command whose output files are read back. A message is typically encoded into one
 * packet, copied out as a frame, given to a second packet as a datagram or in pieces, and decoded
 * with the decoder of its channel, since channels reuse type numbers. The stream tests attach a
 * stream to one end of a socket pair and play the peer on the other.
 */
#include "LUMCrc.h"
#include "LUMMessages.h"
#include "LUMPacket.h"
#include "LUMSocket.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "lum_test_util.h"

namespace {

using lumtest::Bytes;
using namespace lum;

// Takes the characters only, with no terminator; Str is the form for strings as they travel.
Bytes Of(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Puts the low byte first, whatever the machine's own order: 0x01020304 becomes 04 03 02 01.
Bytes U32(std::uint32_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}; }

Bytes Str(std::string_view s) {
    Bytes b = Of(s);
    b.push_back(0);
    return b;
}

// Feeds `data` to the packet as a stream would, in pieces no larger than `chunk`.
// Returns the results of the Received calls.
std::vector<int> Feed(LUMPacket& p, const Bytes& data, std::size_t chunk) {
    std::vector<int> results;
    std::size_t pos = 0;
    while (pos < data.size()) {
        // The space is asked for anew on each pass because the packet offers room only for the
        // piece it needs next, first the header and then the payload. A whole frame with a payload
        // therefore takes two calls even with a huge chunk, with results 1 (more needed) and 0
        // (complete).
        auto space = p.ReceiveSpace();
        std::size_t n = std::min({space.size(), chunk, data.size() - pos});
        std::memcpy(space.data(), data.data() + pos, n);
        pos += n;
        results.push_back(p.Received(n));
    }
    return results;
}

// Copies the frame out, so it stays usable after the same packet is filled with another message.
// The result is empty when the payload was over the limit.
Bytes EncodeBytes(LUMPacket& p) {
    auto f = p.Encode();
    return Bytes(f.begin(), f.end());
}

TEST(LumCrc, CheckValuesAgreeWithOutsideImplementations) {
    lumtest::TempDir dir;
    ASSERT_EQ(lumtest::RunWireModel("frames '" + dir.path().string() + "'"), 0);
    const std::string checks = lumtest::ReadText(dir.path() / "checks.txt");
    // These nine digits are the customary check input for CRCs; CRC-16/XMODEM gives 31C3 for them
    // and CRC-32 gives CBF43926.
    const Bytes digits = Of("123456789");
    EXPECT_EQ(Crc16(digits), 0x31C3);
    // Looking for the same value in the model's text ties the model to the constant, so the two
    // cannot drift apart unnoticed.
    EXPECT_NE(checks.find("crc16 31c3"), std::string::npos);
    EXPECT_EQ(Crc32(0, digits), 0xCBF43926u);
    EXPECT_NE(checks.find("crc32 cbf43926"), std::string::npos);
    EXPECT_EQ(Crc16({}), 0);
    EXPECT_EQ(Crc32(0, {}), 0u);
    // Continued over pieces equals the whole.
    EXPECT_EQ(Crc32(Crc32(0, std::span(digits).first(4)), std::span(digits).subspan(4)), 0xCBF43926u);
}

TEST(LumCrc, Crc16AgreesWithOutsideImplementationOverEveryShortLengthAndAFullChunk) {
    // Every length up to 40 crosses the eight-byte steps and each possible tail.
    lumtest::TempDir dir;
    Bytes data(4096 + 14 + 3);
    std::uint32_t x = 12345;
    // A linear congruential generator with a fixed seed gives the same bytes on every run. The top
    // byte is taken because the low bits of such a generator repeat after short periods.
    for (auto& b : data) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    const auto input = dir.path() / "data.bin";
    {
        // The inner block closes the stream and so writes out its buffer before the model opens
        // the file.
        std::ofstream f(input, std::ios::binary);
        f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    ASSERT_EQ(lumtest::RunWireModel("crc16prefixes '" + input.string() + "'", dir.path() / "crc.txt"), 0);
    std::ifstream in(dir.path() / "crc.txt");
    std::size_t n = 0, lines = 0;
    std::string hex;
    while (in >> n >> hex) {
        ++lines;
        ASSERT_LE(n, data.size());
        EXPECT_EQ(Crc16(std::span(data).first(n)), std::stoul(hex, nullptr, 16)) << "length " << n;
    }
    // The loop also ends quietly on empty or broken output, so the number of lines has to be
    // checked as well.
    EXPECT_EQ(lines, 42u);
}

TEST(LumCrc, EveryFormAndTheFileCrcAgreeWithOutsideImplementationsOverLengthsAndAlignments) {
    // Lengths around the table's eight-byte steps and the folding's 16-byte blocks and 64-byte
    // rounds (below 64 nothing folds), the frames that travel, and the longest payload; each
    // from every start within 16 bytes, so the unaligned loads and every tail are covered.
    const std::vector<std::size_t> lengths = {0,   1,   2,   7,   8,   9,   15,  16,   17,   31,   32,   33,
                                              47,  48,  63,  64,  65,  79,  80,  81,   127,  128,  129,  143,
                                              191, 192, 255, 256, 257, 1000, 4095, 4096, 4104, 4108, 4110, 16384};
    // The furthest slice starts at 15 and is 16384 long, so it ends at 16399, inside these 16400
    // bytes.
    Bytes data(16 + 16384);
    std::uint32_t x = 987654321;
    for (auto& b : data) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    lumtest::TempDir dir;
    const auto input = dir.path() / "data.bin";
    {
        std::ofstream f(input, std::ios::binary);
        f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    std::string args;
    // Asks the model for every pair of start and length in one run: 16 starts times 36 lengths
    // make 576 slices, and as many lines are expected back.
    for (std::size_t start = 0; start < 16; ++start)
        for (std::size_t n : lengths) args += " " + std::to_string(start) + ":" + std::to_string(n);
    ASSERT_EQ(lumtest::RunWireModel("crcslices '" + input.string() + "'" + args, dir.path() / "crc.txt"), 0);
    std::ifstream in(dir.path() / "crc.txt");
    std::size_t start = 0, n = 0, lines = 0;
    std::string hex, hex32;
    while (in >> start >> n >> hex >> hex32) {
        ++lines;
        ASSERT_LE(start + n, data.size());
        const auto piece = std::span<const std::uint8_t>(data).subspan(start, n);
        const auto expected = static_cast<std::uint16_t>(std::stoul(hex, nullptr, 16));
        // Crc16 may take the folding form, depending on the processor. The sliced and the
        // byte-wise forms are called by name, so they are checked against the same value on every
        // machine.
        EXPECT_EQ(Crc16(piece), expected) << "start " << start << " length " << n;
        EXPECT_EQ(Crc16Sliced(piece), expected) << "start " << start << " length " << n;
        EXPECT_EQ(Crc16ByteWise(piece), expected) << "start " << start << " length " << n;
        // The file CRC, whole and continued over two pieces split off the 16-byte grid.
        const auto crc32 = static_cast<std::uint32_t>(std::stoul(hex32, nullptr, 16));
        EXPECT_EQ(Crc32(0, piece), crc32) << "start " << start << " length " << n;
        // A length of 1000 splits into 333 and 667 bytes. For lengths below 3 the first piece is
        // empty, which must leave the running CRC at 0.
        const std::size_t cut = n / 3;
        EXPECT_EQ(Crc32(Crc32(0, piece.first(cut)), piece.subspan(cut)), crc32) << "start " << start << " length " << n;
    }
    EXPECT_EQ(lines, 16 * lengths.size());
    // The fast form is the one under test wherever the processor has it.
    std::printf("CRC-16 %s\n", Crc16Folds() ? "folds by carry-less multiplication" : "uses the sliced tables");
}

TEST(LumPacket, ScramblingKeysAgreeWithTheOutsideModelWhateverTheOrderOfLengths) {
    // Lengths around the key period (251) and the whole chunks, each length again after
    // another one, and one payload too long to travel.
    const std::vector<std::size_t> lengths = {1, 250, 251, 252, 502, 503, 4104, 4108, 4104,
                                              16384, 7, 16385, 4108, 251};
    std::string args;
    for (std::size_t n : lengths) args += " " + std::to_string(n);
    lumtest::TempDir dir;
    ASSERT_EQ(lumtest::RunWireModel("keystreams" + args, dir.path() / "keys.txt"), 0);
    std::ifstream in(dir.path() / "keys.txt");
    std::size_t n = 0, lines = 0;
    std::string hex;
    while (in >> n >> hex) {
        // Stops before lengths[lines] would be read out of range if the model printed more lines
        // than asked for.
        ASSERT_LT(lines, lengths.size());
        EXPECT_EQ(n, lengths[lines]);
        ++lines;
        // Scrambling is an XOR with the keys, so scrambling zeros lays the keys themselves bare
        // for comparison.
        Bytes keys(n, 0);
        Scramble(keys);
        std::string ours;
        static const char* kDigits = "0123456789abcdef";
        // Appends two characters per byte, high half first, so 0xAB becomes "ab" as in the model's
        // output.
        for (std::uint8_t b : keys) ours += {kDigits[b >> 4], kDigits[b & 15]};
        EXPECT_EQ(ours, hex) << "length " << n;
    }
    EXPECT_EQ(lines, lengths.size());
}

TEST(LumPacket, DataRequestFrameMatchesHandWrittenBytes) {
    LUMPacket p;
    MsgDataRequest{0x01020304}.Encode(p);
    // type 14, length 4, CRC-16/XMODEM of 04 03 02 01, payload XOR keys AB AF B3 B7.
    EXPECT_EQ(EncodeBytes(p), (Bytes{0x0E, 0x00, 0x04, 0x00, 0xE2, 0xE5, 0xAF, 0xAC, 0xB1, 0xB6}));
}

TEST(LumPacket, EmptyPayloadTravelsWithCrcZero) {
    LUMPacket p;
    MsgRegisterRefused{}.Encode(p);
    const Bytes frame = EncodeBytes(p);
    // With no payload the six header bytes are the whole frame, and the CRC of nothing is 0.
    EXPECT_EQ(frame, (Bytes{150, 0, 0, 0, 0, 0}));
    LUMPacket r;
    EXPECT_EQ(r.ReceiveDatagram(frame), LUMPacket::kComplete);
    EXPECT_EQ(r.Type(), 150);
    EXPECT_TRUE(r.Payload().empty());
}

// One message in several forms that must all agree: the model's frame file, the type number, the
// plain payload and the message object.
struct MessageCase {
    const char* file;  // frame written by the outside model
    std::uint16_t type;
    Bytes plain;       // payload before scrambling, written out by hand
    // The visitor in the test is compiled once for each alternative, so a new message type must be
    // added here before it can appear in a case.
    std::variant<MsgRegister, MsgWhoHas, MsgFileInfoQuery, MsgRemoteListQuery, MsgRequestFile, MsgDataRequest,
                 MsgFinished, MsgDownloadReport, MsgClose, MsgRegisterOk, MsgIHaveIt, MsgFileInfo, MsgRemoteList,
                 MsgFileStart, MsgNotAvailable, MsgFileData, MsgStatusNotice, MsgRegisterRefused,
                 MsgMulticastNotice>
        msg;
};

// Types 10, 100 and 101 each stand for two different messages, such as Register and WhoHas for 10.
// Only the channel tells them apart, so the type number alone is not enough to decode a frame.
std::vector<MessageCase> Cases() {
    const MsgStatusNotice notice{1, "hi", 7, 8, 2, 3};
    return {
        {"register", 10, Cat({Str("192.168.0.7"), U32(90), U32(1)}), MsgRegister{"192.168.0.7", 90, 1}},
        {"whohas", 10, Cat({Str("data\\map01.pak"), U32(90), U32(1)}), MsgWhoHas{"data\\map01.pak", 90, 1}},
        {"fileinfoquery", 11, Cat({Str("LUM.lst"), U32(90), U32(1)}), MsgFileInfoQuery{"LUM.lst", 90, 1}},
        {"remotelistquery", 12, Cat({U32(90), U32(1)}), MsgRemoteListQuery{90, 1}},
        {"requestfile", 13, Cat({Str("a\\b.pak"), U32(90), U32(1)}), MsgRequestFile{"a\\b.pak", 90, 1}},
        {"datarequest", 14, {0x04, 0x03, 0x02, 0x01}, MsgDataRequest{0x01020304}},
        {"finished", 15, {0}, MsgFinished{}},
        {"downloadreport", 16, Cat({U32(3), Str("x.pak"), U32(90), U32(1)}), MsgDownloadReport{3, "x.pak", 90, 1}},
        {"close", 50, {0}, MsgClose{}},
        {"registerok", 100, {0xEF, 0xBE, 0xAD, 0xDE}, MsgRegisterOk{0xDEADBEEF}},
        {"ihaveit", 100, Str("data\\map01.pak"), MsgIHaveIt{"data\\map01.pak"}},
        {"fileinfo", 101, Cat({Str("x.pak"), U32(1234), U32(0xCBF43926)}), MsgFileInfo{"x.pak", 1234, 0xCBF43926}},
        {"remotelist", 102, Cat({U32(2), {10, 0, 0, 1}, {192, 168, 1, 20}}),
         MsgRemoteList{{*ParseAddress("10.0.0.1"), *ParseAddress("192.168.1.20")}}},
        {"filestart", 103, Cat({Str("x.pak"), U32(0), U32(0)}), MsgFileStart{"x.pak", 0, 0}},
        {"notavailable", 104, U32(0), MsgNotAvailable{}},
        {"filedata", 110, Cat({U32(4096), U32(5), Of("hello")}), MsgFileData{4096, Of("hello")}},
        {"statusnotice", 120, Cat({{1}, Str("hi"), U32(7), U32(8), {2, 3}}), notice},
        {"registerrefused", 150, {}, MsgRegisterRefused{}},
        {"multicastnotice", 101, Cat({{1}, Str("hi"), U32(7), U32(8), {2, 3}}), MsgMulticastNotice{notice}},
    };
}

// Decodes with the decoder of the message's channel.
template <class M>
std::optional<M> DecodeAs(LUMPacket& p) {
    // The branch is chosen at compile time from the message type. The two query messages and
    // IHaveIt are named, whatever LUMRequest can hold goes to the request decoder, and the rest
    // must be answers. A frame that decodes to some other message gives nullopt, like one that
    // does not decode.
    if constexpr (std::is_same_v<M, MsgWhoHas> || std::is_same_v<M, MsgMulticastNotice>) {
        auto v = DecodeQuery(p);
        if (v && std::holds_alternative<M>(*v)) return std::get<M>(*v);
    } else if constexpr (std::is_same_v<M, MsgIHaveIt>) {
        return DecodeQueryAnswer(p);
    } else if constexpr (std::is_constructible_v<LUMRequest, M>) {
        auto v = DecodeRequest(p);
        if (v && std::holds_alternative<M>(*v)) return std::get<M>(*v);
    } else {
        auto v = DecodeAnswer(p);
        if (v && std::holds_alternative<M>(*v)) return std::get<M>(*v);
    }
    return std::nullopt;
}

TEST(LumPacket, EveryMessageEncodesAndDecodesAsWrittenByHandAndByTheOutsideModel) {
    lumtest::TempDir dir;
    ASSERT_EQ(lumtest::RunWireModel("frames '" + dir.path().string() + "'"), 0);
    for (const MessageCase& c : Cases()) {
        SCOPED_TRACE(c.file);
        // A failed ASSERT inside the lambda leaves only the lambda, so the loop still goes on to
        // the remaining cases.
        std::visit(
            [&](const auto& msg) {
                using M = std::decay_t<decltype(msg)>;
                LUMPacket p;
                msg.Encode(p);
                Bytes frame = EncodeBytes(p);
                // Also makes sure that the six header bytes read below are there.
                ASSERT_EQ(frame.size(), 6 + c.plain.size());
                EXPECT_EQ(frame[0] | (frame[1] << 8), c.type);
                EXPECT_EQ(static_cast<std::size_t>(frame[2] | (frame[3] << 8)), c.plain.size());
                // The CRC covers the payload before scrambling, so a receiver has to unscramble
                // first and check afterwards.
                EXPECT_EQ(frame[4] | (frame[5] << 8), Crc16(c.plain));
                Bytes payload(frame.begin() + 6, frame.end());
                // The XOR undoes itself, so the same call that scrambles a payload also restores
                // it.
                Scramble(payload);
                EXPECT_EQ(payload, c.plain);
                // The outside model builds the same frame.
                EXPECT_EQ(lumtest::ReadBytes(dir.path() / (std::string(c.file) + ".bin")), frame);

                LUMPacket r;
                ASSERT_EQ(r.ReceiveDatagram(frame), LUMPacket::kComplete);
                auto decoded = DecodeAs<M>(r);
                ASSERT_TRUE(decoded.has_value());
                EXPECT_TRUE(*decoded == msg);
            },
            c.msg);
    }
}

TEST(LumPacket, StreamReadsTwoPacketsOfOneSegmentAndOneSplitOverThree) {
    LUMPacket s;
    MsgFileInfo{"x.pak", 10, 20}.Encode(s);
    Bytes first = EncodeBytes(s);
    MsgDataRequest{99}.Encode(s);
    Bytes second = EncodeBytes(s);

    LUMPacket r;
    Bytes both = Cat({first, second});
    // One call per needed piece: header, payload, header, payload.
    EXPECT_EQ(Feed(r, first, both.size()), (std::vector<int>{1, 0}));
    auto a = DecodeAnswer(r);
    ASSERT_TRUE(a && std::holds_alternative<MsgFileInfo>(*a));
    EXPECT_EQ(std::get<MsgFileInfo>(*a).dwSize, 10u);
    EXPECT_EQ(Feed(r, second, both.size()), (std::vector<int>{1, 0}));
    EXPECT_EQ(r.Type(), kTypeDataRequest);

    // Split over three segments: 4 bytes, 5 bytes, the rest.
    LUMPacket t;
    std::vector<int> results;
    // The frame is 20 bytes: 6 of header, 6 for "x.pak" with its terminator, and two numbers of 4.
    // The first cut falls inside the header and the second after three payload bytes.
    for (auto [from, to] : {std::pair<std::size_t, std::size_t>{0, 4}, {4, 9}, {9, first.size()}}) {
        auto part = Feed(t, Bytes(first.begin() + from, first.begin() + to), 1 << 20);
        // One segment may take several Received calls, as the second does when it ends the header
        // and starts the payload. Only the state after its last byte counts here.
        results.push_back(part.back());
    }
    EXPECT_EQ(results, (std::vector<int>{1, 1, 0}));
    EXPECT_EQ(t.Type(), kTypeFileInfo);
}

TEST(LumPacket, MalformedFramesAreRejectedAndCounted) {
    LUMPacket s;
    MsgFileInfo{"x.pak", 10, 20}.Encode(s);
    const Bytes good = EncodeBytes(s);

    {  // A flipped payload byte fails the CRC-16, on a stream and in a datagram.
        Bytes bad = good;
        // Index 8 is the third payload byte. The header stays intact, so the stream still knows
        // the frame's length and can take it off whole, which is why the next packet is found.
        bad[8] ^= 0x01;
        LUMPacket r;
        EXPECT_EQ(Feed(r, bad, 1 << 20).back(), LUMPacket::kMalformed);
        EXPECT_EQ(r.ReceiveDatagram(bad), LUMPacket::kMalformed);
        // One failure came from the stream and one from the datagram; both ways in share the
        // counters.
        EXPECT_EQ(r.Stats().nBadCrc, 2u);
        // The stream goes on with the next packet.
        EXPECT_EQ(Feed(r, good, 1 << 20).back(), LUMPacket::kComplete);
    }
    {  // A header announcing more than 16384 bytes is refused before any payload is read.
        LUMPacket r;
        // The length bytes 01 40 read as 0x4001 = 16385, one over the limit. The single result
        // shows that the refusal comes with the header itself.
        EXPECT_EQ(Feed(r, Bytes{110, 0, 0x01, 0x40, 0, 0}, 6), (std::vector<int>{LUMPacket::kMalformed}));
        EXPECT_EQ(r.Stats().nBadLength, 1u);
    }
    {  // Datagrams: shorter than a header, or a size other than 6 + the announced length.
        LUMPacket r;
        EXPECT_EQ(r.ReceiveDatagram(Bytes(good.begin(), good.begin() + 5)), LUMPacket::kBadSize);
        EXPECT_EQ(r.ReceiveDatagram(Bytes(good.begin(), good.end() - 1)), LUMPacket::kBadSize);
        Bytes longer = good;
        longer.push_back(0);
        EXPECT_EQ(r.ReceiveDatagram(longer), LUMPacket::kBadSize);
        // Size errors of datagrams return kBadSize but are counted under nBadLength, together with
        // oversized headers.
        EXPECT_EQ(r.Stats().nBadLength, 3u);
    }
}

// A frame with the given type and plain payload, built without the message encoders.
Bytes RawFrame(std::uint16_t type, Bytes plain) {
    // Goes through the normal packet build, so length, CRC and scrambling are right even for a
    // nonsense payload. The frame passes ReceiveDatagram, and only the message decoder can reject
    // it.
    LUMPacket p;
    p.SetType(type);
    for (std::uint8_t b : plain) p.AddU8(b);
    return EncodeBytes(p);
}

TEST(LumPacket, UnknownTypesAndUnreadablePayloadsAreRejectedAndCounted) {
    struct Case {
        const char* what;
        Bytes frame;
        // Picks the counter that must rise; the other one must stay at 0.
        bool shortPayload;  // else unknown type
    };
    // The first blob case announces 6 bytes where 5 follow. The huge count guards the bounds check
    // itself: adding 0xFFFFFFFF to a position in 32 bits would wrap round and seem to fit.
    const Case cases[] = {
        {"answer type 99", RawFrame(99, {1, 2, 3, 4}), false},
        {"FileInfo name without terminator", RawFrame(101, Of("abcdefghij")), true},
        {"FileData blob past the payload", RawFrame(110, Cat({U32(0), U32(6), Of("hello")})), true},
        {"FileData blob count huge", RawFrame(110, Cat({U32(0), U32(0xFFFFFFFF), Of("x")})), true},
        {"StatusNotice string without terminator", RawFrame(120, Cat({{1}, Of("abc")})), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LUMPacket r;
        ASSERT_EQ(r.ReceiveDatagram(c.frame), LUMPacket::kComplete);
        EXPECT_FALSE(DecodeAnswer(r).has_value());
        EXPECT_EQ(r.Stats().nShortPayload, c.shortPayload ? 1u : 0u);
        EXPECT_EQ(r.Stats().nUnknownType, c.shortPayload ? 0u : 1u);
    }
    // Channel sets differ: a FileData is no request, a RegisterOk no query.
    LUMPacket r;
    ASSERT_EQ(r.ReceiveDatagram(RawFrame(110, Cat({U32(0), U32(0)}))), LUMPacket::kComplete);
    EXPECT_FALSE(DecodeRequest(r).has_value());
    ASSERT_EQ(r.ReceiveDatagram(RawFrame(100, U32(1))), LUMPacket::kComplete);
    EXPECT_FALSE(DecodeQuery(r).has_value());
    // The counters live on from one datagram to the next in the same packet, so both refusals are
    // in the sum.
    EXPECT_EQ(r.Stats().nUnknownType, 2u);
}

// Fields a payload leaves out at its end read as the format reads past the end: numbers as 0
// (also a number cut short), a string as empty, a blob as empty. The message is taken.
TEST(LumPacket, MissingTrailingFieldsReadAsZeroAndEmpty) {
    struct Case {
        const char* what;
        Bytes frame;
        LUMAnswer want;
    };
    // A number cut short reads as 0 and not as the part that arrived: the two bytes 7, 7 do not
    // become 0x0707. A RemoteList keeps the announced number of entries, filled up with zeros, but
    // no more than kMaxRemoteAddresses.
    const Case cases[] = {
        {"FileInfo without its CRC", RawFrame(101, Cat({Str("x"), U32(5)})), MsgFileInfo{"x", 5, 0}},
        {"FileInfo with half a CRC", RawFrame(101, Cat({Str("x"), U32(5), {7, 7}})), MsgFileInfo{"x", 5, 0}},
        {"FileStart empty: a refusal", RawFrame(103, {}), MsgFileStart{"", 0, 0}},
        {"RegisterOk of two bytes", RawFrame(100, {1, 2}), MsgRegisterOk{0}},
        {"RemoteList count over what follows", RawFrame(102, Cat({U32(3), U32(1), U32(2)})),
         MsgRemoteList{{1, 2, 0}}},
        {"RemoteList count without addresses", RawFrame(102, U32(0xFFFFFFFF)),
         MsgRemoteList{std::vector<std::uint32_t>(kMaxRemoteAddresses, 0)}},
        {"FileData without its blob", RawFrame(110, U32(4096)), MsgFileData{4096, {}}},
        {"NotAvailable without its number", RawFrame(104, {}), MsgNotAvailable{}},
        {"StatusNotice of one byte", RawFrame(120, {9}), MsgStatusNotice{9, "", 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LUMPacket r;
        ASSERT_EQ(r.ReceiveDatagram(c.frame), LUMPacket::kComplete);
        const auto got = DecodeAnswer(r);
        ASSERT_TRUE(got.has_value());
        EXPECT_TRUE(*got == c.want);
        // Fields that are simply absent do not count as a short payload; an unterminated string or
        // an overlong blob does.
        EXPECT_EQ(r.Stats().nShortPayload, 0u);
    }
    // The same on the responder's side: a Finished or Close without its byte, a request
    // without its application numbers.
    LUMPacket r;
    ASSERT_EQ(r.ReceiveDatagram(RawFrame(15, {})), LUMPacket::kComplete);
    auto finished = DecodeRequest(r);
    ASSERT_TRUE(finished && std::holds_alternative<MsgFinished>(*finished));
    ASSERT_EQ(r.ReceiveDatagram(RawFrame(13, Str("a.pak"))), LUMPacket::kComplete);
    auto request = DecodeRequest(r);
    ASSERT_TRUE(request && std::holds_alternative<MsgRequestFile>(*request));
    EXPECT_TRUE(std::get<MsgRequestFile>(*request) == (MsgRequestFile{"a.pak", 0, 0}));
}

TEST(LumPacket, ReadingPastTheEndYieldsZeroAndNothing) {
    LUMPacket r;
    ASSERT_EQ(r.ReceiveDatagram(RawFrame(120, {7, 1, 2})), LUMPacket::kComplete);
    EXPECT_EQ(r.ReadU8(), 7);
    // Only two bytes are left for a four-byte number, so it reads as 0 and sets the overrun mark.
    EXPECT_EQ(r.ReadU32(), 0u);
    EXPECT_TRUE(r.Overrun());
    // The bytes 1 and 2 are not handed out after the failed read; once past the end, later reads
    // give nothing either.
    EXPECT_EQ(r.ReadU8(), 0);
    // Starts non-empty to show that a failed ReadString clears its argument and leaves no old text
    // behind.
    std::string_view s = "x";
    EXPECT_FALSE(r.ReadString(s));
    EXPECT_TRUE(s.empty());
}

TEST(LumPacket, RemoteListKeepsTheFirst256Addresses) {
    MsgRemoteList big;
    // Each address equals its index, so a last kept value of 255 proves that the front of the list
    // was kept and not its end.
    for (std::uint32_t i = 0; i < 300; ++i) big.addresses.push_back(i);
    LUMPacket p;
    big.Encode(p);
    LUMPacket r;
    ASSERT_EQ(r.ReceiveDatagram(EncodeBytes(p)), LUMPacket::kComplete);
    auto a = DecodeAnswer(r);
    ASSERT_TRUE(a && std::holds_alternative<MsgRemoteList>(*a));
    const auto& kept = std::get<MsgRemoteList>(*a).addresses;
    ASSERT_EQ(kept.size(), 256u);
    EXPECT_EQ(kept.back(), 255u);
}

TEST(LumPacket, PayloadOverTheLimitIsNotEncoded) {
    LUMPacket p;
    // The offset and the blob's count take 8 bytes, so a blob of kMaxPayload - 8 fills the payload
    // exactly and one byte more goes over.
    MsgFileData{0, Bytes(kMaxPayload - 8, 0xAA)}.Encode(p);
    EXPECT_EQ(EncodeBytes(p).size(), kHeaderSize + kMaxPayload);
    MsgFileData{0, Bytes(kMaxPayload - 7, 0xAA)}.Encode(p);
    EXPECT_TRUE(EncodeBytes(p).empty());
    // The build area is usable again afterwards.
    MsgClose{}.Encode(p);
    EXPECT_EQ(EncodeBytes(p).size(), 7u);
}

// A FileData frame whose payload is `payload` bytes long.
Bytes FileDataFrame(std::size_t payload) {
    LUMPacket p;
    // `payload` must be at least 8, the size of the two numbers before the blob; a smaller value
    // would wrap the unsigned subtraction into a huge size.
    Bytes blob(payload - 8);
    for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(i * 13 + 1);
    MsgFileData{0, blob}.Encode(p);
    return EncodeBytes(p);
}

TEST(LumPacket, TheLargestPayloadIsReceivedByDatagramAndByStream) {
    const Bytes frame = FileDataFrame(kMaxPayload);
    ASSERT_EQ(frame.size(), kHeaderSize + kMaxPayload);
    LUMPacket datagram;
    EXPECT_EQ(datagram.ReceiveDatagram(frame), LUMPacket::kComplete);
    EXPECT_EQ(datagram.ReadU32(), 0u);
    // The second number is the blob's count, which shows that the announced length survived at the
    // limit.
    EXPECT_EQ(datagram.ReadU32(), kMaxPayload - 8);

    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    LUMStream stream;
    // The stream works on fds[0], while the test plays the peer on fds[1].
    stream.Attach(fds[0]);
    ASSERT_EQ(::write(fds[1], frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    // The frame is already in the socket, so a single call must take in header and payload and
    // return a complete packet.
    ASSERT_EQ(stream.ReceiveTcp(), LUMPacket::kComplete);
    EXPECT_EQ(stream.Packet().ReadU32(), 0u);
    std::span<const std::uint8_t> got;
    ASSERT_TRUE(stream.Packet().ReadBlob(got));
    EXPECT_EQ(got.size(), kMaxPayload - 8);
    ::close(fds[1]);
}

TEST(LumStream, AFrameGoesOutOnlyWhileTheQueueStaysWithin16383Bytes) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    LUMStream stream;
    stream.Attach(fds[0]);
    // 6 + 16377 = 16383 bytes fit; one byte more is dropped.
    EXPECT_EQ(stream.SendFrame(FileDataFrame(16377)), LUMStream::kSent);
    // With its header this frame is 16384 bytes, so it is over the bound even when the queue is
    // empty.
    EXPECT_EQ(stream.SendFrame(FileDataFrame(16378)), LUMStream::kQueueFull);
    Bytes in(20000);
    // The buffer has room for more than 16383 bytes, so any part of the dropped frame would show
    // in the count. A partial frame would put the peer's framing out of step.
    EXPECT_EQ(::read(fds[1], in.data(), in.size()), 16383);
    ::close(fds[1]);
}

TEST(LumPacket, AddressesTravelInDottedOrder) {
    // The first part of the dotted address sits in the lowest byte, so sending the number low byte
    // first puts 1, 2, 3, 4 on the wire.
    EXPECT_EQ(ParseAddress("1.2.3.4"), 0x04030201u);
    EXPECT_EQ(AddressText(0x04030201u), "1.2.3.4");
    // Wrong numbers of parts, an empty part, a part over 255, letters and a trailing blank are all
    // refused.
    for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1..2.3", "a.b.c.d", "1.2.3.4 "})
        EXPECT_FALSE(ParseAddress(bad).has_value()) << bad;
}

TEST(LumStream, ReadsTheSocketAtMostOncePerPacketAndTakesBufferedPacketsWithoutReading) {
    // A socket that blocks without a time-out: a second read of a call that found a packet
    // cut short would wait for ever here (the peer sends the rest only afterwards).
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    LUMStream stream;
    stream.Attach(fds[0]);
    LUMPacket sender;
    sender.SetType(kTypeFileData);
    sender.AddU32(4096);
    Bytes blob(100);
    for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(i * 7);
    sender.AddBlob(blob);
    const Bytes frame = EncodeBytes(sender);
    // Checks that the write took all bytes; after a short write the blocking read further down
    // could wait for ever.
    auto put = [&](const std::uint8_t* p, std::size_t n) {
        ASSERT_EQ(::write(fds[1], p, n), static_cast<ssize_t>(n));
    };
    // The header and 10 of the 108 payload bytes: enough to know the length, but not to complete
    // the packet.
    put(frame.data(), 6 + 10);
    EXPECT_EQ(stream.ReceiveTcp(), LUMPacket::kNeedMore);
    put(frame.data() + 16, frame.size() - 16);
    ASSERT_EQ(stream.ReceiveTcp(), LUMPacket::kComplete);
    EXPECT_EQ(stream.Packet().Type(), kTypeFileData);
    // The packet must be read before the next ReceiveTcp, which goes on to another packet in the
    // same object.
    EXPECT_EQ(stream.Packet().ReadU32(), 4096u);
    std::span<const std::uint8_t> got;
    ASSERT_TRUE(stream.Packet().ReadBlob(got));
    EXPECT_EQ(Bytes(got.begin(), got.end()), blob);
    // Nothing followed the packet, so the stream must not claim to hold more; a caller relying on
    // that would expect a packet that is not there.
    EXPECT_FALSE(stream.HasBuffered());
    // Two packets in one write: one read, the second packet comes from the buffer.
    const Bytes two = Cat({frame, frame});
    put(two.data(), two.size());
    EXPECT_EQ(stream.ReceiveTcp(), LUMPacket::kComplete);
    EXPECT_TRUE(stream.HasBuffered());
    EXPECT_EQ(stream.ReceiveTcp(), LUMPacket::kComplete);
    EXPECT_FALSE(stream.HasBuffered());
    // The end of the peer's stream.
    ::close(fds[1]);
    // The end of the stream gives the same kNeedMore as a packet cut short, so a caller has to ask
    // PeerClosed to know that waiting is useless.
    EXPECT_EQ(stream.ReceiveTcp(), LUMPacket::kNeedMore);
    EXPECT_TRUE(stream.PeerClosed());
}

}  // namespace
