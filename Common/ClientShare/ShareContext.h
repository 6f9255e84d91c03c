// The part of the client's state that the portal shares between its game clients through the
// launcher: the portal's game table, a copy of the local players' hand-off data, the game id the
// client runs as, and a few member-service texts and values.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Common/CException.h"
#include "Common/CObject.h"
#include "Common/TSingleton.h"
#include "Common/ClientShare/HandOffBlock.h"

class CShareContext : public CObject, public TSingleton<CShareContext> {
public:
    // Looks a key up in a string-table category; throws CAppException when either is missing.
    using StringLookup = std::function<std::string(const std::string& category, const std::string& key)>;

    CShareContext();
    ~CShareContext() override;

    void LoadFromHandOff(const HandOffBlock& block);
    void SaveToHandOff(HandOffBlock& block) const;
    void SetDefaults();

    void ClearGameTable();
    void AddGame(std::uint8_t byId, const std::string& strName, const std::string& strFolder,
                 const std::string& strDescription, std::uint32_t dwFirst, std::uint32_t dwThird);
    void GetGameDefaults(std::uint8_t byId, std::string& strName, std::string& strFolder,
                         std::string& strDescription, std::uint32_t& dwFirst, std::uint32_t& dwThird) const;
    void AddDefaultGames();
    int ProbeInstalledGames();

    const std::string& GetGameName(std::uint8_t byId);
    void SetMemberLoginUrl(const std::string& strText) { m_strMemberLoginUrl = strText; }
    void SetMemberCheckUrl(const std::string& strText) { m_strMemberCheckUrl = strText; }
    void SetServerMessage(const std::string& strText) { m_strServerMessage = strText; }

    // Player state read and written by the stages.
    std::uint8_t GetGameId() const { return m_byGameId; }
    void SetGameId(std::uint8_t byId) { m_byGameId = byId; }
    void SetLoginNumber(std::uint16_t wNumber) { m_wLoginNumber = wNumber; }
    std::string GetServerMessage() const { return m_strServerMessage; }
    void SetGameCount(int nCount) { m_nGameCount = nCount; }
    const std::string& GetMemberLoginUrl() const { return m_strMemberLoginUrl; }
    const std::string& GetMemberCheckUrl() const { return m_strMemberCheckUrl; }
    std::uint16_t GetInstalledVersion(std::uint8_t byId);
    void SetGameValue(std::uint8_t byId, std::uint32_t dwValue) { m_mapGameValue[byId] = dwValue; }
    void SetGameState(std::uint8_t byId, std::uint8_t byState);
    void SetGameWord1(std::uint8_t byId, std::uint16_t wValue);
    void SetGameWord2(std::uint8_t byId, std::uint16_t wValue);

    // Read access for the services that consume the context (channel cache, developer login).
    int GetServerNumber() const { return m_nServerNumber; }
    void SetServerNumber(int nNumber) { m_nServerNumber = nNumber; }
    int GetPlayerIndex() const { return m_nPlayerIndex; }
    void SetLoginBytes(std::uint32_t dwByte1, std::uint32_t dwByte2) {
        m_dwLoginByte1 = dwByte1;
        m_dwLoginByte2 = dwByte2;
    }
    int GetGameCount() const { return m_nGameCount; }
    const std::vector<std::uint8_t>& GetGameIds() const { return m_vecGameIds; }
    std::uint16_t GetLoginNumber() const { return m_wLoginNumber; }
    // The common status set (kept for the hand-off) and the set of one local player.
    std::uint32_t GetGameValue(std::uint8_t byId) const { return Find(m_mapGameValue, byId); }
    std::uint8_t GetGameState(std::uint8_t byId) const { return static_cast<std::uint8_t>(Find(m_mapGameState, byId)); }
    std::uint16_t GetGameWord1(std::uint8_t byId) const { return Find(m_mapGameWord1, byId); }
    std::uint16_t GetGameWord2(std::uint8_t byId) const { return Find(m_mapGameWord2, byId); }
    std::uint8_t GetPlayerGameState(int nPlayer, std::uint8_t byId) const;
    std::uint16_t GetPlayerGameWord1(int nPlayer, std::uint8_t byId) const;
    std::uint16_t GetPlayerGameWord2(int nPlayer, std::uint8_t byId) const;

