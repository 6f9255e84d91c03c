#include "GameLinks.h"

#include <string>

#include "CConfig.h"
#include "CMainWindow.h"
#include "CSoundMan.h"
#include "Common/Utility.h"
#include "VyGameLink.h"
#include "VyPlayManager.h"
#include "plat/debug.h"
#include "plat/video.h"

namespace {

void ShowUntitledBox(const std::string& strText) {
    plat::MessageBox(CMainWindow::GetWindowHandleOrNull(), strText, "", plat::MB_OK);
}

}  // namespace

std::int32_t CheckSlotDecoState(std::int32_t nSlot) {
    if (nSlot < 0 || nSlot >= VyPlayManager::kSlots) {
        ShowUntitledBox(StrFormat("%d", nSlot));
        return 0;
    }
    const VyPlayManager* play = VyPlayManager::Instance();
    return play ? play->Board(nSlot).GetSlotDecoState() : 0;
}

void InstallGameLinks() {
    VyGameLink& link = GetVyGameLink();
    // The game's sounds never play twice at once: a sound that is still playing is not
    // started again (a copy per falling ball would fill the effect channels).
    link.PlaySound = [](int nSound) {
        CSoundMan* sound = CSoundMan::Instance();
        // The debug output names every effect that is heard, started now or still playing (the
        // end-to-end runs read it).
        if (sound != nullptr && sound->PlaySound(nSound, true, false) != 0) {
            plat::DebugOutput(StrFormat("sound %d\n", nSound));
        }
    };
    link.ResumeMusic = [] {
        const CConfig* config = CConfig::GetInstance();
        CSoundMan* sound = CSoundMan::Instance();
        if (config != nullptr && config->IsBgmOn() && sound != nullptr) sound->ResumeMusic();
    };
    link.GetSlotDecoState = [](int nSlot) { return CheckSlotDecoState(nSlot); };
    link.ShowMessageBox = ShowUntitledBox;
}
