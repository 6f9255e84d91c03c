// The first screen of the client: the channels of the game in four tabs and pages of 13 rows,
// the entry rules that decide who may enter which channel, the member-service check of
// adults-only and women-only channels, and the move to the chosen channel's game server.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "CCtrlButton.h"
#include "CStage.h"

class CChannelList;
class CDataI16;
class CSendPacketBase;

// The background web fetch the member-service check uses: start a request for an address, ask
// whether it is still running, read its answer. The address may hold a member id; whoever
// implements this must not log it.
class IMemberWeb {
public:
    virtual ~IMemberWeb() = default;
    virtual bool Start(const std::string& strUrl) = 0;
    virtual bool IsBusy() const = 0;
    virtual std::string GetAnswer() const = 0;
};

// The fetch the client uses (installed by the application; none until then).
IMemberWeb* GetMemberWeb();
void SetMemberWeb(std::unique_ptr<IMemberWeb> web);

// Every byte as "%" and two lower-case hex digits.
std::string PercentEncodeAll(const std::string& strText);

class CSelectServerStage : public CStage {
public:
    static constexpr int kRows = 13;
    static constexpr int kTabs = 4;
    static constexpr int kPositions = 1024;
    static constexpr std::uint32_t kIdEnter = 250, kIdBack = 251, kIdExit = 252, kIdPrev = 253, kIdNext = 254;
    static constexpr std::uint32_t kIdRow0 = 1000, kIdTab0 = 1500;
    static constexpr std::uint32_t kCheckTimeoutMs = 1501;
    enum : std::uint8_t {
        kPacketConnect = 6,
        kPacketRedirect = 7,
        kPacketGameServerRequest = 12,
        kPacketGameStates = 14,
        kPacketGuildOnly = 17,
        kPacketMemberConfirm = 32,
        kPacketMemberCodes = 39,
    };

    CSelectServerStage();
    ~CSelectServerStage() override;

    int Enter(const char* pszName) override;
    void Leave() override;
    void Render(CGraph& graph) override;
    void OnIdle() override;
    void OnCommand(std::uint32_t nCtrlId) override;
    void OnCommand2(std::uint32_t nCtrlId) override;
    int OnMouse(std::uint32_t msg, std::int32_t x, std::int32_t y, std::uint32_t flags) override;
    int OnKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) override;
    void OnPacket(CReceivedPacketBase& packet) override;
    void GoToLobby() override;
    const char* GetName() const override { return "SelectServerStage"; }

    // The tab a channel kind is shown in, -1 for none.
    static int TabOfKind(int nKind);
    // Whether the current game has a channel of that kind with a known user count.
    bool ChannelExists(int nKind) const;
    void SelectTab(int nTab);
    void ChooseDefaultTab();
    void ShowPage(int nPosition);
    void SelectPosition(int nPosition);

    void EnterChannel(int nIndex);
    int LadderCheck(int nIndex) const;
    void StartMemberCheck();
    void SendMemberCodes(int nPlayer, const std::string& strFirst, const std::string& strSecond);

    // State, read by tests and the drawing.
    int GetEntryState() const { return m_nEntryState; }
    void SetEntryState(int n) { m_nEntryState = n; }
    int GetCurrentTab() const { return m_nCurrentTab; }
    int GetSelection() const { return m_nSelected; }
    int GetFirstPosition() const { return m_nFirstPosition; }
    int MapAt(int nPosition) const { return nPosition >= 0 && nPosition < kPositions ? m_anMap[nPosition] : -1; }
    bool IsRowEnabled(int r) const { return m_abRowEnabled[r]; }
    bool IsEnterEnabled() const { return m_bEnterEnabled; }
    bool IsPrevEnabled() const { return m_bPrevEnabled; }
    bool IsNextEnabled() const { return m_bNextEnabled; }
    int GetCheckPlayer() const { return m_nCheckPlayer; }
    std::uint32_t GetCheckMask() const { return m_dwCheckMask; }
    std::uint32_t GetPendingMask() const { return m_dwPendingMask; }
    int GetWaitingChannel() const { return m_nWaitingChannel; }

protected:
    // What the stage does to the world; tests replace these.
    // A notice in the standard colour; the text is a "ClientShare" key when fKey is set, else
    // a text of its own (UTF-8 here, CP949 on the screen).
    virtual void Notice(const std::string& strKeyOrText, bool fKey);
    virtual void LevelNotice(const std::string& strText, int nLevel);
    // The text of a key of the stage's string-table category.
    virtual std::string LookupText(const std::string& strKey);
    virtual void Send(CSendPacketBase& packet);
    // Close the connection, set the quit flag, post the quit message; with a notice first
    // when strKey is not empty.
    virtual void EndClient(const std::string& strKey);
    // Move in-process to the game server; false when the connection failed.
    virtual bool MoveToServer(std::uint8_t byGameId, std::uint16_t wChannel, std::uint32_t dwAddress, std::uint16_t wPort);
    // Hand the server back to the launcher and end with the server-switch code.
    virtual void RedirectThroughLauncher(std::uint8_t byGameId, std::uint16_t wChannel, std::uint32_t dwAddress,
                                         std::uint16_t wPort);
    // Back to the lobby of the channel the client is connected to.
    virtual void ReturnToConnectedLobby();
    virtual std::uint32_t Now() const;
    virtual bool IsConnectedTo(std::uint8_t byGameId, std::int32_t nChannel) const;
    virtual bool IsChannelListRequested() const;

private:
    void CreateControls();
    void DestroyControls();
    void ApplyControls();
    void OnConnectAnswer(CReceivedPacketBase& packet, bool fRedirect);
    void OnUserCounts(CReceivedPacketBase& packet);
    void OnGameStates(CReceivedPacketBase& packet);
    void OnMemberConfirm(CReceivedPacketBase& packet);
    int ChooseStartPage() const;
    bool RefusedLadder(int nIndex) const;
    int Level(int i) const;
    int Grade(int i) const;
    int Players() const;
    CChannelList* List() const;

    std::string m_strCategory = "ClientShare";
    std::array<std::int32_t, kPositions> m_anMap{};
    int m_nSelected = -1;
    int m_nFirstPosition = 0;
    int m_nCurrentTab = -1;
    int m_nEntryState = 0;
    std::array<bool, kRows> m_abRowEnabled{};
    bool m_bEnterEnabled = false;
    bool m_bPrevEnabled = false;
    bool m_bNextEnabled = false;
    std::array<bool, kTabs> m_abTabDown{};

    // Member-service check.
    std::uint32_t m_dwPendingMask = 0;
    std::uint32_t m_dwCheckMask = 0;
    int m_nCheckPlayer = -1;
    int m_nWaitingChannel = -1;
    std::uint32_t m_dwCheckStart = 0;
    bool m_fFailureShown = false;

    bool m_fControls = false;
    CCtrlButton m_btEnter, m_btBack, m_btExit, m_btPrev, m_btNext;
    std::array<CCtrlButton, kRows> m_btRows;
    std::array<CCtrlButton, kTabs> m_btTabs;
    CDataI16* m_pRowImage = nullptr;
    CDataI16* m_pPlayersImage = nullptr;
};
