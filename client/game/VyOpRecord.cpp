/*
 * Turns the bodies of board packets into operation records and copies such records. DecodeBody
 * picks the layout by packet type, checks the length, turns cell bytes into grid positions and
 * returns a new record that the caller owns. A refusal goes through one helper that traces the
 * reason, frees a half-built record and yields null. Records carry the 16-bit tick as it came;
 * VyExtendTick finds the full tick from a reference tick. The skip list and the board body have
 * their own decoders, built on the same helpers.
 */
#include "VyOpRecord.h"

#include "CReceivedPacketBase.h"
#include "Common/Utility.h"
#include "VyBall.h"

#include <cstring>

// GetName indexes this table by the kind's number, so the rows must keep the order of VyOpKind.
const char g_VyOpKindNames[kVyOpKindCount][50] = {
    "kiSwapBalls",
    "kiChangeBalls ",
    "kiChangeBalls_BlackBall",
    "kiChangeBalls_Fetter",
    "kiChangeBalls_RemoveAllItem",
    "kiChangeBalls_SendBalls",
    "kiChangeBalls_RemoveBalls ",
    "kiChangeBalls_HideBalls",
    "kiChangeBalls_Remove1Type",
    "kiChangeBalls_Bomb",
    "kiChangeSeq ",
    "kiChangeSeq_Item ",
    "kiChangeSeq_Joker ",
    "kiShiftLLines",
    "kiReverse",
    "kiReset",
    "kiBBPenalty",
    "kiFinalize",
    "kiRestart ",
    "kiBuildBoard",
    "kiGetBoardInfo",
    "kiApplyItem",
    "kiBoardProcSkip",
};

