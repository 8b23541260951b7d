// The interrogation-window grid: window centres along each image axis by the host's colon
// range rule, and the window geometry scalars.
#include "analysis/grid.h"

#include "analysis/coverage.h"
#include "analysis/records.h"
#include "kernels/kernels.h"

namespace {

// mod(v, 2) of the host: the result has the sign of the divisor.
real_T mod2(real_T v) {
  if (kuDoubleScalarIsNaN(v) || kuDoubleScalarIsInf(v)) {
    return zelNaN();
  }
  if (v == 0.0) {
    return 0.0;
  }
  const real_T r = kuDoubleScalarRem(v, 2.0);
  if (r == 0.0) {
    return 0.0;
  }
  return v < 0.0 ? r + 2.0 : r;
}

// Resizes the row y to 1 x n.
void resizeRow(const zelrtStack* sp, zexArray_real_T* y, int32_T n, const zelrtRTEInfo* location) {
  const int32_T oldNumel = y->size[0] * y->size[1];
  y->size[0] = 1;
  y->size[1] = n;
  zexEnsureCapacity_real_T(sp, y, oldNumel, location);
}

// The count test of the range: no row longer than the int32 maximum. Raised on the frame it
// receives, whose site is the count test's line.
void checkRangeCount(void** ptr_gvar_instance, const zelrtStack* sp, real_T ndbl) {
  if (ndbl > 2147483647.0) {
    zelrtErrorWithMessageIdR2018a(sp, zelRTE(ptr_gvar_instance, colon_388_15),
                                  "Genix:Vorlan:pmaxsize", "Genix:Vorlan:pmaxsize", 0);
  }
}

// a : d : b for a non-integer a (every ordinary window): the count is rounded, the end bound
// is taken exactly when it is reached within rounding, and the row is filled from both ends
// so that the last element is apnd itself. `sp` is the colon frame.
void floatColon(void** ptr_gvar_instance, const zelrtStack* sp, real_T a, real_T d, real_T b,
                zexArray_real_T* y) {
  zelrtStack st = zelChildFrame(sp);
  real_T ndbl = kuDoubleScalarFloor((b - a) / d + 0.5);
  real_T apnd = a + ndbl * d;
  const real_T cdiff = d > 0.0 ? apnd - b : b - apnd;
  const real_T absa = kuDoubleScalarAbs(a);
  const real_T absb = kuDoubleScalarAbs(b);
  // Twice the machine epsilon, relative to the larger end.
  const real_T tol = 4.4408920985006262E-16 * (absa > absb ? absa : absb);
  if (kuDoubleScalarAbs(cdiff) < tol) {
    ndbl += 1.0;
    apnd = b;
  } else if (cdiff > 0.0) {
    apnd = a + (ndbl - 1.0) * d;
  } else {
    ndbl += 1.0;
  }
  st.site = zelRS(ptr_gvar_instance, colon_282);
  checkRangeCount(ptr_gvar_instance, &st, ndbl);
  const int32_T n = ndbl > 0.0 ? static_cast<int32_T>(ndbl) : 0;
  st.site = zelRS(ptr_gvar_instance, colon_284);
  resizeRow(&st, y, n, zelRTE(ptr_gvar_instance, colon_98_9));
  if (n == 0) {
    return;
  }
  real_T* yd = y->data;
  yd[0] = a;
  if (n < 2) {
    return;
  }
  yd[n - 1] = apnd;
  const int32_T m = (n - 1) / 2;
  st.site = zelRS(ptr_gvar_instance, colon_290);
  zelForLoopGuard(ptr_gvar_instance, &st, 1, m - 1);
  for (int32_T k = 1; k <= m - 1; k++) {
    const real_T kd = static_cast<real_T>(k) * d;
    yd[k] = a + kd;
    yd[n - 1 - k] = apnd - kd;
  }
  if (2 * m == n - 1) {
    yd[m] = (a + apnd) * 0.5;
  } else {
    const real_T md = static_cast<real_T>(m) * d;
    yd[m] = a + md;
    yd[m + 1] = apnd - md;
  }
}

// a : d : b for an integer a (only for |a| of 2^52 and more, where a + 0.5 is an integer).
// The count is tested like that of the float case, so that no row longer than the int32
// maximum is attempted. `sp` is the colon frame.
void integerColon(void** ptr_gvar_instance, const zelrtStack* sp, real_T a, real_T d, real_T b,
                  zexArray_real_T* y, const zelrtRTEInfo* location) {
  zelrtStack st = zelChildFrame(sp);
  const real_T ndbl = kuDoubleScalarFloor((b - a) / d) + 1.0;
  st.site = zelRS(ptr_gvar_instance, colon_282);
  checkRangeCount(ptr_gvar_instance, &st, ndbl);
  const int32_T n = static_cast<int32_T>(ndbl);
  st.site = zelRS(ptr_gvar_instance, colon_296);
  resizeRow(&st, y, n, location);
  for (int32_T k = 0; k < n; k++) {
    y->data[k] = a + d * static_cast<real_T>(k);
  }
}

// The records of resizing one axis's row in the range cases 1 to 5 (in the order of the cases
// below), one per resizing site.
struct AxisRecords {
  const zelrtRTEInfo* nanBound;
  const zelrtRTEInfo* emptyRange;
  const zelrtRTEInfo* infiniteEnd;
  const zelrtRTEInfo* infiniteStep;
  const zelrtRTEInfo* integerStart;
};

// The host's colon operator a : d : b into the row y. `sp` is the grid's own frame (its site
// is the call-site record of the axis); the colon builds its frame below it.
void colonRange(void** ptr_gvar_instance, const zelrtStack* sp, real_T a, real_T d, real_T b,
                zexArray_real_T* y, const AxisRecords* records) {
  zelrtStack st = zelChildFrame(sp);
  if (kuDoubleScalarIsNaN(a) || kuDoubleScalarIsNaN(d) || kuDoubleScalarIsNaN(b)) {
    st.site = zelRS(ptr_gvar_instance, colon_17);
    resizeRow(&st, y, 1, records->nanBound);
    y->data[0] = zelNaN();
    return;
  }
  if (d == 0.0 || (a < b && d < 0.0) || (b < a && d > 0.0)) {
    st.site = zelRS(ptr_gvar_instance, colon_21);
    resizeRow(&st, y, 0, records->emptyRange);
    return;
  }
  const bool endInfinite = kuDoubleScalarIsInf(a) || kuDoubleScalarIsInf(b);
  const bool stepInfinite = kuDoubleScalarIsInf(d);
  if (endInfinite && (stepInfinite || a == b)) {
    st.site = zelRS(ptr_gvar_instance, colon_25);
    resizeRow(&st, y, 1, records->infiniteEnd);
    y->data[0] = zelNaN();
    return;
  }
  if (stepInfinite) {
    st.site = zelRS(ptr_gvar_instance, colon_29);
    resizeRow(&st, y, 1, records->infiniteStep);
    y->data[0] = a;
    return;
  }
  st.site = zelRS(ptr_gvar_instance, colon_98);
  if (kuDoubleScalarFloor(a) == a) {
    integerColon(ptr_gvar_instance, &st, a, d, b, y, records->integerStart);
    return;
  }
  floatColon(ptr_gvar_instance, &st, a, d, b, y);
}

// Centres along one axis of extent L for windows of extent N overlapping by the fraction o.
void axisCentres(void** ptr_gvar_instance, const zelrtStack* sp, real_T L, real_T N, real_T o,
                 zexArray_real_T* y, const AxisRecords* records) {
  const real_T d = kuDoubleScalarCeil((1.0 - o) * N);
  // The sum of the two exact scalings, not N * 0.75.
  const real_T h = N * 0.5 + N * 0.25;
  const real_T a = kuDoubleScalarFloor(h) + 0.5;
  const real_T b = (L - kuDoubleScalarCeil(h)) + 1.0;
  colonRange(ptr_gvar_instance, sp, a, d, b, y, records);
}

} // namespace

