// A headless board host: the boards of several clients of one room in one process, with seeded
// generators, scripted players and a fake game server that relays every report a board sends
// (with delays and reordering where the network allows them) into the other clients' copies.
// It records what it relayed, so that a match can be replayed into fresh copies.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CPackSysMan;
class VyBallPool;
class VyItemKindTable;
class VyMapMgr;
class VyRoomInfo;
class VyPlayField;

namespace boardhost {

// The process-wide services a board needs, with the maps read from a pack.
class World {
public:
    // packBase: "<dir>/match" of a game-mount pack with "kwmap/" and "itemdesc/" entries.
    explicit World(const std::string& packBase);
    ~World();
    // The flat-list index of the first map with the title, -1 when none.
    int MapIndex(const std::string& title) const;

private:
    std::unique_ptr<CPackSysMan> m_packs;
    std::unique_ptr<VyItemKindTable> m_kinds;
    std::unique_ptr<VyBallPool> m_pool;
    std::unique_ptr<VyMapMgr> m_maps;
    std::unique_ptr<VyRoomInfo> m_room;
};

struct MatchSpec {
    std::int32_t mapIndex = -1;
    std::uint16_t mapSeed = 17525;
    std::uint16_t matchSeed = 42423;
    bool items = true;
    int players = 6;
    std::uint32_t scriptSeed = 1;  // players' input and each board's generator of decisions
    std::uint32_t relaySeed = 1;   // delays, reordering and losses
    int maxTcpDelay = 3;           // frames; the server's stream to a client stays in order
    int maxUdpDelay = 5;           // frames; tick messages overtake each other
    int udpLossPercent = 10;
    int frames = 2000;             // frames with input; the match then drains
    int maxTicksPerFrame = 2;      // each client's frames advance 1..this many ticks
    int swapPercent = 35;          // chance per frame that a player swaps
    int itemPercent = 20;          // chance per frame that a player uses an item
    // The server asks every board for its information (125) at this frame (-1: never); the
    // owners answer (84), the other clients' copies get the answer's tick as a skip (94).
    int infoFrame = -1;
    // A further client enters the room at infoFrame and builds its copies of every board from
    // the answers (93); it follows them from there like any other client.
    bool joiner = false;
    // Leave out the skip the server sends for an answer (to show what a copy does without it).
    bool omitInfoSkip = false;
};

// What the server relayed about one board: a server packet (masked payload) or a tick message.
struct Event {
    int slot = 0;
    bool udp = false;
    std::vector<std::uint8_t> bytes;
};

struct Recording {
    MatchSpec spec;
    std::vector<Event> events;
    // Per slot: the tick a copy fed with every event reaches, and the owner's board at that tick.
    std::vector<std::int32_t> finalTicks;
    std::vector<std::vector<std::uint8_t>> finalDumps;
};

struct MatchResult {
    std::uint64_t comparisons = 0;   // copy steps compared with the owner's board
    std::uint64_t mismatches = 0;
    std::string firstMismatch;
    std::int64_t ownerTicks = 0;     // ticks run by the six local boards together
    std::int32_t matchTicks = 0;     // the longest local board's ticks
    // The match's played ticks: until the last board finished (or, for a board that played on
    // to the end of the input, its ticks then); a finished board's counter runs on after it.
    std::int32_t playedTicks = 0;
    std::uint64_t joinerComparisons = 0;  // of these comparisons, the joiner's
    std::uint64_t answers = 0;            // boards that answered the information request
    std::uint64_t reports = 0;       // packets the local boards sent
    std::uint64_t tickMessages = 0;
    Recording recording;
};

MatchResult RunMatch(World& world, const MatchSpec& spec);

struct ReplayResult {
    std::vector<std::int32_t> ticks;
    std::vector<std::vector<std::uint8_t>> dumps;
    std::int64_t steps = 0;
};

// Fresh copies of every board fed with the recorded events, run as far as they are released.
ReplayResult Replay(World& world, const Recording& recording);
// Whether a replayed board agrees with the recorded owner's board (a finished owner: the copy is
// finished too).
bool SameFinalBoard(const std::vector<std::uint8_t>& owner, const std::vector<std::uint8_t>& replayed);

bool WriteRecording(const Recording& recording, const std::string& path);
bool ReadRecording(const std::string& path, Recording& recording);

std::string Hex(const std::vector<std::uint8_t>& bytes);

// What decides a board's future beyond its body: every ball's fetter, cover and disguise marks,
// the process's statuses, wait, chain, current operation and its four lists. A copy agrees with
// its owner on all of it; a copy built from a snapshot only on what the snapshot carries (neither
// the marks nor the chain are on the wire), so `withMarks` leaves those out.
std::vector<std::uint8_t> FullState(const VyPlayField& board, bool withMarks);

}  // namespace boardhost
