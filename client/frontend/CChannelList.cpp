#include "CChannelList.h"

#include <algorithm>

#include "CReceivedPacketBase.h"
#include "CSmartStream.h"
#include "Common/CException.h"
#include "Common/Utility.h"

bool ParseChannelPayload(CISmartStream& stream, ChannelEntry* pEntries, int& nCount) {
    // Read into a scratch table first: a list that turns out short or oversized leaves the
    // caller's entries as they were.
    static ChannelEntry scratch[kMaxChannels];
    try {
        const int n = stream.DecodeWord();
        // The arrays hold 1024 channels; a longer list is not a list this client can show, and
        // taking only a part of it would shift every channel number after the cut.
        if (n > kMaxChannels) return false;
        for (int i = 0; i < n; ++i) {
            ChannelEntry& e = scratch[i];
            stream.DecodeStr(e.strName);
            if (e.strName.size() > kMaxChannelName) e.strName.resize(kMaxChannelName);
            e.nMaxUsers = stream.DecodeWord();
            e.nLimit = stream.DecodeWord();
            e.byKind = stream.DecodeByte();
            e.byGameId = stream.DecodeByte();
            e.wCommunity = stream.DecodeWord();
            e.byEntryFlags = stream.DecodeByte();
            e.byDisplayGroup = stream.DecodeByte();
        }
        // Bytes behind the last entry mean the count does not describe the payload.
        if (stream.GetPosition() != stream.GetLength()) return false;
        std::copy(scratch, scratch + n, pEntries);
        nCount = n;
        return true;
    } catch (const CAppException&) {
        return false;
    }
}

CChannelCache::CChannelCache() = default;

CChannelCache::~CChannelCache() = default;

std::string CChannelCache::GetFileName() const {
    std::string name = StrFormat("channel2_%03d%s.ssd", m_nNumber, m_strSuffix.c_str());
    return m_strFolder.empty() ? name : m_strFolder + "/" + name;
}

void CChannelCache::Load(int nNumber, const char* pszSuffix) {
    m_nNumber = nNumber;
    m_strSuffix = pszSuffix ? pszSuffix : "";
    m_nCount = 0;
    m_dwChecksum = 0;
    CISmartStream stream;
    const std::string name = GetFileName();
    try {
        // The file is ours but lies in a folder anyone may write: its checksum, its size and
        // its count are all checked, and a file that fails any of them is simply not used.
        if (!LoadSmartStreamFile(name.c_str(), stream)) return;
    } catch (const CAppException&) {
        return;
    }
    int n = 0;
    if (!ParseChannelPayload(stream, m_aEntries, n)) {
        TraceError("channel cache %s does not hold a channel list; not used", name.c_str());
        return;
    }
    m_nCount = n;
    m_dwChecksum = stream.GetChecksum();
}

bool CChannelCache::OnChannelList(CReceivedPacketBase& packet) {
    if (packet.ReadByte() == 0) return true;
    CISmartStream stream;
    if (packet.ReadStream(stream) == 0) {
        TraceError("channel list packet without a readable list");
        return false;
    }
    int n = 0;
    if (!ParseChannelPayload(stream, m_aEntries, n)) {
        TraceError("channel list packet with a list that does not match its count");
        return false;
    }
    m_nCount = n;
    m_dwChecksum = stream.GetChecksum();
    COSmartStream out(stream);
    if (!SaveSmartStreamFile(GetFileName().c_str(), out)) {
        throw CAppException("Cannot open a file called as 'channel2_??.ssd' with a write right.");
    }
    return true;
}

CChannelList::CChannelList() {
    std::fill(std::begin(m_nUserCount), std::end(m_nUserCount), -1);
    std::fill(std::begin(m_nMaxUsers), std::end(m_nMaxUsers), -1);
    std::fill(std::begin(m_nLimit), std::end(m_nLimit), 0);
    std::fill(std::begin(m_byKind), std::end(m_byKind), 255);
    std::fill(std::begin(m_byGameId), std::end(m_byGameId), 255);
    std::fill(std::begin(m_wCommunity), std::end(m_wCommunity), 0);
    std::fill(std::begin(m_byEntryFlags), std::end(m_byEntryFlags), 255);
    std::fill(std::begin(m_byDisplayGroup), std::end(m_byDisplayGroup), 0);
}

CChannelList::~CChannelList() = default;

void CChannelList::SetCount(int n) { m_nCount = std::clamp(n, 0, kMaxChannels); }

void CChannelList::SetEntry(int i, const std::string& strName, std::int32_t nUserCount, std::int32_t nMaxUsers,
                            std::int32_t nLimit, std::uint8_t byKind, std::uint8_t byGameId, std::uint16_t wCommunity,
                            std::uint8_t byEntryFlags, std::uint8_t byDisplayGroup) {
    if (i < 0 || i >= kMaxChannels) return;
    m_strName[i] = strName;
    m_nUserCount[i] = nUserCount;
    if (nMaxUsers == -1) return;
    m_nMaxUsers[i] = nMaxUsers;
    m_nLimit[i] = nLimit;
    m_byKind[i] = byKind;
    m_byGameId[i] = byGameId;
    m_wCommunity[i] = wCommunity;
    m_byEntryFlags[i] = byEntryFlags;
    m_byDisplayGroup[i] = byDisplayGroup;
}

std::int32_t CChannelList::GetChannelNumber(int i) const {
    if (!IsValidIndex(i)) return -1;
    std::int32_t n = 0;
    for (int j = 0; j < i; ++j) {
        if (m_byGameId[j] == m_byGameId[i]) ++n;
    }
    return n & 0xFFFF;
}

std::int32_t CChannelList::FindIndex(std::uint8_t byGameId, std::uint16_t wNumber) const {
    std::uint32_t n = 0;
    for (int i = 0; i < m_nCount; ++i) {
        if (m_byGameId[i] != byGameId) continue;
        if (n == wNumber) return i;
        ++n;
    }
    return -1;
}

void CChannelList::CopyFromCache(const CChannelCache& cache) {
    SetCount(cache.GetCount());
    for (int i = 0; i < m_nCount; ++i) {
        const ChannelEntry& e = cache.GetEntry(i);
        SetEntry(i, e.strName, -1, static_cast<std::int32_t>(e.nMaxUsers), static_cast<std::int32_t>(e.nLimit),
                 e.byKind, e.byGameId, e.wCommunity, e.byEntryFlags, e.byDisplayGroup);
    }
}

void CChannelList::OnChannelList(CReceivedPacketBase& packet) {
    CChannelCache* cache = CChannelCache::GetInstance();
    if (cache == nullptr) return;
    cache->OnChannelList(packet);
    CopyFromCache(*cache);
}

bool CChannelList::OnUserCounts(CReceivedPacketBase& packet) {
    const std::uint32_t start = packet.GetPosition();
    const int n = packet.ReadWord();
    // The counts must all be there: a short packet would otherwise store zeros (the reader
    // gives 0 past the end) as user counts.
    if (packet.GetPosition() != start + 2 || n != m_nCount ||
        static_cast<std::uint64_t>(packet.GetPosition()) + 2u * static_cast<std::uint64_t>(n) > packet.GetLength()) {
        return false;
    }
    for (int i = 0; i < n; ++i) m_nUserCount[i] = static_cast<std::int16_t>(packet.ReadWord());
    return true;
}