    // Where game descriptions come from: the string tables' lookup, installed by the
    // application once the string tables are loaded.
    static void SetStringLookup(StringLookup lookup);

private:
    template <typename Map>
    static typename Map::mapped_type Find(const Map& map, std::uint8_t byId) {
        auto it = map.find(byId);
        return it == map.end() ? typename Map::mapped_type{} : it->second;
    }
    int CurrentSet() const;

public:
    std::string m_Strings;  // the string-table category of the game descriptions
    std::int32_t m_nPlayerCount = 0;
    std::string m_astrPlayerId[HANDOFF_MAX_PLAYERS];
    std::uint32_t m_anAccountType[HANDOFF_MAX_PLAYERS] = {};
    std::uint32_t m_adwUserSerial[HANDOFF_MAX_PLAYERS] = {};
    std::uint32_t m_adwLoginTicket[HANDOFF_MAX_PLAYERS] = {};
    std::uint8_t m_abyCommunity[HANDOFF_MAX_PLAYERS] = {};
    std::uint32_t m_anPremiumAll[HANDOFF_MAX_PLAYERS] = {};
    std::uint16_t m_awPremiumGames[HANDOFF_MAX_PLAYERS] = {};
    std::string m_astrMemberMail[HANDOFF_MAX_PLAYERS];
    std::uint32_t m_fAllTicketsValid = 0;
    std::uint8_t m_abyAdultState[HANDOFF_MAX_PLAYERS] = {};
    std::uint8_t m_abyFemaleState[HANDOFF_MAX_PLAYERS] = {};
    std::uint32_t m_dwShareValue = 1;
    std::uint8_t m_byGameId = 0;
    std::string m_strShareText;
    std::uint8_t m_byShareFlag = 0;
    std::uint32_t m_adwShareTable[HANDOFF_SHARE_TABLE] = {};
    std::string m_strMemberLoginUrl;
    std::string m_strMemberCheckUrl;
    std::uint16_t m_wLoginNumber = 1;
    std::string m_strServerMessage;
    std::int32_t m_nServerNumber = 0;
    std::int32_t m_nPlayerIndex = 0;
    std::uint32_t m_dwLoginByte1 = 0;
    std::uint32_t m_dwLoginByte2 = 0;
    std::uint32_t m_adwRights[HANDOFF_MAX_PLAYERS] = {};
    std::int32_t m_nGameCount = 0;
    std::vector<std::uint8_t> m_vecGameIds;
    std::map<std::uint8_t, std::string> m_mapGameName;
    std::map<std::uint8_t, std::string> m_mapGameFolder;
    std::map<std::uint8_t, std::string> m_mapGameDescription;
    std::map<std::uint8_t, std::uint32_t> m_mapGameExtra;
    std::map<std::uint8_t, std::uint32_t> m_mapGameFlag;
    std::map<std::uint8_t, std::uint16_t> m_mapInstalledVersion;
    std::map<std::uint8_t, std::uint32_t> m_mapGameValue;
    std::map<std::uint8_t, std::uint32_t> m_mapGameDword;
    std::map<std::uint8_t, std::uint16_t> m_mapGameWord1;
    std::map<std::uint8_t, std::uint16_t> m_mapGameWord2;
    std::map<std::uint8_t, std::uint32_t> m_mapGameState;
    std::map<std::uint8_t, std::uint16_t> m_amapGameWord1[HANDOFF_MAX_PLAYERS];
    std::map<std::uint8_t, std::uint16_t> m_amapGameWord2[HANDOFF_MAX_PLAYERS];
    std::map<std::uint8_t, std::uint32_t> m_amapGameState[HANDOFF_MAX_PLAYERS];
};
