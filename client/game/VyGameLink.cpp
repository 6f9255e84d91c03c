/*
 * Keeps one table of callbacks and one set of shop files already requested, both created on first
 * use. The table is filled with defaults before it is first returned, and ResetVyGameLink
 * overwrites whatever has been put in since. The shop request still tests its callback, because a
 * holder of the table can assign an empty one.
 */
#include "VyGameLink.h"

#include "CSendPacket.h"
#include "Common/Utility.h"
#include "FrontEndLink.h"

#include <set>

namespace {

std::set<std::string>& requested() {
    static std::set<std::string> s;
    return s;
}

void SetDefaults(VyGameLink& link) {
    link.GetLocalPlayerCount = [] {
        FrontEndLink& fe = GetFrontEndLink();
        return fe.GetLocalPlayerCount ? fe.GetLocalPlayerCount() : 0;
    };
    link.FindLocalPlayerBySerial = [](std::uint32_t dwSerial) {
        FrontEndLink& fe = GetFrontEndLink();
        if (!fe.GetLocalPlayerCount || !fe.GetUserSerial) return -1;
        const int n = fe.GetLocalPlayerCount();
        // At most two local players are looked at, whatever count comes back.
        for (int i = 0; i < n && i < 2; ++i) {
            if (fe.GetUserSerial(i) == dwSerial) return i;
        }
        return -1;
    };
    link.RequestFile = [](const std::string&, int) {};
    link.ShowMessageBox = [](const std::string& strText) { TraceError("%s", strText.c_str()); };
    link.SendPacket = [](CSendPacket& packet) { return packet.Send(); };
    link.DrawLevelIcon = [](CGraph&, int, int, int) {};
    link.GetSlotDecoState = [](int) { return 0; };
    link.SendToAllPeers = [](const std::uint8_t*, std::uint16_t) {};
    link.PlaySound = [](int) {};
    link.ResumeMusic = [] {};
}

}  // namespace

VyGameLink& GetVyGameLink() {
    static VyGameLink link = [] {
        VyGameLink l;
        SetDefaults(l);
        return l;
    }();
    return link;
}

void ResetVyGameLink() { SetDefaults(GetVyGameLink()); }

void VyRequestShopFile(const std::string& strFileName) {
    std::string strShop = "Shop\\" + strFileName;
    // The name is recorded before the request goes out, so a repeated call during the answer stops
    // here.
    if (!requested().insert(strShop).second) return;
    VyGameLink& link = GetVyGameLink();
    if (link.RequestFile) link.RequestFile(strShop, 0);
}

void VyForgetShopRequests() { requested().clear(); }
