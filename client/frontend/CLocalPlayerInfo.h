// The one or two people playing at this keyboard: what their login (the launcher's hand-off
// or the developer login) told the client about them.
#pragma once

#include <cstdint>
#include <string>

#include "Common/TSingleton.h"
#include "Common/ClientShare/HandOffBlock.h"


// Premium bit of a game id group: 10/11 -> 1, 20/21 -> 2, 30/31 -> 4, 40/41 -> 8, 50/51 -> 16.
std::uint16_t GameBit(int nGameId);

// Holds the login data of the players at this keyboard as parallel arrays: index i names the same
// player in each array and in each call that takes an i. The fields are public, and
// CMyInfoDlg::Fill reads the m_wMyInfo values directly, so renaming or retyping a field reaches
// beyond this class.
class CLocalPlayerInfo : public TSingleton<CLocalPlayerInfo> {
public:
    // Taken from the hand-off block's own limit, so changing that constant resizes every array
    // below. A valid index runs from 0 to MAX_PLAYERS - 1.
    static constexpr int MAX_PLAYERS = HANDOFF_MAX_PLAYERS;
    // The member-service domain behind the "@" of a member address; a setting.
    static constexpr char DEFAULT_MEMBER_DOMAIN[] = "hollowfair.net";

    CLocalPlayerInfo();
    ~CLocalPlayerInfo() override;

    // Gives m_nCount as stored; the bounded count for walking the arrays is Players().
    int GetCount() const { return m_nCount; }
    void SetCount(int n);

    std::string GetId(int i) const;
    void SetIdPassword(int i, const std::string& strId, const std::string& strPassword);
    std::string GetPassword(int i) const;
    std::uint32_t GetUserSerial(int i) const;
    void SetUserSerial(int i, std::uint32_t v);
    std::uint32_t GetLoginTicket(int i) const;
    void SetLoginTicket(int i, std::uint32_t v);
    void SetAccountType(int i, std::uint32_t v);
    std::uint8_t GetCommunity(int i) const;
    void SetCommunity(int i, std::uint8_t v);
    std::uint8_t GetCommonCommunity() const;
    void SetPremiumAll(int i, std::uint32_t v);
    std::uint32_t GetPremiumAll(int i) const;
    void SetPremiumGames(int i, std::uint16_t v);
    std::uint16_t GetPremiumGames(int i) const;
    bool HasPremium(int nGameId) const;
    void SetMemberMail(int i, const std::string& strText);
    std::string GetMemberId(int i);
    void SetAllTicketsValid(std::uint32_t v) { m_fAllTicketsValid = v; }
    std::uint8_t GetAdultState(int i) const;
    void SetAdultState(int i, std::uint8_t v);
    void SetFemaleState(int i, std::uint8_t v);
    bool AnyAdultConfirmed() const;
    bool AnyFemaleConfirmed() const;
    std::uint32_t UnconfirmedMask() const;
    void SetMyInfo1(int i, std::uint16_t v);
    void SetMyInfo2(int i, std::uint16_t v);
    void SetMyInfo3(int i, std::uint16_t v);
    void SetMyInfo4(int i, std::uint8_t v);
    bool AllHaveRight(int nAction) const;
    int FindPlayerBySerial(std::uint32_t dwSerial) const;
    int FindPlayerById(const char* pszId) const;
    // Passes on only the characters before the first zero byte, because the other overload takes a
    // C string.
    int FindPlayerById(const std::string& strId) const { return FindPlayerById(strId.c_str()); }

    void LoadFromHandOff(const HandOffBlock& block);
    void SaveToHandOff(HandOffBlock& block) const;

    // Static, so the domain is shared by both players and can be set before the singleton exists.
    // CMyInfoDlg puts it behind the "@" when it builds a member address.
    static void SetMemberDomain(const std::string& strDomain);
    static std::string GetMemberDomain();

    // Fields, per player; only entries below m_nCount mean anything.
    std::int32_t m_nCount = 0;
    std::string m_strId[MAX_PLAYERS];
    std::string m_strPassword[MAX_PLAYERS];
    std::uint32_t m_nAccountType[MAX_PLAYERS] = {};
    std::uint32_t m_dwUserSerial[MAX_PLAYERS] = {};
    std::uint32_t m_dwLoginTicket[MAX_PLAYERS] = {};
    std::uint8_t m_byCommunity[MAX_PLAYERS] = {};
    std::uint32_t m_nPremiumAll[MAX_PLAYERS] = {};
    std::uint16_t m_wPremiumGames[MAX_PLAYERS] = {};
    std::string m_strMemberMail[MAX_PLAYERS];
    std::string m_strMemberId[MAX_PLAYERS];
    // One flag for the whole login and not an array, unlike its neighbours; its setter takes no
    // player index.
    std::uint32_t m_fAllTicketsValid = 0;
    std::uint8_t m_byAdultState[MAX_PLAYERS] = {};
    std::uint8_t m_byFemaleState[MAX_PLAYERS] = {};
    // These three words and the byte m_byMyInfo4 travel together: CMyInfoDlg copies them when it
    // is filled, sends them in its change packet and hands them back through the setters.
    std::uint16_t m_wMyInfo1[MAX_PLAYERS] = {};
    std::uint16_t m_wMyInfo2[MAX_PLAYERS] = {};
    std::uint16_t m_wMyInfo3[MAX_PLAYERS] = {};
    std::uint8_t m_byMyInfo4[MAX_PLAYERS] = {};
    std::uint32_t m_dwRights[MAX_PLAYERS] = {};

private:
    // Players that exist: m_nCount kept within the arrays.
    int Players() const;
};
