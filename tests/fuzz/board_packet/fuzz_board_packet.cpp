// Board packets from the game server through the operation-record decoders. Input: byte 0
// picks the packet mode (bit 0) and the grid (bits 1-3: width 1 + w, height 6 + 2 * w); the
// rest is the packet payload, type byte first, as the socket hands it over. A board packet is
// decoded after its slot byte, the skip list (94) after its type byte, and any packet also as
// a board body; every record that comes out must name cells inside the grid, except the rows a
// shift brings in from below (kind 13, direction 2), which are the 2 x lines new rows.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "CReceivedPacketBase.h"
#include "VyOpRecord.h"

namespace {

void CheckCells(const VyOpRecord* r, const VyOpWireContext& ctx) {
    if (!r) return;
    const std::int32_t rows = r->m_nKind == kiShiftLLines ? 2 * r->m_nLines : ctx.nHeight;
    for (const VyBallRecord& b : r->m_Balls)
        if (b.x < 0 || b.y < 0 || b.x >= ctx.nWidth || b.y >= rows) __builtin_trap();
    std::unique_ptr<VyOpRecord> copy(VyOpRecord::Clone(r));
    if (!copy || copy->m_Balls != r->m_Balls || copy->m_Codes != r->m_Codes) __builtin_trap();
    (void)r->GetName();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > 70000) return 0;
    const int w = (data[0] >> 1) & 7;
    VyOpWireContext ctx;
    ctx.nOwnSlot = 4;
    ctx.nWidth = 1 + w;
    ctx.nHeight = 6 + 2 * w;
    ctx.codeBase = [](int k) { return 1000 * k; };
    ctx.ballAt = [](std::int32_t x, std::int32_t y) -> std::optional<VyBallRecord> {
        if (x != 1) return std::nullopt;
        return VyBallRecord::NewBall(4, 2, 7, x, y);
    };

    CReceivedPacketBase p;
    p.SetMode(data[0] & 1);
    p.SetData(data + 1, static_cast<std::uint32_t>(size - 1));
    const std::uint8_t type = p.ReadByte();
    if (type == 94) {
        for (auto& [slot, record] : VyOpWire::DecodeSkipList(p)) {
            (void)slot;
            CheckCells(record, ctx);
            delete record;
        }
    } else {
        p.ReadByte();  // the board's slot
        std::unique_ptr<VyOpRecord> record(VyOpWire::DecodeBody(type, p, ctx));
        CheckCells(record.get(), ctx);
    }

    CReceivedPacketBase again;
    again.SetMode(data[0] & 1);
    again.SetData(data + 1, static_cast<std::uint32_t>(size - 1));
    again.ReadByte();
    VyOpWire::BoardBody body;
    if (VyOpWire::DecodeBoardBody(again, ctx, body)) {
        CheckCells(body.pRecord, ctx);
        delete body.pRecord;
    }
    return 0;
}