namespace {

constexpr std::uint8_t kBlackBall = 8;
constexpr std::uint8_t kNoItem = 255;
// Codes hold the ball kind in the high byte and the item in the low one: 0x09FF is kind 9 without
// an item. An item entry puts its byte under 0xFF, so item 5 becomes 0xFF05.
constexpr std::uint16_t kJokerCode = 0x09FF;
constexpr std::uint16_t kItemSeqCode = 0xFF00;

// Item kinds whose first code the item packets add their level to.
constexpr int kItemRemoveAllItem = 3;
constexpr int kItemRemove1Type = 10;
constexpr int kItemBombBall = 11;
constexpr int kItemFetter = 17;

// The raw item data of packet 124 fills m_nFlag and m_nValue, 8 bytes.
constexpr std::uint32_t kItemDataBytes = 8;

bool has(const CReceivedPacketBase& pkt, std::uint64_t n) {
    // The sum is taken in 64 bits so that a large n cannot wrap around and pass.
    return static_cast<std::uint64_t>(pkt.GetPosition()) + n <= pkt.GetLength();
}

std::uint32_t exec_mask_of(std::uint8_t nKind) {
    return (nKind == kiSwapBalls || nKind == kiChangeBalls_BlackBall || nKind == kiBBPenalty) ? 2 : 3;
}

// Create returns null for an unknown kind and the result is used unchecked here, so only VyOpKind
// values may be passed.
VyOpRecord* make(std::uint8_t nKind, std::uint16_t nTick) {
    VyOpRecord* p = VyOpRecord::Create(nKind);
    p->m_nExecMask = exec_mask_of(nKind);
    p->m_nTick = nTick;  // widened without sign: 0xFFFF is tick 65535, not "immediate"
    return p;
}

std::int32_t code_base(const VyOpWireContext& ctx, int nItemKind) {
    return ctx.codeBase ? ctx.codeBase(nItemKind) : 0;
}

struct Cell {
    std::int32_t x, y;
};

// A cell index must name a cell of the grid.
bool cell_of(const VyOpWireContext& ctx, std::uint8_t nIndex, Cell& out) {
    if (ctx.nHeight <= 0 || ctx.nWidth <= 0 || nIndex >= ctx.nWidth * ctx.nHeight) return false;
    // Cells are numbered column by column: with height 13, index 30 is x = 2, y = 4. The test
    // above also keeps a height of 0 away from this division.
    out = {nIndex / ctx.nHeight, nIndex % ctx.nHeight};
    return true;
}

// Takes ownership of p and deletes it, so a caller returns the result at once and does not touch p
// again.
VyOpRecord* refuse(std::uint8_t nType, const char* why, VyOpRecord* p = nullptr) {
    TraceError("board packet %u refused: %s", nType, why);
    delete p;
    return nullptr;
}

// Entries of (sender slot, cell) that each become a new black ball.
VyOpRecord* decode_black_balls(std::uint8_t nType, std::uint8_t nKind, CReceivedPacketBase& pkt,
                               const VyOpWireContext& ctx) {
    if (!has(pkt, 3)) return refuse(nType, "short body");
    std::uint16_t nTick = pkt.ReadWord();
    std::uint8_t n = pkt.ReadByte();
    // Each entry is two bytes. With all of them checked here, the loop can read without further
    // length tests, and there is no record to free yet.
    if (!has(pkt, 2u * n)) return refuse(nType, "entries run past the packet");
    VyOpRecord* p = make(nKind, nTick);
    for (int i = 0; i < n; ++i) {
        std::uint8_t nSender = pkt.ReadByte();
        Cell c;
        // One bad cell discards the entries already decoded as well, so the caller gets all of
        // them or none.
        if (!cell_of(ctx, pkt.ReadByte(), c)) return refuse(nType, "cell outside the grid", p);
        p->m_Balls.push_back(VyBallRecord::NewBall(nSender, kBlackBall, kNoItem, c.x, c.y));
    }
    return p;
}

// Entries of one cell each.
VyOpRecord* decode_cells(std::uint8_t nType, std::uint8_t nKind, CReceivedPacketBase& pkt,
                         const VyOpWireContext& ctx) {
    if (!has(pkt, 3)) return refuse(nType, "short body");
    std::uint16_t nTick = pkt.ReadWord();
    std::uint8_t n = pkt.ReadByte();
    if (!has(pkt, n)) return refuse(nType, "entries run past the packet");
    VyOpRecord* p = make(nKind, nTick);
    for (int i = 0; i < n; ++i) {
        Cell c;
        if (!cell_of(ctx, pkt.ReadByte(), c)) return refuse(nType, "cell outside the grid", p);
        // A removal needs only the place, so an empty record will do. A hide has to snapshot the
        // ball, so its record shows the board at decoding time, not at the tick the record is
        // stamped with.
        if (nKind == kiChangeBalls_RemoveBalls) {
            p->m_Balls.push_back(VyBallRecord::Empty(ctx.nOwnSlot, c.x, c.y));
        } else {
            // Hide: the ball as it stands now, disguised; an empty cell adds nothing.
            std::optional<VyBallRecord> ball = ctx.ballAt ? ctx.ballAt(c.x, c.y) : std::nullopt;
            if (!ball) continue;
            ball->fLookOverride = 1;
            ball->x = c.x;
            ball->y = c.y;
            p->m_Balls.push_back(*ball);
        }
    }
    return p;
}

VyOpRecord* apply_item(std::uint16_t nTick, std::int32_t nCode, std::int32_t nUser) {
    VyOpRecord* p = make(kiApplyItem, nTick);
    p->m_nCode = nCode;
    p->m_nUser = nUser;
    return p;
}

}  // namespace

VyBallRecord VyBallRecord::NewBall(std::uint8_t nOwner, std::uint8_t nKind, std::uint8_t nItem, std::int32_t x,
                                   std::int32_t y) {
    VyBallRecord r;
    // Kind 255 means no ball: the item is dropped and the code becomes 0xFFFF, so empty cells look
    // alike whatever item byte came with them. Otherwise kind 3 with item 255 gives 0x03FF.
    if (nKind == 255) {
        r = Empty(nOwner, x, y);
        return r;
    }
    r.nOwner = nOwner;
    r.nCode = static_cast<std::uint16_t>(nKind << 8 | nItem);
    r.nMask = VyBallKindMask(nKind);
    r.fFree = 1;
    r.x = x;
    r.y = y;
    return r;
}

