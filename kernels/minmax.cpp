// NaN-skipping vector maximum and minimum with the index of the first occurrence.
#include "kernels/kernels.h"
#include "kernels/records.h"

// Finds the largest or smallest non-NaN element of a vector and its one-based position. Both entry
// points share one search, which settles lengths 0, 1 and 2 itself; for longer vectors it skips
// the leading NaNs and hands the rest to a running kernel for the chosen direction. An index of 0
// from the skip means that all elements are NaN, and the kernels must not be started with it.
int32_T findFirst(void**, const zexArray_real_T* x) {
  const int32_T n = x->size[0];
  for (int32_T k = 1; k <= n; k++) {
    if (!__builtin_isnan(x->data[k - 1])) {
      return k;
    }
  }
  return 0;
}

namespace {

// The loop k = first+1..last of the running kernels, guarded on a frame whose site is the
// kernel's own loop line. A loop without passes (first >= last) is never guarded.
void guardKernelLoop(void** ptr_gvar_instance, const zelrtStack* sp, const zelrtRSInfo* site,
                     int32_T first, int32_T last) {
  // The test also keeps first + 1 from overflowing, since first is then below last.
  if (first < last) {
    zelrtStack st = zelChildFrame(sp);
    st.site = site;
    zelForLoopGuard(ptr_gvar_instance, &st, first + 1, last);
  }
}

} // namespace

void minOrMaxRealFloatVectorKernel(void** ptr_gvar_instance, const zelrtStack* sp,
                                   const zexArray_real_T* x, int32_T first, int32_T last,
                                   real_T* ex, int32_T* idx) {
  const real_T* xd = x->data;
  // Needs 1 <= first <= length and a non-NaN x(first): every comparison with a NaN start is false,
  // so it would never be replaced.
  real_T e = xd[first - 1];
  int32_T at = first;
  *ex = e;
  *idx = at;
  guardKernelLoop(ptr_gvar_instance, sp, zelRS(ptr_gvar_instance, unaryMinOrMax_910), first, last);
  for (int32_T k = first + 1; k <= last; k++) {
    const real_T v = xd[k - 1];
    // False when v is NaN or equal to e, so later NaNs are skipped and ties keep the lower index:
    // for NaN, 3, 5, NaN, 5 the start is 2 and the result is 5 at 3.
    if (e < v) {
      e = v;
      at = k;
    }
  }
  *ex = e;
  *idx = at;
}

void b_minOrMaxRealFloatVectorKernel(void** ptr_gvar_instance, const zelrtStack* sp,
                                     const zexArray_real_T* x, int32_T first, int32_T last,
                                     real_T* ex, int32_T* idx) {
  const real_T* xd = x->data;
  real_T e = xd[first - 1];
  int32_T at = first;
  *ex = e;
  *idx = at;
  guardKernelLoop(ptr_gvar_instance, sp, zelRS(ptr_gvar_instance, b_unaryMinOrMax_910), first,
                  last);
  for (int32_T k = first + 1; k <= last; k++) {
    const real_T v = xd[k - 1];
    // Strict here too: 4, 2, 2 gives 2 at index 2, not 3.
    if (e > v) {
      e = v;
      at = k;
    }
  }
  *ex = e;
  *idx = at;
}

zelMinMaxLevels zelMaxLevels(void** ptr_gvar_instance) {
  return {{zelRS(ptr_gvar_instance, max_15), zelRS(ptr_gvar_instance, minOrMax_16),
           zelRS(ptr_gvar_instance, minOrMax_38)}};
}

zelMinMaxLevels zelMinLevels(void** ptr_gvar_instance) {
  return {{zelRS(ptr_gvar_instance, min_13), zelRS(ptr_gvar_instance, minOrMax_19),
           zelRS(ptr_gvar_instance, minOrMax_40)}};
}

namespace {

// Shared by both directions; `greater` selects the maximum. The three level frames live here,
// each chained to the one above, so that every report from the search carries them.
void minOrMax(void** ptr_gvar_instance, const zelrtStack* sp, const zelMinMaxLevels* levels,
              const zexArray_real_T* x, bool greater, real_T* ex, int32_T* idx) {
  // The frames are linked before any check because the empty-array report and the kernels' loop
  // guard both start from the innermost one.
  zelrtStack outer = zelChildFrame(sp);
  outer.site = levels->site[0];
  zelrtStack middle = zelChildFrame(&outer);
  middle.site = levels->site[1];
  zelrtStack inner = zelChildFrame(&middle);
  inner.site = levels->site[2];
  const int32_T n = x->size[0];
  // Tested before any element is read, since an empty vector has no v[0].
  if (n == 0) {
    zelrtErrorWithMessageIdR2018a(&inner, zelRTE(ptr_gvar_instance, unaryMinOrMax_77_27),
                                  "Genix:toolbox:zel_min_or_max_varDimZero",
                                  "Genix:toolbox:zel_min_or_max_varDimZero", 0);
  }
  const real_T* v = x->data;
  if (n == 1) {
    *ex = v[0];
    *idx = 1;
    return;
  }
  if (n == 2) {
    const bool secondWins = greater ? v[0] < v[1] : v[0] > v[1];
    // The comparison alone cannot pick the second element when the first is NaN, hence the extra
    // clause: (NaN, 7) gives 7 at 2. (7, NaN), equal values and two NaNs all keep the first.
    if (secondWins || (__builtin_isnan(v[0]) && !__builtin_isnan(v[1]))) {
      *ex = v[1];
      *idx = 2;
    } else {
      *ex = v[0];
      *idx = 1;
    }
    return;
  }
  const int32_T first = findFirst(ptr_gvar_instance, x);
  // With first at 0 a kernel would read the element before the data, so this case returns x(1), a
  // NaN, at index 1.
  if (first == 0) {
    *ex = v[0];
    *idx = 1;
  } else if (greater) {
    minOrMaxRealFloatVectorKernel(ptr_gvar_instance, &inner, x, first, n, ex, idx);
  } else {
    b_minOrMaxRealFloatVectorKernel(ptr_gvar_instance, &inner, x, first, n, ex, idx);
  }
}

} // namespace

void maximum(void** ptr_gvar_instance, const zelrtStack* sp, const zelMinMaxLevels* levels,
             const zexArray_real_T* x, real_T* ex, int32_T* idx) {
  minOrMax(ptr_gvar_instance, sp, levels, x, true, ex, idx);
}

void minimum(void** ptr_gvar_instance, const zelrtStack* sp, const zelMinMaxLevels* levels,
             const zexArray_real_T* x, real_T* ex, int32_T* idx) {
  minOrMax(ptr_gvar_instance, sp, levels, x, false, ex, idx);
}
