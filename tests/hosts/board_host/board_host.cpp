/*
 * Plays a whole match inside one process and checks that the copies of a board stay in step with
 * the board their owner plays. Boards report through the callbacks of their client's link, and the
 * match acts as the server: it turns reports into server packets, queues them with drawn delays,
 * and loses some tick messages on purpose. After a copy's step its state is compared with what the
 * owner had at the same tick. The packets and tick messages that drive copies are also recorded,
 * so that a replay can rebuild the boards without any player. Room and maps are shared through
 * their global instances, so a World must exist first and matches or replays must run one after
 * another.
 */
#include "board_host.h"

#include "CPackSysMan.h"
#include "CReceivedPacketBase.h"
#include "CSendPacket.h"
#include "PacketField.h"
#include "VyBall.h"
#include "VyGameLink.h"
#include "VyItemKindTable.h"
#include "VyMap.h"
#include "VyPlayField.h"
#include "VyRandom.h"
#include "VyRoomInfo.h"

#include <algorithm>
#include <deque>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>

namespace boardhost {

namespace {

// Also the size of the per-slot flag arrays in the match, so a match must not have more players
// than this.
constexpr int kMaxSlots = 6;
constexpr std::uint32_t kSerialBase = 5000;

// Client report type -> the server packet the other clients receive: the same fields after the
// type byte (slot first, then the body).
const std::map<std::uint8_t, std::uint8_t> kRelay = {
    {97, 100}, {98, 102}, {102, 108}, {106, 112}, {107, 113}, {108, 114}, {109, 115}, {110, 116},
    {111, 117}, {112, 118}, {113, 119}, {114, 120}, {115, 121}, {116, 122}, {117, 123}, {118, 124},
};

// Copies the bytes written so far, because the packet object is gone by the time a queued message
// is delivered.
std::vector<std::uint8_t> Payload(const CSendPacket& p) {
    return std::vector<std::uint8_t>(p.GetPayload(), p.GetPayload() + p.GetPosition());
}

// The board packet's tick as it travels (the word after the slot byte; after the user byte for
// the bomb item).
std::uint16_t WireTick(const std::vector<std::uint8_t>& payload) {
    CReceivedPacketBase pkt;
    pkt.SetMode(1);
    pkt.SetData(payload.data(), static_cast<std::uint32_t>(payload.size()));
    const std::uint32_t type = pkt.GetType();
    // A 94 packet has its entry count ahead of the slot: type at 0, count at 1, slot at 2, tick at
    // 3. This holds for its first entry, and the packets built here carry just one.
    return pkt.ReadWordAt(type == 120 || type == 94 ? 3 : 2);
}

// One exchange: 125 asks the owners for their boards, 84 comes back, and the match turns each
// accepted answer into a 93 for the joiner and a 94 for the other copies.
constexpr std::uint8_t kInfoRequest = 125, kInfoAnswer = 84, kBuildBoards = 93, kProcSkips = 94;
// Where the 84 answer's board body starts: type, request id, the byte 1, slot.
constexpr std::size_t kAnswerBody = 7;

}  // namespace

// Appends to the board's dump what the dump is not relied on to show. The order matters to
// StripMarks, which cuts by position: dump, one mark byte per cell, three status values (12
// bytes), the chain (4 bytes), then the rest. Change both together.
std::vector<std::uint8_t> FullState(const VyPlayField& board, bool withMarks) {
    std::vector<std::uint8_t> out = board.Dump();
    auto put = [&out](std::int32_t v) {
        // Four bytes, lowest first; a negative value goes out in two's complement, so -1 becomes
        // ff ff ff ff.
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
    };
    const VyBoardProcess& p = board.m_Process;
    if (withMarks) {
        for (std::int32_t x = 0; x < p.grid.GetWidth(); ++x) {
            for (std::int32_t y = 0; y < p.grid.GetHeight(); ++y) {
                const VyBall& b = p.grid.At(x, y).ball;
                // With flags of 0 or 1 a ball gives 0 to 7 (free and covered is 1 | 2 = 3), so
                // 0xEE for an empty cell cannot be mistaken for a ball.
                out.push_back(b.IsNull() ? 0xEE : static_cast<std::uint8_t>(b->m_fFree | b->m_fCovered << 1 | b->m_fLookOverride << 2));
            }
        }
    }
    put(p.CurrentStatus);
    put(p.NextStatus);
    put(p.NextExecute);
    // The count of removal waves: only the owner judges by it, and a snapshot restarts it.
    if (withMarks) put(p.chain);
    put(p.waitTimer.IsRunning() ? 1 : 0);
    put(p.waitTimer.GetElapsed());
    put(p.waitTimer.GetDuration());
    put(p.currentOp ? p.currentOp->m_nKind : -1);
    // The count goes ahead of the cells, so that a cell moved from the end of one list to the
    // start of the next still makes the states differ.
    for (const VyCellList* l : {&p.hitlist, &p.removelist}) {
        put(static_cast<std::int32_t>(l->Count()));
        for (const VyCellPos& c : l->Cells()) {
            put(c.x);
            put(c.y);
        }
    }
    put(static_cast<std::int32_t>(p.movelist.size()));
    for (const VyBallMove& m : p.movelist) {
        for (std::int32_t v : {m.fromX, m.fromY, m.toX, m.toY}) put(v);
        put(m.ball.IsNull() ? -1 : m.ball->GetCode());
    }
    put(static_cast<std::int32_t>(p.changelist.size()));
    for (const VyBallChange& c : p.changelist) {
        put(c.x);
        put(c.y);
        put(c.newBall.IsNull() ? -1 : c.newBall->GetCode());
    }
    return out;
}

// Two lowercase digits a byte, high half first: 0x0A becomes "0a". FromHex reverses it.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (std::uint8_t b : bytes) {
        s += d[b >> 4];
        s += d[b & 15];
    }
    return s;
}

