// The debugger output: where diagnostic text of the memory manager and of Dump operations goes.
//
// By default the text is dropped, as it was when no debugger listened. With the environment
// variable VY_DEBUG_OUTPUT set to "stderr" (or "1") it goes to standard error; any other value
// names a file the text is appended to. Tests install a sink of their own.
#pragma once

#include <functional>
#include <string_view>

namespace plat {

void DebugOutput(std::string_view text);

using DebugSink = std::function<void(std::string_view)>;
// Replaces the destination of DebugOutput for the whole process; an empty sink restores the
// default. Returns the previous sink (empty when it was the default).
DebugSink SetDebugSink(DebugSink sink);

}  // namespace plat
