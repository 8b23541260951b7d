/* Hooks of the just-in-time runtime for tests. Not part of the API that extension libraries
 * and host programs use: only targets that link jit_testing see this header. */
#ifndef JIT_TESTING_H
#define JIT_TESTING_H

#include "jit/cgir_vm_rt.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Address of any external function or variable of the loaded module, null when there is none
 * (tests that call module code directly). */
CGIR_API void* cgirVmLookup(cgirVmEnv* env, const char* name);

/* Releases every environment not yet freed (and the module instances in it) as the runtime
 * does when it is unloaded. */
CGIR_API void cgirVmTestReleaseForgotten(void);

/* The next compile's child process raises `signal` before compiling (0: none). */
CGIR_API void cgirVmTestCrashCompiler(int32_t signal);

/* The next `count` calls of callJITGetRootTLSFcn (in any environment) answer null without
 * running the module. */
CGIR_API void cgirVmTestFailRootTLS(int32_t count);

/* The next `count` loads find no memory for the compiled module's sections, as in a process
 * whose address space or memory is exhausted. */
CGIR_API void cgirVmTestRefuseModuleMemory(int32_t count);

#ifdef __cplusplus
}
#endif

#endif
