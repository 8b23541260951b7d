/* The generated-code runtime: the C ABI that the module and the extension shell call.
 * Every reporter below is called only when the caller's own test has failed; none returns
 * after reporting (control passes to the jump buffer registered for the call). */
#ifndef ZELRT_ZELRT_H
#define ZELRT_ZELRT_H

#include <setjmp.h>

#include "zelrt/abi.h"

#ifdef __cplusplus
extern "C" {
#define ZELRT_NORETURN [[noreturn]]
#else
#define ZELRT_NORETURN _Noreturn
#endif

/* ---- memory, with per-call accounting ---- */
void* zelrtMallocPlg(size_t bytes);
void* zelrtCallocPlg(size_t count, size_t size);
void zelrtFreePlg2018a(const zelrtStack* sp, void* block);
int32_t zelrtSizeMulR2012b(int32_t a, int32_t b, const zelrtRTEInfo* info, const zelrtStack* sp);
ZELRT_NORETURN void zelrtHeapAllocationErrorR2012b(const zelrtRTEInfo* info, const zelrtStack* sp);

/* ---- clean-up stack ---- */
void zelrtHeapReferenceStackEnterFcnR2012b(const zelrtStack* sp);
void zelrtHeapReferenceStackLeaveFcnR2012b(const zelrtStack* sp);
void zelrtPushHeapReferenceStackR2018a(const zelrtStack* sp, void* handleAddress,
                                       zelrtReleaseFcn release);

/* ---- check reporters ---- */
void zelrtDynamicBoundsCheckR2012b(int32_t index, int32_t low, int32_t high,
                                   const zelrtBCInfo* info, const zelrtStack* sp);
void zelrtIntegerCheckR2012b(double value, const zelrtDCInfo* info, const zelrtStack* sp);
void zelrtNonNegativeCheckR2012b(double value, const zelrtDCInfo* info, const zelrtStack* sp);
void zelrtSizeEqCheckNDR2012b(const int32_t* size1, const int32_t* size2, const zelrtECInfo* info,
                              const zelrtStack* sp);
void zelrtSubAssignSizeCheck1dR2017a(int32_t targetCount, int32_t sourceCount,
                                     const zelrtECInfo* info, const zelrtStack* sp);
ZELRT_NORETURN void zelrtDivisionByZeroErrorR2012b(const zelrtRTEInfo* info, const zelrtStack* sp);
void zelrtBreakCheckR2012b(const zelrtStack* sp);
uint8_t* zelrtGetBreakCheckFlagAddressR2012b(void);

/* ---- raisers: nWords argument words (zelrtWord each) follow ---- */
ZELRT_NORETURN void zelrtErrorWithMessageIdR2018a(const zelrtStack* sp, const zelrtRTEInfo* info,
                                                  const char* msgId, const char* reportId,
                                                  int32_t nWords, ...);
ZELRT_NORETURN void zelrtErrMsgIdAndTxt(const zelrtStack* sp, const char* msgId, int32_t nWords,
                                        ...);

/* ---- lifecycle of one call and of the root handle ---- */
void zelrtCreateRootTLS(void** root, zelrtContext* context, void* errorHandler, int32_t count);
void zelrtDestroyRootTLS(void** root);
boolean_T zelrtFirstTimeR2012b(void* root);
void zelrtClearAllocCountR2012b(const zelrtStack* sp, boolean_T flag, int32_t a, int32_t b);
void zelrtEnterRtStackR2012b(const zelrtStack* sp);
void zelrtLeaveRtStackR2012b(const zelrtStack* sp);

/* ---- the trap: the shell registers the jump target of the call it runs ---- */
void zelrtSetSimThruJIT(zelrtStack* record, int32_t viaJit);
/* Arms the trap of this thread; a null buffer disarms it. The shell disarms after a call that
 * returned normally, so that no later error can jump into a frame that is gone. */
void zelrtSetJmpBuf(zelrtStack* record, jmp_buf* buffer);
/* Raises the pending error of the call as a host error (C++ exception zelrt::Error), after
 * reclaiming what the failed call still owns (its blocks and its root handle); disarms the trap. */
void zelrtReportParallelRunTimeError(zelrtStack* record);
const char* zelrtGetLibraryPath(const void* codeAddress);

/* ---- scalar mathematics ---- */
double kuDoubleScalarAbs(double x);
double kuDoubleScalarSqrt(double x);
double kuDoubleScalarHypot(double x, double y);
double kuDoubleScalarLog(double x);
double kuDoubleScalarFloor(double x);
double kuDoubleScalarCeil(double x);
double kuDoubleScalarRound(double x);
double kuDoubleScalarRem(double x, double y);
double kuDoubleScalarMax(double x, double y);
boolean_T kuDoubleScalarIsNaN(double x);
boolean_T kuDoubleScalarIsInf(double x);

/* ---- host functions called by name ----
 * An entry point that cannot do its work (the FFT entry points below, when FFTW cannot plan a
 * batch or a buffer cannot be had) records the failure for its thread and returns without a
 * result; each call replaces what the previous call recorded. The module checks right after the
 * call: this raises "ZELRT:runTime:HostCallFailed" with the call's record when the last host
 * call of the thread failed (clearing the failure), and returns otherwise. */
void zelrtCheckHostCallR2018a(const zelrtMCInfo* info, const zelrtStack* sp);

/* ---- FFT entry points (double precision; vector transforms or FFTW 3, see runtime.hpp) ---- */
void zelrtFFTWSetNumThreads(int32_t n);
void zelrtFFTW_1D_R2C(const double* in, double* out, int32_t one, int32_t L, int32_t m, int32_t k,
                      int32_t direction);
void zelrtFFTW_1D_C2C(const double* in, double* out, int32_t one, int32_t L, int32_t m, int32_t k,
                      int32_t direction);

#ifdef __cplusplus
}
#endif

#endif
