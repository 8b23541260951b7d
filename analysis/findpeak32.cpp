// Sub-pixel peak location: integer peak of the magnitudes, quadratic fit over its 3 x 3
// neighbourhood, stationary point quantized to thousandths.
#include "analysis/findpeak32.h"

#include "analysis/coverage.h"
#include "analysis/qrsolve.h"
#include "analysis/records.h"
#include "kernels/kernels.h"

namespace {

// The design matrix of the fit, 9 x 6, column-major. Row 3j + i + 1 is the neighbour at
// column offset x = j - 1 and row offset y = i - 1; the columns are 1, x, y, x y, x^2, y^2.
constexpr int8_t kDesign[54] = {
    1,  1,  1,  1,  1, 1, 1,  1, 1, // 1
    -1, -1, -1, 0,  0, 0, 1,  1, 1, // x
    -1, 0,  1,  -1, 0, 1, -1, 0, 1, // y
    1,  0,  -1, 0,  0, 0, -1, 0, 1, // x y
    1,  1,  1,  0,  0, 0, 1,  1, 1, // x^2
    1,  0,  1,  1,  0, 1, 1,  0, 1, // y^2
};

// The subscripts are derived with 16-bit extents; a surface beyond that range is refused
// rather than wrapped.
void checkSurfaceExtents(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* f) {
  if (f->size[0] > 32767 || f->size[1] > 32767) {
    zelrtErrorWithMessageIdR2018a(
        sp, zelRTE(ptr_gvar_instance, findpeak32_4_1), "Tavlo:findpeak32:surfaceTooLarge",
        "Tavlo:findpeak32:surfaceTooLarge", 4, static_cast<zelrtWord>(ZELRT_CLASS_INT32),
        static_cast<zelrtWord>(f->size[0]), static_cast<zelrtWord>(ZELRT_CLASS_INT32),
        static_cast<zelrtWord>(f->size[1]));
  }
}

// Largest magnitude of f with the linear index of its first occurrence (records of line 3), on
// the frame `st` of findpeak32. The maximum works on a copy of the magnitudes. Both temporaries
// are registered (their handles live in this frame, inside its own clean-up bracket) and
// released before return.
void peakOfMagnitudes(void** ptr_gvar_instance, const zelrtStack* sp, zelrtStack* st,
                      const zexArray_real_T* f, real_T* max_f, int32_T* imax) {
  zelrtHeapReferenceStackEnterFcnR2012b(sp);
  zexArray_real_T* absf;
  st->site = zelRS(ptr_gvar_instance, b_findpeak32_3);
  zexInit_real_T1(st, &absf, 1, zelRTE(ptr_gvar_instance, findpeak32_3_21), true);
  int32_T count;
  zexArray_real_T fview;
  zelColumnView(f, &count, &fview);
  st->site = zelRS(ptr_gvar_instance, findpeak32_3);
  b_abs(ptr_gvar_instance, st, &fview, absf);
  zexArray_real_T* x;
  st->site = zelRS(ptr_gvar_instance, findpeak32_1);
  zexInit_real_T1(st, &x, 1, zelRTE(ptr_gvar_instance, findpeak32_1_34), true);
  const int32_T oldNumel = x->size[0];
  x->size[0] = absf->size[0];
  st->site = zelRS(ptr_gvar_instance, findpeak32_3);
  zexEnsureCapacity_real_T1(st, x, oldNumel, zelRTE(ptr_gvar_instance, max_15_51));
  for (int32_T k = 0; k < absf->size[0]; k++) {
    x->data[k] = absf->data[k];
  }
  zexFree_real_T(sp, &absf);
  const zelMinMaxLevels levels = zelMaxLevels(ptr_gvar_instance);
  maximum(ptr_gvar_instance, st, &levels, x, max_f, imax);
  zexFree_real_T(sp, &x);
  zelrtHeapReferenceStackLeaveFcnR2012b(sp);
}

// u(3j + i + 1) = f(ypeak - 1 + i, xpeak - 1 + j): the signed neighbourhood, column-major.
void neighbourhood(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* f,
                   int32_T row, int32_T col, real_T u[9]) {
  const int32_T rows = f->size[0];
  const int32_T cols = f->size[1];
  for (int32_T j = 0; j < 3; j++) {
    for (int32_T i = 0; i < 3; i++) {
      const int32_T r =
          zelBoundsCheck(row - 1 + i, rows, zelBC(ptr_gvar_instance, findpeak32_13_11), sp);
      const int32_T c =
          zelBoundsCheck(col - 1 + j, cols, zelBC(ptr_gvar_instance, findpeak32_13_28), sp);
      u[3 * j + i] = f->data[(r - 1) + (c - 1) * rows];
    }
  }
}

} // namespace

