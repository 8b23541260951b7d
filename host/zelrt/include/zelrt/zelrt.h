/* The generated-code runtime: the C ABI that the module and the extension shell call.
 *
 * Failure channels:
 *  - module -> runtime: nothing here throws. A check reporter is called only when the caller's
 *    own test has failed; it and the raisers store the pending error, run the release of every
 *    registration on the clean-up stack since the trap was armed and longjmp to the jump buffer
 *    of the call (zelrtSetJmpBuf, zelrt::runTrapped); none returns after reporting. With no
 *    trap armed the error is printed and the process aborts. The allocators answer null. A host
 *    function called by name records its failure for zelrtCheckHostCallR2018a and returns.
 *  - shell -> runtime: zelrtReportParallelRunTimeError throws the pending error as zelrt::Error
 *    into the shell's native frame, from where it travels up to the host program.
 *  - misuse that no caller can recover from (a block freed twice or not ours) aborts with a
 *    message.
 * Exported: every function declared here (ZELRT_API), nothing else of the C ABI. */
#ifndef ZELRT_ZELRT_H
#define ZELRT_ZELRT_H

#include <setjmp.h>

#include "zelrt/abi.h"

#define ZELRT_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#define ZELRT_NORETURN [[noreturn]]
#else
#define ZELRT_NORETURN _Noreturn
#endif

/* ---- memory, with per-call accounting ---- */
ZELRT_API void* zelrtMallocPlg(size_t bytes);
ZELRT_API void* zelrtCallocPlg(size_t count, size_t size);
ZELRT_API void zelrtFreePlg2018a(const zelrtStack* sp, void* block);
ZELRT_API int32_t zelrtSizeMulR2012b(int32_t a, int32_t b, const zelrtRTEInfo* info,
                                     const zelrtStack* sp);
ZELRT_NORETURN ZELRT_API void zelrtHeapAllocationErrorR2012b(const zelrtRTEInfo* info,
                                                             const zelrtStack* sp);

/* ---- clean-up stack ---- */
ZELRT_API void zelrtHeapReferenceStackEnterFcnR2012b(const zelrtStack* sp);
ZELRT_API void zelrtHeapReferenceStackLeaveFcnR2012b(const zelrtStack* sp);
ZELRT_API void zelrtPushHeapReferenceStackR2018a(const zelrtStack* sp, void* handleAddress,
                                                 zelrtReleaseFcn release);

/* ---- check reporters ---- */
ZELRT_API void zelrtDynamicBoundsCheckR2012b(int32_t index, int32_t low, int32_t high,
                                             const zelrtBCInfo* info, const zelrtStack* sp);
ZELRT_API void zelrtIntegerCheckR2012b(double value, const zelrtDCInfo* info, const zelrtStack* sp);
ZELRT_API void zelrtNonNegativeCheckR2012b(double value, const zelrtDCInfo* info,
                                           const zelrtStack* sp);
ZELRT_API void zelrtSizeEqCheckNDR2012b(const int32_t* size1, const int32_t* size2,
                                        const zelrtECInfo* info, const zelrtStack* sp);
ZELRT_API void zelrtSubAssignSizeCheck1dR2017a(int32_t targetCount, int32_t sourceCount,
                                               const zelrtECInfo* info, const zelrtStack* sp);
ZELRT_NORETURN ZELRT_API void zelrtDivisionByZeroErrorR2012b(const zelrtRTEInfo* info,
                                                             const zelrtStack* sp);
ZELRT_API void zelrtBreakCheckR2012b(const zelrtStack* sp);
ZELRT_API uint8_t* zelrtGetBreakCheckFlagAddressR2012b(void);

/* ---- raisers: nWords argument words (zelrtWord each) follow ---- */
ZELRT_NORETURN ZELRT_API void zelrtErrorWithMessageIdR2018a(const zelrtStack* sp,
                                                            const zelrtRTEInfo* info,
                                                            const char* msgId, const char* reportId,
                                                            int32_t nWords, ...);
ZELRT_NORETURN ZELRT_API void zelrtErrMsgIdAndTxt(const zelrtStack* sp, const char* msgId,
                                                  int32_t nWords, ...);

/* ---- lifecycle of one call and of the root handle ---- */
ZELRT_API void zelrtCreateRootTLS(void** root, zelrtContext* context, void* errorHandler,
                                  int32_t count);
ZELRT_API void zelrtDestroyRootTLS(void** root);
ZELRT_API boolean_T zelrtFirstTimeR2012b(void* root);
ZELRT_API void zelrtClearAllocCountR2012b(const zelrtStack* sp, boolean_T flag, int32_t a,
                                          int32_t b);
ZELRT_API void zelrtEnterRtStackR2012b(const zelrtStack* sp);
ZELRT_API void zelrtLeaveRtStackR2012b(const zelrtStack* sp);

/* ---- the trap: the shell registers the jump target of the call it runs ---- */
ZELRT_API void zelrtSetSimThruJIT(zelrtStack* record, int32_t viaJit);
/* Arms the trap of this thread; a null buffer disarms it. The shell disarms after a call that
 * returned normally, so that no later error can jump into a frame that is gone. */
ZELRT_API void zelrtSetJmpBuf(zelrtStack* record, jmp_buf* buffer);
/* Raises the pending error of the call as a host error (C++ exception zelrt::Error), after
 * reclaiming what the failed call still owns (its blocks and its root handle); disarms the trap. */
ZELRT_API void zelrtReportParallelRunTimeError(zelrtStack* record);
ZELRT_API const char* zelrtGetLibraryPath(const void* codeAddress);

/* ---- scalar mathematics ---- */
ZELRT_API double kuDoubleScalarAbs(double x);
ZELRT_API double kuDoubleScalarSqrt(double x);
ZELRT_API double kuDoubleScalarHypot(double x, double y);
ZELRT_API double kuDoubleScalarLog(double x);
ZELRT_API double kuDoubleScalarFloor(double x);
ZELRT_API double kuDoubleScalarCeil(double x);
ZELRT_API double kuDoubleScalarRound(double x);
ZELRT_API double kuDoubleScalarRem(double x, double y);
ZELRT_API double kuDoubleScalarMax(double x, double y);
ZELRT_API boolean_T kuDoubleScalarIsNaN(double x);
ZELRT_API boolean_T kuDoubleScalarIsInf(double x);

/* ---- host functions called by name ----
 * An entry point that cannot do its work (the FFT entry points below, when FFTW cannot plan a
 * batch or a buffer cannot be had) records the failure for its thread and returns without a
 * result; each call replaces what the previous call recorded. The module checks right after the
 * call: this raises "ZELRT:runTime:HostCallFailed" with the call's record when the last host
 * call of the thread failed (clearing the failure), and returns otherwise. */
ZELRT_API void zelrtCheckHostCallR2018a(const zelrtMCInfo* info, const zelrtStack* sp);

/* ---- FFT entry points (double precision; vector transforms or FFTW 3, see zelrt/testing.hpp) ---- */
ZELRT_API void zelrtFFTWSetNumThreads(int32_t n);
ZELRT_API void zelrtFFTW_1D_R2C(const double* in, double* out, int32_t one, int32_t L, int32_t m,
                                int32_t k, int32_t direction);
ZELRT_API void zelrtFFTW_1D_C2C(const double* in, double* out, int32_t one, int32_t L, int32_t m,
                                int32_t k, int32_t direction);

#ifdef __cplusplus
}
#endif

#endif
