// The lists the lobby takes from the game server: the channel list (a packed stream, also kept
// as the channel cache file), the user counts of the channels and a page of the user list.
// Input: byte 0 picks the list (mod 3), byte 1 is the number of channels the screen shows (for
// the user counts), the rest is the packed stream or the packet payload after its type byte.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "CChannelList.h"
#include "CReceivedPacketBase.h"
#include "CSmartStream.h"
#include "CUserList.h"
#include "Common/CException.h"

namespace {
ChannelEntry g_entries[kMaxChannels];
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > 70000) return 0;
    const std::uint8_t* rest = data + 2;
    const auto n = static_cast<std::uint32_t>(size - 2);
    switch (data[0] % 3) {
        case 0: {
            CISmartStream stream;
            try {
                if (!stream.SetBuffer(rest, n)) return 0;
            } catch (const CAppException&) {
                return 0;
            }
            int count = -1;
            if (ParseChannelPayload(stream, g_entries, count)) {
                if (count < 0 || count > kMaxChannels) __builtin_trap();
                for (int i = 0; i < count; ++i)
                    if (g_entries[i].strName.size() > kMaxChannelName) __builtin_trap();
            }
            break;
        }
        case 1: {
            CChannelList list;
            list.SetCount(data[1]);
            CReceivedPacketBase packet;
            packet.SetData(rest, n);
            packet.SetPosition(1);
            list.OnUserCounts(packet);
            break;
        }
        case 2: {
            CUserList users;
            CReceivedPacketBase packet;
            packet.SetData(rest, n);
            packet.SetPosition(1);
            users.OnPage(packet);
            for (int i = 0; i < CUserList::kEntries; ++i)
                if (std::strlen(users.GetEntry(i).szName) >= sizeof users.GetEntry(i).szName) __builtin_trap();
            break;
        }
    }
    return 0;
}