void findpeak32(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* f,
                real_T* xpeak, real_T* ypeak, real_T* max_f) {
  covrtInstance* cov = zelCoverage(ptr_gvar_instance);
  covrtLogFcn(cov, zcov_findpeak32, zcov_findpeak32_fcn_findpeak32);
  covrtLogBasicBlock(cov, zcov_findpeak32, zcov_findpeak32_block_entry);
  zelrtStack st = zelChildFrame(sp);
  int32_T imax;
  peakOfMagnitudes(ptr_gvar_instance, sp, &st, f, max_f, &imax);

  checkSurfaceExtents(ptr_gvar_instance, sp, f);
  const int32_T rows = f->size[0];
  const int32_T cols = f->size[1];
  st.site = zelRS(ptr_gvar_instance, findpeak32_4);
  const int32_T vk = div_s32(ptr_gvar_instance, &st, imax - 1, rows);
  const int32_T col = vk + 1;
  const int32_T row = imax - vk * rows;
  *xpeak = col;
  *ypeak = row;

  // Condition 0 is fixed true when the module is generated and does not decide.
  covrtLogCond(cov, zcov_findpeak32, 0, zcov_findpeak32_cond_fixed, 1);
  if (covrtLogCond(cov, zcov_findpeak32, 0, zcov_findpeak32_cond_firstCol, col == 1) != 0 ||
      covrtLogCond(cov, zcov_findpeak32, 0, zcov_findpeak32_cond_lastCol, col == cols) != 0 ||
      covrtLogCond(cov, zcov_findpeak32, 0, zcov_findpeak32_cond_firstRow, row == 1) != 0 ||
      covrtLogCond(cov, zcov_findpeak32, 0, zcov_findpeak32_cond_lastRow, row == rows) != 0) {
    covrtLogMcdc(cov, zcov_findpeak32, 0, zcov_findpeak32_mcdc_onBorder, 1);
    covrtLogIf(cov, zcov_findpeak32, 0, zcov_findpeak32_if_onBorder, 1);
    covrtLogBasicBlock(cov, zcov_findpeak32, zcov_findpeak32_block_onBorder);
    return;
  }
  covrtLogMcdc(cov, zcov_findpeak32, 0, zcov_findpeak32_mcdc_onBorder, 0);
  covrtLogIf(cov, zcov_findpeak32, 0, zcov_findpeak32_if_onBorder, 0);
  covrtLogBasicBlock(cov, zcov_findpeak32, zcov_findpeak32_block_fit);

  real_T u[9];
  neighbourhood(ptr_gvar_instance, sp, f, row, col, u);
  real_T X[54];
  for (int32_T k = 0; k < 54; k++) {
    X[k] = kDesign[k];
  }
  real_T A[6];
  st.site = zelRS(ptr_gvar_instance, findpeak32_22);
  qrsolve(ptr_gvar_instance, &st, X, u, A);

  // Stationary point of A1 + A2 x + A3 y + A4 x y + A5 x^2 + A6 y^2, in this exact order.
  const real_T den = A[3] * A[3] - (A[4] * 4.0) * A[5];
  const real_T x_offset = ((-A[2]) * A[3] + (A[5] * 2.0) * A[1]) / den;
  const real_T y_offset = (-1.0 / den) * (A[3] * A[1] - (A[4] * 2.0) * A[2]);

  // NaN offsets compare false and go on; infinite ones keep the integer peak.
  if (covrtLogCond(cov, zcov_findpeak32, 0, zcov_findpeak32_cond_farX,
                   kuDoubleScalarAbs(x_offset) > 1.0) != 0 ||
      covrtLogCond(cov, zcov_findpeak32, 0, zcov_findpeak32_cond_farY,
                   kuDoubleScalarAbs(y_offset) > 1.0) != 0) {
    covrtLogMcdc(cov, zcov_findpeak32, 0, zcov_findpeak32_mcdc_farOffset, 1);
    covrtLogIf(cov, zcov_findpeak32, 0, zcov_findpeak32_if_farOffset, 1);
    covrtLogBasicBlock(cov, zcov_findpeak32, zcov_findpeak32_block_farOffset);
    return;
  }
  covrtLogMcdc(cov, zcov_findpeak32, 0, zcov_findpeak32_mcdc_farOffset, 0);
  covrtLogIf(cov, zcov_findpeak32, 0, zcov_findpeak32_if_farOffset, 0);
  covrtLogBasicBlock(cov, zcov_findpeak32, zcov_findpeak32_block_refine);

  const real_T xr = kuDoubleScalarRound(x_offset * 1000.0) / 1000.0;
  const real_T yr = kuDoubleScalarRound(y_offset * 1000.0) / 1000.0;
  *xpeak = xr + static_cast<real_T>(col);
  *ypeak = yr + static_cast<real_T>(row);
  // The fitted quadratic at the quantized offsets, summed term by term in order.
  const real_T t[6] = {1.0, xr, yr, yr * xr, xr * xr, yr * yr};
  real_T s = 0.0;
  for (int32_T k = 0; k < 6; k++) {
    s += t[k] * A[k];
  }
  *max_f = kuDoubleScalarAbs(s);
}
