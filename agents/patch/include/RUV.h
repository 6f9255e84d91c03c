/* The patch agent RUV: brings an installation up to date from an update server.
 *
 * A host loads libRUV.so, calls RUVInitilize, optionally RUVSetWorkingDirectory (the
 * installation folder, which holds "Patch/Info") and RUVRegisterCallback, then RUVStartPatch.
 * It polls RUVRetrieveProgressInfo; at the end of a run the callback message arrives with
 * wparam 1 (success), 0 (failure: read RUVGetLastError) or 99 (the updater was started: exit). */
#ifndef RUV_H
#define RUV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Five int32: action count, current action (from 1), its kind (10..18; 99 idle or finished;
 * 999 the last run failed), its total and its done. */
typedef struct RUVProgressInfo {
    int32_t nActionCount;
    int32_t nCurrentAction;
    int32_t nKind;
    int32_t nTotal;
    int32_t nDone;
} RUVProgressInfo;

void* RUVInitilize(void);
int RUVRegisterCallback(uint32_t window, uint32_t message);
int RUVSetWorkingDirectory(const char* path);
int RUVStartPatch(void);
int RUVStopPatch(void);
int RUVRetrieveProgressInfo(RUVProgressInfo* info);
int RUVGetLastError(char* buffer);

#ifdef __cplusplus
}
#endif

#endif
