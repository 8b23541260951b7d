/* The just-in-time runtime: compiles an embedded module image (LLVM bitcode) into an
 * environment and runs the module's entry points on behalf of an extension library.
 *
 * Plain C, and no LLVM type appears here: the extension library links this and nothing of
 * LLVM. Every operation accepts a null environment and then does nothing (or answers null).
 *
 * Failure channel: nothing here throws. An operation that fails answers non-zero or null, and
 * cgirVmLastError tells why. Module code run by the callJIT* operations reports its own errors
 * through the generated-code runtime (longjmp to the caller's trap), which passes through these
 * frames untouched: they own nothing while module code runs.
 * Exported: the operations declared here (CGIR_API), and the hooks of jit/testing.h. */
#ifndef JIT_CGIR_VM_RT_H
#define JIT_CGIR_VM_RT_H

#include <stdint.h>

#include "vy/vy.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define CGIR_API __attribute__((visibility("default")))
#else
#define CGIR_API
#endif

/* One environment: one JIT instance, one compiled module. */
typedef struct cgirVmEnv cgirVmEnv;

/* Creates an environment. Null only when memory is exhausted; any other failure (no native
 * target, a provider library that cannot be opened) is kept and reported by the load. */
CGIR_API cgirVmEnv* initJITEnv(void);

/* Parses, checks and compiles the whole image (or takes the compiled object from the cache),
 * then resolves the module's entry points in one lookup. Returns 0 on success; otherwise
 * non-zero, and cgirVmLastError tells why. A second load into the same environment fails.
 * The image is compiled in a child process, so that a compiler crash or fatal error fails the
 * load instead of ending the host; a cache entry that does not link is removed and the image
 * compiled again. */
CGIR_API int32_t loadModuleAndGenerateFunctionTensorsFromMemory(cgirVmEnv* env, const void* image,
                                                                uint32_t length);

/* The SHA-256 (32 bytes) that the image of the next load must have: a different image is
 * refused before it is parsed, looked up in the cache or run. Returns 0, or 1 for a null
 * argument. */
CGIR_API int32_t cgirVmExpectImageSha256(cgirVmEnv* env, const uint8_t* digest);

/* Entry points of the loaded module. Each does nothing (answers null) before a successful load. */
CGIR_API void** callJITInitGlobal(cgirVmEnv* env);
CGIR_API void* callJITGetRootTLSFcn(cgirVmEnv* env, void** instance);
CGIR_API void callJITDovFcn(cgirVmEnv* env, void** instance, int32_t nlhs, vyArray** plhs,
                            int32_t nrhs, const vyArray** prhs);
CGIR_API void callJITAtExitFcn(cgirVmEnv* env, void** instance);
CGIR_API void callJITFreeGlobalFcn(cgirVmEnv* env, void** instance);
CGIR_API vyArray* callJITIntrospecFcn(cgirVmEnv* env, void** instance);

/* The module defines no location-logging functions: the accessor answers null and the version
 * query the fixed CGIR_LOCATION_LOGGING_VERSION. */
#define CGIR_LOCATION_LOGGING_VERSION 1
CGIR_API void* callJITLocationLogAccFcn(cgirVmEnv* env, void** instance, void* first, void* second);
CGIR_API int32_t callJITLocationLogVerFcn(cgirVmEnv* env);

/* Releases the environment, the compiled code and the provider libraries it opened. */
CGIR_API void freeJITEnv(cgirVmEnv* env);

/* ---- diagnostics ---- */

/* Why the last failed operation of the environment failed; "" when nothing failed. The text
 * stays valid until the next operation on the environment. */
CGIR_API const char* cgirVmLastError(const cgirVmEnv* env);

/* How the compiled object of the last load was obtained. */
typedef enum {
  CGIR_CACHE_NOT_LOADED = 0, /* no successful load yet */
  CGIR_CACHE_DISABLED = 1,   /* TAVLO_JIT_CACHE=off, or no usable cache directory */
  CGIR_CACHE_UNSAFE = 2,     /* the directory exists but is not private to this user */
  CGIR_CACHE_MISS = 3,       /* compiled from the image (and stored, when storing worked) */
  CGIR_CACHE_HIT = 4         /* loaded from the cache without parsing the image */
} cgirVmCacheState;
CGIR_API cgirVmCacheState cgirVmCacheStateOf(const cgirVmEnv* env);

/* The cache directory in use for the last load ("" when none). */
CGIR_API const char* cgirVmCacheDirectory(const cgirVmEnv* env);

/* Process-wide counts of what the runtime did, for tests that watch an extension's lifecycle
 * from outside. */
typedef struct {
  int64_t environmentsLive;    /* created by initJITEnv and not yet freed */
  int64_t environmentsCreated; /* initJITEnv calls */
  int64_t instancesCreated;    /* callJITInitGlobal calls that answered an instance */
  int64_t instancesFreed;      /* callJITFreeGlobalFcn calls that ran the module */
  int64_t rootTlsRequests;     /* callJITGetRootTLSFcn calls */
  int64_t calls;               /* callJITDovFcn calls that ran the module */
  int64_t atExitCalls;         /* callJITAtExitFcn calls that ran the module */
  int64_t introspections;      /* callJITIntrospecFcn calls that ran the module */
  int64_t cacheHits;           /* loads that took the compiled object from the cache */
  int64_t cacheStores;         /* loads that compiled the image and stored the object */
} cgirVmStats;
CGIR_API void cgirVmGetStats(cgirVmStats* stats);

#ifdef __cplusplus
}
#endif

#endif