VyBallRecord VyBallRecord::Empty(std::uint8_t nOwnSlot, std::int32_t x, std::int32_t y) {
    VyBallRecord r;
    r.nOwner = nOwnSlot;
    r.nCode = 0xFFFF;
    r.x = x;
    r.y = y;
    return r;
}

VyOpRecord* VyOpRecord::Create(std::uint8_t nKind) {
    if (nKind >= kVyOpKindCount) return nullptr;
    auto* p = new VyOpRecord();
    p->m_nKind = nKind;
    return p;
}

// Copies the header, then only the fields that the switch lists for the kind. A kind that gains a
// field needs it added to its case too, or clones will carry the default value instead. The
// vectors are copied by value, so the clone shares nothing with its source and has to be deleted
// on its own.
VyOpRecord* VyOpRecord::Clone(const VyOpRecord* s) {
    if (!s) return nullptr;
    VyOpRecord* d = Create(s->m_nKind);
    if (!d) return nullptr;
    d->m_nKind = s->m_nKind;
    d->m_nExecMask = s->m_nExecMask;
    d->m_nTick = s->m_nTick;
    switch (s->m_nKind) {
        case kiSwapBalls:
            d->m_nX1 = s->m_nX1;
            d->m_nY1 = s->m_nY1;
            d->m_nX2 = s->m_nX2;
            d->m_nY2 = s->m_nY2;
            break;
        case kiApplyItem:
            d->m_nCode = s->m_nCode;
            d->m_nUser = s->m_nUser;
            d->m_nFlag = s->m_nFlag;
            d->m_nValue = s->m_nValue;
            break;
        case kiChangeBalls:
        case kiChangeBalls_BlackBall:
        case kiChangeBalls_Fetter:
        case kiChangeBalls_RemoveAllItem:
        case kiChangeBalls_SendBalls:
        case kiChangeBalls_RemoveBalls:
        case kiChangeBalls_HideBalls:
        case kiChangeBalls_Remove1Type:
        case kiChangeBalls_Bomb:
        case kiRestart:
            d->m_Balls = s->m_Balls;
            break;
        case kiChangeSeq:
        case kiChangeSeq_Item:
        case kiChangeSeq_Joker:
            d->m_Codes = s->m_Codes;
            break;
        case kiShiftLLines:
            d->m_nDirection = s->m_nDirection;
            d->m_Balls = s->m_Balls;
            d->m_nLines = s->m_nLines;
            d->m_fFlag = s->m_fFlag;
            break;
        case kiReverse:
            d->m_nMode = s->m_nMode;
            break;
        case kiBBPenalty:
            d->m_nCount = s->m_nCount;
            break;
        case kiGetBoardInfo:
            d->m_nRequestId = s->m_nRequestId;
            break;
        case kiBoardProcSkip:
            d->m_nValue = s->m_nValue;
            break;
        case kiBuildBoard:
            d->m_nWidth = s->m_nWidth;
            d->m_nHeight = s->m_nHeight;
            d->m_nNextExecute = s->m_nNextExecute;
            d->m_nSeed = s->m_nSeed;
            d->m_nSeedPos = s->m_nSeedPos;
            d->m_Balls = s->m_Balls;
            d->m_Codes = s->m_Codes;
            break;
        default:  // kiReset, kiFinalize: the header only
            break;
    }
    return d;
}

const char* VyOpRecord::GetName() const {
    return m_nKind < kVyOpKindCount ? g_VyOpKindNames[m_nKind] : "";
}

