// The small dialog that asks for the login id to whisper to: an edit of at most 12 bytes, OK
// (enabled by the first change of the edit) and Cancel.
#pragma once

#include <cstdint>
#include <string>

#include "CCtrlButton.h"
#include "CCtrlEditORG.h"
#include "CDialogWnd.h"

class CWhisperDlg : public CDialogWnd {
public:
    static constexpr std::uint32_t kEditId = 1000;
    static constexpr std::uint32_t kMaxIdBytes = 12;

    CWhisperDlg();
    ~CWhisperDlg() override;
    void OnInitDialog() override;
    void OnDestroyDialog() override;
    void OnEditChange(std::uint32_t nCtrlId) override;

    CCtrlEditORG& GetEdit() { return m_edit; }
    CCtrlButton& GetOk() { return m_btOk; }
    CCtrlButton& GetCancel() { return m_btCancel; }

private:
    CCtrlEditORG m_edit;
    CCtrlButton m_btOk;
    CCtrlButton m_btCancel;
};
