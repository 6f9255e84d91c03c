// Asks which of the two local players a request is for: result 4 for player 0, 5 for player 1,
// 1 when cancelled. Enter does not end it.
#pragma once

#include <cstdint>
#include <string>

#include "CCtrlButton.h"
#include "CDialogWnd.h"
#include "CImageLib.h"

class CSelectUserDlg : public CDialogWnd {
public:
    static constexpr std::uint32_t kCancelId = 2;
    static constexpr std::uint32_t kSelect0Id = 8000;
    static constexpr std::uint32_t kSelect1Id = 8001;
    static constexpr std::uint32_t kResultPlayer0 = 4;

    CSelectUserDlg();
    ~CSelectUserDlg() override;
    void OnInitDialog() override;
    void OnDestroyDialog() override;
    void OnCommand(std::uint32_t nCtrlId) override;
    bool CanAcceptEnter() override { return false; }
    void OnDraw(CGraph& graph) override;

    // What is shown of a login id: its first three bytes.
    static std::string ShownId(const std::string& strId);

    std::int32_t m_nTitle = 0;

private:
    CCtrlButton m_btCancel;
    CCtrlButton m_btSelect[2];
    CImageRef m_aTitles[2];
};
