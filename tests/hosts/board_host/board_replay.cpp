// Replays a recorded match headless: every board's copy is fed the recorded reports and tick
// messages and run as far as they release it; prints each board's final tick and board body and
// whether it agrees with the recorded owner's board.
//
// usage: board_replay RECORDING [PACKBASE]      (exit 0 when every board agrees)
#include "board_host.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s RECORDING [PACKBASE]\n", argv[0]);
        return 2;
    }
    boardhost::Recording rec;
    if (!boardhost::ReadRecording(argv[1], rec)) {
        std::fprintf(stderr, "%s: not a readable recording\n", argv[1]);
        return 2;
    }
    boardhost::World world(argc > 2 ? argv[2] : VY_BOARD_HOST_PACK);
    const boardhost::ReplayResult r = boardhost::Replay(world, rec);
    int bad = 0;
    for (std::size_t s = 0; s < r.dumps.size(); ++s) {
        const bool ok = s < rec.finalDumps.size() && boardhost::SameFinalBoard(rec.finalDumps[s], r.dumps[s]);
        bad += ok ? 0 : 1;
        std::printf("slot %zu tick %d %s %s\n", s, r.ticks[s], ok ? "agrees" : "DIFFERS", boardhost::Hex(r.dumps[s]).c_str());
    }
    return bad == 0 ? 0 : 1;
}
