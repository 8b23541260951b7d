// Normalized cross-correlation of a template with a search image.
//
// For every window w of A with elements a, and mn = m * n:
//   C = (sum t a - (sum a)(sum t) / mn) / (sqrt(sum (t - mean t)^2) sqrt(sum a^2 - (sum a)^2 / mn))
// where the raw correlation comes from xcorr2_fast, the window sums from local_sum, and the
// template norm is sqrt(mn - 1) times its sample standard deviation. Positions whose
// denominator does not exceed a tolerance relative to the largest denominator stay 0. The
// order of operations below is the one the results are defined by.
#include "correlation/xcorr2_norm.h"

#include "correlation/correlation.h"
#include "kernels/kernels.h"

namespace {

// sqrt(eps(1)) = 2^-26: coefficients further than this beyond magnitude 1 are set to 0.
constexpr real_T kCoefficientSlack = 1.4901161193847656e-08;

int32_T numelOf(const zexArray_real_T* x) {
  return x->size[0] * x->size[1];
}

// dst := a copy of src, same size.
void copyInto(const zelrtStack* sp, const zexArray_real_T* src, zexArray_real_T* dst,
              const zelrtRTEInfo* where) {
  const int32_T oldNumel = numelOf(dst);
  dst->size[0] = src->size[0];
  dst->size[1] = src->size[1];
  zexEnsureCapacity_real_T(sp, dst, oldNumel, where);
  const int32_T count = numelOf(src);
  for (int32_T k = 0; k < count; k++) {
    dst->data[k] = src->data[k];
  }
}

// 1 when the one-based index lies outside 1..extent. Branch-free, so that a pass that checks
// every index of a long list stays one vector loop; the exact failure, if any, is then found
// and reported by reportFirstOutside.
inline uint32_t isOutside(int32_T idx, int32_T extent) {
  return static_cast<uint32_t>(idx) - 1u >= static_cast<uint32_t>(extent) ? 1u : 0u;
}

// The bounds check of each index in order: reports the first one outside 1..extent.
void reportFirstOutside(const int32_T* idx, int32_T count, int32_T extent, const zelrtBCInfo* info,
                        const zelrtStack* sp) {
  for (int32_T k = 0; k < count; k++) {
    zelBoundsCheck(idx[k], extent, info, sp);
  }
}

// dst(k) = src(idx(k)) for k = 1..count, each index bounds-checked against the extent of src
// before it is read. `identity`: the indices are 1..count in order (every position of the
// surface was selected), so the checks reduce to count <= extent and the gather to a copy.
void gatherChecked(const real_T* src, int32_T extent, const int32_T* idx, int32_T count,
                   bool identity, real_T* dst, const zelrtBCInfo* info, const zelrtStack* sp) {
  if (identity && count <= extent) {
    for (int32_T k = 0; k < count; k++) {
      dst[k] = src[k];
    }
    return;
  }
  for (int32_T k = 0; k < count; k++) {
    dst[k] = src[zelBoundsCheck(idx[k], extent, info, sp) - 1];
  }
}

// The failed finiteness check of input 1 (T) or 2 (A), reported through the validateattributes
// level below the given call site.
[[noreturn]] void reportNotFinite(void** ptr_gvar_instance, const zelrtStack* sp,
                                  const zelrtRSInfo* site, int32_T input) {
  zelrtStack st = zelChildFrame(sp);
  st.site = site;
  zelrtStack validate = zelChildFrame(&st);
  validate.site = zelRS(ptr_gvar_instance, validateattributes_70);
  const zelrtRTEInfo* where = zelRTE(ptr_gvar_instance, validatefinite_13_37);
  if (input == 1) {
    zelrtErrorWithMessageIdR2018a(
        &validate, where, "Genix:toolbox:ValidateattributesexpectedFinite",
        "Vorlan:xcorr2_norm:expectedFinite", 3, ZEL_CHAR_ARG("input number 1, T,"));
  }
  zelrtErrorWithMessageIdR2018a(&validate, where, "Genix:toolbox:ValidateattributesexpectedFinite",
                                "Vorlan:xcorr2_norm:expectedFinite", 3,
                                ZEL_CHAR_ARG("input number 2, A,"));
}

} // namespace

