/*
 * Keeps the lobby's table of rooms up to date from server packets and pages through it.
 * OnRoomPacket finds the room by its id, lets the room read the rest of the packet and then
 * rebuilds the waiting view. That view holds copies of rooms that can still be entered, while the
 * show-all mode looks straight into the table; m_fWaitingOnly chooses between them and m_nFirst is
 * the table index where the page starts in both. Reset must run first, since it gives the rooms
 * their ids and numbers.
 */
#include "CGameSessionSlot.h"

#include <cctype>

#include "CChatStage.h"
#include "CReceivedPacketBase.h"
#include "PacketReader.h"
#include "Common/Utility.h"

namespace {

// A decimal value from the start of a text: blanks, an optional sign, the leading digits.
long ReadDecimal(const char* s) {
    while (*s && std::isspace(static_cast<unsigned char>(*s))) ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    // The limit stops the value before it can overflow: at most 9999999 can result, far above any
    // 16-bit room number, so cutting off further digits cannot produce a false match.
    long v = 0;
    while (*s >= '0' && *s <= '9' && v < 1000000) v = v * 10 + (*s++ - '0');
    return negative ? -v : v;
}

}  // namespace

// --- one room ----------------------------------------------------------------------------------

bool CGameSessionSlot::Read(CReceivedPacketBase& packet) {
    // All fields are read into locals and stored only once the packet proved long enough, so a
    // short packet leaves the room as it was. The room id is not set here; OnRoomPacket does that.
    PacketReader r{packet};
    const std::uint32_t key = r.U32();
    std::string title = r.Str(CGameSessionSlot::kMaxTitle);
    const std::uint8_t priv = r.U8(), item = r.U8(), option = r.U8(), playing = r.U8();
    const std::uint32_t map = r.U32();
    const std::uint8_t users = r.U8(), max = r.U8();
    const std::uint16_t number = r.U16();
    if (!r.ok) return false;
    m_dwKey = key;
    SetName(title);
    m_bPrivate = priv;
    m_bItem = item;
    m_bOption = option;
    m_bPlaying = playing;
    m_dwMap = map;
    m_bUsers = users;
    m_bMaxUsers = max;
    m_wNumber = number;
    m_fValid = 1;
    return true;
}

bool CGameSessionSlot::ReadSet(CReceivedPacketBase& packet) {
    PacketReader r{packet};
    const std::uint32_t key = r.U32();
    std::string title = r.Str(CGameSessionSlot::kMaxTitle);
    const std::uint8_t priv = r.U8(), item = r.U8(), option = r.U8();
    const std::uint8_t users = r.U8(), max = r.U8();
    const std::uint16_t number = r.U16();
    if (!r.ok) return false;
    m_dwKey = key;
    SetName(title);
    m_bPrivate = priv;
    m_bItem = item;
    m_bOption = option;
    // This form carries neither the playing flag nor the map, so both are cleared; otherwise
    // values of the slot's former room would remain.
    m_bPlaying = 0;
    m_dwMap = 0;
    m_bUsers = users;
    m_bMaxUsers = max;
    m_wNumber = number;
    m_fValid = 1;
    return true;
}

int CGameSessionSlot::ReadChanges(CReceivedPacketBase& packet) {
    PacketReader r{packet};
    const std::uint32_t key = r.U32();
    // The key tells apart rooms that use the same slot one after another, so a change for a former
    // room is ignored.
    if (!r.ok || !m_fValid || key != m_dwKey) return 0;
    const std::uint8_t mask = r.U8();
    // Read all first: a change cut short leaves the room as it was.
    CGameSessionSlot next;
    // Starting from the present values keeps each field whose mask bit is not set.
    next.CopyFrom(*this);
    // The fields are read in packet order, which is not bit order: the title (0x10) comes after
    // 0x20 and 0x40. A mask of 0x14 means one byte of users, then the title.
    if (mask & 0x01) next.m_bPlaying = r.U8();
    if (mask & 0x02) next.m_dwMap = r.U32();
    if (mask & 0x04) next.m_bUsers = r.U8();
    if (mask & 0x08) next.m_bMaxUsers = r.U8();
    if (mask & 0x20) next.m_bItem = r.U8();
    if (mask & 0x40) next.m_bOption = r.U8();
    if (mask & 0x10) next.SetName(r.Str(CGameSessionSlot::kMaxTitle));
    if (mask & 0x80) next.m_wNumber = r.U16();
    if (!r.ok) return 0;
    CopyFrom(next);
    return 1;
}

void CGameSessionSlot::ReadRemoved(CReceivedPacketBase& packet) {
    PacketReader r{packet};
    const std::uint32_t key = r.U32();
    // Only the valid flag is cleared; the other fields keep their old values, so m_fValid must be
    // tested before they are used.
    if (r.ok && m_fValid && key == m_dwKey) m_fValid = 0;
}

