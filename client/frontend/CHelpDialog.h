// The help window: the pack entry "Help/Help" (CP949 text, NUL-terminated) in a scrolling view
// and a close button. Opened with F1 in every screen.
#pragma once

#include <string>

#include "CCtrlButton.h"
#include "CCtrlMsgView.h"
#include "CDialogWnd.h"

class CHelpDialog : public CDialogWnd {
public:
    static constexpr std::uint32_t kViewId = 4567;
    static constexpr std::uint32_t kCloseId = 2;
    static constexpr const char* kEntry = "Help/Help";

    CHelpDialog();
    ~CHelpDialog() override;
    void OnInitDialog() override;
    void OnDestroyDialog() override;

    // The text of the help entry up to its NUL; empty when the pack has no such entry.
    static std::string LoadHelpText();
    CCtrlMsgView& GetView() { return m_view; }

private:
    CCtrlMsgView m_view;
    CCtrlButton m_btClose;
};
