// The seven exports of libRUV.so. No exception leaves them.
#include "CPatch.h"
#include "RUV.h"

// Puts a plain C interface over a single patch object. RUVInitilize creates it and has to come
// first: each other call looks the object up again and returns 0 when there is none. Where a call
// into the object is wrapped in a try block, an exception becomes an ordinary return value.
#define RUV_EXPORT extern "C" __attribute__((visibility("default")))

RUV_EXPORT void* RUVInitilize(void) {
    try {
        return CreatePatchObject();
    } catch (...) {
        return nullptr;
    }
}

RUV_EXPORT int RUVRegisterCallback(uint32_t window, uint32_t message) {
    CPatch* patch = GetPatchObject();
    if (!patch) return 0;
    patch->RegisterCallback(window, message);
    return 1;
}

RUV_EXPORT int RUVSetWorkingDirectory(const char* path) {
    CPatch* patch = GetPatchObject();
    if (!patch || !path) return 0;
    try {
        patch->SetWorkingDirectory(path);
    } catch (...) {
        return 0;
    }
    return 1;
}

RUV_EXPORT int RUVStartPatch(void) {
    CPatch* patch = GetPatchObject();
    if (!patch) return 0;
    try {
        return patch->StartPatch() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

RUV_EXPORT int RUVStopPatch(void) {
    CPatch* patch = GetPatchObject();
    if (!patch) return 0;
    try {
        patch->StopPatch();
    } catch (...) {
    }
    // 0 comes back whether or not the stop worked, so the host cannot tell from it.
    return 0;
}

RUV_EXPORT int RUVRetrieveProgressInfo(RUVProgressInfo* info) {
    CPatch* patch = GetPatchObject();
    if (!patch || !info) return 0;
    try {
        patch->GetProgressInfo(*info);
    } catch (...) {
        *info = {0, 0, 0, 0, 0};
    }
    return 0;
}

RUV_EXPORT int RUVGetLastError(char* buffer) {
    CPatch* patch = GetPatchObject();
    if (!patch) return 0;
    try {
        return patch->GetLastError(buffer);
    } catch (...) {
        if (buffer) buffer[0] = 0;
        // After an exception the host gets 1 and an empty text, whereas a missing patch object
        // gives 0.
        return 1;
    }
}
