// Linked into the game client program only: the launcher channel is opened before the entry
// function runs, and closed when the process ends.
#include <cstdlib>

#include "OnePipe.h"

namespace {

// The process cannot run without its channel; it ends at once, silently.
constexpr int kChannelFatalExit = 0xFF11;

struct OnePipeStartup {
    OnePipeStartup() {
        if (!OnePipe::Process().Open()) std::_Exit(kChannelFatalExit);
        std::atexit([] { OnePipe::Process().Close(); });
    }
};

const OnePipeStartup g_OnePipeStartup;

}  // namespace