// The order of the reads is the wire format, so they must not be moved. Two reads must not share
// one argument list either, as C++ does not fix the order in which arguments are evaluated.
VyOpRecord* VyOpWire::DecodeBody(std::uint8_t nType, CReceivedPacketBase& pkt, const VyOpWireContext& ctx) {
    switch (nType) {
        case 100: {
            if (!has(pkt, 4)) return refuse(nType, "short body");
            std::uint16_t nTick = pkt.ReadWord();
            Cell a, b;
            // The || fixes the reading order: the first byte is cell a, the second cell b.
            if (!cell_of(ctx, pkt.ReadByte(), a) || !cell_of(ctx, pkt.ReadByte(), b)) {
                return refuse(nType, "cell outside the grid");
            }
            VyOpRecord* p = make(kiSwapBalls, nTick);
            p->m_nX1 = a.x;
            p->m_nY1 = a.y;
            p->m_nX2 = b.x;
            p->m_nY2 = b.y;
            return p;
        }
        case 102: return decode_black_balls(nType, kiChangeBalls_BlackBall, pkt, ctx);
        case 116: return decode_black_balls(nType, kiChangeBalls_SendBalls, pkt, ctx);
        case 117: return decode_cells(nType, kiChangeBalls_RemoveBalls, pkt, ctx);
        case 118: return decode_cells(nType, kiChangeBalls_HideBalls, pkt, ctx);
        case 107:
        case 123: {
            if (!has(pkt, 2)) return refuse(nType, "short body");
            return make(nType == 107 ? kiFinalize : kiReset, pkt.ReadWord());
        }
        case 108: {
            if (!has(pkt, 3)) return refuse(nType, "short body");
            VyOpRecord* p = make(kiBBPenalty, pkt.ReadWord());
            p->m_nCount = pkt.ReadByte();
            return p;
        }
        case 112:
        case 113: {
            if (!has(pkt, 3)) return refuse(nType, "short body");
            std::uint16_t nTick = pkt.ReadWord();
            std::uint8_t n = pkt.ReadByte();
            // Type 113 sends only a count, as its entries are all the same joker code, so it has
            // no entry bytes to check.
            if (nType == 112 && !has(pkt, n)) return refuse(nType, "entries run past the packet");
            VyOpRecord* p = make(nType == 112 ? kiChangeSeq_Item : kiChangeSeq_Joker, nTick);
            for (int i = 0; i < n; ++i) {
                p->m_Codes.push_back(nType == 112 ? static_cast<std::uint16_t>(kItemSeqCode | pkt.ReadByte())
                                                  : kJokerCode);
            }
            return p;
        }
        case 114: {
            if (!has(pkt, 6)) return refuse(nType, "short body");
            std::uint16_t nTick = pkt.ReadWord();
            std::uint8_t nValue = pkt.ReadByte();
            std::uint16_t nLevel = pkt.ReadWord();
            std::uint8_t nFlag = pkt.ReadByte();
            // The item code is the kind's first code plus the level: if codeBase returns 500,
            // level 3 gives 503. The packet names no user, so 255 is stored.
            VyOpRecord* p = apply_item(nTick, code_base(ctx, kItemFetter) + nLevel, 255);
            p->m_nFlag = nFlag != 0 ? 1 : 0;
            p->m_nValue = nValue;
            return p;
        }
        case 115: {
            if (!has(pkt, 2)) return refuse(nType, "short body");
            return apply_item(pkt.ReadWord(), code_base(ctx, kItemRemoveAllItem), ctx.nOwnSlot);
        }
        case 119: {
            if (!has(pkt, 3)) return refuse(nType, "short body");
            std::uint16_t nTick = pkt.ReadWord();
            std::uint8_t nLevel = pkt.ReadByte();
            return apply_item(nTick, code_base(ctx, kItemRemove1Type) + nLevel, ctx.nOwnSlot);
        }
        case 120: {
            if (!has(pkt, 7)) return refuse(nType, "short body");
            // Here the user byte comes before the tick, unlike in the other packet types.
            std::uint8_t nUser = pkt.ReadByte();
            std::uint16_t nTick = pkt.ReadWord();
            std::uint8_t nFlag = pkt.ReadByte();
            std::uint16_t nLevel = pkt.ReadWord();
            std::uint8_t nValue = pkt.ReadByte();
            VyOpRecord* p = apply_item(nTick, code_base(ctx, kItemBombBall) + nLevel, nUser);
            p->m_nFlag = nFlag;
            // Byte 255 stands for -1; plain widening would store 255.
            p->m_nValue = nValue == 255 ? -1 : nValue;
            return p;
        }
        case 121: {
            if (!has(pkt, 5)) return refuse(nType, "short body");
            std::uint16_t nTick = pkt.ReadWord();
            std::uint8_t nFlag = pkt.ReadByte();
            std::uint8_t nLines = pkt.ReadByte();
            std::uint8_t nDirection = pkt.ReadByte();
            VyOpRecord* p = make(kiShiftLLines, nTick);
            p->m_fFlag = nFlag != 0 ? 1 : 0;
            p->m_nLines = nLines;
            p->m_nDirection = nDirection;
            // The sender byte (the owner of the incoming black balls) travels only with lines
            // pushed in from below that bring their own balls: with the flag set the board's
            // own top rows come back in, and the report carries no owner.
            if (nDirection == 2 && !p->m_fFlag) {
                // The sender byte is not among the 5 bytes checked above. As p exists by now, it
                // goes to refuse to be freed.
                if (!has(pkt, 1)) return refuse(nType, "no sender slot", p);
                std::uint8_t nSender = pkt.ReadByte();
                // Each line fills two grid rows: 3 lines on a width of 8 give y = 0 to 5 in each
                // column, 48 balls in all.
                for (std::int32_t x = 0; x < ctx.nWidth; ++x) {
                    for (std::int32_t y = 0; y < 2 * nLines; ++y) {
                        p->m_Balls.push_back(VyBallRecord::NewBall(nSender, kBlackBall, kNoItem, x, y));
                    }
                }
            }
            return p;
        }
        case 122: {
            if (!has(pkt, 3)) return refuse(nType, "short body");
            VyOpRecord* p = make(kiReverse, pkt.ReadWord());
            p->m_nMode = pkt.ReadByte();
            return p;
        }
        case 124: {
            // The fixed part is tick 2, code 4 and length 1; the data after it is checked by what
            // ReadBytes returns.
            if (!has(pkt, 7)) return refuse(nType, "short body");
            std::uint16_t nTick = pkt.ReadWord();
            std::uint32_t nCode = pkt.ReadDWord();
            std::uint8_t n = pkt.ReadByte();
            // The data fills the two 4-byte fields; more than that has no place and is refused,
            // less leaves the rest zero.
            if (n > kItemDataBytes) return refuse(nType, "item data longer than 8 bytes");
            std::uint8_t data[kItemDataBytes] = {};
            if (n > 0 && pkt.ReadBytes(data, n) != n) return refuse(nType, "item data runs past the packet");
            VyOpRecord* p = apply_item(nTick, static_cast<std::int32_t>(nCode), ctx.nOwnSlot);
            auto le32 = [](const std::uint8_t* b) {
                // Built low byte first, the result does not depend on the host's byte order. The
                // top byte is made unsigned before its shift, because as an int it could be
                // shifted into the sign bit.
                return static_cast<std::int32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24);
            };
            p->m_nFlag = le32(data);
            p->m_nValue = le32(data + 4);
            return p;
        }
        default:
            return refuse(nType, "not a board packet");
    }
}

