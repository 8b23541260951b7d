// Sums and the sample standard deviation.
#include "kernels/kernels.h"
#include "kernels/records.h"

real_T colMajorFlatIter(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* x,
                        int32_T n) {
  real_T s = x->data[0];
  zelrtStack st = zelChildFrame(sp);
  st.site = zelRS(ptr_gvar_instance, combineVectorElements_193);
  zelForLoopGuard(ptr_gvar_instance, &st, 2, n);
  // Strictly left to right: the rounding of every partial sum is part of the result.
  for (int32_T k = 2; k <= n; k++) {
    s += x->data[k - 1];
  }
  return s;
}

real_T combineVectorElements(void** ptr_gvar_instance, const zelrtStack* sp,
                             const zexArray_real_T* x, int32_T n) {
  if (x->size[0] == 0) {
    return 0.0;
  }
  return colMajorFlatIter(ptr_gvar_instance, sp, x, n);
}

real_T sum(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* x) {
  if (x->size[0] == 0) {
    return 0.0;
  }
  return colMajorFlatIter(ptr_gvar_instance, sp, x, x->size[0]);
}

real_T xnrm2(void**, int32_T n, const zexArray_real_T* x) {
  const int64_t count = n;
  const int64_t incx = 1;
  return dnrm2_(&count, x->data, &incx);
}

real_T vvarstd(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* v,
               int32_T n) {
  if (n == 0) {
    return zelNaN();
  }
  if (n == 1) {
    return b_isfinite(ptr_gvar_instance, v->data[0]) ? 0.0 : zelNaN();
  }
  zelrtStack st = zelChildFrame(sp);
  zelrtHeapReferenceStackEnterFcnR2012b(sp);
  // The mean is summed on the caller's frame: a failed loop guard of the sum shows the sum's
  // own line directly below the caller's.
  const real_T xbar = combineVectorElements(ptr_gvar_instance, sp, v, n) / static_cast<real_T>(n);
  zexArray_real_T* absdiff;
  st.site = zelRS(ptr_gvar_instance, vvarstd_1);
  zexInit_real_T1(&st, &absdiff, 1, zelRTE(ptr_gvar_instance, vvarstd_1_33), true);
  const int32_T oldNumel = absdiff->size[0];
  absdiff->size[0] = n;
  st.site = zelRS(ptr_gvar_instance, vvarstd_124);
  zexEnsureCapacity_real_T1(&st, absdiff, oldNumel, zelRTE(ptr_gvar_instance, vvarstd_124_9));
  st.site = zelRS(ptr_gvar_instance, vvarstd_125);
  zelForLoopGuard(ptr_gvar_instance, &st, 1, n);
  for (int32_T k = 0; k < n; k++) {
    absdiff->data[k] = __builtin_fabs(v->data[k] - xbar);
  }
  // The BLAS norm is overflow-safe, so no sum of squares is formed here.
  const real_T norm = xnrm2(ptr_gvar_instance, n, absdiff);
  st.site = zelRS(ptr_gvar_instance, vvarstd_126);
  const real_T y = norm / b_sqrt(ptr_gvar_instance, &st, static_cast<real_T>(n - 1));
  st.site = zelRS(ptr_gvar_instance, vvarstd_127);
  zexFree_real_T(&st, &absdiff);
  zelrtHeapReferenceStackLeaveFcnR2012b(sp);
  return y;
}

real_T b_std(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* x) {
  // The column taken as a one-dimensional array of its first extent: a view, nothing copied.
  int32_T count = x->size[0];
  zexArray_real_T v;
  v.data = x->data;
  v.size = &count;
  v.allocatedSize = x->allocatedSize;
  v.numDimensions = 1;
  v.canFreeData = false;
  return vvarstd(ptr_gvar_instance, sp, &v, count);
}
