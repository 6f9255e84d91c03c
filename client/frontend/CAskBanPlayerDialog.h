// The kick vote question: the yes/no notice with Enter taken away, so that a vote needs one of
// the two buttons. Escape still ends it, which counts as no. While one exists it can be found
// (the newest first), so that the vote's result can close a question the player left open.
#pragma once

#include <cstdint>

#include "NoticeDlg.h"

class CAskBanPlayerDialog : public CRetNoticeDlg {
public:
    CAskBanPlayerDialog();
    ~CAskBanPlayerDialog() override;
    void OnKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) override;
    // The most recently opened question that is still running; null when none.
    static CAskBanPlayerDialog* Latest();
    // Ends the most recently opened question that is still running with result 1; false when
    // none was running.
    static bool EndLatest();
};