// ReadChanges and the waiting view both copy rooms through this, so a field missing here would be
// lost in both.
void CGameSessionSlot::CopyFrom(const CGameSessionSlot& o) {
    SetName(o.GetName());
    m_fValid = o.m_fValid;
    m_wNumber = o.m_wNumber;
    m_wId = o.m_wId;
    m_dwKey = o.m_dwKey;
    m_bPrivate = o.m_bPrivate;
    m_bItem = o.m_bItem;
    m_bOption = o.m_bOption;
    m_bPlaying = o.m_bPlaying;
    m_dwMap = o.m_dwMap;
    m_bUsers = o.m_bUsers;
    m_bMaxUsers = o.m_bMaxUsers;
}

// --- the table ---------------------------------------------------------------------------------

void CRoomTable::Reset() {
    for (int i = 0; i < kRooms; ++i) {
        CGameSessionSlot& r = Room(i);
        r.m_fValid = 0;
        r.m_wId = static_cast<std::uint16_t>(i);
        r.m_dwKey = 0;
        // Special rooms count from 10000 and the others from 0, the ranges that FormatNumber and
        // FindRoomByNumber tell apart: 10000 shows as S01 and 0 as 001.
        r.m_wNumber = static_cast<std::uint16_t>(i < kSpecialRooms ? 10000 + i : i - kSpecialRooms);
    }
    for (CGameSessionSlot& v : m_aWaitView) {
        v.m_fValid = 0;
        v.m_wNumber = CGameSessionSlot::kNoNumber;
    }
    m_nFirst = 0;
    m_fWaitingOnly = 1;
}

bool CRoomTable::OnRoomPacket(std::uint8_t byType, CReceivedPacketBase& packet, int nLocalPlayers) {
    // The sum is made in 64 bits so that it cannot wrap before the comparison.
    if (std::uint64_t(packet.GetPosition()) + 2 > packet.GetLength()) return false;
    const std::uint16_t id = packet.ReadWord();
    if (id >= kRooms) return false;  // the table holds ids 0 to 849 only
    CGameSessionSlot& room = Room(id);
    switch (byType) {
        case 75: room.Read(packet); break;
        case 77: room.ReadSet(packet); break;
        case 78: room.ReadChanges(packet); break;
        case 79: room.ReadRemoved(packet); break;
        default: return false;
    }
    // The id goes along into the view copies, where IsViewRoomCurrent and LastViewRoomId use it to
    // find the table entry. This and the refresh also happen when the room refused the packet's
    // content.
    room.m_wId = id;
    RefreshWaitingView(true, nLocalPlayers);
    return true;
}

CGameSessionSlot* CRoomTable::GetViewRoom(int nPosition) {
    if (nPosition < 0 || nPosition >= kView) return nullptr;
    // In waiting mode an unfilled position still gives a slot, with m_fValid 0; null then means
    // only a position outside the view.
    if (m_fWaitingOnly) return &m_aWaitView[std::size_t(nPosition)];
    const int id = m_nFirst + nPosition;
    return id < kRooms && id >= 0 ? &Room(id) : nullptr;
}

bool CRoomTable::IsViewRoomCurrent(const CGameSessionSlot& copy, int nLocalPlayers) {
    if (!m_fWaitingOnly) return true;
    if (copy.m_wId < kRooms) {
        const CGameSessionSlot& r = Room(copy.m_wId);
        // The key is compared as well, because the slot may meanwhile hold another room.
        if (r.m_fValid && !r.m_bPlaying && r.m_dwKey == copy.m_dwKey) return true;
    }
    // The argument may itself be a view slot from GetViewRoom, which this refresh overwrites, so
    // it must not be read afterwards.
    RefreshWaitingView(true, nLocalPlayers);
    return false;
}

void CRoomTable::RefreshWaitingView(bool fForward, int nLocalPlayers) {
    for (CGameSessionSlot& v : m_aWaitView) {
        v.m_fValid = 0;
        v.m_wNumber = CGameSessionSlot::kNoNumber;
    }
    if (!fForward) {
        // Walks back until a full view of waiting rooms has been counted and starts the page at
        // the last one found. With rooms 3, 8 and 9 waiting, a start of 10 and a view of two, the
        // new start is 8. When too few are found, the page starts at 0.
        int i = m_nFirst - 1;
        int found = 0;
        for (; i >= 0; --i) {
            if (IsWaiting(i) && ++found == kView) break;
        }
        m_nFirst = i < 0 ? 0 : i;
    }
    std::size_t n = 0;
    for (int i = m_nFirst; i < kRooms && n < m_aWaitView.size(); ++i) {
        const CGameSessionSlot& r = Room(i);
        // A room must have a free place for each local player: with 6 of 8 places taken, two
        // players fit and three do not.
        if (IsWaiting(i) && int(r.m_bMaxUsers) - int(r.m_bUsers) >= nLocalPlayers) m_aWaitView[n++].CopyFrom(r);
    }
}

