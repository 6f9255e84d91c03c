// The create-room dialog: the room title (1 to 22 bytes), items on or off (a pair of boxes of
// which exactly one is checked), and a private room with its password (0 to 8 bytes, masked).
// It sends nothing itself; the lobby reads the title, the password and the item box on OK.
#pragma once

#include <cstdint>
#include <string>

#include "CCtrlButton.h"
#include "CCtrlEditORG.h"
#include "CDialogWnd.h"
#include "CImageLib.h"

class CCreateGameSessionDlg : public CDialogWnd {
public:
    static constexpr std::uint32_t kTitleId = 5000;
    static constexpr std::uint32_t kNoItemId = 5001;
    static constexpr std::uint32_t kItemId = 5002;
    static constexpr std::uint32_t kPrivateId = 5005;
    static constexpr std::uint32_t kPasswordId = 5006;
    static constexpr std::size_t kMaxTitle = 22;
    static constexpr std::size_t kMaxPassword = 8;

    CCreateGameSessionDlg();
    ~CCreateGameSessionDlg() override;
    void OnInitDialog() override;
    void OnDestroyDialog() override;
    void OnDraw(CGraph& graph) override;
    void ForwardKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam, std::uint32_t nCtrlId) override;
    void OnCommand(std::uint32_t nCtrlId) override;
    void OnEditChange(std::uint32_t nCtrlId) override;
    bool CanAcceptEnter() override;

    const std::string& GetTitleText() const { return m_edTitle.GetText(); }
    // The password typed: the edit's text, or what it held when the dialog ended (the modal
    // loop destroys the dialog, and with it the edit's text, before the caller reads it).
    const std::string& GetPasswordText() const {
        return m_edPassword.IsCreated() ? m_edPassword.GetText() : m_strKeptPassword;
    }
    bool IsItemChecked() const { return m_btItem.IsChecked(); }
    bool IsPrivate() const { return m_fPrivate != 0; }
    // Empties the password edit once the caller has what it needs.
    void ForgetPassword();

    CCtrlEditORG& GetTitleEdit() { return m_edTitle; }
    CCtrlEditORG& GetPasswordEdit() { return m_edPassword; }
    CCtrlButton& GetItemBox() { return m_btItem; }
    CCtrlButton& GetNoItemBox() { return m_btNoItem; }
    CCtrlButton& GetPrivateBox() { return m_btPrivate; }
    CCtrlButton& GetOk() { return m_btOk; }

private:
    CCtrlEditORG m_edTitle;
    CCtrlButton m_btNoItem;
    CCtrlButton m_btItem;
    CCtrlEditORG m_edPassword;
    CCtrlButton m_btPrivate;
    CCtrlButton m_btOk;
    CCtrlButton m_btCancel;
    std::int32_t m_fPrivate = 0;
    CImageRef m_pPicture;
    std::string m_strKeptPassword;
};

// The room password dialog: one masked edit of 1 to 8 bytes, OK and Cancel.
class CRoomPasswdDlg : public CDialogWnd {
public:
    static constexpr std::uint32_t kPasswordId = 2001;
    static constexpr std::size_t kMaxPassword = 8;

    CRoomPasswdDlg();
    ~CRoomPasswdDlg() override;
    void OnInitDialog() override;
    void OnDestroyDialog() override;
    void ForwardKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam, std::uint32_t nCtrlId) override;
    void OnEditChange(std::uint32_t nCtrlId) override;
    bool CanAcceptEnter() override;

    // As in the create-room dialog: still there after the modal loop destroyed the dialog.
    const std::string& GetPasswordText() const {
        return m_edPassword.IsCreated() ? m_edPassword.GetText() : m_strKeptPassword;
    }
    void ForgetPassword();

    CCtrlEditORG& GetPasswordEdit() { return m_edPassword; }
    CCtrlButton& GetOk() { return m_btOk; }

private:
    CCtrlEditORG m_edPassword;
    CCtrlButton m_btOk;
    CCtrlButton m_btCancel;
    std::string m_strKeptPassword;
};
