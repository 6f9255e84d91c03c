/*
 * Keeps one page of users and replaces it whole with each answer. RequestPage sends a page number
 * and sets m_fPending, which blocks further requests until OnPage clears it. m_nPage changes when
 * an answer arrives, so it names the page held, not the one asked for.
 */
#include "CUserList.h"

#include <cstring>
#include <string>

#include "CReceivedPacketBase.h"
#include "CSendPacket.h"

int CUserList::RequestPage(std::int32_t nDelta) {
    const std::int32_t page = m_nPage + nDelta;
    // The number travels as 16 bits, hence the upper limit. At page 0 a delta of -1 gives -1 and
    // nothing is sent.
    if (page < 0 || page > 0xFFFF || m_fPending) return 0;
    CSendPacket request(kPacketRequest);
    request.AddWord(static_cast<std::uint16_t>(page));
    Send(request);
    m_fPending = 1;
    return 1;
}

void CUserList::Send(CSendPacket& packet) { packet.Send(); }

void CUserList::OnPage(CReceivedPacketBase& packet) {
    for (UserListEntry& e : m_aEntries) {
        std::memset(e.szName, 0, sizeof e.szName);
        e.nLevel = 0;
        e.byAttribute = 0;
        e.fValid = 0;
        e.dwValue = 0;
        e.wExtra = 0;
        e.icon.Reset(0);
    }
    const std::uint16_t page = packet.ReadWord();
    const std::uint8_t count = packet.ReadByte();
    // A page holds ten users and a name fits 15 bytes: more users are read past and dropped,
    // a longer name is cut (user ids are at most 12 bytes).
    for (int i = 0; i < count; ++i) {
        std::string name;
        if (packet.ReadString(name) == 0) break;
        const std::uint8_t attribute = packet.ReadByte();
        const std::uint16_t level = packet.ReadWord();
        const std::uint32_t value = packet.ReadDWord();
        const std::uint16_t extra = packet.ReadWord();
        if (i >= kEntries) continue;
        UserListEntry& e = m_aEntries[i];
        // The last byte stays 0 from the memset above, so a cut name is still terminated.
        std::strncpy(e.szName, name.c_str(), sizeof e.szName - 1);
        e.byAttribute = attribute;
        e.nLevel = level;
        e.dwValue = value;
        e.wExtra = extra;
        e.icon.Reset(0);
        e.fValid = 1;
    }
    // Reached also when a name could not be read, so a short answer does not block later requests.
    m_fPending = 0;
    m_nPage = page;
}
