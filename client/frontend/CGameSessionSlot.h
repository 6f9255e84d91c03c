// The lobby's room list: one entry per room id (0 to 849) kept up to date from the server's
// room packets (75 added, 77 set, 78 changed, 79 removed), shown six at a time either as all
// rooms by blocks of six ids or as the waiting rooms only (not playing, with places for the
// local players).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "Common/CObject.h"

class CReceivedPacketBase;

class CGameSessionSlot : public CNamedObject {
public:
    static constexpr std::uint16_t kNoNumber = 65535;
    // A room title from the server is cut to this many bytes (at a character boundary).
    static constexpr std::size_t kMaxTitle = 64;

    // Packet 75 (read position after the room id): key, title, private, item, option, playing,
    // map, players, capacity, number. False (entry unchanged) when the packet is cut short.
    bool Read(CReceivedPacketBase& packet);
    // Packet 77: as 75 without playing and map (both become 0).
    bool ReadSet(CReceivedPacketBase& packet);
    // Packet 78: key, then for the entry's own room a change mask and the fields it names. 0 when
    // the key did not match (or the entry is empty, or the packet was cut short).
    int ReadChanges(CReceivedPacketBase& packet);
    // Packet 79: key; the entry is emptied when it is the entry's room.
    void ReadRemoved(CReceivedPacketBase& packet);
    void CopyFrom(const CGameSessionSlot& other);

    std::int32_t m_fValid = 0;
    std::uint16_t m_wNumber = kNoNumber;
    std::uint16_t m_wId = 0;
    std::uint32_t m_dwKey = 0;
    std::uint8_t m_bPrivate = 0;
    std::uint8_t m_bItem = 0;
    std::uint8_t m_bOption = 0;
    std::uint8_t m_bPlaying = 0;
    std::uint32_t m_dwMap = 0;
    std::uint8_t m_bUsers = 0;
    std::uint8_t m_bMaxUsers = 0;
};

// The table, the waiting view and the paging of the room list.
class CRoomTable {
public:
    static constexpr int kRooms = 850;
    static constexpr int kSpecialRooms = 50;
    static constexpr int kView = 6;

    // The state of the lobby's Enter: default numbers, nothing occupied, filter on, first page.
    void Reset();
    // Packets 75, 77, 78, 79 (read position after the type byte): the room id selects the entry;
    // an id of 850 or more is refused (false) and the packet is not read further. The waiting
    // view is refreshed after every packet.
    bool OnRoomPacket(std::uint8_t byType, CReceivedPacketBase& packet, int nLocalPlayers);

    CGameSessionSlot* GetViewRoom(int nPosition);
    bool IsViewRoomCurrent(const CGameSessionSlot& copy, int nLocalPlayers);
    void RefreshWaitingView(bool fForward, int nLocalPlayers);
    void ToggleShowAll(int nLocalPlayers);
    bool HasPrevPage() const;
    bool HasNextPage() const;
    int PrevBlock(int nStart) const;
    int NextBlock(int nStart) const;
    int LastViewRoomId() const;
    void PageBack(int nLocalPlayers);
    void PageForward(int nLocalPlayers);
    static bool CanJoin(const CGameSessionSlot& room, int nLocalPlayers);
    static std::string FormatRoomNumber(int nRoomId);
    static std::string FormatNumber(std::uint16_t wNumber);
    CGameSessionSlot* FindRoomByNumber(const char* pszText);

    CGameSessionSlot& Room(int i) { return m_aRooms[static_cast<std::size_t>(i)]; }
    const CGameSessionSlot& WaitView(int i) const { return m_aWaitView[static_cast<std::size_t>(i)]; }
    int GetFirst() const { return m_nFirst; }
    void SetFirst(int n) { m_nFirst = n; }
    bool IsWaitingOnly() const { return m_fWaitingOnly != 0; }

private:
    bool BlockOccupied(int b) const;
    bool IsWaiting(int i) const { return m_aRooms[std::size_t(i)].m_fValid && !m_aRooms[std::size_t(i)].m_bPlaying; }

    std::array<CGameSessionSlot, kRooms> m_aRooms;
    std::array<CGameSessionSlot, kView> m_aWaitView;
    int m_nFirst = 0;
    std::int32_t m_fWaitingOnly = 1;
};
