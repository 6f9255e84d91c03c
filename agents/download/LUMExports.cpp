// The twelve exports. No exception leaves them; before the first LUMInitialize they do
// nothing and return 0 (LUMEnumJobFromJobID 255).
#define LUM_BUILDING 1
#include "LUM.h"

#include "LUMAgent.h"

using lum::LUMAgent;

namespace {

// R is deduced from fallback alone, so whatever body returns is converted to that type. Both the
// instance lookup and body run inside the try, so a throw from either ends as fallback.
template <class F, class R>
R Guarded(R fallback, F&& body) {
    try {
        LUMAgent* agent = LUMAgent::Instance();
        return agent ? body(*agent) : fallback;
    } catch (...) {
        return fallback;
    }
}

}  // namespace

extern "C" {

int LUMInitialize(int applicationId, int applicationVersion) {
    try {
        // Guarded only looks up an existing agent, so this export creates it and needs its own try
        // block.
        LUMAgent* agent = LUMAgent::CreateInstance();
        if (!agent) return 0;
        agent->Initialize(applicationId, applicationVersion);
        return 1;
    } catch (...) {
        return 0;
    }
}

int LUMAddServer(const char* address) {
    return Guarded(0, [&](LUMAgent& a) {
        if (!address) return 0;
        // The 1 says only that the address was handed over; no connection is tried here.
        a.AddServer(address);
        return 1;
    });
}

void LUMRegisterCallbackMessage(uint32_t window, uint32_t message) {
    // The zeros only give Guarded a type to return; the caller learns nothing of a failure.
    Guarded(0, [&](LUMAgent& a) {
        a.RegisterCallbackMessage(window, message);
        return 0;
    });
}

int LUMStart(void) {
    return Guarded(0, [](LUMAgent& a) { return a.Start(); });
}

// The kind matters once the download is complete: a request keeps a target that already exists, a
// replace removes it first, an update stays in the temporary folder.
int LUMRequestFile(const char* name, int priority) {
    return Guarded(0, [&](LUMAgent& a) { return a.QueueFile(name, priority, lum::kKindRequest); });
}

int LUMReplaceFile(const char* name, int priority) {
    return Guarded(0, [&](LUMAgent& a) { return a.QueueFile(name, priority, lum::kKindReplace); });
}

int LUMUpdateFile(const char* name, int priority) {
    return Guarded(0, [&](LUMAgent& a) { return a.QueueFile(name, priority, lum::kKindUpdate); });
}

unsigned char LUMEnumJobFromJobID(int jobId, char* buffer, int bufferSize) {
    // Without the cast R would be int.
    return Guarded(static_cast<unsigned char>(255),
                   [&](LUMAgent& a) { return a.Queue().EnumJobFromJobID(jobId, buffer, bufferSize); });
}

int LUMGetJobPriority(int jobId) {
    // Priority 0 is valid too, so 0 does not prove failure.
    return Guarded(0, [&](LUMAgent& a) { return a.Queue().GetJobPriority(jobId); });
}

int LUMSetJobPriority(int jobId, int priority) {
    return Guarded(0, [&](LUMAgent& a) { return a.Queue().SetJobPriority(jobId, priority); });
}

int LUMCancelJob(int jobId) {
    return Guarded(0, [&](LUMAgent& a) { return a.Queue().RemoveJobElem(jobId); });
}

int LUMTerminate(void) {
    return Guarded(0, [](LUMAgent& a) { return a.Terminate(); });
}

}  // extern "C"
