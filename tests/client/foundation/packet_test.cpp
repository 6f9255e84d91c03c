// Game packet fields: builders and reader, both modes.
#include <gtest/gtest.h>

#include <plat/debug.h>
#include <protocol/gamesrv.h>

#include <string>

#include "CReceivedPacketBase.h"
#include "CSendPacket.h"
#include "CSmartStream.h"
#include "NetResult.h"
#include "PacketField.h"
#include "test_support.h"

namespace gs = proto::gamesrv;

namespace {

// Collects the trace lines written while it lives.
class TraceCapture {
public:
    // The sink holds a pointer to this object, so a capture must stay where it was built and
    // outlive each trace call made while it is installed.
    TraceCapture() { plat::SetDebugSink([this](std::string_view t) { text_ += t; }); }
    // Installs an empty sink and does not bring back an earlier one, so two captures must not
    // overlap.
    ~TraceCapture() { plat::SetDebugSink({}); }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// The write position serves as the length. The copy starts at the type byte, which is why expected
// strings in the tests begin with it.
Bytes Payload(const CSendPacketBase& p) { return Bytes(p.GetPayload(), p.GetPayload() + p.GetPosition()); }

// A decoded stream holding `data`, made from a stored blob written by hand.
void MakeStream(CISmartStream& s, const Bytes& data) {
    // The blob's own length is little-endian, unlike the packet fields, and counts the zero byte
    // as well as the data. For {0xAA} it is 2, giving 18 02 00 00 00 00 aa, seven bytes in all.
    Bytes blob = {0x18};
    std::uint32_t p = std::uint32_t(data.size()) + 1;
    for (int i = 0; i < 4; ++i) blob.push_back(std::uint8_t(p >> (8 * i)));
    blob.push_back(0);
    blob.insert(blob.end(), data.begin(), data.end());
    // A failed ASSERT only leaves this helper. The calling test runs on with whatever the stream
    // then holds.
    ASSERT_TRUE(s.SetBuffer(blob.data(), std::uint32_t(blob.size())));
}

// A mask is applied to the value and the result is stored high byte first. The masked checks read
// the raw bytes back too, so a write and a read that both forgot the mask would not pass: 7 ^
// 0x9E3779B9 is stored as 0x9E3779BE, and 3 ^ 0xA7 as 0xA4.
TEST(PacketField, BigEndianPlainAndMasked) {
    std::uint8_t b[4];
    PokeWord(b, 0x1234);
    EXPECT_EQ(ToHex(b, 2), "1234");
    PokeDWord(b, 0x01020304);
    EXPECT_EQ(ToHex(b, 4), "01020304");
    EXPECT_EQ(PeekDWord(b), 0x01020304u);
    PokeMaskedWord(b, 0x1234);
    EXPECT_EQ(PeekWord(b), 0x1234 ^ gs::FIELD_MASK_WORD);
    EXPECT_EQ(PeekMaskedWord(b), 0x1234);
    PokeMaskedDWord(b, 7);
    EXPECT_EQ(PeekDWord(b), 7u ^ gs::FIELD_MASK_DWORD);
    PokeMaskedByte(b, 3);
    EXPECT_EQ(b[0], 3 ^ gs::FIELD_MASK_BYTE);
}

// Every field kind in both modes. Mode 0 bytes are written out by hand; mode 1 applies the
// protocol's masks (byte A7, word 5C3E, dword 9E3779B9) to them by hand as well.
struct FieldCase {
    const char* name;
    std::uint32_t mode;
    // A plain function pointer, so the lambdas in the table cannot capture. Anything they need
    // beyond the packet has to come from a static, as the stream does.
    void (*add)(CSendPacketBase&);
    const char* expected;  // payload after the type byte 0x10 (0x10 ^ A7 = B7 in mode 1)
};

// Builds the stream on the first call and shares it between both stream cases. The order matters:
// the input is filled before control reaches the static output, whose constructor takes its
// content from it.
COSmartStream& SixByteStream() {
    static CISmartStream in;
    static bool made = false;
    if (!made) {
        MakeStream(in, {0xAA});
        made = true;
    }
    static COSmartStream out(in);
    return out;
}

// Masking in mode 1 touches numbers and length fields but leaves string characters, raw bytes and
// blobs as they are. The word 0x1234 becomes 0x1234 ^ 0x5C3E = 0x4E0A, and the length 3 of "abc"
// becomes 0x5C3D. A stream goes bare in mode 0, while mode 1 puts the masked blob length in front:
// 7 ^ 0x9E3779B9 = 0x9E3779BE.
const FieldCase kFieldCases[] = {
    {"byte0", 0, [](CSendPacketBase& p) { p.AddByte(0x5A); }, "105a"},
    {"byte1", 1, [](CSendPacketBase& p) { p.AddByte(0x5A); }, "b7fd"},
    {"word0", 0, [](CSendPacketBase& p) { p.AddWord(0x1234); }, "101234"},
    {"word1", 1, [](CSendPacketBase& p) { p.AddWord(0x1234); }, "b74e0a"},
    {"dword0", 0, [](CSendPacketBase& p) { p.AddDWord(0x01020304); }, "1001020304"},
    {"dword1", 1, [](CSendPacketBase& p) { p.AddDWord(0x01020304); }, "b79f357abd"},
    {"bytes0", 0, [](CSendPacketBase& p) { const std::uint8_t b[3] = {1, 2, 3}; p.AddBytes(b, 3); }, "10010203"},
    {"bytes1", 1, [](CSendPacketBase& p) { const std::uint8_t b[3] = {1, 2, 3}; p.AddBytes(b, 3); }, "b7010203"},
    {"string0", 0, [](CSendPacketBase& p) { p.AddString("abc"); }, "100003616263"},
    {"string1", 1, [](CSendPacketBase& p) { p.AddString("abc"); }, "b75c3d616263"},
    {"empty0", 0, [](CSendPacketBase& p) { p.AddString(""); }, "100000"},
    {"empty1", 1, [](CSendPacketBase& p) { p.AddString(""); }, "b75c3e"},
    {"stream0", 0, [](CSendPacketBase& p) { p.AddStream(SixByteStream()); }, "10180200000000aa"},
    {"stream1", 1, [](CSendPacketBase& p) { p.AddStream(SixByteStream()); }, "b79e3779be180200000000aa"},
};

TEST(SendPacket, FieldEncodingsInBothModes) {
    for (const FieldCase& c : kFieldCases) {
        // A new packet for each case, so the payload is just the type byte and the one field.
        CSendPacketBase p(0x10, c.mode);
        c.add(p);
        EXPECT_EQ(ToHex(Payload(p)), c.expected) << c.name;
        EXPECT_TRUE(p.IsGood()) << c.name;
    }
}

// The Python model supplies the scrambled bytes, so the C++ scrambler is not compared with itself.
// The two texts cover an input of whole words and one with a tail.
TEST(SendPacket, ScrambledStringMatchesTheModel) {
    const std::string text = "player01";  // two whole words
    const std::string odd = "abcdefg";    // one word and three trailing bytes
    for (const std::string& s : {text, odd}) {
        CSendPacketBase p(0x10, 1);
        EXPECT_EQ(p.AddScrambledString(s, gs::LOGIN_ID_KEY), s.size() + 2);
        Bytes expect = {0x10 ^ gs::FIELD_MASK_BYTE};
        // The length counts the characters before scrambling and is masked like any other word: 8
        // ^ 0x5C3E = 0x5C36, pushed as 5C then 36.
        std::uint16_t len = std::uint16_t(s.size()) ^ gs::FIELD_MASK_WORD;
        expect.push_back(std::uint8_t(len >> 8));
        expect.push_back(std::uint8_t(len));
        Bytes scrambled = FromHex(RunProtoModel({"scramble", std::to_string(gs::LOGIN_ID_KEY), ToHex(Bytes(s.begin(), s.end()))}));
        expect.insert(expect.end(), scrambled.begin(), scrambled.end());
        EXPECT_EQ(ToHex(Payload(p)), ToHex(expect)) << s;
    }
}

// A packet built from a type alone starts in mode 1, as the masked 3 (0xA4) shows. The same single
// payload byte makes a frame of 4 bytes in mode 0 and 8 in mode 1. Without even a type there is
// nothing to frame, and the size is 0.
TEST(SendPacket, TypeOnlyPacketAndFrameSize) {
    CSendPacketBase plain(3, 0);
    EXPECT_EQ(ToHex(Payload(plain)), "03");
    EXPECT_EQ(plain.GetFrameSize(), 4u);
    CSendPacket masked(3);
    EXPECT_EQ(ToHex(Payload(masked)), "a4");
    EXPECT_EQ(masked.GetFrameSize(), 8u);
    CSendPacketBase empty;
    EXPECT_EQ(empty.GetFrameSize(), 0u);
}

// Starts from mode 1 so that a refused value can be told from one that falls back to 0.
TEST(SendPacket, ModeAcceptsOnlyZeroAndOne) {
    CSendPacketBase p(1, 1);
    p.SetMode(2);
    EXPECT_EQ(p.GetMode(), 1u);
    p.SetMode(0);
    EXPECT_EQ(p.GetMode(), 0u);
}

TEST(SendPacket, GrowsInStepsOf64KeepingTheBytes) {
    // The type byte already takes one of the 64 bytes, so 63 more fill the buffer without growing
    // it.
    CSendPacketBase p(7, 0);
    EXPECT_EQ(p.GetCapacity(), 64u);
    Bytes block(65);
    // The 65 values are all different, so a byte lost or moved during growth shows up in the
    // comparison.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = std::uint8_t(i * 3 + 1);
    EXPECT_EQ(p.AddBytes(block.data(), 63), 63u);
    EXPECT_EQ(p.GetCapacity(), 64u);  // 64 bytes fit exactly
    // A copy, not a pointer, because growing may move the payload elsewhere.
    Bytes before(p.GetPayload(), p.GetPayload() + 64);
    EXPECT_EQ(p.AddBytes(block.data(), 2), 2u);
    EXPECT_EQ(p.GetCapacity(), 128u);
    EXPECT_EQ(Bytes(p.GetPayload(), p.GetPayload() + 64), before);
    // A write far out: end 300 -> 256 + 64.
    EXPECT_EQ(p.WriteByte(299, 1), 1u);
    EXPECT_EQ(p.GetCapacity(), 320u);
}

// A string of 32,768 bytes or more goes as the empty string (length 0, no bytes), the fields
// behind it where the server reads them; a trace line tells of the loss.
TEST(SendPacket, OverlongStringTravelsEmptyWithATraceLine) {
    CSendPacket p(24);
    // The longest string that travels: 32767 characters and the two length bytes make 32769.
    EXPECT_EQ(p.AddString(std::string(32767, 'x')), 32769u);
    EXPECT_TRUE(p.IsGood());
    for (std::uint32_t mode : {0u, 1u}) {
        SCOPED_TRACE(mode);
        // Made anew for each mode, so that the second pass cannot find the lines of the first.
        TraceCapture trace;
        CSendPacketBase q(24, mode);
        // Only the length field is written, hence 2. The packet stays good, because the fields
        // after it still line up for the reader.
        EXPECT_EQ(q.AddString(std::string(40000, 'x')), 2u);
        EXPECT_EQ(q.AddScrambledString(std::string(32768, 'y'), 1), 2u);
        EXPECT_EQ(q.AddByte(0x7E), 1u);
        EXPECT_TRUE(q.IsGood());
        // Type 24, two lengths of 0, the byte 0x7E; masked: the byte mask 0xA7, the word mask 0x5C3E.
        const Bytes want = mode ? Bytes{0xBF, 0x5C, 0x3E, 0x5C, 0x3E, 0xD9} : Bytes{0x18, 0, 0, 0, 0, 0x7E};
        EXPECT_EQ(Payload(q), want);
        EXPECT_NE(trace.text().find("packet 24: a string of 40000 bytes (at most 32767 travel) is sent empty"),
                  std::string::npos)
            << trace.text();
        EXPECT_NE(trace.text().find("a string of 32768 bytes"), std::string::npos) << trace.text();
    }
}

// A packet that outgrows a frame is not sent: the send result says so, and so does a trace line.
TEST(SendPacket, PacketBeyondAFrameIsRefusedVisibly) {
    TraceCapture trace;
    CSendPacket q(25);
    std::string big(30000, 'b');
    EXPECT_EQ(q.AddString(big), 30002u);
    EXPECT_EQ(q.AddString(big), 30002u);
    // The type byte and two fields of 30002 bytes make 60005. A third would need 90007, the figure
    // the trace line reports.
    const std::uint32_t before = q.GetPosition();
    // The field is refused as a whole: no length, no part of the text, and the position stays. The
    // packet remains marked as bad until Reset.
    EXPECT_EQ(q.AddString(big), 0u);
    EXPECT_EQ(q.GetPosition(), before);
    EXPECT_FALSE(q.IsGood());
    EXPECT_NE(trace.text().find("packet 25: 90007 bytes do not fit a frame"), std::string::npos) << trace.text();
    // Nothing to send it through here: the facade reports no connection.
    EXPECT_EQ(q.Send(), kNetNotConnected);
    // Reset clears the mark.
    q.Reset(25);
    EXPECT_TRUE(q.IsGood());
}

// A frame's length field holds 65,535: a packet of exactly that many bytes is good, one byte more
// is not.
TEST(SendPacket, APacketOfTheLargestFrameIsGood) {
    TraceCapture trace;
    CSendPacket q(25);
    // With the type byte in front this makes exactly 65535 bytes.
    const std::vector<std::uint8_t> body(65534, 0x11);
    EXPECT_EQ(q.AddBytes(body.data(), static_cast<std::uint32_t>(body.size())), 65534u);
    EXPECT_EQ(q.GetPosition(), 65535u);
    EXPECT_TRUE(q.IsGood());
    // The 65536th byte is refused, and even a single refused byte marks the packet as bad.
    EXPECT_EQ(q.AddByte(0), 0u);
    EXPECT_FALSE(q.IsGood());
}

// The same two bytes give type 0x10 in mode 1 and 0xB7 in mode 0, the mode a new packet starts in.
// SetData decodes the type with the mode then in force, so SetMode has to come first.
TEST(ReceivedPacket, SetDataTakesTheTypeInTheCurrentMode) {
    const Bytes masked = {0x10 ^ gs::FIELD_MASK_BYTE, 0x00};
    CReceivedPacketBase p;
    p.SetMode(1);
    p.SetData(masked.data(), 2);
    EXPECT_EQ(p.GetType(), 0x10u);
    EXPECT_EQ(p.GetLength(), 2u);
    p.SetMode(5);  // refused
    EXPECT_EQ(p.GetMode(), 1u);
    CReceivedPacketBase q;
    q.SetData(masked.data(), 2);
    EXPECT_EQ(q.GetType(), std::uint32_t(0x10 ^ gs::FIELD_MASK_BYTE));
}

// Reads must follow the order of the writes, since the payload carries no field tags. A field that
// took too few or too many bytes would spoil the ones after it.
TEST(ReceivedPacket, ReadsThePacketTheBuilderMade) {
    for (std::uint32_t mode : {0u, 1u}) {
        CISmartStream in;
        MakeStream(in, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
        COSmartStream out(in);
        CSendPacketBase b(42, mode);
        b.AddByte(0xFE);
        b.AddWord(0xBEEF);
        b.AddDWord(0xDEADBEEF);
        b.AddString("hello");
        b.AddStream(out);
        b.AddByte(0x11);
        CReceivedPacketBase r;
        r.SetMode(mode);
        r.SetData(b.GetPayload(), b.GetPosition());
        // SetData leaves the cursor on the type byte, so the first read returns the type itself,
        // unmasked.
        EXPECT_EQ(r.ReadByte(), 42);
        EXPECT_EQ(r.ReadByte(), 0xFE);
        EXPECT_EQ(r.ReadWord(), 0xBEEF);
        EXPECT_EQ(r.ReadDWord(), 0xDEADBEEFu);
        EXPECT_EQ(r.ReadStringValue(), "hello");
        CISmartStream s;
        // The result counts every byte consumed: the blob alone in mode 0, the blob and its
        // four-byte length in mode 1.
        EXPECT_EQ(r.ReadStream(s), out.GetBlobLength() + (mode == 1 ? 4 : 0)) << mode;
        EXPECT_EQ(s.GetLength(), 10u);
        EXPECT_EQ(s.DecodeByte(), 1);
        // The byte behind the stream shows that the cursor landed exactly at the blob's end.
        EXPECT_EQ(r.ReadByte(), 0x11);
        EXPECT_EQ(r.GetPosition(), r.GetLength());
    }
}

TEST(ReceivedPacket, ReadsPastTheEndGiveZeroAndKeepTheCursor) {
    for (std::uint32_t mode : {0u, 1u}) {
        const Bytes data = {0x01, 0x02, 0x03};
        CReceivedPacketBase r;
        r.SetMode(mode);
        r.SetData(data.data(), 3);
        // One byte is left: too few for a word, a dword or a string's length, yet enough for the
        // ReadByte further down.
        r.SetPosition(2);
        // A failed read gives a true 0 in mode 1 as well, not 0 with the mask applied.
        EXPECT_EQ(r.ReadWord(), 0);
        EXPECT_EQ(r.ReadDWord(), 0u);
        EXPECT_EQ(r.GetPosition(), 2u);
        std::uint8_t dest[4] = {9, 9, 9, 9};
        EXPECT_EQ(r.ReadBytes(dest, 2), 0u);
        EXPECT_EQ(dest[0], 9);
        EXPECT_EQ(r.ReadStringValue(), "");
        EXPECT_EQ(r.GetPosition(), 2u);
        EXPECT_EQ(r.ReadByte(), mode == 1 ? 0x03 ^ gs::FIELD_MASK_BYTE : 0x03);
        EXPECT_EQ(r.ReadByte(), 0);
        EXPECT_EQ(r.ReadByteAt(0xFFFFFFFF), 0);
        // Position and size must not be added in 32 bits: 0xFFFFFFFE + 4 wraps to 2, which would
        // look like an end inside the three bytes.
        EXPECT_EQ(r.ReadDWordAt(0xFFFFFFFE), 0u);
        EXPECT_EQ(r.ReadBytesAt(0xFFFFFFFF, dest, 2), 0u);
    }
}

TEST(ReceivedPacket, StringLongerThanThePayloadReadsEmpty) {
    const Bytes data = {0x05, 0x00, 0x09, 'a', 'b'};  // claims 9 bytes, 2 present
    CReceivedPacketBase r;
    r.SetData(data.data(), std::uint32_t(data.size()));
    // Starts with old text to show that a failed read clears the target instead of leaving it
    // alone.
    std::string s = "old";
    EXPECT_EQ(r.ReadStringAt(1, s), 0u);
    EXPECT_EQ(s, "");
    r.SetPosition(1);
    EXPECT_EQ(r.ReadString(s), 0u);
    // The cursor stays in front of the length field, not behind it.
    EXPECT_EQ(r.GetPosition(), 1u);
}

TEST(ReceivedPacket, StreamFieldsFromPeersAreChecked) {
    struct Case {
        const char* name;
        std::uint32_t mode;
        const char* payload;  // hex, after which ReadStreamAt(1) must give `result`
        // Bytes consumed from position 1 on, or 0 when the field is refused.
        std::uint32_t result;
    };
    // In mode 1 the outer length must equal the blob's own. 9e3779be unmasks to 7 and fits, giving
    // 4 + 7 = 11; 9e3779bf unmasks to 6 and is refused, and 9e377fff to 1606, far past the end. In
    // the zlib case the blob's length of 10 matches the bytes that follow, so only the inflating
    // can fail.
    const Case cases[] = {
        {"stored blob, mode 0", 0, "09" "18020000" "0000aa", 7},
        {"blob longer than the packet", 0, "09" "18ff000000" "00aa", 0},
        {"wrong magic from a peer", 0, "09" "1902000000" "00aa", 0},
        {"head cut short", 0, "09" "1802", 0},
        {"mode 1 length matches", 1, "09" "9e3779be" "180200000000aa", 11},
        {"mode 1 length disagrees with the blob", 1, "09" "9e3779bf" "180200000000aaff", 0},
        {"mode 1 length past the end", 1, "09" "9e377fff" "180200000000aa", 0},
        {"zlib payload that does not inflate", 0, "09" "180a000000" "0164000000" "789c0000ff", 0},
    };
    for (const Case& c : cases) {
        Bytes payload = FromHex(c.payload);
        CReceivedPacketBase r;
        r.SetMode(c.mode);
        r.SetData(payload.data(), std::uint32_t(payload.size()));
        CISmartStream s;
        EXPECT_EQ(r.ReadStreamAt(1, s), c.result) << c.name;
        if (c.result == 0) {
            // A refused field leaves no partly decoded data in the stream.
            EXPECT_EQ(s.GetLength(), 0u) << c.name;
        }
    }
}

}  // namespace
