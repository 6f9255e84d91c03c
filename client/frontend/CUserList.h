// One page of the channel's user list as the lobby shows it: asked for with packet 68, answered
// with packet 67 (which the stage base hands here whatever stage is current).
#pragma once

#include <cstdint>

#include "CLevelIconEffector.h"
#include "Common/TSingleton.h"

class CReceivedPacketBase;
class CSendPacket;

struct UserListEntry {
    char szName[16] = {};
    std::int32_t nLevel = 0;
    std::uint8_t byAttribute = 0;
    std::int32_t fValid = 0;
    std::uint32_t dwValue = 0;
    CLevelIconEffector icon;
    std::uint16_t wExtra = 0;
};

class CUserList : public TSingleton<CUserList> {
public:
    static constexpr int kEntries = 10;
    static constexpr std::uint8_t kPacketRequest = 68;
    static constexpr std::uint8_t kPacketPage = 67;

    CUserList() = default;
    ~CUserList() override = default;

    // Asks for the current page plus delta; 0 (nothing sent) for a page below 0 or while a
    // request is pending.
    int RequestPage(std::int32_t nDelta);
    // Reads packet 67 from the byte after its type.
    void OnPage(CReceivedPacketBase& packet);
    const UserListEntry& GetEntry(int i) const { return m_aEntries[i < 0 || i >= kEntries ? 0 : i]; }
    UserListEntry& Entry(int i) { return m_aEntries[i < 0 || i >= kEntries ? 0 : i]; }
    std::int32_t GetPage() const { return m_nPage; }
    bool IsPending() const { return m_fPending != 0; }

protected:
    virtual void Send(CSendPacket& packet);

private:
    UserListEntry m_aEntries[kEntries];
    std::int32_t m_nPage = 0;
    std::int32_t m_fPending = 0;
};