std::vector<std::pair<std::uint8_t, VyOpRecord*>> VyOpWire::DecodeSkipList(CReceivedPacketBase& pkt) {
    std::vector<std::pair<std::uint8_t, VyOpRecord*>> out;
    if (!has(pkt, 1)) return out;
    std::uint8_t n = pkt.ReadByte();
    for (int i = 0; i < n; ++i) {
        // An entry takes 7 bytes: slot 1, tick 2, value 4. The call to refuse only traces, as this
        // entry has no record yet. The records already listed belong to the caller, who must
        // delete them.
        if (!has(pkt, 7)) {
            refuse(94, "entries run past the packet");
            break;
        }
        std::uint8_t nSlot = pkt.ReadByte();
        VyOpRecord* p = make(kiBoardProcSkip, pkt.ReadWord());
        p->m_nValue = static_cast<std::int32_t>(pkt.ReadDWord());
        out.emplace_back(nSlot, p);
    }
    return out;
}

bool VyOpWire::DecodeBoardBody(CReceivedPacketBase& pkt, const VyOpWireContext& ctx, BoardBody& out) {
    // Clearing this first leaves pRecord null wherever no record is built. A record still held
    // here is overwritten, not freed, so the caller must have taken it over.
    out = BoardBody{};
    if (!has(pkt, 2)) return false;
    out.nState = pkt.ReadByte();
    out.nPhase = pkt.ReadByte();
    // For other states nothing more is read: the call succeeds and pRecord stays null.
    if (out.nState != 1) return true;
    // For 8 by 13 cells the check below asks for 9 + 208 = 217 bytes, which covers the reads up to
    // the sequence count.
    const std::uint64_t nCells = static_cast<std::uint64_t>(ctx.nWidth > 0 ? ctx.nWidth : 0) *
                                 static_cast<std::uint64_t>(ctx.nHeight > 0 ? ctx.nHeight : 0);
    // tick, next-execute, cell count, the cells, seed, position, sequence count
    if (!has(pkt, 2 + 1 + 1 + 2 * nCells + 2 + 2 + 1)) {
        refuse(93, "board body runs past the packet");
        return false;
    }
    VyOpRecord* p = make(kiBuildBoard, pkt.ReadWord());
    p->m_nNextExecute = pkt.ReadByte();
    p->m_nWidth = ctx.nWidth;
    p->m_nHeight = ctx.nHeight;
    pkt.ReadByte();  // the sender's cell count, not needed
    for (std::int32_t x = 0; x < ctx.nWidth; ++x) {
        for (std::int32_t y = 0; y < ctx.nHeight; ++y) {
            std::uint16_t nCode = pkt.ReadWord();
            // The cells come column by column, in the order cell_of uses. A high byte of 255
            // becomes an empty record.
            p->m_Balls.push_back(VyBallRecord::NewBall(ctx.nOwnSlot, static_cast<std::uint8_t>(nCode >> 8),
                                                       static_cast<std::uint8_t>(nCode & 0xFF), x, y));
        }
    }
    p->m_nSeed = pkt.ReadWord();
    p->m_nSeedPos = pkt.ReadWord();
    std::uint8_t n = pkt.ReadByte();
    // Sequence codes are whole words here, not single bytes as in type 112, hence two bytes each.
    if (!has(pkt, 2u * n)) {
        refuse(93, "sequence runs past the packet", p);
        return false;
    }
    for (int i = 0; i < n; ++i) p->m_Codes.push_back(pkt.ReadWord());
    out.pRecord = p;
    return true;
}

