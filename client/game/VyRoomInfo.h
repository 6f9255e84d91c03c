// The room the local players are in: its settings, the six player slots with their users,
// teams and states, the nine groups and their scores, where each slot is shown, the map and
// seeds of the running match and the download-server list.
#pragma once

#include "CGameObject.h"
#include "CImageLib.h"
#include "CUser.h"
#include "Common/TSingleton.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CGraph;
class CDataI16;

struct VyRoomSlot {
    static constexpr std::int32_t kTeamEmpty = 10;
    static constexpr std::int32_t kTeamEmptied = 11;
    static constexpr std::int32_t kTeamAlone = 3;

    void Reset();

    std::int32_t m_nTeam = kTeamEmptied;
    std::int32_t m_fLocal = 0;
    std::int32_t m_nViewIndex = -1;
    std::int32_t m_nSlotState = 0;
    std::unique_ptr<CUser> m_pUser;
    std::uint32_t m_dwUserSerial = 0;
};

class VyRoomInfo : public TSingleton<VyRoomInfo> {
public:
    static constexpr int kSlots = 6;
    static constexpr int kGroups = 9;
    static constexpr int kMaxServers = 50;
    static constexpr int kViews = 6;
    static constexpr std::int32_t kStatePlaying = 3;

    VyRoomInfo();
    ~VyRoomInfo() override;
    static VyRoomInfo* Instance() { return GetInstance(); }

    void Reset();
    // Takes the user record. A slot outside 0..5 is refused (the record is deleted).
    void EnterSlot(std::int32_t nSlot, CUser* pUser, std::int32_t nTeam, std::int32_t nState);
    int LeaveSlot(std::int32_t nSlot, std::uint32_t dwSerial, std::int32_t nTeam);
    std::int32_t FindSlotByUserId(std::uint32_t dwSerial) const;
    std::int32_t LocalIndexOfSlot(std::int32_t nSlot) const;
    std::int32_t GetLocalPlayerTeam(int k) const;
    // The screen position (0..5) of a slot; -1 when it has none (see the source).
    std::int32_t ViewIndexOfSlot(std::int32_t nSlot);
    std::int32_t SlotOfViewIndex(std::int32_t nView) const;
    std::int32_t GroupOfSlot(std::int32_t nSlot) const;
    std::int32_t SetGroupScore(std::int32_t nGroup, std::int32_t nScore);
    std::int32_t GetGroupScore(std::int32_t nGroup) const;
    std::int32_t AddGroupScore(std::int32_t nGroup, std::int32_t nDelta);
    std::int32_t SetSlotGroupScore(std::int32_t nSlot, std::int32_t nScore);
    std::int32_t GetSlotGroupScore(std::int32_t nSlot) const;
    std::int32_t AddSlotGroupScore(std::int32_t nSlot, std::int32_t nDelta);
    void RebuildGroups();
    void BeginRound();
    // Stores at most the first 50 addresses and counts what it stored.
    void SetDownloadServers(const std::vector<std::uint32_t>& servers);
    void SetDownloadServer(std::int32_t i, std::uint32_t dwAddress);
    std::uint32_t GetDownloadServer(std::int32_t i) const;
    std::int32_t GetDownloadServerCount() const { return m_nServerCount; }
    void SendSlotCommand(std::uint8_t nCommand, std::uint8_t nSlot, std::uint8_t nTeam);

    // The slot's user, null when empty or outside 0..5.
    CUser* GetUser(std::int32_t nSlot) const;
    // The ball style of a slot's user for a kind; -1 without a user.
    std::int32_t BallStyleOfSlot(std::int32_t nSlot, int nKind) const;
    bool IsLocalSlot(std::int32_t nSlot) const { return IsSlot(nSlot) && m_aSlots[nSlot].m_fLocal != 0; }
    static bool IsSlot(std::int32_t nSlot) { return nSlot >= 0 && nSlot < kSlots; }
    static int LocalPlayerCount();

    std::int32_t m_fItems = 1;
    std::int32_t m_nOption = 0;
    std::int32_t m_fLocked = 0;
    std::uint16_t m_wRoomIndex = 0;
    std::uint16_t m_wRoomNumber = 0;
    std::uint32_t m_dwRoomKey = 0;
    std::int32_t m_nChosenMap = 0;
    std::int32_t m_nMatchMap = 2;
    std::int32_t m_nMapSeed = 17525;
    std::int32_t m_nMatchSeed = 42423;
    std::int32_t m_nMasterSlot = -1;
    std::uint32_t m_dwRoundValue = 0;  // as the group-score packet gave it
    std::int32_t m_anGroupScore[kGroups] = {};
    std::int32_t m_anSlotGroup[kSlots];
    std::int32_t m_anGroupCount[kGroups];
    std::string m_strTitle;
    VyRoomSlot m_aSlots[kSlots];
    std::int32_t m_anLocalSlot[2] = {-1, -1};
    std::int32_t m_nServerCount = 0;
    std::uint32_t m_adwServers[kMaxServers] = {};

private:
    static bool IsGroup(std::int32_t nGroup) { return nGroup >= 0 && nGroup < kGroups; }
    void ComputeGroups();
};

class VyRoomSlotView : public TSingleton<VyRoomSlotView> {
public:
    VyRoomSlotView();
    ~VyRoomSlotView() override;

    void LoadImages();
    void Draw(CGraph& graph);

    CImageRef m_pUserSlotIdx;
    CImageRef m_pGameSlotIdxS;
    CImageRef m_pGameSlotIdxN;
    CImageRef m_pSlotCover;
    CImageRef m_pEtcInfoSlot;
    CGameObject m_MasterMark;
};
