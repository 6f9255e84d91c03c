// Board operation records: kinds, names, clone rules and the wire forms of the board packets,
// checked against packets written by make_op_packets.py with Python's struct.
#include "VyOpRecord.h"

#include "CReceivedPacketBase.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Replays board packets through the decoder and compares the resulting records field by field with
// expected values. The bulk cases come from a text file: LoadCases parses it, Received wraps the
// bytes in a packet and skips its header, and FieldOf maps the file's field names to record
// members. Packets with lists or a whole board are instead built by hand with the same xor masks
// the decoder has to undo. Decoders return raw owning pointers, so the tests wrap or delete each
// record they get back. All decoding tests share the one context made by TestContext.
constexpr std::uint8_t kOwnSlot = 4;

// Supplies what the decoder must ask its surroundings for, with answers simple enough to recognise
// in a record: base code 1000 * k, so k = 5 gives 5000, and a ball lookup that succeeds in column
// 1 only. The other columns exercise the path where no ball is found.
VyOpWireContext TestContext() {
    VyOpWireContext ctx;
    ctx.nOwnSlot = kOwnSlot;
    ctx.nWidth = 4;
    ctx.nHeight = 18;
    ctx.codeBase = [](int k) { return 1000 * k; };
    ctx.ballAt = [](std::int32_t x, std::int32_t y) -> std::optional<VyBallRecord> {
        if (x != 1) return std::nullopt;
        VyBallRecord r = VyBallRecord::NewBall(kOwnSlot, 2, 7, x, y);
        // Clearing fFree after NewBall makes a looked-up ball differ from a freshly built one, so
        // the comparison shows whether the decoder used this callback's ball or made its own.
        r.fFree = 0;
        return r;
    };
    return ctx;
}

// Turns two hex digits into one byte, so "5E82" becomes 0x5E, 0x82. An unpaired last digit is
// dropped, and text that is not hex makes std::stoi throw, which fails the calling test.
std::vector<std::uint8_t> FromHex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// One expected outcome. The fields map holds just the names that the case mentions, so unmentioned
// members go unchecked, while balls and codes are compared in full even when they are empty.
struct Case {
    std::string name;
    int type = 0;
    std::vector<std::uint8_t> packet;
    bool refused = false;
    std::map<std::string, long long> fields;
    std::vector<VyBallRecord> balls;
    std::vector<std::uint16_t> codes;
};

// Reads a line-based format in which the first word selects the action and "end" stores the case.
// Lines with other first words, blank ones included, are skipped. An unopened file gives an empty
// list, which the caller's minimum size check turns into a failure.
std::vector<Case> LoadCases() {
    std::ifstream in(VY_OP_CASES);
    std::vector<Case> cases;
    std::string line;
    Case c;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string word;
        ls >> word;
        if (word == "case") {
            std::string hex;
            // Starts from a fresh Case because c outlives the loop pass; otherwise the balls,
            // codes and refused flag of the previous case would carry over.
            c = Case{};
            ls >> c.name >> c.type >> hex;
            c.packet = FromHex(hex);
        } else if (word == "expect") {
            std::string kv;
            while (ls >> kv) {
                // This word has no '=', so it must be caught before the split below, where the
                // whole word would reach std::stoll and throw.
                if (kv == "refused") {
                    c.refused = true;
                    continue;
                }
                auto eq = kv.find('=');
                c.fields[kv.substr(0, eq)] = std::stoll(kv.substr(eq + 1));
            }
        } else if (word == "ball") {
            // The eight numbers are read as long long first: extracting straight into a uint8_t
            // would read a character, not a number. Their order is owner, code, mask, free,
            // covered, look override, x, y.
            long long v[8];
            for (auto& x : v) ls >> x;
            VyBallRecord r;
            r.nOwner = static_cast<std::uint8_t>(v[0]);
            r.nCode = static_cast<std::uint16_t>(v[1]);
            r.nMask = static_cast<std::uint32_t>(v[2]);
            r.fFree = static_cast<std::uint8_t>(v[3]);
            r.fCovered = static_cast<std::uint8_t>(v[4]);
            r.fLookOverride = static_cast<std::uint8_t>(v[5]);
            r.x = static_cast<std::int32_t>(v[6]);
            r.y = static_cast<std::int32_t>(v[7]);
            c.balls.push_back(r);
        } else if (word == "code") {
            long long v;
            ls >> v;
            c.codes.push_back(static_cast<std::uint16_t>(v));
        } else if (word == "end") {
            cases.push_back(c);
        }
    }
    return cases;
}