static std::vector<std::uint8_t> FromHex(const std::string& s) {
    std::vector<std::uint8_t> out;
    // Takes whole pairs; a single digit left at the end is dropped, so "0a1" gives the one byte
    // 0x0A.
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

// ---- World -------------------------------------------------------------------------------------

World::World(const std::string& packBase) {
    m_packs = std::make_unique<CPackSysMan>();
    m_packs->Open(packBase.c_str(), CPackSysMan::GetIndexKey(EPackMount::Game));
    m_kinds = std::make_unique<VyItemKindTable>();
    m_kinds->Build();
    // Six clients of six boards each hold their balls here, and their records keep some alive.
    m_pool = std::make_unique<VyBallPool>(40000);
    m_maps = std::make_unique<VyMapMgr>();
    m_maps->LoadMaps();
    m_room = std::make_unique<VyRoomInfo>();
}

World::~World() = default;

// The first map with the title wins, placeholders are passed over, and -1 means there is none.
int World::MapIndex(const std::string& title) const {
    for (int i = 0; i < m_maps->GetCount(); ++i) {
        const VyMap* m = m_maps->GetMap(i);
        if (!m->m_fPlaceholder && m->m_strTitle == title) return i;
    }
    return -1;
}

// ---- the room and its boards --------------------------------------------------------------------

namespace {

// Puts the shared room and map into the state the spec describes. RunMatch and Replay both go
// through here, which is what gives a replay the same starting point as its match.
void SetUpRoom(const MatchSpec& spec) {
    VyRoomInfo* pRoom = VyRoomInfo::Instance();
    pRoom->Reset();
    for (int s = 0; s < spec.players; ++s) {
        auto* u = new CUser();
        u->SetName("player");
        u->m_dwSerial = kSerialBase + static_cast<std::uint32_t>(s);
        pRoom->EnterSlot(s, u, VyRoomSlot::kTeamAlone, 1);
    }
    pRoom->m_fItems = spec.items ? 1 : 0;
    pRoom->m_nMatchMap = spec.mapIndex;
    pRoom->m_nMapSeed = spec.mapSeed;
    pRoom->m_nMatchSeed = spec.matchSeed;
    VyMap* pMap = VyMapMgr::GetInstance()->GetMap(spec.mapIndex);
    if (!pMap) throw std::runtime_error("no such map");
    // The cells belong to the shared map manager, so what an earlier match left there is reset
    // before this match's seed fills them.
    VyMapMgr::GetInstance()->ResetAllRandomCells();
    pMap->FillRandomCells(spec.mapSeed);
    pRoom->BeginRound();
}

// Link and random source are passed as plain pointers: the caller keeps them in place for as long
// as the board is stepped. A copy differs from an owner's board just in the local override; map
// and seed are the same.
std::unique_ptr<VyPlayField> NewBoard(const MatchSpec& spec, int slot, bool local, VyGameLink* pLink, VyRandom* pRandom) {
    auto b = std::make_unique<VyPlayField>();
    b->SetLocalOverride(local ? 1 : 0);
    b->SetLink(pLink);
    b->SetRandom(pRandom);
    b->Setup(spec.mapIndex, slot, -1);
    b->StartInMatch(spec.mapIndex, spec.matchSeed);
    return b;
}

// A server packet for the boards of a client: board packets go to the copy of their slot.
void DeliverTcp(std::vector<std::unique_ptr<VyPlayField>>& boards, const std::vector<std::uint8_t>& payload) {
    CReceivedPacketBase pkt;
    pkt.SetMode(1);
    pkt.SetData(payload.data(), static_cast<std::uint32_t>(payload.size()));
    // Reading starts behind the type byte, so the next byte is the slot, user or count, depending
    // on the type.
    pkt.SetPosition(1);
    const std::uint8_t type = static_cast<std::uint8_t>(pkt.GetType());
    // Attacks and item uses (104, 111) are sent by OnReport to the target's owner alone, so they
    // are applied without the check for a local board that the relayed types below need.
    if (type == 104) {
        const std::uint8_t slot = pkt.ReadByte();
        if (slot < boards.size()) boards[slot]->AddPendingBlack(pkt);
        return;
    }
    if (type == 111) {
        const std::uint8_t user = pkt.ReadByte(), index = pkt.ReadByte(), target = pkt.ReadByte();
        if (target < boards.size()) boards[target]->ItemUsed(user, index, target);
        return;
    }
    if (type == kInfoRequest) {  // as the play manager takes it: every running local board answers
        const std::int32_t id = static_cast<std::int32_t>(pkt.ReadDWord());
        // The boards queue the request here and answer later through their link. The joiner has no
        // local board, so it would answer nothing.
        for (auto& b : boards) {
            if (b->IsLocalBoard() && b->m_nState == VyPlayField::kInMatch) b->QueueGetBoardInfo(id);
        }
        return;
    }
    if (type == kProcSkips) {
        const std::uint8_t n = pkt.ReadByte();
        for (std::uint8_t i = 0; i < n; ++i) {
            const std::uint8_t slot = pkt.ReadByte();
            const std::uint16_t tick = pkt.ReadWord();
            const std::int32_t value = static_cast<std::int32_t>(pkt.ReadDWord());
            // The entry is read in full before its slot is judged: a skipped entry must still use
            // up its seven bytes (slot 1, tick 2, value 4), or the next one would be read from the
            // wrong place.
            if (slot < boards.size() && !boards[slot]->IsLocalBoard()) boards[slot]->QueueProcSkip(tick, value);
        }
        return;
    }
    if (type == kBuildBoards) {
        const std::uint8_t n = pkt.ReadByte();
        for (std::uint8_t i = 0; i < n; ++i) {
            const std::uint8_t slot = pkt.ReadByte();
            // The packet does not say how long a body is, so after an unknown slot the start of
            // the next entry cannot be found and the rest is given up.
            if (slot >= boards.size()) return;
            VyPlayField& b = *boards[slot];
            // A board that is not in a match, such as a joiner's before its snapshot, is set up
            // for the room's map before the snapshot is read into it.
            if (b.m_nState != VyPlayField::kInMatch) b.Setup(VyRoomInfo::Instance()->m_nMatchMap, slot, -1);
            b.DecodeBuildBoard(pkt);
        }
        return;
    }
    const std::uint8_t slot = pkt.ReadByte();
    // An owner's board has already taken the step it reported; applying the relayed packet to it
    // would take that step twice.
    if (slot < boards.size() && !boards[slot]->IsLocalBoard()) boards[slot]->DecodePacket(type, pkt);
}

// Hands a copy the range of ticks its owner reports. The board is not stepped here, that is left
// to the next Update or RunCopy; a message that does not decode is dropped.
void DeliverUdp(std::vector<std::unique_ptr<VyPlayField>>& boards, int senderSlot, const std::vector<std::uint8_t>& bytes) {
    VyTickMessage m;
    if (!VyTickMessage::Decode(bytes.data(), bytes.size(), senderSlot, m)) return;
    if (m.nSlot < boards.size()) boards[m.nSlot]->OnTickRange(m.nFirst, m.nLast);
}

// Steps a copy as far as its released ticks go.
std::int64_t RunCopy(VyPlayField& b) {
    // Updates in batches of 15 until the tick stands still. With 40 ticks released from tick 0 it
    // goes to 15, 30 and 40, sees no change on the fourth call and returns 40.
    std::int64_t n = 0;
    for (;;) {
        const std::int32_t t0 = b.CurrentTick();
        b.Update(15);
        if (b.CurrentTick() == t0) return n;
        n += b.CurrentTick() - t0;
    }
}

// Tells whether an owner's dump can be held against a copy byte for byte, from its first two
// bytes. An empty dump, as left for a tick that was not observed, is not comparable.
bool Comparable(const std::vector<std::uint8_t>& owner) {
    return owner.size() > 2 && owner[0] == VyPlayField::kInMatch && owner[1] <= 2;
}

}  // namespace

// An owner's dump that is not comparable, an empty one included, asks just for a finished copy; an
// empty replayed dump fails in either case.
bool SameFinalBoard(const std::vector<std::uint8_t>& owner, const std::vector<std::uint8_t>& replayed) {
    if (Comparable(owner)) return owner == replayed;
    // The owner was closing or finished: its copies end through the server's finalize.
    return !replayed.empty() && replayed[0] == VyPlayField::kFinished;
}

// ---- a live match ------------------------------------------------------------------------------

namespace {

// One player's machine: a board for every slot, of which just its own is local. Clients are held
// by pointer because their boards point at link and decisions, which must not move when the joiner
// is added to the list.
struct Client {
    int slot = 0;  // -1: the joiner, who plays no board
    std::vector<std::unique_ptr<VyPlayField>> boards;
    VyGameLink link;
    // What the boards themselves draw from. The player's moves and frame lengths come from script
    // instead, so that changing how moves are picked takes no draws away from the boards.
    VyRandom decisions;
    std::mt19937 script;
};

struct Message {
    // The frame from which the message may be handed over.
    int due = 0;
    bool udp = false;
    int sender = 0;
    std::vector<std::uint8_t> bytes;
};

// The clients, the network between them and the server in one object. Reports come in while a
// board is stepping; they are recorded and queued, and reach other boards in a later Deliver. The
// callbacks capture this object's address, so it must not be copied or moved once built.
class Match {
public:
    Match(const MatchSpec& spec) : m_spec(spec), m_relay(spec.relaySeed) {
        m_result.recording.spec = spec;
        m_history.resize(static_cast<std::size_t>(spec.players));
        m_fullHistory.resize(static_cast<std::size_t>(spec.players));
        m_finishTick.assign(static_cast<std::size_t>(spec.players), -1);
        // One more queue than players: the last one, at index players, is the joiner's.
        m_tcp.resize(static_cast<std::size_t>(spec.players) + 1);
        m_lastDue.assign(static_cast<std::size_t>(spec.players) + 1, 0);
        SetUpRoom(spec);
        for (int k = 0; k < spec.players; ++k) {
            auto c = std::make_unique<Client>();
            c->slot = k;
            // Both seeds depend on the client, so players act differently yet repeatably. Script
            // seed 2 and client 1 give 2 * 7919 + 104729 + 1 = 120568 here and 2 * 31 + 1 = 63 for
            // the script.
            c->decisions.Seed(spec.scriptSeed * 7919u + static_cast<std::uint32_t>(k) * 104729u + 1u);
            c->script.seed(spec.scriptSeed * 31u + static_cast<std::uint32_t>(k));
            // Starts from the common link and replaces the calls that would leave the process, so
            // anything a board sends ends up in this match.
            c->link = GetVyGameLink();
            c->link.SendPacket = [this, k](CSendPacket& p) {
                OnReport(k, Payload(p));
                return 0;
            };
            c->link.SendToAllPeers = [this, k](const std::uint8_t* p, std::uint16_t n) {
                OnTickMessage(k, std::vector<std::uint8_t>(p, p + n));
            };
            c->link.PlaySound = [](int) {};
            m_clients.push_back(std::move(c));
        }
        for (int k = 0; k < spec.players; ++k) {
            Client& c = *m_clients[static_cast<std::size_t>(k)];
            for (int s = 0; s < spec.players; ++s) {
                c.boards.push_back(NewBoard(spec, s, s == k, &c.link, &c.decisions));
                VyPlayField& b = *c.boards.back();
                if (s == k) {
                    b.SetStepObserver([this, s](const VyPlayField& f) {
                        auto& h = m_history[static_cast<std::size_t>(s)];
                        const auto t = static_cast<std::size_t>(f.CurrentTick());
                        // Ticks that were passed without being observed stay empty entries, which
                        // Compare skips. If a tick is observed again, the later state replaces the
                        // earlier one.
                        if (h.size() <= t) h.resize(t + 1);
                        h[t] = f.Dump();
                        auto& full = m_fullHistory[static_cast<std::size_t>(s)];
                        if (full.size() <= t) full.resize(t + 1);
                        full[t] = FullState(f, true);
                        // Keeps the first tick at which the board was seen out of the match; later
                        // steps leave it alone.
                        if (f.m_nState != VyPlayField::kInMatch && m_finishTick[static_cast<std::size_t>(s)] < 0) {
                            m_finishTick[static_cast<std::size_t>(s)] = f.CurrentTick();
                        }
                    });
                } else {
                    b.SetStepObserver([this, s](const VyPlayField& f) { Compare(s, f, false); });
                }
            }
        }
    }

    MatchResult Run() {
        // The order within a frame counts: the request goes out first, then what is due arrives,
        // then each client plays and steps. An infoFrame outside 0 to frames - 1 means that no
        // boards are asked for.
        for (m_frame = 0; m_frame < m_spec.frames; ++m_frame) {
            if (m_frame == m_spec.infoFrame) AskForBoards();
            Deliver();
            for (auto& c : m_clients) {
                // With a limit of 4 a client moves on by 1 to 4 ticks, drawn apart from the
                // others, so owners and copies run at uneven speeds. The lower bound of 1 avoids a
                // division by zero.
                const int ticks = 1 + static_cast<int>(c->script() % static_cast<unsigned>(std::max(1, m_spec.maxTicksPerFrame)));
                Play(*c);
                for (auto& b : c->boards) b->Update(ticks);
            }
        }
        // The players stop; everything in flight arrives and the copies run out their ticks.
        const int nEnd = m_frame + std::max(m_spec.maxTcpDelay, m_spec.maxUdpDelay) + 2;
        // After 100 frames with delays of up to 5 and 3 this runs frames 100 to 107, while the
        // last messages, sent in frame 99, are due by 104. Owners are not stepped any more, so no
        // new ticks appear.
        for (; m_frame <= nEnd; ++m_frame) {
            Deliver();
            for (auto& c : m_clients) {
                for (auto& b : c->boards) {
                    if (!b->IsLocalBoard()) RunCopy(*b);
                }
            }
        }
        for (auto& c : m_clients) {
            if (c->slot < 0) continue;
            const std::int32_t t = c->boards[static_cast<std::size_t>(c->slot)]->CurrentTick();
            m_result.ownerTicks += t;
            m_result.matchTicks = std::max(m_result.matchTicks, t);
            const std::int32_t f = m_finishTick[static_cast<std::size_t>(c->slot)];
            // An owner may go on ticking after its board has ended: one that stands at tick 900
            // but finished at 850 counts 850 as played and 900 for the match.
            m_result.playedTicks = std::max(m_result.playedTicks, f >= 0 ? f : t);
        }
        Finals();
        // The result is moved out, so Run can be called just once on a match.
        return std::move(m_result);
    }

private:
    void Play(Client& c) {
        if (c.slot < 0) return;
        VyPlayField& b = *c.boards[static_cast<std::size_t>(c.slot)];
        if (b.m_nPhase != 2) return;
        const VyCellGrid& grid = b.m_Process.grid;
        // A grid without cells would make the draws below divide by zero.
        if (grid.GetWidth() == 0) return;
        if (static_cast<int>(c.script() % 100) < m_spec.swapPercent) {
            for (int tries = 0; tries < 8; ++tries) {
                const std::int32_t x = static_cast<std::int32_t>(c.script() % static_cast<unsigned>(grid.GetWidth()));
                const std::int32_t y = static_cast<std::int32_t>(c.script() % static_cast<unsigned>(grid.GetHeight()));
                const int d = static_cast<int>(c.script() % 6);
                const VyCellPos n = VyHexRect::Step(x, y, d, 1);
                // A pick counts when both the cell and its neighbour can be selected. After eight
                // misses the player makes no swap in this frame.
                if (!b.m_Process.CanSelect(x, y) || !b.m_Process.CanSelect(n.x, n.y)) continue;
                b.SelectCell(x, y);
                b.SelectCell(n.x, n.y);
                break;
            }
        }
        if (static_cast<int>(c.script() % 100) < m_spec.itemPercent) {
            // The target is drawn from all players, the user included.
            b.UseItem(static_cast<std::int32_t>(c.script() % static_cast<unsigned>(m_spec.players)));
        }
    }

    void SendTcp(int dest, std::vector<std::uint8_t> bytes) {
        Message m;
        // A message is not due before the one sent ahead of it, which keeps the order TCP
        // promises: with the last one due at 12, a message sent in frame 8 with delay 1 waits
        // until 12, not 9.
        m.due = std::max(m_lastDue[static_cast<std::size_t>(dest)],
                         m_frame + static_cast<int>(m_relay() % static_cast<unsigned>(m_spec.maxTcpDelay + 1)));
        m_lastDue[static_cast<std::size_t>(dest)] = m.due;
        m.bytes = std::move(bytes);
        m_tcp[static_cast<std::size_t>(dest)].push_back(std::move(m));
    }

    // To every client but the board's owner, and into the recording.
    void Broadcast(int slot, const std::vector<std::uint8_t>& bytes) {
        // Recorded once, in the order of sending, however many clients receive it and whenever it
        // reaches them.
        m_result.recording.events.push_back(Event{slot, false, bytes});
        for (int k = 0; k < m_spec.players; ++k) {
            if (k != slot) SendTcp(k, bytes);
        }
        if (JoinerFollows(slot)) SendTcp(m_spec.players, bytes);
    }

    // The joiner hears of every board from its entry on, as the local game server does: what
    // reaches it of a board before the board's snapshot lies behind the snapshot's tick.
    bool JoinerFollows(int) const { return m_clients.size() > static_cast<std::size_t>(m_spec.players); }

    // The server's side of a board-information request: every player's client is asked; the
    // joiner enters now.
    void AskForBoards() {
        if (m_spec.joiner) {
            auto c = std::make_unique<Client>();
            c->slot = -1;
            c->link = GetVyGameLink();
            c->link.SendPacket = [](CSendPacket&) { return 0; };
            c->link.SendToAllPeers = [](const std::uint8_t*, std::uint16_t) {};
            c->link.PlaySound = [](int) {};
            for (int s = 0; s < m_spec.players; ++s) {
                // Set up but not started: the state comes with the 93 packet that answers the
                // request. Its steps are compared without the marks and the chain, which a
                // snapshot lacks.
                auto b = std::make_unique<VyPlayField>();
                b->SetLocalOverride(0);
                b->SetLink(&c->link);
                b->SetRandom(&c->decisions);
                b->Setup(m_spec.mapIndex, s, -1);
                b->SetStepObserver([this, s](const VyPlayField& f) { Compare(s, f, true); });
                c->boards.push_back(std::move(b));
            }
            // From here on JoinerFollows holds and the joiner gets later broadcasts. Adding to the
            // list is allowed because Run calls this outside its loops over the clients.
            m_clients.push_back(std::move(c));
        }
        CSendPacket p(kInfoRequest);
        p.AddDWord(0x40000000u + static_cast<std::uint32_t>(m_frame));
        for (int k = 0; k < m_spec.players; ++k) {
            // A board the server has ended will give no answer, so the joiner is told at once.
            if (m_finalized[static_cast<std::size_t>(k)]) {
                SendJoinerFinished(k);
            } else {
                m_asked[static_cast<std::size_t>(k)] = true;
                SendTcp(k, Payload(p));
            }
        }
    }

    // A board that ended (or ends before it answers) reaches the joiner as a finished board.
    void SendJoinerFinished(int slot) {
        // Clearing the request makes OnBoardAnswer ignore an answer that comes too late, and
        // m_joinerHas keeps a second board from being sent for the same slot.
        m_asked[static_cast<std::size_t>(slot)] = false;
        if (!m_spec.joiner || m_joinerHas[static_cast<std::size_t>(slot)]) return;
        CSendPacket p(kBuildBoards);
        p.AddByte(1);
        p.AddByte(static_cast<std::uint8_t>(slot));
        p.AddByte(VyPlayField::kFinished);
        p.AddByte(4);
        SendTcp(m_spec.players, Payload(p));
        m_joinerHas[static_cast<std::size_t>(slot)] = true;
    }

    // An owner's answer: the joiner builds its copy from it (93, the body unchanged); every other
    // client's copy takes the step the owner took for it as a skip of no wait at the answer's tick
    // (94), so that it stays in step with its owner and is released through that tick.
    void OnBoardAnswer(int k, const std::vector<std::uint8_t>& payload) {
        // The shortest usable answer has 11 bytes: 7 ahead of the body, then two body bytes and
        // the tick at offsets 9 and 10.
        if (payload.size() < kAnswerBody + 4) return;
        const std::uint8_t slot = PeekMaskedByte(payload.data() + 6);
        // Takes an answer just from the slot's own client and just once per request. As slot
        // equals k here, it is also a valid index for the flags.
        if (slot != k || !m_asked[static_cast<std::size_t>(slot)]) return;
        m_asked[static_cast<std::size_t>(slot)] = false;
        ++m_result.answers;
        if (m_spec.joiner) {
            CSendPacket p(kBuildBoards);
            p.AddByte(1);
            p.AddByte(slot);
            std::vector<std::uint8_t> build = Payload(p);
            // The body follows the new three-byte head (type, count 1, slot) byte for byte.
            build.insert(build.end(), payload.begin() + kAnswerBody, payload.end());
            SendTcp(m_spec.players, std::move(build));
            m_joinerHas[slot] = true;
        }
        // Leaving the skip out lets the other copies miss a step their owner took.
        if (m_spec.omitInfoSkip) return;
        const std::uint16_t tick = PeekMaskedWord(payload.data() + kAnswerBody + 2);
        CSendPacket skip(kProcSkips);
        skip.AddByte(1);
        skip.AddByte(slot);
        skip.AddWord(tick);
        skip.AddDWord(0);
        // Recorded as well, because the copies of a replay have to take the same step.
        m_result.recording.events.push_back(Event{slot, false, Payload(skip)});
        for (int d = 0; d < m_spec.players; ++d) {
            if (d != slot) SendTcp(d, Payload(skip));
        }
    }

    void OnReport(int k, std::vector<std::uint8_t> payload) {
        ++m_result.reports;
        const std::uint8_t type = PeekMaskedByte(payload.data());
        // Client and server types are numbered separately: a client's 97 goes on as server packet
        // 100, while a client's own 100 is the attack handled below. The recording therefore holds
        // server numbers.
        if (auto it = kRelay.find(type); it != kRelay.end()) {
            PokeMaskedByte(payload.data(), it->second);
            Broadcast(k, payload);
            return;
        }
        CReceivedPacketBase pkt;
        pkt.SetMode(1);
        pkt.SetData(payload.data(), static_cast<std::uint32_t>(payload.size()));
        pkt.SetPosition(1);
        if (type == kInfoAnswer) {
            OnBoardAnswer(k, payload);
        } else if (type == 100) {  // attack: the targets' pending counts grow
            const std::uint8_t slot = pkt.ReadByte();
            for (int i = 0; i < kMaxSlots; ++i) {
                const std::uint8_t a = pkt.ReadByte();
                // The report has an amount for all six slots, so the byte is read before the slot
                // is judged. Amounts 0 3 0 0 0 0 from slot 0 become one packet 104 for client 1,
                // saying slot 1, from 0, amount 3.
                if (a == 0 || i >= m_spec.players || i == slot) continue;
                CSendPacket p(104);
                p.AddByte(static_cast<std::uint8_t>(i));
                p.AddByte(slot);
                p.AddByte(a);
                SendTcp(i, Payload(p));
            }
        } else if (type == 101) {  // a stuck board: the server finalizes its copies at that tick
            pkt.ReadByte();
            const std::uint8_t slot = pkt.ReadByte();
            const std::uint16_t tick = pkt.ReadWord();
            CSendPacket p(107);
            p.AddByte(slot);
            p.AddWord(tick);
            Broadcast(slot, Payload(p));
            if (slot < kMaxSlots) {
                // Remembered for a request that comes later. If one is already open, the joiner is
                // sent the finished board now, queued behind the 107.
                m_finalized[slot] = true;
                if (m_asked[slot]) SendJoinerFinished(slot);
            }
        } else if (type == 105) {  // an item use: the target's owner is told
            // The report gives user, target, item; the packet to the owner gives user, item,
            // target, which is the order DeliverTcp reads.
            const std::uint8_t user = pkt.ReadByte(), target = pkt.ReadByte(), item = pkt.ReadByte();
            if (target >= m_spec.players) return;
            CSendPacket p(111);
            p.AddByte(user);
            p.AddByte(item);
            p.AddByte(target);
            SendTcp(target, Payload(p));
        }
    }

    void OnTickMessage(int k, std::vector<std::uint8_t> bytes) {
        ++m_result.tickMessages;
        // Recorded before any loss is drawn. A replay thus gets tick messages that live clients
        // missed, and may run further than they did.
        m_result.recording.events.push_back(Event{k, true, bytes});
        const int nDest = static_cast<int>(m_clients.size());
        for (int d = 0; d < nDest; ++d) {
            if (d == k || (d >= m_spec.players && !JoinerFollows(k))) continue;
            if (static_cast<int>(m_relay() % 100) < m_spec.udpLossPercent) continue;
            Message m;
            m.due = m_frame + static_cast<int>(m_relay() % static_cast<unsigned>(m_spec.maxUdpDelay + 1));
            m.udp = true;
            m.sender = k;
            m.bytes = bytes;
            // Unlike TCP, messages may overtake each other: one sent in frame 10 with delay 3
            // arrives after one sent in frame 11 with delay 0. Messages with the same frame and
            // receiver stay in sending order.
            m_udp.emplace(std::make_pair(m.due, d), std::move(m));
        }
    }

    // Hands over what is due by the current frame, packets before tick messages. Looking at the
    // head of a TCP queue is enough, because due frames do not fall along it.
    void Deliver() {
        for (int k = 0; k < static_cast<int>(m_clients.size()); ++k) {
            auto& q = m_tcp[static_cast<std::size_t>(k)];
            while (!q.empty() && q.front().due <= m_frame) {
                DeliverTcp(m_clients[static_cast<std::size_t>(k)]->boards, q.front().bytes);
                q.pop_front();
            }
        }
        while (!m_udp.empty() && m_udp.begin()->first.first <= m_frame) {
            auto it = m_udp.begin();
            DeliverUdp(m_clients[static_cast<std::size_t>(it->first.second)]->boards, it->second.sender, it->second.bytes);
            m_udp.erase(it);
        }
    }

    // Runs as the step observer of the copies. Ticks the owner has not stored, or at which its
    // board was not comparable, are passed over and do not count as comparisons.
    void Compare(int slot, const VyPlayField& copy, bool fJoiner) {
        const auto& h = m_history[static_cast<std::size_t>(slot)];
        const auto t = static_cast<std::size_t>(copy.CurrentTick());
        if (t >= h.size() || !Comparable(h[t])) return;
        ++m_result.comparisons;
        if (fJoiner) ++m_result.joinerComparisons;
        // The owner's full state at that tick, without the marks where the copy came from a
        // snapshot.
        const std::vector<std::uint8_t>& full = m_fullHistory[static_cast<std::size_t>(slot)][t];
        std::vector<std::uint8_t> want = full;
        if (fJoiner) want = StripMarks(full, h[t].size(), copy);
        const std::vector<std::uint8_t> d = FullState(copy, !fJoiner);
        if (d == want) return;
        // All mismatches are counted but just the first is described: later ones often follow from
        // it.
        if (m_result.mismatches++ == 0) {
            std::ostringstream s;
            s << (fJoiner ? "joiner's " : "") << "slot " << slot << " tick " << t << "\n owner " << Hex(want)
              << "\n copy  " << Hex(d);
            m_result.firstMismatch = s.str();
        }
    }

    // A full state without what a snapshot does not carry: the body, then (past the grid's marks)
    // the process's statuses, then (past the chain) the rest.
    static std::vector<std::uint8_t> StripMarks(const std::vector<std::uint8_t>& full, std::size_t nBody, const VyPlayField& b) {
        // For a dump of 200 bytes and an 8 by 10 grid the marks are bytes 200 to 279, the statuses
        // 280 to 291 and the chain 292 to 295; the rest starts at 296. The result has the layout
        // of FullState without marks.
        const std::size_t nMarks = static_cast<std::size_t>(b.m_Process.grid.GetWidth() * b.m_Process.grid.GetHeight());
        const auto at = [&full](std::size_t i) { return full.begin() + static_cast<std::ptrdiff_t>(i); };
        std::vector<std::uint8_t> out(full.begin(), at(nBody));
        out.insert(out.end(), at(nBody + nMarks), at(nBody + nMarks + 12));
        out.insert(out.end(), at(nBody + nMarks + 16), full.end());
        return out;
    }

    // The tick a copy given every recorded event reaches, and the owner's board there.
    void Finals() {
        Recording& r = m_result.recording;
        for (int s = 0; s < m_spec.players; ++s) {
            std::vector<std::pair<std::int32_t, std::int32_t>> ranges;
            std::int32_t top = 0;
            bool fFinalized = false;  // a finished copy takes no more tick messages
            for (const Event& e : r.events) {
                if (e.slot != s) continue;
                if (e.udp) {
                    if (fFinalized) continue;
                    // Ticks travel as 16 bits, high byte first (01 2c is 300). The highest tick
                    // known so far is passed along to recover the full number, so events must be
                    // taken in recorded order.
                    const std::int32_t first = static_cast<std::int32_t>(VyExtendTick(
                        static_cast<std::uint16_t>(e.bytes[1] << 8 | e.bytes[2]), static_cast<std::uint32_t>(top)));
                    const std::int32_t last = static_cast<std::int32_t>(VyExtendTick(
                        static_cast<std::uint16_t>(e.bytes[3] << 8 | e.bytes[4]), static_cast<std::uint32_t>(top)));
                    ranges.emplace_back(first, last);
                    top = std::max(top, last);
                } else {
                    const std::int32_t t = static_cast<std::int32_t>(VyExtendTick(WireTick(e.bytes), static_cast<std::uint32_t>(top)));
                    if (PeekMaskedByte(e.bytes.data()) == 107) fFinalized = true;
                    // A packet releases its board through its own tick, so it counts as a range
                    // from 1. Such packets close gaps between tick messages.
                    ranges.emplace_back(1, t);
                    top = std::max(top, t);
                }
            }
            std::sort(ranges.begin(), ranges.end());
            std::int32_t reach = 0;
            for (auto [a, b] : ranges) {
                // Ranges may touch or overlap, but a gap ends the run: 1 to 5, 6 to 9 and 12 to 14
                // reach 9, because tick 10 was not released.
                if (a > reach + 1) break;
                reach = std::max(reach, b);
            }
            const auto& h = m_history[static_cast<std::size_t>(s)];
            r.finalTicks.push_back(reach);
            // An empty dump stands for a tick the owner has no entry for.
            r.finalDumps.push_back(static_cast<std::size_t>(reach) < h.size() ? h[static_cast<std::size_t>(reach)]
                                                                              : std::vector<std::uint8_t>{});
        }
    }

    MatchSpec m_spec;
    std::mt19937 m_relay;
    int m_frame = 0;
    std::vector<std::unique_ptr<Client>> m_clients;
    // Indexed by slot, then tick: the owner's dump after the step that reached that tick.
    // m_fullHistory runs alongside with the full state.
    std::vector<std::vector<std::vector<std::uint8_t>>> m_history;
    std::vector<std::vector<std::vector<std::uint8_t>>> m_fullHistory;
    std::vector<std::int32_t> m_finishTick;
    bool m_asked[kMaxSlots] = {};      // asked for its board, no answer yet
    bool m_finalized[kMaxSlots] = {};  // the server ended the board
    bool m_joinerHas[kMaxSlots] = {};  // the joiner was sent the board
    std::vector<std::deque<Message>> m_tcp;
    std::vector<int> m_lastDue;
    // Keyed by due frame and then receiver, so the first entry is the next to deliver.
    std::multimap<std::pair<int, int>, Message> m_udp;
    MatchResult m_result;
};

}  // namespace

MatchResult RunMatch(World&, const MatchSpec& spec) {
    Match m(spec);
    return m.Run();
}

// ---- replay ------------------------------------------------------------------------------------

ReplayResult Replay(World&, const Recording& rec) {
    const MatchSpec& spec = rec.spec;
    // Sets the shared room and maps up afresh, so nothing the recorded match left there carries
    // over.
    SetUpRoom(spec);
    VyGameLink link = GetVyGameLink();
    link.SendPacket = [](CSendPacket&) { return 0; };
    link.SendToAllPeers = [](const std::uint8_t*, std::uint16_t) {};
    link.PlaySound = [](int) {};
    VyRandom unused;
    std::vector<std::unique_ptr<VyPlayField>> boards;
    // Every board is a copy here, those of the former owners included: they move by the recorded
    // events alone, and what they send is thrown away.
    for (int s = 0; s < spec.players; ++s) boards.push_back(NewBoard(spec, s, false, &link, &unused));
    ReplayResult out;
    for (const Event& e : rec.events) {
        if (e.slot < 0 || e.slot >= spec.players) continue;
        // Each copy runs as far as it may before the next report arrives, as it would live.
        out.steps += RunCopy(*boards[static_cast<std::size_t>(e.slot)]);
        if (e.udp) {
            DeliverUdp(boards, e.slot, e.bytes);
        } else {
            DeliverTcp(boards, e.bytes);
        }
    }
    // The last events have been delivered but not yet played out. Ticks and dumps come out in slot
    // order, like the final values of a recording.
    for (auto& b : boards) {
        out.steps += RunCopy(*b);
        out.ticks.push_back(b->CurrentTick());
        out.dumps.push_back(b->Dump());
    }
    return out;
}

// ---- recordings --------------------------------------------------------------------------------

bool WriteRecording(const Recording& r, const std::string& path) {
    // Writes text: a version line, the match, the final boards, then the events in their order. Of
    // the spec just what Replay needs is kept; delays, loss and script settings are not.
    std::ofstream f(path);
    if (!f) return false;
    const MatchSpec& s = r.spec;
    f << "vyboardreplay 1\n";
    f << "match " << s.mapIndex << ' ' << s.mapSeed << ' ' << s.matchSeed << ' ' << (s.items ? 1 : 0) << ' '
      << s.players << '\n';
    for (std::size_t i = 0; i < r.finalTicks.size(); ++i) {
        // An empty dump is written as "-", since reading by words would not see an empty one.
        f << "final " << i << ' ' << r.finalTicks[i] << ' ' << (r.finalDumps[i].empty() ? "-" : Hex(r.finalDumps[i])) << '\n';
    }
    for (const Event& e : r.events) f << (e.udp ? "udp " : "tcp ") << e.slot << ' ' << Hex(e.bytes) << '\n';
    return static_cast<bool>(f);
}

bool ReadRecording(const std::string& path, Recording& r) {
    std::ifstream f(path);
    std::string line;
    if (!std::getline(f, line) || line != "vyboardreplay 1") return false;
    // Cleared after the version line has been checked, so a file of another kind leaves the
    // caller's recording as it was. A later failure leaves it partly filled.
    r = Recording{};
    while (std::getline(f, line)) {
        std::istringstream ls(line);
        std::string word;
        ls >> word;
        if (word == "match") {
            int items = 0, mapSeed = 0, matchSeed = 0;
            ls >> r.spec.mapIndex >> mapSeed >> matchSeed >> items >> r.spec.players;
            r.spec.mapSeed = static_cast<std::uint16_t>(mapSeed);
            r.spec.matchSeed = static_cast<std::uint16_t>(matchSeed);
            r.spec.items = items != 0;
            if (r.spec.players < 1 || r.spec.players > kMaxSlots) return false;
        } else if (word == "final") {
            std::size_t i;
            std::int32_t t;
            std::string hex;
            ls >> i >> t >> hex;
            // Checked before the number sizes the lists below, so a bad line cannot make them
            // huge.
            if (i >= static_cast<std::size_t>(kMaxSlots)) return false;
            // Final lines may come in any order; slots not yet named get tick 0 and an empty dump.
            if (r.finalTicks.size() <= i) {
                r.finalTicks.resize(i + 1);
                r.finalDumps.resize(i + 1);
            }
            r.finalTicks[i] = t;
            r.finalDumps[i] = hex == "-" ? std::vector<std::uint8_t>{} : FromHex(hex);
        } else if (word == "tcp" || word == "udp") {
            Event e;
            e.udp = word == "udp";
            std::string hex;
            ls >> e.slot >> hex;
            e.bytes = FromHex(hex);
            // Slots are held to the six a match can have, and a tick message must have its exact
            // size.
            if (e.slot < 0 || e.slot >= kMaxSlots || (e.udp && e.bytes.size() != VyTickMessage::kSize)) return false;
            r.events.push_back(std::move(e));
        } else if (!word.empty()) {
            return false;
        }
    }
    return true;
}

}  // namespace boardhost