void xcorr2_norm(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* T_in,
                 const zexArray_real_T* A_in, zexArray_real_T* C) {
  zelrtStack st = zelChildFrame(sp);
  zexArray_real_T* T;
  zexArray_real_T* A;
  zexArray_real_T* xcorr_TA;
  zexArray_real_T* local_sum_A;
  zexArray_real_T* A2;
  zexArray_real_T* local_sum_A2;
  zexArray_real_T* denom;
  zexArray_real_T view;
  int32_T viewCount;
  covrtLogFcn(zelCoverage(ptr_gvar_instance), zcov_xcorr2_norm, zcov_xcorr2_norm_fcn_xcorr2_norm);
  covrtLogBasicBlock(zelCoverage(ptr_gvar_instance), zcov_xcorr2_norm,
                     zcov_xcorr2_norm_block_xcorr2_norm);
  zelrtHeapReferenceStackEnterFcnR2012b(sp);

  // Checked copies of both inputs, each shifted so that its minimum is not negative.
  st.site = zelRS(ptr_gvar_instance, b_xcorr2_norm_63);
  zexInit_real_T(&st, &T, 2, zelRTE(ptr_gvar_instance, xcorr2_norm_63_2), true);
  st.site = zelRS(ptr_gvar_instance, c_xcorr2_norm_63);
  zexInit_real_T(&st, &A, 2, zelRTE(ptr_gvar_instance, xcorr2_norm_63_5), true);
  st.site = zelRS(ptr_gvar_instance, xcorr2_norm_63);
  ParseInputs(ptr_gvar_instance, &st, T_in, A_in, T, A);

  // The raw correlation of T with A, whose storage later holds the numerator and then |C|.
  st.site = zelRS(ptr_gvar_instance, b_xcorr2_norm_77);
  zexInit_real_T(&st, &xcorr_TA, 2, zelRTE(ptr_gvar_instance, xcorr2_norm_77_1), true);
  st.site = zelRS(ptr_gvar_instance, xcorr2_norm_77);
  xcorr2_fast(ptr_gvar_instance, &st, T, A, xcorr_TA);

  const int32_T m = T->size[0];
  const int32_T n = T->size[1];
  const int32_T mn = m * n;
  const real_T mnd = static_cast<real_T>(mn);

  // Window sums of A over windows of the template's size.
  st.site = zelRS(ptr_gvar_instance, b_xcorr2_norm_82);
  zexInit_real_T(&st, &local_sum_A, 2, zelRTE(ptr_gvar_instance, xcorr2_norm_82_1), true);
  st.site = zelRS(ptr_gvar_instance, xcorr2_norm_82);
  local_sum(ptr_gvar_instance, &st, A, static_cast<real_T>(m), static_cast<real_T>(n), local_sum_A);

  // Window sums of A squared.
  st.site = zelRS(ptr_gvar_instance, b_xcorr2_norm_83);
  zexInit_real_T(&st, &A2, 2, zelRTE(ptr_gvar_instance, xcorr2_norm_83_26), true);
  A2->size[0] = A->size[0];
  A2->size[1] = A->size[1];
  st.site = zelRS(ptr_gvar_instance, c_xcorr2_norm_83);
  zexEnsureCapacity_real_T(&st, A2, 0, zelRTE(ptr_gvar_instance, b_xcorr2_norm_83_26));
  {
    const int32_T count = numelOf(A);
    for (int32_T k = 0; k < count; k++) {
      A2->data[k] = A->data[k] * A->data[k];
    }
  }
  st.site = zelRS(ptr_gvar_instance, xcorr2_norm_84);
  zexFree_real_T(&st, &A);
  st.site = zelRS(ptr_gvar_instance, d_xcorr2_norm_83);
  zexInit_real_T(&st, &local_sum_A2, 2, zelRTE(ptr_gvar_instance, xcorr2_norm_83_1), true);
  st.site = zelRS(ptr_gvar_instance, xcorr2_norm_83);
  local_sum(ptr_gvar_instance, &st, A2, static_cast<real_T>(m), static_cast<real_T>(n),
            local_sum_A2);
  st.site = zelRS(ptr_gvar_instance, xcorr2_norm_85);
  zexFree_real_T(&st, &A2);

  // The spread of A in each window, local_sum_A2 - local_sum_A^2 / mn, overwrites local_sum_A2.
  // The squared sums, then denom_A, then denom share one array. The squared sums are divided
  // and subtracted in one pass, each element through the same operations in the same order as
  // step by step.
  st.site = zelRS(ptr_gvar_instance, b_xcorr2_norm_88);
  zexInit_real_T(&st, &denom, 2, zelRTE(ptr_gvar_instance, xcorr2_norm_88_40), true);
  st.site = zelRS(ptr_gvar_instance, xcorr2_norm_88);
  power(ptr_gvar_instance, &st, local_sum_A, denom);
  zelSizeEqCheck2(local_sum_A2->size, denom->size, zelEC(ptr_gvar_instance, xcorr2_norm_88_21), sp);
  const int32_T surfaceCount = numelOf(denom);
  {
    real_T* den = denom->data;
    real_T* diff = local_sum_A2->data;
    for (int32_T k = 0; k < surfaceCount; k++) {
      const real_T q = den[k] / mnd;
      diff[k] = diff[k] - q;
    }
    // A spread made negative by rounding counts as 0. A pass of its own, so that the host call
    // does not keep the divisions above from running as vector operations.
    for (int32_T k = 0; k < surfaceCount; k++) {
      den[k] = kuDoubleScalarMax(diff[k], 0.0);
    }
  }
  d_sqrt(ptr_gvar_instance, denom);
  st.site = zelRS(ptr_gvar_instance, xcorr2_norm_90);
  zexFree_real_T(&st, &local_sum_A2);

  // The template norm, sqrt(mn - 1) times the sample standard deviation.
  real_T denom_T = mnd - 1.0;
  st.site = zelRS(ptr_gvar_instance, xcorr2_norm_91);
  c_sqrt(ptr_gvar_instance, &st, &denom_T);
  zelColumnView(T, &viewCount, &view);
  denom_T = denom_T * b_std(ptr_gvar_instance, &st, &view);

  // In one pass: the denominator, then g (which overwrites local_sum_A) and the
  // numerator (which overwrites xcorr_TA). The template sum is taken first; it reads only T.
  st.site = zelRS(ptr_gvar_instance, xcorr2_norm_93);
  const real_T sT = sum(ptr_gvar_instance, &st, &view);
  zelSizeEqCheck2(xcorr_TA->size, local_sum_A->size, zelEC(ptr_gvar_instance, xcorr2_norm_93_14),
                  sp);
  {
    real_T* den = denom->data;
    real_T* g = local_sum_A->data;
    real_T* numerator = xcorr_TA->data;
    for (int32_T k = 0; k < surfaceCount; k++) {
      den[k] = denom_T * den[k];
      const real_T gk = (g[k] * sT) / mnd;
      g[k] = gk;
      numerator[k] = numerator[k] - gk;
    }
  }
  st.site = zelRS(ptr_gvar_instance, xcorr2_norm_94);
  zexFree_real_T(&st, &T);
  st.site = zelRS(ptr_gvar_instance, xcorr2_norm_95);
  zexFree_real_T(&st, &local_sum_A);

  // The division and the clean-up of the surface report on the frame received, as steps of
  // this function.
  normalize_surface(ptr_gvar_instance, sp, xcorr_TA, denom, C);
  st.site = zelRS(ptr_gvar_instance, xcorr2_norm_107);
  zexFree_real_T(&st, &denom);
  st.site = zelRS(ptr_gvar_instance, xcorr2_norm_108);
  zexFree_real_T(&st, &xcorr_TA);
  zelrtHeapReferenceStackLeaveFcnR2012b(sp);
}

