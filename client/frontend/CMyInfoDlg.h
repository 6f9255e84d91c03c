// The my-info dialog: a local player's own profile as the game server keeps it (login id, name,
// member-service mail address, profile texts and options, level, money and character look), and
// the change of its editable part. The lobby fills it from the server's my-info data; the change
// goes out once, with the my-info change packet, and the server's verdict closes the dialog.
// A player without a member-service mail address is led through the member service's sign-up or
// login first.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "CCtrlButton.h"
#include "CCtrlEditORG.h"
#include "CDialogWnd.h"
#include "CImageLib.h"
#include "CLevelIconEffector.h"
#include "VySlotDeco.h"

class CSendPacketBase;

// An edit whose read-only switch can be turned on after it was created and filled.
class CMyInfoEdit : public CCtrlEditORG {
public:
    void SetReadOnly() { m_dwCtrlStyle |= ES_READONLY; }
};

class CMyInfoDlg : public CDialogWnd {
public:
    enum : std::uint32_t {
        kNameId = 6000,
        kLoginId = 6001,
        kOption0Id = 6002,
        kOption1Id = 6003,
        kPasswordId = 6004,
        kConfirmId = 6005,
        kMailId = 6006,
        kHasMailId = 6007,
        kNoMailId = 6008,
        kText1Id = 6009,
        kText2Id = 6010,
        kText3Id = 6011,
        kText4Id = 6012,
        kFlagId = 6013,
        kReplaceId = 6014,
        kOkId = 6015,
    };
    static constexpr std::uint8_t kPacketChange = 71;
    static constexpr std::size_t kMaxName = 12;
    static constexpr std::size_t kMaxPassword = 8;
    static constexpr std::size_t kMinPassword = 4;
    static constexpr std::size_t kMaxMail = 63;
    static constexpr std::size_t kMaxText3 = 10;
    static constexpr std::size_t kMaxText4 = 90;
    // The member service's registration page; its host is a setting.
    static constexpr const char* kRegisterPage = "HFRegister.html?template=hf";
    static void SetRegistrationHost(const std::string& strHost);
    static const std::string& GetRegistrationHost();

    CMyInfoDlg();
    ~CMyInfoDlg() override;
    // The one dialog that exists, or null.
    static CMyInfoDlg* Current() { return s_pCurrent; }

    void OnInitDialog() override;
    void OnDestroyDialog() override;
    void OnDraw(CGraph& graph) override;
    void ForwardKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam, std::uint32_t nCtrlId) override;
    void OnCommand(std::uint32_t nCtrlId) override;
    void OnEditChange(std::uint32_t nCtrlId) override;
    bool CanAcceptEnter() override;
    // With no member mail address the sign-up question comes first.
    std::uint32_t DoModal() override;

    void SetPlayerIndex(std::int32_t i) { m_nPlayer = i; }
    std::int32_t GetPlayerIndex() const { return m_nPlayer; }
    void SetLook(const std::uint32_t (&adwLook)[5]);
    // The fields of the server's my-info data, after the player index.
    void Fill(const std::string& strLoginId, const std::string& strName, const std::string& strMail,
              std::uint8_t byChoice, const std::string& strText1, const std::string& strText4, std::uint8_t byFlag,
              std::int32_t nLevel, std::int32_t nMoney);
    // Sends the change once, when something was changed and the fields pass.
    void Submit();
    // The member-service login; on success the mail address becomes "<id>@<domain>".
    void LinkMemberMail();
    // The member-service sign-up question, then the registration page or the login.
    void RegisterMember();
    // The registration page's answer: "<member id>&..." (see the source for what is refused).
    // True when it gave a member id.
    bool TakeRegistrationReply(const std::string& strReply);
    void ClearModified() { m_fModified = 0; }

    CCtrlEditORG& Edit(std::uint32_t nId);
    CCtrlButton& Box(std::uint32_t nId);
    CCtrlButton& OkButton() { return m_btOk; }
    bool IsSubmitted() const { return m_fSubmitted != 0; }
    bool IsModified() const { return m_fModified != 0; }
    bool IsMailLinked() const { return m_fMailLinked != 0; }
    std::int32_t GetMoney() const { return m_nMoney; }
    std::int32_t GetLevel() const { return m_nLevel; }
    const std::uint32_t* GetLook() const { return m_adwLook; }

    // The packet's way out; the lobby gives its own (tests catch the packet there).
    std::function<void(CSendPacketBase&)> m_fnSend;

protected:
    // The member-service dialogs and the registration page; tests replace them.
    virtual std::uint32_t RunRegQuestion();
    // The login dialog: its result and the member id typed into it.
    virtual std::uint32_t RunMemberLogin(std::string& strMemberId);
    // The registration page: its result and the text it handed back.
    virtual std::uint32_t RunRegistrationPage(std::string& strReply);

private:
    void TakeMemberId(const std::string& strMemberId);
    void FollowOk() { m_btOk.SetEnabled(CanAcceptEnter()); }

    CMyInfoEdit m_edLoginId;
    CCtrlEditORG m_edPassword;
    CCtrlEditORG m_edConfirm;
    CCtrlEditORG m_edName;
    CCtrlEditORG m_edMail;
    CCtrlButton m_abtOption[2];
    CCtrlEditORG m_aedText[4];
    CCtrlButton m_abtMail[2];
    CCtrlButton m_btFlag;
    CCtrlButton m_btOk;
    CCtrlButton m_btCancel;
    CCtrlButton m_btReplace;
    std::int32_t m_fSubmitted = 0;
    std::int32_t m_fModified = 0;
    std::int32_t m_fMailLinked = 0;
    std::uint16_t m_awProfile[3] = {};
    std::uint8_t m_byProfile4 = 0;
    std::int32_t m_nMoney = 0;
    CImageRef m_pDigits;
    std::uint32_t m_adwLook[5] = {};
    std::int32_t m_nLevel = 0;
    std::uint32_t m_dwIconClock = 0;
    CLevelIconEffector m_icon;
    VySlotDecoPanel m_look;
    std::int32_t m_nPlayer = 0;

    static CMyInfoDlg* s_pCurrent;
};
