/*
 * Checks operator events in each of their forms: typed command, object, text and packet bytes.
 * ParseOperatorEvent makes an object from a command, ToString and WriteTo turn it into text and
 * bytes, and ReadOperatorEvent makes an object from bytes again. Both makers hand over an object
 * the caller must delete, or null for input they refuse, so the tests hold it in a unique_ptr. The
 * last tests cover target matching and the shared list that events join while they exist.
 */
#include "CGameEvent.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CSendPacket.h"
#include "packet_bytes.h"

namespace {

using Vec = std::vector<std::uint8_t>;

// The wire form after packet 33's type byte, built in the plain form.
Vec Wire(const CGameEvent& e) {
    CSendPacketBase packet(33, 0);
    e.WriteTo(packet);
    return Vec(packet.GetPayload() + 1, packet.GetPayload() + packet.GetPosition());
}

// A refused command yields no object, so its text and wire stay empty and are not compared.
struct ParseCase {
    const char* command;
    bool accepted;
    const char* text;  // ToString
    Vec wire;          // written by hand
};

}  // namespace

// Integers are big-endian and strings follow a 16-bit length. /item keeps a large amount whole in
// its text but writes the low 16 bits: 70000 is 0x11170, sent as 11 70, while /nkbonus pell has
// four bytes for it. /jwtheme puts numbers before words: a 16-bit count and the 32-bit ids 3 and
// 7, then an 8-bit count with star as 0 and comic as 2. Double spaces and extra words are refused,
// yet 5abc is read as 5.
TEST(OperatorEvents, ParseTextAndWireForm) {
    const ParseCase cases[] = {
        {"/item a 0 t", true, "/item a 0 t", {0, 0, 1, 'a', 0, 0, 0, 1, 't'}},
        {"/ITEM Sw 3 ab?", true, "/item Sw 3 ab?", {0, 0, 2, 'S', 'w', 0, 3, 0, 3, 'a', 'b', '?'}},
        {"/item a 00 t", false, "", {}},
        {"/item a x t", false, "", {}},
        {"/item a 5abc t", true, "/item a 5 t", {0, 0, 1, 'a', 0, 5, 0, 1, 't'}},
        {"/item a  5 t", false, "", {}},
        {"/item a 5 t u", false, "", {}},
        {"/item a 70000 t", true, "/item a 70000 t", {0, 0, 1, 'a', 0x11, 0x70, 0, 1, 't'}},
        {"/pell 100 all", true, "/pell 100 all", {1, 0, 100, 0, 3, 'a', 'l', 'l'}},
        {"/exp -2 x", true, "/exp -2 x", {2, 0xFF, 0xFE, 0, 1, 'x'}},
        {"/superch 0 1 x", false, "", {}},
        {"/superch 1 0 x", true, "/superch 1 0 x", {3, 1, 0, 0, 0, 1, 'x'}},
        {"/nkbonus exp 0", false, "", {}},
        {"/nkbonus pell 0", false, "", {}},
        {"/nkbonus exp 7", true, "/nkbonus exp 7", {4, 1, 0, 7}},
        {"/nkbonus pell 70000", true, "/nkbonus pell 70000", {4, 0, 0, 1, 0x11, 0x70}},
        {"/nkbonus win", true, "/nkbonus win", {4, 2}},
        {"/nkbonus win now", false, "", {}},
        {"/all off", true, "/all off", {5, 5, 0, 0, 0, 0}},
        {"/exp off 3", true, "/exp off 3", {5, 2, 0, 0, 0, 3}},
        {"/exp off 3 4", false, "", {}},
        {"/item off 5 x", true, "/item off 5 x", {0, 0, 3, 'o', 'f', 'f', 0, 5, 0, 1, 'x'}},
        {"/jwexp off", true, "/jwexp off", {5, 7, 0, 0, 0, 0}},
        {"/jwpell 2 3", true, "/jwpell 2 3", {6, 0, 2, 0, 3}},
        {"/jwpell 2 3 4", false, "", {}},
        {"/jwexp 9", true, "/jwexp 9", {7, 0, 9}},
        {"/jwtheme 3 star 7 comic", true, "/jwtheme 3 7 star comic", {8, 0, 2, 0, 0, 0, 3, 0, 0, 0, 7, 2, 0, 2}},
        {"/jwtheme 3 ", false, "", {}},
        {"/jwtheme Star", false, "", {}},
        {"/jwtheme star star star star", false, "", {}},
        {"/hello", false, "", {}},
    };
    for (const ParseCase& c : cases) {
        std::unique_ptr<CGameEvent> e(ParseOperatorEvent(c.command));
        ASSERT_EQ(e != nullptr, c.accepted) << c.command;
        if (!e) continue;
        std::string text;
        e->ToString(text);
        EXPECT_EQ(text, c.text) << c.command;
        EXPECT_EQ(Wire(*e), c.wire) << c.command;
    }
}

