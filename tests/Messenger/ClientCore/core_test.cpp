// The core's pieces that need no second process: the domain switch, the domain check, the login
// mask and the record layouts against bytes written by hand, the callback queue's size limits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CPVClient.h"
#include "IpcBlock.h"
#include "SsiStream.h"
#include "plat/fs.h"
#include <protocol/pvsrv.h>

#include <filesystem>
#include <unistd.h>

namespace {

// Checks the core's parsing, record layouts and limits inside the test process, mostly against
// values worked out by hand. The parsing, mask, layout and copy tests use only local data. The
// queue and user data tests reach the core through GetPVClient(), whose state outlasts a call:
// friends loaded by one call are looked up by later ones. The last test also passes through a real
// file, which is built, saved, read back and only then loaded.
TEST(ParseDomainArg, TakesTheTextAfterTheSwitchLowerCased) {
    struct Case {
        const char* line;
        const char* domain;
    } cases[] = {
        {"-domain:abc", "abc"},
        {"-DOMAIN:ABC", "abc"},
        {"-Domain:Mixed", "mixed"},
        {"-domain:a b", "a"},
        {"-domain:", ""},
        {"-domain: x", ""},
        {"", "default"},
        {"-dom:abc", "default"},
        {"x -domain:tail", "tail"},
    };
    // A switch with nothing right after it gives an empty domain; only a missing switch gives
    // "default". The value ends at the first space.
    for (const auto& c : cases) EXPECT_EQ(ParseDomainArg(c.line), c.domain) << c.line;
}

TEST(ParseDomainArg, LooksOnlyAtTheFirst255Characters) {
    // The switch starts at index 251, so the first 255 characters end in "-dom" and no switch is
    // found.
    std::string line(250, 'x');
    line += " -domain:far";
    EXPECT_EQ(ParseDomainArg(line.c_str()), "default");
    // 240 + 1 + 8 + 4 = 253 characters, so the whole value is still inside the limit.
    std::string near(240, 'x');
    near += " -domain:near";
    EXPECT_EQ(ParseDomainArg(near.c_str()), "near");
}

TEST(IsValidDomain, AcceptsOnlyNameSafeText) {
    EXPECT_TRUE(pvipc::IsValidDomain(""));
    EXPECT_TRUE(pvipc::IsValidDomain("default"));
    EXPECT_TRUE(pvipc::IsValidDomain("t-1_a.b"));
    for (const char* bad : {"../x", "a/b", "A", "a b", "a;b", "$(x)", "a\nb"}) EXPECT_FALSE(pvipc::IsValidDomain(bad)) << bad;
}

TEST(IsValidDomain, TheLongestDomainReachesTheCoreWhole) {
    // The client library starts the core with "-domain:<domain>", of which the core reads 255
    // characters: a longer domain would name another domain's objects there.
    const std::string longest(247, 'a');
    // 8 characters of "-domain:" plus 247 make exactly 255; one more would be cut off by the core.
    EXPECT_TRUE(pvipc::IsValidDomain(longest));
    EXPECT_EQ(ParseDomainArg(("-domain:" + longest).c_str()), longest);
    EXPECT_FALSE(pvipc::IsValidDomain(longest + "a"));
}

TEST(LoginMask, XorsEachByteWithBasePlusPosition) {
    pvipc::LoginRequest r;
    // Clears the unused bytes too, since the checks below rely on them being zero before masking.
    std::memset(&r, 0, sizeof r);
    std::strcpy(r.szAccountName, "a");
    r.dwKind = 1;
    pvipc::MaskLoginRecord(&r);
    const auto* b = reinterpret_cast<const unsigned char*>(&r);
    // Written by hand: base 0x5A.
    EXPECT_EQ(b[0], 0x61 ^ 0x5A);
    EXPECT_EQ(b[1], 0x00 ^ 0x5B);
    EXPECT_EQ(b[165], 0x00 ^ 0xFF);   // 0x5A + 165 = 0xFF
    EXPECT_EQ(b[166], 0x00 ^ 0x00);   // wraps to 0
    // The sum is kept to one byte: 0x5A + 192 = 282, and 282 - 256 = 0x1A.
    EXPECT_EQ(b[192], 0x01 ^ 0x1A);   // kind, low byte
    EXPECT_EQ(b[203], 0x00 ^ 0x25);
    // XOR with the same bytes undoes itself, so a second call restores the record.
    pvipc::MaskLoginRecord(&r);
    EXPECT_STREQ(r.szAccountName, "a");
    EXPECT_EQ(r.dwKind, 1u);
}

TEST(Records, MyInfoBytesMatchTheLayout) {
    pvipc::MyInfo info;
    // The comparison covers all 336 bytes, so the rest of the name field and any padding must be
    // zero.
    std::memset(&info, 0, sizeof info);
    info.idCode = 0x1122334455667788ull;
    info.dwStatus = 5;
    std::strcpy(info.szScreenName, "Kim");
    info.nResult = 1;
    std::vector<unsigned char> expected(336, 0);
    // The id is stored low byte first.
    const unsigned char id[] = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    std::memcpy(expected.data(), id, 8);
    expected[8] = 5;
    expected[12] = 'K';
    expected[13] = 'i';
    expected[14] = 'm';
    expected[332] = 1;
    EXPECT_EQ(std::memcmp(&info, expected.data(), 336), 0);
}

TEST(Records, CallbackDataOffsetsInTheBlock) {
    EXPECT_EQ(pvipc::kCallbackDataOffset + offsetof(pvipc::CbChatLine, dwTaken), 0x10056Cu);
    EXPECT_EQ(pvipc::kCallbackDataOffset + offsetof(pvipc::CbSession, data) + offsetof(pvipc::SessionData, members),
              0x100050u);
    EXPECT_EQ(pvipc::kBlockSize, 2097192u);
}

TEST(CopyField, StopsAtTheFieldEvenWithoutATerminator) {
    char src[8];
    std::memset(src, 'x', sizeof src);
    char dst[5];
    // Five bytes hold four characters and the terminator; the size argument bounds the read, as
    // src has no terminator.
    pvipc::CopyField(dst, src, sizeof src);
    EXPECT_STREQ(dst, "xxxx");
    char wide[16];
    pvipc::CopyField(wide, src, sizeof src);
    EXPECT_STREQ(wide, "xxxxxxxx");
}

TEST(QueueNotifyEvent, RefusesSizesOutsideTheCallbackArea) {
    CPVClient* core = GetPVClient();
    std::vector<unsigned char> data(1048576);
    // The largest size taken is one byte below 1,048,576; zero is allowed, and a negative size
    // must not pass as a huge one.
    EXPECT_EQ(core->QueueNotifyEvent(204, data.data(), 1048575), 1);
    EXPECT_EQ(core->QueueNotifyEvent(204, data.data(), 1048576), 0);
    EXPECT_EQ(core->QueueNotifyEvent(204, data.data(), -1), 0);
    EXPECT_EQ(core->QueueNotifyEvent(204, data.data(), 0), 1);
    EXPECT_EQ(core->QueueNotifyEvent(204, data.data(), 4000), 1);
}

TEST(LoadUserDataFile, AFriendFlaggedBlockedIsInState7TheOthersWaitForTheirState) {
    struct Friend {
        std::uint64_t idCode;
        std::uint8_t flags;
        std::uint32_t status;  // as the friend list then shows it
    };
    // Bit 2 of the flags picks the upper half, 7 when set and 6 when not; the lower half repeats
    // the flags, so 3 gives 0x00070003.
    const Friend friends[] = {
        {0x0123456700000000ull, 0, 0x00060000},
        {0x0123456800000000ull, 1, 0x00060001},
        {0x0123456900000000ull, 2, 0x00070002},
        {0x0123457000000000ull, 3, 0x00070003},
    };
    // The user data file of this core's user (not logged in: an empty login id).
    SsiWriter w;
    w.WriteDword(proto::pvsrv::DATA_MAGIC);
    w.WriteString(u"");
    // This is the number LoadUserDataFile returns below.
    w.WriteDword(7);
    w.WriteDword(1);
    w.WriteString(u"Friends");
    w.WriteDword(4);
    for (const Friend& f : friends) {
        // The high half of the id goes first.
        w.WriteDword(static_cast<std::uint32_t>(f.idCode >> 32));
        w.WriteDword(static_cast<std::uint32_t>(f.idCode));
        w.WriteByte(f.flags);
        w.WriteString(u"id");
        w.WriteString(u"Name");
        w.WriteString(u"");
    }
    ASSERT_TRUE(w.Finish(true, true, true));
    // The process id keeps test processes running side by side from sharing a file.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("vy_userdata_" + std::to_string(::getpid()) + ".dat")).string();
    ASSERT_TRUE(SaveSsiFile(path, w));
    const auto file = plat::ReadFile(path);
    // Removed before the checks, so a failed one leaves no file behind.
    std::filesystem::remove(path);
    ASSERT_TRUE(file);
    bool loaded = false;
    EXPECT_EQ(GetPVClient()->LoadUserDataFile(*file, &loaded), 7u);
    EXPECT_TRUE(loaded);
    for (const Friend& f : friends) {
        FriendInfo info;
        ASSERT_EQ(GetPVClient()->GetFriendInfo(f.idCode, info), 1);
        // The cast makes the flags print as a number, not as a character.
        EXPECT_EQ(info.dwStatus, f.status) << int{f.flags};
    }
}

}  // namespace