std::uint32_t VyExtendTick(std::uint16_t nWire, std::uint32_t nReference) {
    // The candidate in the reference's 65,536-tick window, or in the window beside it, whichever
    // lies nearest. Board ticks start at 0 and never wrap, so no candidate wraps either (and
    // none can become the immediate marker).
    std::int64_t nRef = nReference;
    // Signed 64-bit values let the window below the first one come out negative and be skipped.
    // With reference 196606 and wire 3 the base is 131072 + 3 = 131075, which is 65531 away; one
    // window on, 196611 is only 5 away and wins.
    std::int64_t nBase = (nRef & ~std::int64_t{0xFFFF}) | nWire;
    std::int64_t nBest = nWire;
    auto dist = [nRef](std::int64_t c) { return c > nRef ? c - nRef : nRef - c; };
    for (std::int64_t c : {nBase, nBase - 0x10000, nBase + 0x10000}) {
        if (c < 0 || c >= std::int64_t{kVyImmediateTick}) continue;
        // Reference 98304 with wire 0 lies halfway: 65536 and 131072 are both 32768 away, and
        // 131072 is taken.
        if (dist(c) < dist(nBest) || (dist(c) == dist(nBest) && c > nBest)) nBest = c;  // a tie: the later
    }
    return static_cast<std::uint32_t>(nBest);
}
