// The details of one user: id, names, level icon, money, avatar and two pages of fields (the
// private page and the game page) chosen by two tabs. The chat stages fill it from the
// user-information answer; ending with the whisper button (result 4) starts a whisper.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CChatStage.h"
#include "CCtrlButton.h"
#include "CCtrlEditORG.h"
#include "CCtrlMsgView.h"
#include "CDialogWnd.h"
#include "CImageLib.h"
#include "CLevelIconEffector.h"
#include "VySlotDeco.h"

class CUserDetailInfoDialog : public CDialogWnd {
public:
    static constexpr std::uint32_t kFriendId = 2002;
    static constexpr std::uint32_t kWhisperId = 2001;
    static constexpr std::uint32_t kPrivateTabId = 2010;
    static constexpr std::uint32_t kGameTabId = 2011;
    static constexpr std::uint32_t kResultWhisper = 4;

    CUserDetailInfoDialog();
    ~CUserDetailInfoDialog() override;
    static CUserDetailInfoDialog* Current() { return s_pCurrent; }

    void OnInitDialog() override;
    void OnDestroyDialog() override;
    void OnCommand(std::uint32_t nCtrlId) override;
    void OnDraw(CGraph& graph) override;

    // Puts the answer's texts, level, money and avatar into the dialog.
    void Fill(const CUserDetailInfo& info);
    void SetAvatar(const std::int32_t (&anIds)[5]);
    void SelectPage(int nPage);
    int GetPage() const { return m_nPage; }
    const std::string& GetUserName() const { return m_strUser; }
    // The page the next dialog opens on: the settings object keeps it for the run (never stored);
    // 0 without settings.
    static int RememberedPage();
    // Where each digit of an amount is drawn, lowest digit first: x of its left edge, given the
    // width of each digit's frame. 0 is one digit.
    static std::vector<std::pair<int, int>> MoneyLayout(std::uint32_t nAmount, const int (&anWidths)[10]);
    CCtrlEditORG* FieldById(std::uint32_t nId);
    CCtrlButton& FriendButton() { return m_btFriend; }

private:
    struct Field {
        std::uint32_t nId;
        std::int32_t x, y, w, h, nMax;
        int nPage;  // -1 both, 0 private, 1 game
    };
    static const Field kFields[];
    static constexpr int kFieldCount = 11;

    CCtrlEditORG m_aEdits[kFieldCount];
    CCtrlMsgView m_location;
    CCtrlMsgView m_profile;
    CCtrlButton m_btFriend, m_btWhisper, m_btPrivate, m_btGame, m_btClose;
    std::int32_t m_nLevel = -1;
    std::string m_strUser;
    int m_nPage = 0;
    VySlotDecoPanel m_avatar;
    CLevelIconEffector m_icon;
    std::uint32_t m_dwMoney = 0;
    CImageRef m_subPicture;
    CImageRef m_digits;
    std::uint32_t m_dwLastTick = 0;
    static inline CUserDetailInfoDialog* s_pCurrent = nullptr;
    static void RememberPage(int nPage);
};
