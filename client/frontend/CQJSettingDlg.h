// The quick-join settings dialog: three options (two room kinds and any kind), OK and Cancel.
// It starts from the preference kept in the settings object for the run.
#pragma once

#include <cstdint>

#include "CCtrlButton.h"
#include "CDialogWnd.h"

class CQJSettingDlg : public CDialogWnd {
public:
    static constexpr std::uint32_t kFirstOption = 5000;
    static constexpr std::uint8_t kAnyType = 2;

    CQJSettingDlg();
    ~CQJSettingDlg() override;
    void OnInitDialog() override;
    void OnDestroyDialog() override;
    void OnCommand(std::uint32_t nCtrlId) override;

    // Checks the option of that index and unchecks the others; an index above 2 checks none.
    void Choose(std::uint8_t byChoice);
    bool IsChecked(int i) const { return m_abtOption[i].IsChecked(); }

    std::uint8_t m_byChoice = kAnyType;
    std::uint8_t m_byExtra = kAnyType;

private:
    CCtrlButton m_abtOption[3];
    CCtrlButton m_btOk;
    CCtrlButton m_btCancel;
};
