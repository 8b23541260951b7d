// The inline check convention: every check is tested here, in the module, and only a failing
// test calls the host's reporter, which does not return.
#pragma once

#include "runtime/errors.h"
#include "runtime/records.h"

// A child frame of sp: prev = sp, the same root handle; site is set before each call.
inline zelrtStack zelChildFrame(const zelrtStack* sp) {
  zelrtStack st;
  st.site = nullptr;
  st.tls = sp->tls;
  st.prev = sp;
  return st;
}

// Index i into an extent n (or fixed bounds 1..n): returns i when 1 <= i <= n.
inline int32_T zelBoundsCheck(int32_T i, int32_T n, const zelrtBCInfo* info, const zelrtStack* sp) {
  if (i < 1 || i > n) {
    zelrtDynamicBoundsCheckR2012b(i, 1, n, info, sp);
  }
  return i;
}

// Whole-number test of a double used as an index; NaN fails, infinities pass.
inline void zelIntegerCheck(double x, const zelrtDCInfo* info, const zelrtStack* sp) {
  if (__builtin_floor(x) != x) {
    zelrtIntegerCheckR2012b(x, info, sp);
  }
}

inline void zelNonNegativeCheck(int32_T n, const zelrtDCInfo* info, const zelrtStack* sp) {
  if (n < 0) {
    zelrtNonNegativeCheckR2012b(static_cast<double>(n), info, sp);
  }
}

inline void zelSizeEqCheck2(const int32_T* a, const int32_T* b, const zelrtECInfo* info,
                            const zelrtStack* sp) {
  if (a[0] != b[0] || a[1] != b[1]) {
    zelrtSizeEqCheckNDR2012b(a, b, info, sp);
  }
}

inline void zelSubAssignCheck1d(int32_T target, int32_T source, const zelrtECInfo* info,
                                const zelrtStack* sp) {
  if (target != source) {
    zelrtSubAssignSizeCheck1dR2017a(target, source, info, sp);
  }
}

// Counted-loop guard for a loop first..last in steps of 1. `sp` is the frame whose site is the
// loop's own call-site record; the guard adds the frame of the check unit.
inline void zelForLoopGuard(void** ptr_gvar_instance, const zelrtStack* sp, int32_T first,
                            int32_T last) {
  if (first <= last && last == 2147483647) {
    zelrtStack st = zelChildFrame(sp);
    st.site = zelRS(ptr_gvar_instance, forloop_21);
    check_forloop_overflow_error(ptr_gvar_instance, &st);
  }
}

// Interrupt check point: the host is asked only when its flag byte is set.
inline void zelBreakCheck(void** ptr_gvar_instance, const zelrtStack* sp) {
  const uint8_t* flag = *static_cast<uint8_t* const*>(ptr_gvar_instance[ZEL_ENTRY_BREAK]);
  if (flag != nullptr && *flag != 0) {
    zelrtBreakCheckR2012b(sp);
  }
}

// The coverage record of the instance (entry 2), first argument of every covrt call.
inline covrtInstance* zelCoverage(void** ptr_gvar_instance) {
  return static_cast<covrtInstance*>(ptr_gvar_instance[ZEL_ENTRY_COVERAGE]);
}

// A character message argument: class, count, address.
#define ZEL_CHAR_ARG(s) (zelrtWord)4, (zelrtWord)(sizeof(s) - 1), (zelrtWord)(s)
