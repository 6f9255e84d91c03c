#include "CAskBanPlayerDialog.h"

#include <algorithm>
#include <vector>

#include "plat/msg.h"
#include "plat/winmsg.h"

namespace {
// Every question that exists, oldest first. Questions live on the stack of the packet handler
// that asks them; a nested modal loop can open a second one before the first is answered.
std::vector<CAskBanPlayerDialog*>& OpenQuestions() {
    static std::vector<CAskBanPlayerDialog*> open;
    return open;
}
}  // namespace

CAskBanPlayerDialog::CAskBanPlayerDialog() : CRetNoticeDlg(1) { OpenQuestions().push_back(this); }

CAskBanPlayerDialog::~CAskBanPlayerDialog() {
    auto& open = OpenQuestions();
    open.erase(std::remove(open.begin(), open.end(), this), open.end());
}

void CAskBanPlayerDialog::OnKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) {
    if (msg == plat::WM_KEYDOWN && wParam == plat::VK_RETURN) return;
    CRetNoticeDlg::OnKey(msg, wParam, lParam);
}

CAskBanPlayerDialog* CAskBanPlayerDialog::Latest() {
    auto& open = OpenQuestions();
    for (auto it = open.rbegin(); it != open.rend(); ++it)
        if ((*it)->GetResult() == DLG_RUNNING) return *it;
    return nullptr;
}

bool CAskBanPlayerDialog::EndLatest() {
    CAskBanPlayerDialog* dialog = Latest();
    if (dialog == nullptr) return false;
    dialog->EndDialog(DLG_CANCEL);
    return true;
}
