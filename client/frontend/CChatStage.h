// The base of every screen that chats (the channel lobby and the game room): the chat log view,
// the chat input line, whisper mode and its button, the chat keys, submitting a line through the
// flood guard, the shared slash commands, the chat packets (lines, whispers, system texts, the
// operator event list, the experience event) and the user-info and where lookups.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "CBtWhisper.h"
#include "CCtrlEditORG.h"
#include "CCtrlMsgView.h"
#include "CStage.h"

class CSendPacketBase;

// The chat log view: a message view that draws its own scroll bar (created with style 32, so
// its parent leaves it alone) and keeps ten screens of history when it has one.
class VyCtrlMsgView : public CCtrlMsgView {
public:
    void OnCreate() override;
    void OnDraw(CGraph& graph) override;
};

// Process-wide flood-guard state, shared by every chat stage for the whole run: the clock value
// of the last accepted line, and 1..3 a warning count, 4 or more a block length in ms.
extern std::uint32_t g_dwChatLastTime;
extern std::uint32_t g_dwChatPenalty;

// What the user-info reply puts into the user detail dialog, by the dialog's control ids.
struct CUserDetailInfo {
    enum : std::uint32_t {
        kId = 2000,
        kWhisperButton = 2001,
        kNick = 2003,
        kSex = 2005,
        kProgress = 2007,
        kLocationView = 2009,
        kProfile1 = 2013,
        kProfile2 = 2014,
        kPrivatePage = 2015,
        kProfileView = 2016,
        kRecord = 2019,
        kCombo = 2020,
        kRate = 2021,
        kGrades = 2022,
    };
    // The dialog's result when its whisper button ended it.
    static constexpr std::uint32_t kResultWhisper = 4;

    std::string strViewedId;
    std::map<std::uint32_t, std::string> fields;                     // CP949 texts
    std::map<std::uint32_t, std::vector<std::string>> viewLines;     // message views
    bool bWhisperEnabled = true;
    std::uint16_t wLevel = 0;
    std::uint32_t dwReserved = 0;
    std::uint32_t dwCurrency = 0;
    std::uint32_t adwDecorations[5] = {};
};

class CChatStage : public CStage {
public:
    // Packets the chat stage sends.
    enum : std::uint8_t {
        kSendChat = 24,
        kSendAnnounce = 25,
        kSendAnnounceAll = 26,
        kSendWhisper = 28,
        kSendKickOff = 32,
        kSendEvent = 33,
        kSendCheckEvent = 34,
        kSendUserInfo = 72,
        kSendWhere = 74,
        kSendScript = 216,
    };
    // Packets it reads.
    enum : std::uint8_t {
        kRecvChat = 25,
        kRecvWhisper = 27,
        kRecvWhisperFailed = 28,
        kRecvSystemText = 30,
        kRecvEventList = 33,
        kRecvUserInfo = 68,
        kRecvWhere = 69,
        kRecvExpEvent = 80,
    };
    static constexpr std::uint32_t kWhisperButtonId = 9876;
    static constexpr std::uint32_t kSystemFont = 2;
    // Longest chat or whisper text taken from the server; the rest is dropped at a character
    // boundary. Far above what the 100-byte chat line lets anybody type.
    static constexpr std::size_t kMaxReceivedText = 1024;
    // A flood above this many bytes per second warns, then blocks.
    static constexpr std::uint32_t kFloodRate = 18;

    CChatStage();
    ~CChatStage() override;

