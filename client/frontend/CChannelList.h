// The channels of the game server: the cached description (CChannelCache, kept in the file
// "channel2_%03d%s.ssd" so that the server only resends it when it changed) and the table the
// rest of the client reads (CChannelList: the descriptions plus the live user counts).
#pragma once

#include <cstdint>
#include <string>

#include "Common/TSingleton.h"

class CISmartStream;
class CReceivedPacketBase;

inline constexpr int kMaxChannels = 1024;
inline constexpr std::size_t kMaxChannelName = 32;

struct ChannelEntry {
    std::string strName;  // at most 32 bytes
    std::uint32_t nMaxUsers = 0;
    std::uint32_t nLimit = 0;
    std::uint8_t byKind = 0;
    std::uint8_t byGameId = 0;
    std::uint16_t wCommunity = 0;
    std::uint8_t byEntryFlags = 0;
    std::uint8_t byDisplayGroup = 0;
};

// Payload (little-endian): u16 count, then per entry: u32 name length + name bytes, u16 maximum
// users, u16 limit, u8 kind, u8 game id, u16 community, u8 entry flags, u8 display group.
// Returns false (and leaves out nothing half read) when the payload is shorter than its count
// says or announces more than kMaxChannels entries.
bool ParseChannelPayload(CISmartStream& stream, ChannelEntry* pEntries, int& nCount);

class CChannelCache : public TSingleton<CChannelCache> {
public:
    static constexpr char kSuffix[] = "Vy";

    CChannelCache();
    ~CChannelCache() override;

    // Remembers number and suffix and reads the file; a missing, damaged or mismatching file
    // leaves the cache empty with checksum 0.
    void Load(int nNumber, const char* pszSuffix);
    // Game packet 10 (read position after the type byte). A new list replaces the entries and
    // is written back as the cache file. False when the packet's list could not be read (the
    // entries are then unchanged). A file that cannot be written raises CAppException.
    bool OnChannelList(CReceivedPacketBase& packet);

    std::string GetFileName() const;
    int GetCount() const { return m_nCount; }
    const ChannelEntry& GetEntry(int i) const { return m_aEntries[i]; }
    const std::string& GetName(int i) const { return m_aEntries[i].strName; }
    std::uint32_t GetChecksum() const { return m_dwChecksum; }
    // Folder the file is kept in (the working folder unless set).
    void SetFolder(const std::string& strFolder) { m_strFolder = strFolder; }

private:
    ChannelEntry m_aEntries[kMaxChannels];
    int m_nCount = 0;
    std::uint32_t m_dwChecksum = 0;
    int m_nNumber = 0;
    std::string m_strSuffix;
    std::string m_strFolder;
};

class CChannelList : public TSingleton<CChannelList> {
public:
    CChannelList();
    ~CChannelList() override;

    int GetCount() const { return m_nCount; }
    void SetCount(int n);
    const std::string& GetName(int i) const { return m_strName[i]; }
    std::int32_t GetUserCount(int i) const { return m_nUserCount[i]; }
    void SetUserCount(int i, std::int32_t n) { m_nUserCount[i] = n; }
    std::int32_t GetMaxUsers(int i) const { return m_nMaxUsers[i]; }
    std::int32_t GetLimit(int i) const { return m_nLimit[i]; }
    std::uint8_t GetKind(int i) const { return m_byKind[i]; }
    std::uint8_t GetGameId(int i) const { return m_byGameId[i]; }
    std::uint16_t GetCommunity(int i) const { return m_wCommunity[i]; }
    std::uint8_t GetEntryFlags(int i) const { return m_byEntryFlags[i]; }
    std::uint8_t GetDisplayGroup(int i) const { return m_byDisplayGroup[i]; }
    bool IsValidIndex(int i) const { return i >= 0 && i < m_nCount; }

    // Name and user count always; the other fields only when nMaxUsers is not -1.
    void SetEntry(int i, const std::string& strName, std::int32_t nUserCount, std::int32_t nMaxUsers,
                  std::int32_t nLimit, std::uint8_t byKind, std::uint8_t byGameId, std::uint16_t wCommunity,
                  std::uint8_t byEntryFlags, std::uint8_t byDisplayGroup);

    // The number of entries before i with the same game id; -1 for an index outside the list.
    std::int32_t GetChannelNumber(int i) const;
    std::int32_t FindIndex(std::uint8_t byGameId, std::uint16_t wNumber) const;

    // Game packet 10: the cache takes it, then the list is rebuilt from the cache with every
    // user count -1.
    void OnChannelList(CReceivedPacketBase& packet);
    // Rebuilds the list from the cache (user counts -1).
    void CopyFromCache(const CChannelCache& cache);
    // Game packet 13 (read position after the type byte): u16 n, n x i16. False (nothing
    // stored) when n is not the list's count or the counts are not all there.
    bool OnUserCounts(CReceivedPacketBase& packet);

private:
    std::int32_t m_nCount = 0;
    std::string m_strName[kMaxChannels];
    std::int32_t m_nUserCount[kMaxChannels];
    std::int32_t m_nMaxUsers[kMaxChannels];
    std::int32_t m_nLimit[kMaxChannels];
    std::uint8_t m_byKind[kMaxChannels];
    std::uint8_t m_byGameId[kMaxChannels];
    std::uint16_t m_wCommunity[kMaxChannels];
    std::uint8_t m_byEntryFlags[kMaxChannels];
    std::uint8_t m_byDisplayGroup[kMaxChannels];
};
