// The puzzle game's diagnostic sink: created by the application's start and destroyed by its
// exit; it writes to the debugger output.
#pragma once

#include "Common/CDebugOutput.h"
#include "Common/TSingleton.h"

class VyDebugOutput : public CDebugOutput, public TSingleton<VyDebugOutput> {
public:
    VyDebugOutput() = default;
};