TEST(OperatorEvents, ReaderTakesBackWhatTheWriterSent) {
    // The amounts are small enough for 16-bit fields. An /item amount of 70000 would come back as
    // 4464 and the texts would differ.
    const char* commands[] = {"/item a 9 t", "/pell 5 x?", "/superch 2 3 y", "/nkbonus pell 8", "/nkbonus win",
                              "/pell off 4", "/jwpell 1 2", "/jwexp 3", "/jwtheme 1 movie"};
    for (const char* command : commands) {
        std::unique_ptr<CGameEvent> sent(ParseOperatorEvent(command));
        ASSERT_TRUE(sent) << command;
        Bytes b;
        b.u8(33).raw(Wire(*sent));
        CReceivedPacketBase packet;
        MakePacket(packet, b);
        packet.SetPosition(1);
        std::unique_ptr<CGameEvent> read(ReadOperatorEvent(packet));
        ASSERT_TRUE(read) << command;
        std::string a, c;
        sent->ToString(a);
        read->ToString(c);
        EXPECT_EQ(a, c);
        // The reader must consume exactly what was written, because in an event list the next
        // entry starts where this one ends.
        EXPECT_EQ(packet.GetPosition(), packet.GetLength()) << command;
    }
}

// The reader makes its own checks and answers with null: a zero nice-kill amount is refused here
// just as the parser refuses it in a command.
TEST(OperatorEvents, ReaderRefusesUnknownAndShortForms) {
    const Vec cases[] = {
        {9},                  // kind above 8
        {4, 3},               // nice-kill sub-kind above 2
        {4, 0, 0, 0, 0, 0},   // nice-kill currency of 0
        {4, 1, 0, 0},         // nice-kill experience of 0
        {1, 0},               // cut short in the amount
        {0, 0, 5, 'a'},       // string longer than the packet
        {8, 0, 2, 0, 0, 0, 1},  // theme count larger than what follows
    };
    for (const Vec& v : cases) {
        Bytes b;
        b.u8(33).raw(v);
        CReceivedPacketBase packet;
        MakePacket(packet, b);
        packet.SetPosition(1);
        std::unique_ptr<CGameEvent> e(ReadOperatorEvent(packet));
        EXPECT_FALSE(e) << "first byte " << int(v[0]);
    }
}

// Of 60 themes 50 are kept, and of 5 categories 3. The surplus must still be read, or the position
// would stop short of the packet's 1 + 1 + 2 + 240 + 1 + 5 = 250 bytes and a following entry would
// be read from the wrong place.
TEST(OperatorEvents, ThemeListFromTheServerIsReadWholeButKeptToTheMaxima) {
    Bytes b;
    b.u8(33).u8(8).u16(60);
    for (int i = 0; i < 60; ++i) b.u32(static_cast<std::uint32_t>(i));
    b.u8(5).u8(0).u8(1).u8(2).u8(0).u8(1);
    CReceivedPacketBase packet;
    MakePacket(packet, b);
    packet.SetPosition(1);
    std::unique_ptr<CGameEvent> e(ReadOperatorEvent(packet));
    ASSERT_TRUE(e);
    auto* theme = dynamic_cast<CJWThemeEvent*>(e.get());
    ASSERT_TRUE(theme);
    EXPECT_EQ(theme->m_themes.size(), 50u);
    EXPECT_EQ(theme->m_categories.size(), 3u);
    EXPECT_EQ(packet.GetPosition(), packet.GetLength());
}

// A question mark at the end turns the pattern into a prefix, so "abc?" takes "abc" and "ABCx" but
// not "ab", and "?" alone takes even an empty target. Without it the whole name must match, case
// aside.
TEST(OperatorEvents, TargetPattern) {
    struct Case {
        const char* pattern;
        const char* target;
        bool match;
    } cases[] = {
        {"abc?", "abc", true}, {"abc?", "abcdef", true}, {"abc?", "ABCx", true}, {"abc?", "ab", false},
        {"abc", "ABC", true},  {"abc", "abcd", false},   {"?", "", true},
    };
    for (const Case& c : cases) {
        CPellEvent e(1, c.pattern);
        EXPECT_EQ(e.IsValid(c.target), c.match) << c.pattern << " " << c.target;
    }
    // This event is made without a pattern and accepts the target as it is.
    EXPECT_TRUE(CJWExpEvent(1).IsValid("anything"));
}

// Events enter the list when constructed and leave it when destroyed. The list is shared by the
// whole process, so counts are compared with the one taken at the start. A second entry for the
// same event would outlive its deletion as a dangling pointer, which is why adding twice must
// change nothing.
TEST(OperatorEvents, LiveListFollowsTheEvents) {
    const std::size_t before = CGameEventList::Get().Count();
    auto* a = new CJWExpEvent(1);
    {
        CNiceKillWinEvent b;
        EXPECT_EQ(CGameEventList::Get().Count(), before + 2);
        CGameEventList::Get().Add(a);  // a second add keeps one entry
        EXPECT_EQ(CGameEventList::Get().Count(), before + 2);
    }
    EXPECT_TRUE(CGameEventList::Get().Contains(a));
    delete a;
    EXPECT_EQ(CGameEventList::Get().Count(), before);
}