// A masked packet positioned after its type byte and slot byte.
std::unique_ptr<CReceivedPacketBase> Received(const std::vector<std::uint8_t>& bytes, bool withSlot) {
    auto p = std::make_unique<CReceivedPacketBase>();
    p->SetMode(1);
    p->SetData(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    p->ReadByte();
    if (withSlot) p->ReadByte();
    return p;
}

// Looks the name up in a table built once, whose captureless lambdas convert to plain function
// pointers. Widening to long long lets signed and unsigned members be compared with the parsed
// number without wrapping.
long long FieldOf(const VyOpRecord& r, const std::string& name) {
    static const std::map<std::string, long long (*)(const VyOpRecord&)> get = {
        {"kind", [](const VyOpRecord& r) -> long long { return r.m_nKind; }},
        {"exec", [](const VyOpRecord& r) -> long long { return r.m_nExecMask; }},
        {"tick", [](const VyOpRecord& r) -> long long { return r.m_nTick; }},
        {"x1", [](const VyOpRecord& r) -> long long { return r.m_nX1; }},
        {"y1", [](const VyOpRecord& r) -> long long { return r.m_nY1; }},
        {"x2", [](const VyOpRecord& r) -> long long { return r.m_nX2; }},
        {"y2", [](const VyOpRecord& r) -> long long { return r.m_nY2; }},
        {"count", [](const VyOpRecord& r) -> long long { return r.m_nCount; }},
        {"code", [](const VyOpRecord& r) -> long long { return r.m_nCode; }},
        {"user", [](const VyOpRecord& r) -> long long { return r.m_nUser; }},
        {"flag", [](const VyOpRecord& r) -> long long { return r.m_nFlag; }},
        {"value", [](const VyOpRecord& r) -> long long { return r.m_nValue; }},
        {"flag8", [](const VyOpRecord& r) -> long long { return r.m_fFlag; }},
        {"lines", [](const VyOpRecord& r) -> long long { return r.m_nLines; }},
        {"direction", [](const VyOpRecord& r) -> long long { return r.m_nDirection; }},
        {"mode", [](const VyOpRecord& r) -> long long { return r.m_nMode; }},
    };
    auto it = get.find(name);
    if (it == get.end()) {
        // ADD_FAILURE is used since the fatal FAIL cannot appear in a function that returns a
        // value. The test continues with -999, which normally shows up as a second mismatch.
        ADD_FAILURE() << "unknown field " << name;
        return -999;
    }
    return it->second(r);
}

TEST(OpWire, BoardPacketsDecodeToTheirRecords) {
    auto cases = LoadCases();
    ASSERT_GT(cases.size(), 20u);
    const VyOpWireContext ctx = TestContext();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pkt = Received(c.packet, true);
        // The unique_ptr takes over the record at once, so a failed assertion further down still
        // frees it.
        std::unique_ptr<VyOpRecord> r(VyOpWire::DecodeBody(static_cast<std::uint8_t>(c.type), *pkt, ctx));
        if (c.refused) {
            EXPECT_EQ(r, nullptr);
            continue;
        }
        ASSERT_NE(r, nullptr);
        for (const auto& [name, value] : c.fields) EXPECT_EQ(FieldOf(*r, name), value) << name;
        // Compared for each accepted case, so a case without ball or code lines also demands that
        // the decoder left these vectors empty.
        EXPECT_EQ(r->m_Balls, c.balls);
        EXPECT_EQ(r->m_Codes, c.codes);
    }
}

TEST(OpWire, KindNamesKeepTheirTrailingBlanks) {
    EXPECT_STREQ(g_VyOpKindNames[0], "kiSwapBalls");
    EXPECT_STREQ(g_VyOpKindNames[1], "kiChangeBalls ");
    EXPECT_EQ(std::string(g_VyOpKindNames[1]).size(), 14u);
    // These kinds end in a blank that is part of the name; trimming the table would change strings
    // that are compared exactly.
    for (int k : {1, 6, 10, 11, 12, 18}) EXPECT_EQ(std::string(g_VyOpKindNames[k]).back(), ' ') << k;
    EXPECT_STREQ(g_VyOpKindNames[22], "kiBoardProcSkip");
    EXPECT_EQ(VyOpRecord::Create(23), nullptr);
    EXPECT_EQ(VyOpRecord::Clone(nullptr), nullptr);
}