    void OnCommand(std::uint32_t nCtrlId) override;
    int OnKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) override;
    int OnControlKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam, std::uint32_t nCtrlId) override;
    void OnPacket(CReceivedPacketBase& packet) override;

    // Runs a slash command; 1 when it was known.
    virtual int OnChatCommand(const std::string& strText);
    // Wrap width of echoed and received whisper lines, in bytes.
    virtual int GetChatLineWidth() const { return 80; }
    virtual void RequestUserInfo(const std::string& strId);
    virtual void RequestWhere(const std::string& strId);

    void CreateChatControls(std::uint32_t nViewId, std::int32_t vx, std::int32_t vy, std::int32_t vw, std::int32_t vh,
                            std::int32_t sx, std::int32_t sy, std::int32_t sw, std::int32_t sh,
                            std::uint32_t dwViewStyleBits, std::uint32_t nChatFont, std::uint32_t nEditId,
                            std::int32_t ex, std::int32_t ey, std::int32_t ew, std::int32_t eh, bool fTempMode,
                            std::uint32_t nEditFont, std::uint16_t wEditColor, std::uint16_t wEditColor2,
                            const char* pszScrollPrefix);
    void DestroyChatControls();
    void ShowChatEdit();
    void AddSystemLine(const char* pszText);
    void AddSystemLine(const std::string& strText);
    void SubmitChatLine(const std::string& strText);
    bool IsOwnChatLine(std::string_view line) const;
    // The whisper button's command: off leaves whisper mode, on asks for the target.
    void OnWhisperButton();

    const std::string& GetWhisperTarget() const { return m_strWhisperTarget; }
    const std::string& GetLastWhisperFrom() const { return m_strLastWhisperFrom; }
    bool IsWhisperButtonOn() const { return m_btWhisper.IsOn(); }
    bool IsRequestPending() const { return m_fRequestPending != 0; }
    VyCtrlMsgView& GetView() { return m_view; }
    CBtWhisper& GetWhisperButton() { return m_btWhisper; }
    CCtrlEditORG* GetActiveEdit();

    // Wraps a line for the log: a line feed and six spaces each time the width is reached,
    // counting two for a double-byte character and never splitting one.
    static void WrapChatLine(std::string& strLine, int nWidth);
    // A colour in the display's 16-bit layout (5-6-5 before the graphics exist).
    static std::uint16_t DisplayColor(unsigned r, unsigned g, unsigned b);
    // Cuts a text to at most nMax bytes without leaving half of a double-byte character.
    static void CutText(std::string& strText, std::size_t nMax);

    // Shows the user detail dialog and returns its result. The dialog of the game room sets
    // this; without it the details are told in a notice box.
    using UserDetailRunner = std::function<std::uint32_t(const CUserDetailInfo&)>;
    static void SetUserDetailRunner(UserDetailRunner runner);

protected:
    // What the stage does to the world; tests replace these.
    virtual void AppendChat(const char* pszText, std::int32_t nLength, std::uint32_t nFont, std::uint16_t wColor,
                            std::uint16_t wColor2);
    // Through the main system's 200 ms throttle; false when it refused the packet.
    virtual bool SendThrottled(CSendPacketBase& packet);
    virtual void SendNow(CSendPacketBase& packet);
    virtual void Notice(const std::string& strText);
    virtual std::uint32_t Now() const;
    // Runs the whisper dialog, pre-filled; returns its result and the typed id.
    virtual std::uint32_t RunWhisperDialog(const std::string& strInitial, std::string& strTyped);
    virtual std::uint32_t RunUserDetail(const CUserDetailInfo& info);
    virtual void RunMacroEditor() {}
    // The channel number this client is in.
    virtual std::uint32_t CurrentChannel() const;
    virtual void ToggleEffects();
    virtual void ToggleMusic();

    std::uint16_t SystemColor() const;
    std::uint16_t White() const;
    std::uint16_t Black() const;
    std::uint16_t Yellow() const;

    std::int32_t m_fTempEdit = 0;
    std::uint32_t m_nViewId = 0;
    std::uint32_t m_nChatFont = 0;
    std::int32_t m_fRequestPending = 0;
    VyCtrlMsgView m_view;
    CCtrlEditORG m_edit;
    CCtrlTempChatEdit m_tempEdit;
    CEditDesc m_editDesc;
    CBtWhisper m_btWhisper;
    std::string m_strWhisperTarget;
    std::string m_strLastWhisperFrom;

private:
    void ShowChat(CReceivedPacketBase& packet);
    void ShowWhisper(CReceivedPacketBase& packet);
    void ShowWhisperFailed(CReceivedPacketBase& packet);
    void ShowEventList(CReceivedPacketBase& packet);
    void ShowExpEvent(CReceivedPacketBase& packet);
    void OnWhereReply(CReceivedPacketBase& packet);
    void OnUserInfoReply(CReceivedPacketBase& packet);
    void SetWhisperTarget(const std::string& strTarget);
    void EndWhisper(bool bWithLine);
    void ClearEdit();
    // Word-filters the part after the first ':' (all of it without one).
    static void FilterSpoken(std::string& strLine);
    std::string LocalIds() const;
    bool IsLocalId(const std::string& strId) const;
    int LocalCount() const;
    std::string ServerName(std::uint8_t byServer) const;
    std::string ChannelName(std::uint8_t byServer, std::uint32_t dwChannel) const;
};