void tesqwindowsize32(void** ptr_gvar_instance, const zelrtStack* sp, real_T nx_pixel,
                      real_T ny_pixel, real_T overlap_x, real_T overlap_y, zexArray_real_T* xi,
                      zexArray_real_T* yi, real_T* nx_start, real_T* ny_start, real_T* nx_overlap,
                      real_T* ny_overlap, real_T* dxcenter, real_T* dycenter) {
  covrtInstance* cov = zelCoverage(ptr_gvar_instance);
  covrtLogFcn(cov, zcov_tesqwindowsize32, zcov_tesqwindowsize32_fcn_tesqwindowsize32);
  covrtLogBasicBlock(cov, zcov_tesqwindowsize32, zcov_tesqwindowsize32_block_entry);
  // Decision 0 is fixed true when the module is generated; its other branch has no code.
  covrtLogIf(cov, zcov_tesqwindowsize32, 0, zcov_tesqwindowsize32_if_fixed, 1);
  covrtLogBasicBlock(cov, zcov_tesqwindowsize32, zcov_tesqwindowsize32_block_fixedTrue);
  // The parity of the window extents is recorded and changes nothing.
  if (covrtLogIf(cov, zcov_tesqwindowsize32, 0, zcov_tesqwindowsize32_if_evenHeight,
                 mod2(nx_pixel) == 0.0) != 0) {
    covrtLogBasicBlock(cov, zcov_tesqwindowsize32, zcov_tesqwindowsize32_block_evenHeight);
  } else {
    covrtLogBasicBlock(cov, zcov_tesqwindowsize32, zcov_tesqwindowsize32_block_oddHeight);
  }
  if (covrtLogIf(cov, zcov_tesqwindowsize32, 0, zcov_tesqwindowsize32_if_evenWidth,
                 mod2(ny_pixel) == 0.0) != 0) {
    covrtLogBasicBlock(cov, zcov_tesqwindowsize32, zcov_tesqwindowsize32_block_evenWidth);
  } else {
    covrtLogBasicBlock(cov, zcov_tesqwindowsize32, zcov_tesqwindowsize32_block_oddWidth);
  }
  covrtLogBasicBlock(cov, zcov_tesqwindowsize32, zcov_tesqwindowsize32_block_centres);

  zelrtStack st = zelChildFrame(sp);
  const AxisRecords xRecords = {zelRTE(ptr_gvar_instance, tesqwindowsize32_40_1),
                                zelRTE(ptr_gvar_instance, b_tesqwindowsize32_40_1),
                                zelRTE(ptr_gvar_instance, c_tesqwindowsize32_40_1),
                                zelRTE(ptr_gvar_instance, d_tesqwindowsize32_40_1),
                                zelRTE(ptr_gvar_instance, e_tesqwindowsize32_40_1)};
  st.site = zelRS(ptr_gvar_instance, tesqwindowsize32_40);
  axisCentres(ptr_gvar_instance, &st, 480.0, nx_pixel, overlap_x, xi, &xRecords);
  const AxisRecords yRecords = {zelRTE(ptr_gvar_instance, tesqwindowsize32_41_1),
                                zelRTE(ptr_gvar_instance, b_tesqwindowsize32_41_1),
                                zelRTE(ptr_gvar_instance, c_tesqwindowsize32_41_1),
                                zelRTE(ptr_gvar_instance, d_tesqwindowsize32_41_1),
                                zelRTE(ptr_gvar_instance, e_tesqwindowsize32_41_1)};
  st.site = zelRS(ptr_gvar_instance, tesqwindowsize32_41);
  axisCentres(ptr_gvar_instance, &st, 640.0, ny_pixel, overlap_y, yi, &yRecords);

  *nx_start = nx_pixel * 0.25;
  *ny_start = ny_pixel * 0.25;
  *nx_overlap = kuDoubleScalarFloor(nx_pixel * overlap_x);
  *ny_overlap = kuDoubleScalarFloor(ny_pixel * overlap_y);
  *dxcenter = nx_pixel * 0.5 + 0.5;
  *dycenter = ny_pixel * 0.5 + 0.5;
}