// Fills every listed member whatever the kind, then clones. A member that the kind carries must
// arrive with its value, and one that it does not carry must be zero or empty in the clone. For k
// = 13 that means one ball, flag 1 and 3 lines, but no codes and no seed.
TEST(OpWire, CloneCopiesWhatEachKindCarries) {
    for (int k = 0; k < kVyOpKindCount; ++k) {
        SCOPED_TRACE(k);
        std::unique_ptr<VyOpRecord> r(VyOpRecord::Create(static_cast<std::uint8_t>(k)));
        r->m_nExecMask = 3;
        r->m_nTick = 1234;
        r->m_nX1 = 1, r->m_nY1 = 2, r->m_nX2 = 3, r->m_nY2 = 4;
        r->m_Balls = {VyBallRecord::NewBall(1, 3, 255, 2, 5)};
        r->m_Codes = {0x09FF, 0xFF01};
        r->m_nDirection = 2, r->m_nLines = 3, r->m_fFlag = 1, r->m_nMode = 2, r->m_nCount = 5;
        r->m_nWidth = 4, r->m_nHeight = 18, r->m_nNextExecute = 2, r->m_nSeed = 77, r->m_nSeedPos = 9;
        r->m_nRequestId = 31, r->m_nCode = 5000, r->m_nUser = 2, r->m_nFlag = 1, r->m_nValue = -1;
        std::unique_ptr<VyOpRecord> c(VyOpRecord::Clone(r.get()));
        ASSERT_NE(c, nullptr);
        EXPECT_NE(c.get(), r.get());
        EXPECT_EQ(c->m_nKind, k);
        EXPECT_EQ(c->m_nExecMask, 3u);
        EXPECT_EQ(c->m_nTick, 1234u);
        const bool balls = (k >= 1 && k <= 9) || k == 13 || k == 18 || k == 19;
        const bool codes = (k >= 10 && k <= 12) || k == 19;
        EXPECT_EQ(c->m_Balls.size(), balls ? 1u : 0u);
        EXPECT_EQ(c->m_Codes.size(), codes ? 2u : 0u);
        EXPECT_EQ(c->m_nX2, k == 0 ? 3 : 0);
        EXPECT_EQ(c->m_fFlag, k == 13 ? 1 : 0);
        EXPECT_EQ(c->m_nLines, k == 13 ? 3 : 0);
        EXPECT_EQ(c->m_nMode, k == 14 ? 2 : 0);
        EXPECT_EQ(c->m_nCount, k == 16 ? 5 : 0);
        EXPECT_EQ(c->m_nSeed, k == 19 ? 77 : 0);
        EXPECT_EQ(c->m_nRequestId, k == 20 ? 31 : 0);
        EXPECT_EQ(c->m_nCode, k == 21 ? 5000 : 0);
        EXPECT_EQ(c->m_nValue, (k == 21 || k == 22) ? -1 : 0);
        // Deep copy: the clone's vectors do not follow the original.
        r->m_Balls.clear();
        EXPECT_EQ(c->m_Balls.size(), balls ? 1u : 0u);
    }
}


TEST(OpWire, SkipListKeepsEntriesUpToAShortOne) {
    // Packet 94: n, then (slot, tick, value) entries of 7 bytes. Built by hand, masked.
    const std::uint8_t mb = 0xA7;
    std::vector<std::uint8_t> p = {static_cast<std::uint8_t>(94 ^ mb), static_cast<std::uint8_t>(3 ^ mb)};
    // Masks the whole word first, then sends the high byte first. 700 is 0x02BC, which becomes
    // 0x5E82 and goes out as 5E 82; masking after the split with swapped bytes would not decode.
    auto word = [&](std::uint16_t v) {
        v ^= 0x5C3E;
        p.push_back(v >> 8);
        p.push_back(v & 0xFF);
    };
    auto dword = [&](std::uint32_t v) {
        v ^= 0x9E3779B9u;
        for (int s = 24; s >= 0; s -= 8) p.push_back((v >> s) & 0xFF);
    };
    p.push_back(2 ^ mb);
    word(700);
    // This is -2 as an unsigned 32-bit value, so the check below proves that the value is read as
    // signed. Masked, it goes out as 61 C8 86 47.
    dword(0xFFFFFFFEu);
    p.push_back(5 ^ mb);
    word(701);
    dword(9);
    p.push_back(1 ^ mb);  // third entry cut short
    auto pkt = Received(p, false);
    auto list = VyOpWire::DecodeSkipList(*pkt);
    // The count byte says 3, but the last entry has only its slot byte, so the two complete
    // entries are kept and the list is not refused as a whole.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].first, 2);
    EXPECT_EQ(list[0].second->m_nKind, kiBoardProcSkip);
    EXPECT_EQ(list[0].second->m_nTick, 700u);
    EXPECT_EQ(list[0].second->m_nValue, -2);
    EXPECT_EQ(list[1].first, 5);
    EXPECT_EQ(list[1].second->m_nValue, 9);
    // The list holds plain pointers that belong to the caller.
    for (auto& e : list) delete e.second;
}

