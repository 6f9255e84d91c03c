/*
 * Sends debug text to one process-wide sink or, while none is set, to stderr or a file named by an
 * environment variable. One mutex covers both writing and swapping the sink, so a sink must not
 * call either public function itself.
 */
#include "plat/debug.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace plat {
namespace {

std::mutex g_mutex;
DebugSink g_sink;

void DefaultSink(std::string_view text) {
    // Read once, at the first text that gets here.
    static const char* const target = std::getenv("VY_DEBUG_OUTPUT");
    if (!target || !*target) return;
    if (std::strcmp(target, "stderr") == 0 || std::strcmp(target, "1") == 0) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        return;
    }
    if (FILE* f = std::fopen(target, "ab")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

}  // namespace

void DebugOutput(std::string_view text) {
    std::lock_guard<std::mutex> guard(g_mutex);
    if (g_sink)
        g_sink(text);
    else
        DefaultSink(text);
}

DebugSink SetDebugSink(DebugSink sink) {
    std::lock_guard<std::mutex> guard(g_mutex);
    DebugSink previous = std::move(g_sink);
    g_sink = std::move(sink);
    return previous;
}

}  // namespace plat
