// The editor of the ten chat macros (the texts a digit key puts into the chat edit). The texts
// live in the settings store as "UserMacro0" to "UserMacro9".
#pragma once

#include <cstdint>

#include "CCtrlButton.h"
#include "CCtrlEditORG.h"
#include "CDialogWnd.h"

class CMacroEditDlg : public CDialogWnd {
public:
    static constexpr int kMacros = 10;
    static constexpr std::uint32_t kFirstEditId = 6000;
    static constexpr std::uint32_t kOkId = 6010;
    static constexpr std::uint32_t kMaxLength = 80;

    CMacroEditDlg();
    ~CMacroEditDlg() override;
    // The dialog while it exists.
    static CMacroEditDlg* Current() { return s_pCurrent; }

    void OnInitDialog() override;
    void OnDestroyDialog() override;
    void ForwardKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam, std::uint32_t nCtrlId) override;
    void OnCommand(std::uint32_t nCtrlId) override;
    void OnEditChange(std::uint32_t nCtrlId) override;

    // Every edit's text becomes its macro, written at once; the dialog ends with OK (3).
    void Store();

    CCtrlEditORG& GetEdit(int i) { return m_aEdits[i]; }
    CCtrlButton& GetOk() { return m_btOk; }
    bool IsSaved() const { return m_fSaved != 0; }
    bool IsChanged() const { return m_fChanged != 0; }

private:
    CCtrlEditORG m_aEdits[kMacros];
    CCtrlButton m_btOk;
    std::int32_t m_fSaved = 0;
    std::int32_t m_fChanged = 0;
    static inline CMacroEditDlg* s_pCurrent = nullptr;
};