void normalize_surface(void** ptr_gvar_instance, const zelrtStack* sp, zexArray_real_T* numerator,
                       const zexArray_real_T* denom, zexArray_real_T* C) {
  zelrtStack st = zelChildFrame(sp);
  zexArray_real_T* i_nonzero;
  zexArray_boolean_T* mask;
  zexArray_int32_T* found;
  zexArray_real_T* selectedNumerators;
  zexArray_real_T* selectedDenominators;
  zexArray_real_T* quotients;
  zexArray_int32_T* outliers;
  zexArray_real_T view;
  int32_T viewCount;
  real_T tolerance;
  const int32_T surfaceCount = numelOf(denom);
  zelrtHeapReferenceStackEnterFcnR2012b(sp);

  // C starts as zeros of the numerator's size.
  {
    const int32_T oldNumel = numelOf(C);
    C->size[0] = numerator->size[0];
    C->size[1] = numerator->size[1];
    st.site = zelRS(ptr_gvar_instance, xcorr2_norm_98);
    zexEnsureCapacity_real_T(&st, C, oldNumel, zelRTE(ptr_gvar_instance, xcorr2_norm_98_1));
    const int32_T count = numelOf(C);
    real_T* c = C->data;
    for (int32_T k = 0; k < count; k++) {
      c[k] = 0.0;
    }
  }
  const int32_T numelC = numelOf(C);

  // The tolerance, relative to the largest denominator. The magnitudes go into the array that
  // later holds i_nonzero.
  st.site = zelRS(ptr_gvar_instance, b_xcorr2_norm_99);
  zexInit_real_T1(&st, &i_nonzero, 1, zelRTE(ptr_gvar_instance, xcorr2_norm_99_25), true);
  zelColumnView(denom, &viewCount, &view);
  st.site = zelRS(ptr_gvar_instance, xcorr2_norm_99);
  b_abs(ptr_gvar_instance, &st, &view, i_nonzero);
  {
    const zelMinMaxLevels levels = zelMaxLevels(ptr_gvar_instance);
    real_T maxabs;
    int32_T where;
    maximum(ptr_gvar_instance, &st, &levels, i_nonzero, &maxabs, &where);
    tolerance = eps(ptr_gvar_instance, maxabs);
  }
  c_sqrt(ptr_gvar_instance, &st, &tolerance);

  // The positions whose denominator exceeds the tolerance.
  st.site = zelRS(ptr_gvar_instance, b_xcorr2_norm_100);
  zexInit_boolean_T(&st, &mask, 2, zelRTE(ptr_gvar_instance, xcorr2_norm_100_24), true);
  mask->size[0] = denom->size[0];
  mask->size[1] = denom->size[1];
  st.site = zelRS(ptr_gvar_instance, c_xcorr2_norm_100);
  zexEnsureCapacity_boolean_T(&st, mask, 0, zelRTE(ptr_gvar_instance, b_xcorr2_norm_100_24));
  {
    const real_T* den = denom->data;
    boolean_T* above = mask->data;
    for (int32_T k = 0; k < surfaceCount; k++) {
      above[k] = den[k] > tolerance;
    }
  }
  st.site = zelRS(ptr_gvar_instance, d_xcorr2_norm_100);
  zexInit_int32_T(&st, &found, 1, zelRTE(ptr_gvar_instance, xcorr2_norm_100_13), true);
  {
    st.site = zelRS(ptr_gvar_instance, xcorr2_norm_100);
    zelrtStack findFrame = zelChildFrame(&st);
    findFrame.site = zelRS(ptr_gvar_instance, find_41);
    zel_find(ptr_gvar_instance, &findFrame, mask, found);
  }
  const int32_T nz = found->size[0];
  {
    const int32_T oldNumel = i_nonzero->size[0];
    i_nonzero->size[0] = nz;
    st.site = zelRS(ptr_gvar_instance, e_xcorr2_norm_100);
    zexEnsureCapacity_real_T1(&st, i_nonzero, oldNumel,
                              zelRTE(ptr_gvar_instance, xcorr2_norm_100_1));
    const int32_T* from = found->data;
    real_T* to = i_nonzero->data;
    for (int32_T k = 0; k < nz; k++) {
      to[k] = static_cast<real_T>(from[k]);
    }
  }

  // C(i_nonzero) = numerator(i_nonzero) ./ denom(i_nonzero). The checked indices
  // into C are kept in the storage of the find result, and serve the two gathers: they are the
  // same conversions of i_nonzero, each checked again against its own array.
  {
    const real_T* from = i_nonzero->data;
    int32_T* to = found->data;
    uint32_t outside = 0;
    for (int32_T k = 0; k < nz; k++) {
      const int32_T idx = static_cast<int32_T>(from[k]);
      to[k] = idx;
      outside |= isOutside(idx, numelC);
    }
    if (outside != 0) {
      reportFirstOutside(to, nz, numelC, zelBC(ptr_gvar_instance, C_101_3), sp);
    }
  }
  const int32_T* index = found->data;
  // The indices come from a search of all surfaceCount positions in ascending order, so there
  // are surfaceCount of them only when they are exactly 1..surfaceCount.
  const bool everyPosition = nz == surfaceCount;
  st.site = zelRS(ptr_gvar_instance, b_xcorr2_norm_101);
  zexInit_real_T1(&st, &selectedNumerators, 1, zelRTE(ptr_gvar_instance, xcorr2_norm_101_16), true);
  selectedNumerators->size[0] = nz;
  st.site = zelRS(ptr_gvar_instance, c_xcorr2_norm_101);
  zexEnsureCapacity_real_T1(&st, selectedNumerators, 0,
                            zelRTE(ptr_gvar_instance, b_xcorr2_norm_101_16));
  {
    const int32_T count = numelOf(numerator);
    gatherChecked(numerator->data, count, index, nz, everyPosition, selectedNumerators->data,
                  zelBC(ptr_gvar_instance, numerator_101_26), sp);
  }
  st.site = zelRS(ptr_gvar_instance, d_xcorr2_norm_101);
  zexInit_real_T1(&st, &selectedDenominators, 1, zelRTE(ptr_gvar_instance, xcorr2_norm_101_40),
                  true);
  selectedDenominators->size[0] = nz;
  st.site = zelRS(ptr_gvar_instance, e_xcorr2_norm_101);
  zexEnsureCapacity_real_T1(&st, selectedDenominators, 0,
                            zelRTE(ptr_gvar_instance, b_xcorr2_norm_101_40));
  gatherChecked(denom->data, surfaceCount, index, nz, everyPosition, selectedDenominators->data,
                zelBC(ptr_gvar_instance, denom_101_46), sp);
  st.site = zelRS(ptr_gvar_instance, f_xcorr2_norm_101);
  zexInit_real_T1(&st, &quotients, 1, zelRTE(ptr_gvar_instance, xcorr2_norm_101_37), true);
  st.site = zelRS(ptr_gvar_instance, xcorr2_norm_101);
  rdivide(ptr_gvar_instance, &st, selectedNumerators, selectedDenominators, quotients);
  zelSubAssignCheck1d(nz, quotients->size[0], zelEC(ptr_gvar_instance, xcorr2_norm_101_1), sp);
  {
    const real_T* q = quotients->data;
    real_T* c = C->data;
    if (everyPosition) {
      for (int32_T k = 0; k < nz; k++) {
        c[k] = q[k];
      }
    } else {
      for (int32_T k = 0; k < nz; k++) {
        c[index[k] - 1] = q[k];
      }
    }
  }
  st.site = zelRS(ptr_gvar_instance, xcorr2_norm_102);
  zexFree_boolean_T(&st, &mask);
  st.site = zelRS(ptr_gvar_instance, b_xcorr2_norm_102);
  zexFree_int32_T(&st, &found);
  st.site = zelRS(ptr_gvar_instance, xcorr2_norm_103);
  zexFree_real_T(&st, &i_nonzero);
  st.site = zelRS(ptr_gvar_instance, xcorr2_norm_104);
  zexFree_real_T(&st, &selectedNumerators);
  st.site = zelRS(ptr_gvar_instance, b_xcorr2_norm_104);
  zexFree_real_T(&st, &selectedDenominators);
  st.site = zelRS(ptr_gvar_instance, xcorr2_norm_105);
  zexFree_real_T(&st, &quotients);

  // Coefficients beyond 1 by more than rounding can explain are set to 0. The
  // magnitudes reuse the numerator's storage.
  st.site = zelRS(ptr_gvar_instance, xcorr2_norm_106);
  c_abs(ptr_gvar_instance, &st, C, numerator);
  {
    const real_T* magnitude = numerator->data;
    int32_T count = 0;
    for (int32_T k = 0; k < numelC; k++) {
      count += magnitude[k] + -1.0 > kCoefficientSlack;
    }
    st.site = zelRS(ptr_gvar_instance, b_xcorr2_norm_106);
    zexInit_int32_T(&st, &outliers, 1, zelRTE(ptr_gvar_instance, xcorr2_norm_106_4), true);
    outliers->size[0] = count;
    st.site = zelRS(ptr_gvar_instance, c_xcorr2_norm_106);
    zexEnsureCapacity_int32_T(&st, outliers, 0, zelRTE(ptr_gvar_instance, b_xcorr2_norm_106_4));
    // Usually there are none, and the pass that collects them is not needed.
    if (count > 0) {
      int32_T* at = outliers->data;
      int32_T next = 0;
      for (int32_T k = 0; k < numelC; k++) {
        if (magnitude[k] + -1.0 > kCoefficientSlack) {
          at[next] = k + 1;
          next++;
        }
      }
      real_T* c = C->data;
      for (int32_T k = 0; k < count; k++) {
        const int32_T idx = zelBoundsCheck(at[k], numelC, zelBC(ptr_gvar_instance, C_106_1), sp);
        c[idx - 1] = 0.0;
      }
    }
    st.site = zelRS(ptr_gvar_instance, d_xcorr2_norm_106);
    zexFree_int32_T(&st, &outliers);
  }
  zelrtHeapReferenceStackLeaveFcnR2012b(sp);
}

