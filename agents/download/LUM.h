/* The download agent's exported interface (libLUM.so). Plain C: a host may link the library
 * or load it and look the functions up by these names. A window handle is a plat window handle;
 * every job that ends is reported by posting the registered message to it with the job id as
 * first and the result (0 done, 1 failed) as second parameter. */
#ifndef LUM_H
#define LUM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(LUM_BUILDING)
#define LUM_API __attribute__((visibility("default")))
#else
#define LUM_API
#endif

LUM_API int LUMInitialize(int applicationId, int applicationVersion);
LUM_API int LUMAddServer(const char* address);
LUM_API void LUMRegisterCallbackMessage(uint32_t window, uint32_t message);
LUM_API int LUMStart(void);
LUM_API int LUMRequestFile(const char* name, int priority);
LUM_API int LUMReplaceFile(const char* name, int priority);
LUM_API int LUMUpdateFile(const char* name, int priority);
LUM_API unsigned char LUMEnumJobFromJobID(int jobId, char* buffer, int bufferSize);
LUM_API int LUMGetJobPriority(int jobId);
LUM_API int LUMSetJobPriority(int jobId, int priority);
LUM_API int LUMCancelJob(int jobId);
LUM_API int LUMTerminate(void);

typedef int (*LUMInitializeFn)(int, int);
typedef int (*LUMAddServerFn)(const char*);
typedef void (*LUMRegisterCallbackMessageFn)(uint32_t, uint32_t);
typedef int (*LUMStartFn)(void);
typedef int (*LUMRequestFileFn)(const char*, int);
typedef unsigned char (*LUMEnumJobFromJobIDFn)(int, char*, int);
typedef int (*LUMGetJobPriorityFn)(int);
typedef int (*LUMSetJobPriorityFn)(int, int);
typedef int (*LUMCancelJobFn)(int);
typedef int (*LUMTerminateFn)(void);

#ifdef __cplusplus
}
#endif

#endif
