/*
 * Checks the channel list's file cache and the list in memory against prepared file images and
 * hand-built packets. The cache tests write bytes into a temporary folder, point the cache there
 * with SetFolder, and call Load with a server number and the suffix Vy, which together select the
 * file. In the fixture the list is not handed the cache, yet a packet given to the list is
 * answered from that cache or written through it. SetFolder therefore has to come before Load, and
 * Load before the packet, because the packet does not name the file.
 */
#include "CChannelList.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "CSmartStream.h"
#include "Common/CException.h"
#include "channel_fixtures.h"
#include "packet_bytes.h"

namespace {

// Owns one folder for its lifetime, so files of one case cannot be found by the next.
class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // array and not a string literal.
        char tmpl[] = "/tmp/vy_channels_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    void Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        // The stream is a temporary: it is flushed and closed at the end of the statement, so the
        // file is complete before a following Load reads it.
        std::ofstream(path + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::string path;
};

struct CacheCase {
    const char* name;
    const std::vector<std::uint8_t>* file;
    int count;
    // 0xFFFFFFFF means that the checksum is not compared in this case.
    std::uint32_t checksum;
};

TEST(ChannelCache, LoadsOnlyFilesWhoseMagicChecksumSizeAndCountAllHold) {
    // A file that fails one of the checks must leave the same state as no file, count 0 and
    // checksum 0. 1024 channels is the largest count accepted; 1025 is refused.
    const CacheCase cases[] = {
        {"zlib", &kGoodFile, 4, kGoodChecksum},
        {"stored", &kStoredFile, 4, kStoredChecksum},
        {"1024 channels", &kFullFile, 1024, 0xFFFFFFFF},
        {"wrong magic", &kWrongMagicFile, 0, 0},
        {"wrong checksum", &kWrongChecksumFile, 0, 0},
        {"checksum with start value 1", &kStartOneFile, 0, 0},
        {"count above its entries", &kShortListFile, 0, 0},
        {"bytes behind the last entry", &kTrailingBytesFile, 0, 0},
        {"1025 channels", &kOversizedCountFile, 0, 0},
        {"cut short", &kTruncatedFile, 0, 0},
    };
    for (const CacheCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The server number is padded to three digits: Load(7, "Vy") looks for channel2_007Vy.ssd.
        dir.Write("channel2_007Vy.ssd", *c.file);
        CChannelCache cache;
        cache.SetFolder(dir.path);
        cache.Load(7, "Vy");
        EXPECT_EQ(cache.GetCount(), c.count);
        if (c.checksum != 0xFFFFFFFF) EXPECT_EQ(cache.GetChecksum(), c.checksum);
    }
}

TEST(ChannelCache, NoFileMeansNoListAndChecksumZero) {
    TempDir dir;
    dir.Write("channel2_001Vy.ssd", kGoodFile);  // another server's number
    CChannelCache cache;
    cache.SetFolder(dir.path);
    cache.Load(2, "Vy");
    EXPECT_EQ(cache.GetFileName(), dir.path + "/channel2_002Vy.ssd");
    EXPECT_EQ(cache.GetCount(), 0);
    EXPECT_EQ(cache.GetChecksum(), 0u);
}

TEST(ChannelCache, ReadsEveryFieldAndCutsLongNamesTo32Bytes) {
    TempDir dir;
    dir.Write("channel2_001Vy.ssd", kGoodFile);
    CChannelCache cache;
    cache.SetFolder(dir.path);
    cache.Load(1, "Vy");
    ASSERT_EQ(cache.GetCount(), 4);
    const ChannelEntry& e = cache.GetEntry(2);
    EXPECT_EQ(e.strName, "Ladder three");
    EXPECT_EQ(e.nMaxUsers, 150u);
    EXPECT_EQ(e.nLimit, 20u);
    EXPECT_EQ(e.byKind, 53);
    EXPECT_EQ(e.byGameId, 50);
    EXPECT_EQ(e.wCommunity, 0x0104);
    EXPECT_EQ(e.byEntryFlags, 2);
    EXPECT_EQ(e.byDisplayGroup, 2);
    EXPECT_EQ(cache.GetName(3), std::string(32, 'L'));
    // The cache keeps the maximum as an unsigned word, so 65535 stays 65535 here and does not turn
    // into -1.
    EXPECT_EQ(cache.GetEntry(3).nMaxUsers, 65535u);
    EXPECT_EQ(cache.GetEntry(3).wCommunity, 0xFFFF);
}

class ChannelListTest : public ::testing::Test {
protected:
    TempDir dir;
    CChannelCache cache;
    CChannelList list;
    void SetUp() override { cache.SetFolder(dir.path); }
    // The handlers read from behind the type byte, so the position is set to 1. The first body
    // byte is the flag: 0 means use the cached list, 1 means that a new list follows.
    void Packet10(const Bytes& body) {
        CReceivedPacketBase packet;
        MakePacket(packet, Bytes().u8(10).raw(body.b));
        packet.SetPosition(1);
        list.OnChannelList(packet);
    }
};

TEST_F(ChannelListTest, FlagZeroWithoutACacheLeavesTheListEmpty) {
    cache.Load(1, "Vy");
    Packet10(Bytes().u8(0));
    EXPECT_EQ(list.GetCount(), 0);
}

TEST_F(ChannelListTest, FlagZeroRebuildsTheListFromTheCacheWithUnknownCounts) {
    dir.Write("channel2_001Vy.ssd", kGoodFile);
    cache.Load(1, "Vy");
    // Gives the list old contents, one channel with 99 users, which the rebuild has to replace
    // completely.
    list.SetCount(1);
    list.SetUserCount(0, 99);
    Packet10(Bytes().u8(0));
    ASSERT_EQ(list.GetCount(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(list.GetUserCount(i), -1);
    EXPECT_EQ(list.GetName(1), "Other game");
    EXPECT_EQ(list.GetMaxUsers(1), 100);
    EXPECT_EQ(list.GetCommunity(1), 3);
}

TEST_F(ChannelListTest, ANewListIsTakenAndWrittenAsTheCacheFile) {
    cache.Load(3, "Vy");
    Packet10(Bytes().u8(1).raw(kGoodBlob));
    ASSERT_EQ(list.GetCount(), 4);
    EXPECT_EQ(list.GetKind(2), 53);
    // The file written is one the next start loads: the same channels.
    CChannelCache again;
    again.SetFolder(dir.path);
    again.Load(3, "Vy");
    ASSERT_EQ(again.GetCount(), 4);
    EXPECT_EQ(again.GetName(3), std::string(32, 'L'));
    EXPECT_EQ(again.GetChecksum(), kGoodChecksum);
}

TEST_F(ChannelListTest, AListThatDoesNotMatchItsCountChangesNothing) {
    dir.Write("channel2_001Vy.ssd", kGoodFile);
    cache.Load(1, "Vy");
    // kShortListFile's blob: the count says 5, four channels follow.
    const std::vector<std::uint8_t> blob(kShortListFile.begin() + 8, kShortListFile.end());
    CReceivedPacketBase packet;
    MakePacket(packet, Bytes().u8(10).u8(1).raw(blob));
    packet.SetPosition(1);
    // The cache is called directly because its return value tells that the list was refused; the
    // four channels loaded before must survive.
    EXPECT_FALSE(cache.OnChannelList(packet));
    EXPECT_EQ(cache.GetCount(), 4);
    EXPECT_EQ(cache.GetChecksum(), kGoodChecksum);
}

TEST_F(ChannelListTest, ACacheFileThatCannotBeWrittenEndsTheClient) {
    // The folder does not exist, so opening the file for writing fails even though the list in the
    // packet is good.
    cache.SetFolder(dir.path + "/missing");
    cache.Load(1, "Vy");
    CReceivedPacketBase packet;
    MakePacket(packet, Bytes().u8(10).u8(1).raw(kGoodBlob));
    packet.SetPosition(1);
    EXPECT_THROW(cache.OnChannelList(packet), CAppException);
}

TEST(ChannelList, ChannelNumbersCountEntriesOfTheSameGame) {
    CChannelList list;
    // Numbers count from 0 within each game: indexes 0, 2 and 3 are channels 0, 1 and 2 of game
    // 50, while index 1 is channel 0 of game 10.
    const std::uint8_t games[] = {50, 10, 50, 50};
    list.SetCount(4);
    for (int i = 0; i < 4; ++i) list.SetEntry(i, "c", 0, 10, 0, 0, games[i], 0, 0, 1);
    EXPECT_EQ(list.GetChannelNumber(0), 0);
    EXPECT_EQ(list.GetChannelNumber(1), 0);
    EXPECT_EQ(list.GetChannelNumber(3), 2);
    EXPECT_EQ(list.GetChannelNumber(4), -1);
    EXPECT_EQ(list.FindIndex(50, 1), 2);
    EXPECT_EQ(list.FindIndex(10, 0), 1);
    // Game 50 has channels 0 to 2, so number 3 is not found; a game without channels gives -1 as
    // well.
    EXPECT_EQ(list.FindIndex(50, 3), -1);
    EXPECT_EQ(list.FindIndex(30, 0), -1);
}

TEST(ChannelList, SetEntryKeepsTheFieldsWhenMaximumIsMinusOne) {
    CChannelList list;
    list.SetEntry(0, "a", 5, 100, 7, 1, 50, 2, 1, 0);
    // A maximum of -1 replaces the name and the user count and leaves the remaining fields alone,
    // so the 9s must not show up.
    list.SetEntry(0, "b", 6, -1, 9, 9, 9, 9, 9, 9);
    EXPECT_EQ(list.GetName(0), "b");
    EXPECT_EQ(list.GetUserCount(0), 6);
    EXPECT_EQ(list.GetMaxUsers(0), 100);
    EXPECT_EQ(list.GetLimit(0), 7);
}

TEST(ChannelList, UserCountsAreTakenOnlyWhenTheyMatchTheList) {
    CChannelList list;
    list.SetCount(2);
    struct Case {
        const char* name;
        Bytes body;
        bool taken;
        std::int32_t first, second;
    } cases[] = {
        {"matching, 0xFFFF is -1", Bytes().u16(2).u16(0xFFFF).u16(200), true, -1, 200},
        {"too many", Bytes().u16(3).u16(1).u16(2).u16(3), false, 0, 0},
        {"too few", Bytes().u16(1).u16(1), false, 0, 0},
        {"counts cut short", Bytes().u16(2).u16(7), false, 0, 0},
        {"no count at all", Bytes(), false, 0, 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both counts restart at 0, so a refused packet shows as two zeros whatever the case
        // before it stored.
        list.SetUserCount(0, 0);
        list.SetUserCount(1, 0);
        CReceivedPacketBase packet;
        MakePacket(packet, Bytes().u8(13).raw(c.body.b));
        packet.SetPosition(1);
        EXPECT_EQ(list.OnUserCounts(packet), c.taken);
        EXPECT_EQ(list.GetUserCount(0), c.first);
        EXPECT_EQ(list.GetUserCount(1), c.second);
    }
}

}  // namespace