// Builds a masked board packet in p through appending helpers. Bytes go out in call order, so the
// order of calls is the wire layout.
class BoardBody : public ::testing::Test {
protected:
    std::vector<std::uint8_t> p;
    void Byte(std::uint8_t v) { p.push_back(v ^ 0xA7); }
    void Word(std::uint16_t v) {
        v ^= 0x5C3E;
        p.push_back(v >> 8);
        p.push_back(v & 0xFF);
    }
    void Body(std::uint8_t nSeq) {
        Byte(1);      // playing
        Byte(2);      // phase
        Word(500);    // tick
        Byte(2);      // next execute
        Byte(4 * 18);  // cell count, ignored
        // Column by column, so cell (x, y) is word x * 18 + y. Row 0 gets the column number in the
        // high byte and 0xFF in the low one, 0x01FF for column 1; all other cells are 0xFFFF,
        // which decodes as empty.
        for (int x = 0; x < 4; ++x)
            for (int y = 0; y < 18; ++y) Word(y == 0 ? static_cast<std::uint16_t>(x << 8 | 0xFF) : 0xFFFF);
        Word(0xBEEF);
        Word(17);
        Byte(nSeq);
        for (int i = 0; i < nSeq; ++i) Word(static_cast<std::uint16_t>(0x0300 + i));
    }
};

TEST_F(BoardBody, PlayingBoardBecomesABuildRecord) {
    Byte(93);
    Body(2);
    auto pkt = Received(p, false);
    VyOpWire::BoardBody body;
    ASSERT_TRUE(VyOpWire::DecodeBoardBody(*pkt, TestContext(), body));
    std::unique_ptr<VyOpRecord> r(body.pRecord);
    EXPECT_EQ(body.nState, 1);
    EXPECT_EQ(body.nPhase, 2);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->m_nKind, kiBuildBoard);
    EXPECT_EQ(r->m_nExecMask, 3u);
    EXPECT_EQ(r->m_nTick, 500u);
    EXPECT_EQ(r->m_nNextExecute, 2);
    EXPECT_EQ(r->m_nWidth, 4);
    EXPECT_EQ(r->m_nHeight, 18);
    // 4 columns of 18 cells. The width and height come from the context, as the body itself
    // carries no dimensions.
    ASSERT_EQ(r->m_Balls.size(), 72u);
    EXPECT_EQ(r->m_Balls[18], VyBallRecord::NewBall(kOwnSlot, 1, 255, 1, 0));  // x outer, y inner
    EXPECT_EQ(r->m_Balls[18].nMask, 0x2u);
    EXPECT_EQ(r->m_Balls[19], VyBallRecord::Empty(kOwnSlot, 1, 1));
    EXPECT_EQ(r->m_nSeed, 0xBEEF);
    EXPECT_EQ(r->m_nSeedPos, 17);
    EXPECT_EQ(r->m_Codes, (std::vector<std::uint16_t>{0x0300, 0x0301}));
}

TEST_F(BoardBody, OtherStatesCarryNoRecordAndShortBodiesAreRefused) {
    Byte(93);
    // State 3 ends the body after the phase byte, so success with a null record is the right
    // answer here, unlike the refusal below.
    Byte(3);
    Byte(0);
    auto pkt = Received(p, false);
    VyOpWire::BoardBody body;
    ASSERT_TRUE(VyOpWire::DecodeBoardBody(*pkt, TestContext(), body));
    EXPECT_EQ(body.nState, 3);
    EXPECT_EQ(body.pRecord, nullptr);

    // The helpers append, so the first packet has to go before the second is built.
    p.clear();
    Byte(93);
    Body(5);
    // Five codes take 10 bytes; 7 remain, which is three codes and half of the fourth.
    p.resize(p.size() - 3);  // the sequence runs short
    auto cut = Received(p, false);
    EXPECT_FALSE(VyOpWire::DecodeBoardBody(*cut, TestContext(), body));
    EXPECT_EQ(body.pRecord, nullptr);
}

TEST(OpWire, WireTicksExtendToTheNearestFullTick) {
    struct Case { std::uint16_t wire; std::uint32_t reference; std::uint32_t full; };
    const Case cases[] = {
        {100, 90, 100},
        {0xFFFF, 0, 0xFFFF},              // never becomes the immediate marker
        {5, 0x1FFF0, 0x20005},            // just past a wrap of the 16-bit tick
        {0xFFF0, 0x20005, 0x1FFF0},       // a late report from before the wrap
        {0x8000, 0x10000, 0x18000},
        {0xFFFF, 0xFFFFFFF0u, 0xFFFEFFFFu},
    };
    // Near 0x1FFF0, wire tick 5 could be 0x10005 or 0x20005, and the second is only 21 away. With
    // 0x8000 against 0x10000 both candidates are equally far and the later one wins. In the last
    // row the nearest value would be 0xFFFFFFFF, so the result is one wrap lower.
    for (const auto& c : cases) EXPECT_EQ(VyExtendTick(c.wire, c.reference), c.full) << c.wire << " " << c.reference;
}

}  // namespace