void CRoomTable::ToggleShowAll(int nLocalPlayers) {
    if (!m_fWaitingOnly) {
        m_fWaitingOnly = 1;
        RefreshWaitingView(true, nLocalPlayers);
        // Nothing waits at or after the present start, so the page moves back to where rooms may
        // be found.
        if (!m_aWaitView[0].m_fValid) RefreshWaitingView(false, nLocalPlayers);
        return;
    }
    m_fWaitingOnly = 0;
    int b = PrevBlock(m_nFirst);
    // NextBlock begins one view after its argument, so subtracting kView makes it test the block
    // at m_nFirst itself.
    if (b == -1) b = NextBlock(m_nFirst - kView);
    if (b == -1) b = 0;
    m_nFirst = b;
}

bool CRoomTable::BlockOccupied(int b) const {
    for (int i = b; i < b + kView && i < kRooms; ++i)
        if (i >= 0 && m_aRooms[std::size_t(i)].m_fValid) return true;
    return false;
}

int CRoomTable::NextBlock(int nStart) const {
    for (int b = nStart + kView; b < kRooms; b += kView)
        if (BlockOccupied(b)) return b;
    return -1;
}

int CRoomTable::PrevBlock(int nStart) const {
    if (nStart - kView < 0) return -1;
    for (int b = nStart - kView; b >= 0; b -= kView)
        if (BlockOccupied(b)) return b;
    return -1;
}

int CRoomTable::LastViewRoomId() const {
    // The view is filled from the front, so the first valid slot from the back is the last room
    // shown.
    for (int i = kView - 1; i >= 0; --i)
        if (m_aWaitView[std::size_t(i)].m_fValid) return m_aWaitView[std::size_t(i)].m_wId;
    return m_nFirst;
}

bool CRoomTable::HasNextPage() const {
    if (!m_fWaitingOnly) {
        for (int i = m_nFirst + kView; i < kRooms; ++i)
            if (i >= 0 && m_aRooms[std::size_t(i)].m_fValid) return true;
        return false;
    }
    for (int i = LastViewRoomId() + 1; i < kRooms; ++i)
        if (IsWaiting(i)) return true;
    return false;
}

// Waiting mode always offers the way back; at the start of the table PageBack then just rebuilds
// the page from 0.
bool CRoomTable::HasPrevPage() const { return m_fWaitingOnly || PrevBlock(m_nFirst) != -1; }

void CRoomTable::PageBack(int nLocalPlayers) {
    if (m_fWaitingOnly) {
        RefreshWaitingView(false, nLocalPlayers);
        return;
    }
    const int b = PrevBlock(m_nFirst);
    if (b != -1) m_nFirst = b;
}

void CRoomTable::PageForward(int nLocalPlayers) {
    if (!HasNextPage()) return;
    if (m_fWaitingOnly) {
        // Starting one past the last room shown keeps it from appearing on both pages.
        m_nFirst = LastViewRoomId() + 1;
        RefreshWaitingView(true, nLocalPlayers);
        return;
    }
    const int b = NextBlock(m_nFirst);
    if (b != -1) m_nFirst = b;
}

bool CRoomTable::CanJoin(const CGameSessionSlot& room, int nLocalPlayers) {
    // This is the same as users plus local players not exceeding the maximum: with 6 of 8 places
    // taken, two players give 6 < 7 and may join, three give 6 < 6 and may not.
    return room.m_fValid && int(room.m_bUsers) < int(room.m_bMaxUsers) - nLocalPlayers + 1;
}

std::string CRoomTable::FormatRoomNumber(int nRoomId) {
    if (nRoomId < kSpecialRooms) return StrFormat("S%02d", nRoomId + 1);
    return StrFormat("%03d", nRoomId - 49);
}

std::string CRoomTable::FormatNumber(std::uint16_t wNumber) {
    if (wNumber == CGameSessionSlot::kNoNumber) return std::string();
    if (wNumber < 10000) return StrFormat("%03d", wNumber + 1);
    return StrFormat("S%02d", wNumber - 9999);
}

// Reverses FormatNumber: "S04" gives 4 + 9999 = 10003 and "042" gives 41. Text without digits
// gives -1, which no unsigned number equals. The room found may be an empty slot, so the caller
// has to test m_fValid.
CGameSessionSlot* CRoomTable::FindRoomByNumber(const char* pszText) {
    if (pszText == nullptr || *pszText == '\0') return nullptr;
    long wanted;
    if (*pszText == 's' || *pszText == 'S') {
        if (pszText[1] == '\0') return nullptr;
        wanted = ReadDecimal(pszText + 1) + 9999;
    } else {
        wanted = ReadDecimal(pszText) - 1;
    }
    for (int i = 0; i < kRooms; ++i)
        if (Room(i).m_wNumber == wanted) return &Room(i);
    return nullptr;
}
