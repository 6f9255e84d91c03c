// The member-service dialogs of the my-info screen: the three-way question of the registration
// (create an account, enter an existing one, cancel) and the member-service login, whose member
// id and password go to the member service's login page, which accepts or refuses them.
#pragma once

#include <cstdint>
#include <string>

#include "CCtrlButton.h"
#include "CCtrlEditORG.h"
#include "CDialogWnd.h"
#include "Common/TSingleton.h"

class IMemberWeb;

class CTalveraClubRegDlg : public CDialogWnd, public TSingleton<CTalveraClubRegDlg> {
public:
    enum : std::uint32_t { kCreate = 3, kHave = 4, kCancel = 1 };

    // Creates the dialog centred on the screen.
    std::uint32_t CreateDialog();
    void OnInitDialog() override;
    void OnDestroyDialog() override;
    void OnCommand(std::uint32_t nCtrlId) override;

private:
    CCtrlButton m_btCreate, m_btHave, m_btCancel;
};

// What the login page's answer means for the dialog.
enum class MemberLoginAnswer { Cancel, Accepted, WrongPassword, Unregistered };
MemberLoginAnswer ClassifyMemberLoginAnswer(const std::string& strAnswer);
// A member id of 4 to 24 ASCII letters and digits, a password of 4 to 8 characters.
bool IsAcceptableMemberLogin(const std::string& strId, const std::string& strPassword);
// The login page with "?ID=" and "&PW=", every byte of both written as "%xx".
std::string BuildMemberLoginUrl(const std::string& strPage, const std::string& strId, const std::string& strPassword);
// ASCII letters lowered, double-byte characters (lead byte and trail byte) left as they are.
std::string LowerAsciiKeepDoubleByte(const std::string& strText);

class CTalveraClubDlg : public CDialogWnd, public TSingleton<CTalveraClubDlg> {
public:
    enum : std::uint32_t { kIdEdit = 7000, kPasswordEdit = 7001, kOkButton = 7002, kCancelButton = 2 };
    enum : std::uint32_t { kAccepted = 3, kCancelled = 1 };

    std::uint32_t CreateDialog();
    void OnInitDialog() override;
    void OnDestroyDialog() override;
    void OnCommand(std::uint32_t nCtrlId) override;
    void OnEditChange(std::uint32_t nCtrlId) override;
    bool CanAcceptEnter() override;
    void ForwardKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam, std::uint32_t nCtrlId) override;
    void OnIdle() override;
    void Submit();

    bool IsPending() const { return m_fPending; }
    CCtrlEditORG& IdEdit() { return m_editId; }
    CCtrlEditORG& PasswordEdit() { return m_editPassword; }
    CCtrlButton& OkButton() { return m_btOk; }

protected:
    // The failure notice (a text of the dialog's own, UTF-8 here); tests replace it.
    virtual void Notice(const std::string& strText);

private:
    CCtrlEditORG m_editId, m_editPassword;
    CCtrlButton m_btOk, m_btCancel;
    bool m_fPending = false;
};