void ParseInputs(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* T_in,
                 const zexArray_real_T* A_in, zexArray_real_T* T, zexArray_real_T* A) {
  zelrtStack st = zelChildFrame(sp);
  covrtInstance* cov = zelCoverage(ptr_gvar_instance);
  covrtLogFcn(cov, zcov_xcorr2_norm, zcov_xcorr2_norm_fcn_ParseInputs);
  covrtLogBasicBlock(cov, zcov_xcorr2_norm, zcov_xcorr2_norm_block_ParseInputs);

  // Both inputs must be finite: T is tested first, then A.
  if (!all(ptr_gvar_instance, T_in)) {
    reportNotFinite(ptr_gvar_instance, sp, zelRS(ptr_gvar_instance, xcorr2_norm_242), 1);
  }
  if (!all(ptr_gvar_instance, A_in)) {
    reportNotFinite(ptr_gvar_instance, sp, zelRS(ptr_gvar_instance, xcorr2_norm_243), 2);
  }

  // The size decisions are only reported; a template of fewer than two elements or
  // larger than the image is processed like any other.
  covrtLogFcn(cov, zcov_xcorr2_norm, zcov_xcorr2_norm_fcn_checkSizesTandA);
  covrtLogIf(cov, zcov_xcorr2_norm, 0, zcov_xcorr2_norm_if_tooFewElements, numelOf(T_in) < 2);
  int32_T larger = covrtLogCond(cov, zcov_xcorr2_norm, 0, zcov_xcorr2_norm_cond_fewerRows,
                                A_in->size[0] < T_in->size[0]);
  if (larger == 0) {
    larger = covrtLogCond(cov, zcov_xcorr2_norm, 0, zcov_xcorr2_norm_cond_fewerColumns,
                          A_in->size[1] < T_in->size[1]);
  }
  if (larger != 0) {
    covrtLogMcdc(cov, zcov_xcorr2_norm, 0, zcov_xcorr2_norm_mcdc_templateLarger, 1);
    covrtLogIf(cov, zcov_xcorr2_norm, 0, zcov_xcorr2_norm_if_templateLarger, 1);
  } else {
    covrtLogMcdc(cov, zcov_xcorr2_norm, 0, zcov_xcorr2_norm_mcdc_templateLarger, 0);
    covrtLogIf(cov, zcov_xcorr2_norm, 0, zcov_xcorr2_norm_if_templateLarger, 0);
  }

  // The copies: A is shifted before T, so an empty A is reported first.
  st.site = zelRS(ptr_gvar_instance, b_xcorr2_norm_250);
  copyInto(&st, A_in, A, zelRTE(ptr_gvar_instance, xcorr2_norm_250_5));
  st.site = zelRS(ptr_gvar_instance, xcorr2_norm_250);
  shiftData(ptr_gvar_instance, &st, A);
  st.site = zelRS(ptr_gvar_instance, b_xcorr2_norm_251);
  copyInto(&st, T_in, T, zelRTE(ptr_gvar_instance, xcorr2_norm_251_5));
  st.site = zelRS(ptr_gvar_instance, xcorr2_norm_251);
  shiftData(ptr_gvar_instance, &st, T);

  // A flat template is only reported; its surface comes out all zeros anyway.
  covrtLogFcn(cov, zcov_xcorr2_norm, zcov_xcorr2_norm_fcn_checkIfFlat);
  st.site = zelRS(ptr_gvar_instance, xcorr2_norm_253);
  zelrtStack flatFrame = zelChildFrame(&st);
  flatFrame.site = zelRS(ptr_gvar_instance, xcorr2_norm_285);
  zexArray_real_T view;
  int32_T viewCount;
  zelColumnView(T, &viewCount, &view);
  const real_T spread = b_std(ptr_gvar_instance, &flatFrame, &view);
  covrtLogIf(cov, zcov_xcorr2_norm, 0, zcov_xcorr2_norm_if_flatTemplate, spread == 0.0);
}

