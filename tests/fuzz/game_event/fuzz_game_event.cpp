// The operator events of the server's event list, read one after another as the chat screen
// lists them (until the end of the packet or a form that gives no event), each turned into its
// command text and written back; the input as a command line goes through the command parser.
// Input: byte 0 picks the packet mode (bit 0), the rest is the payload of the list packet (its
// first byte is the packet type).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "CGameEvent.h"
#include "CReceivedPacketBase.h"
#include "CSendPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 70000) return 0;
    CReceivedPacketBase packet;
    packet.SetMode(data[0] & 1);
    packet.SetData(data + 1, static_cast<std::uint32_t>(size - 1));
    packet.SetPosition(1);
    for (int i = 0; i < 1000 && packet.GetPosition() < packet.GetLength(); ++i) {
        const std::uint32_t before = packet.GetPosition();
        std::unique_ptr<CGameEvent> event(ReadOperatorEvent(packet));
        if (!event) break;
        if (packet.GetPosition() <= before) __builtin_trap();  // an event is never made of nothing
        std::string text;
        event->ToString(text);
        CSendPacketBase out(33, 0);
        event->WriteTo(out);
        event->IsValid(text);
    }
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::unique_ptr<CGameEvent> parsed(ParseOperatorEvent(text.substr(0, text.find('\0'))));
    if (parsed) {
        std::string back;
        parsed->ToString(back);
    }
    return 0;
}