void shiftData(void** ptr_gvar_instance, const zelrtStack* sp, zexArray_real_T* X) {
  zelrtStack st = zelChildFrame(sp);
  covrtInstance* cov = zelCoverage(ptr_gvar_instance);
  covrtLogFcn(cov, zcov_xcorr2_norm, zcov_xcorr2_norm_fcn_shiftData);
  covrtLogBasicBlock(cov, zcov_xcorr2_norm, zcov_xcorr2_norm_block_shiftData);
  // Only real doubles reach this point: the integer-class branch is decided once and for all.
  covrtLogCond(cov, zcov_xcorr2_norm, 0, zcov_xcorr2_norm_cond_integerClass, 0);
  covrtLogMcdc(cov, zcov_xcorr2_norm, 0, zcov_xcorr2_norm_mcdc_realInput, 1);
  covrtLogIf(cov, zcov_xcorr2_norm, 0, zcov_xcorr2_norm_if_realInput, 1);
  covrtLogBasicBlock(cov, zcov_xcorr2_norm, zcov_xcorr2_norm_block_realInput);

  // The smallest element, through the library levels of the vector minimum.
  zexArray_real_T view;
  int32_T viewCount;
  zelColumnView(X, &viewCount, &view);
  st.site = zelRS(ptr_gvar_instance, xcorr2_norm_263);
  const zelMinMaxLevels levels = zelMinLevels(ptr_gvar_instance);
  real_T min_B;
  int32_T where;
  minimum(ptr_gvar_instance, &st, &levels, &view, &min_B, &where);

  // A negative minimum is subtracted from every element; NaN compares false and leaves X as
  // it is.
  if (covrtLogIf(cov, zcov_xcorr2_norm, 0, zcov_xcorr2_norm_if_negativeMinimum, min_B < 0.0) != 0) {
    covrtLogBasicBlock(cov, zcov_xcorr2_norm, zcov_xcorr2_norm_block_negativeMinimum);
    const int32_T count = numelOf(X);
    for (int32_T k = 0; k < count; k++) {
      X->data[k] = X->data[k] - min_B;
    }
  }
}
