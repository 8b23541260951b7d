// The displacement-field driver. For every window of the grid (row index inner, column index
// outer) the template cut from im1 is correlated with a larger search region of im2 around the
// same place, the correlation peak is located to a thousandth of a pixel, and the peak's
// offset from the zero-displacement position becomes the window's displacement.
//
// Axes: x is the first image dimension (rows, 1..480), y the second (columns, 1..640). The
// peak locator names the surface's columns x and its rows y, so its ypeak measures along the
// image rows (u) and its xpeak along the image columns (v).
#include "analysis/Tavlo.h"

#include "analysis/coverage.h"
#include "analysis/findpeak32.h"
#include "analysis/grid.h"
#include "analysis/records.h"
#include "correlation/xcorr2_norm.h"
#include "runtime/checks.h"

namespace {

constexpr int32_T kRows = 480;
constexpr int32_T kCols = 640;

// The int32 value of a bound that passed the whole-number check. A whole double outside the
// int32 range (an infinite one included) becomes the lowest int32, so that the bounds check
// reports it rather than the conversion being undefined.
int32_T boundIndex(real_T x) {
  if (x >= -2147483648.0 && x < 2147483648.0) {
    return static_cast<int32_T>(x);
  }
  return INT32_MIN;
}

// One bound of an image range: a whole number, then within 1..extent.
int32_T checkBound(real_T x, int32_T extent, const zelrtDCInfo* dc, const zelrtBCInfo* bc,
                   const zelrtStack* sp) {
  zelIntegerCheck(x, dc, sp);
  return zelBoundsCheck(boundIndex(x), extent, bc, sp);
}

// An image range first:last as the zero-based half-open [*lo, *hi): an empty range (first > last)
// checks neither bound and is [0, 0); otherwise first, then last, is checked.
void checkRange(real_T first, real_T last, int32_T extent, const zelrtDCInfo* dcFirst,
                const zelrtBCInfo* bcFirst, const zelrtDCInfo* dcLast, const zelrtBCInfo* bcLast,
                const zelrtStack* sp, int32_T* lo, int32_T* hi) {
  if (first > last) {
    *lo = 0;
    *hi = 0;
    return;
  }
  *lo = checkBound(first, extent, dcFirst, bcFirst, sp) - 1;
  *hi = checkBound(last, extent, dcLast, bcLast, sp);
}

// Rows r0+1..r1 and columns c0+1..c1 of a 480 x 640 image into a, resized to fit.
void cutOut(const zelrtStack* sp, zexArray_real_T* a, const real_T* im, int32_T r0, int32_T r1,
            int32_T c0, int32_T c1, const zelrtRTEInfo* srcLocation) {
  int32_T oldNumel = a->size[0] * a->size[1];
  int32_T nr = r1 - r0;
  int32_T nc = c1 - c0;
  a->size[0] = nr;
  a->size[1] = nc;
  zexEnsureCapacity_real_T(sp, a, oldNumel, srcLocation);
  for (int32_T s = 0; s < nc; s++) {
    for (int32_T r = 0; r < nr; r++) {
      a->data[r + nr * s] = im[(r0 + r) + kRows * (c0 + s)];
    }
  }
}

} // namespace

void Tavlo(void** ptr_gvar_instance, const zelrtStack* sp, const real_T* im1, const real_T* im2,
           real_T nx_pixel, real_T ny_pixel, real_T overlap_x, real_T overlap_y, real_T iu_max,
           real_T iv_max, real_T i_mode, zexArray_real_T* xi, zexArray_real_T* yi,
           zexArray_real_T* iu, zexArray_real_T* iv) {
  zelrtStack st;
  covrtInstance* cov;
  zexArray_real_T* C3;
  zexArray_real_T* b_template;
  zexArray_real_T* search_region;
  real_T dx_center;
  real_T dy_center;
  real_T ix1;
  real_T ix11;
  real_T ix2;
  real_T ix22;
  real_T iy1;
  real_T iy11;
  real_T iy2;
  real_T iy22;
  real_T max_f;
  real_T nx_overlap;
  real_T nx_start;
  real_T ny_overlap;
  real_T ny_start;
  real_T u;
  real_T u_max_dipl;
  real_T v;
  real_T v_max_dipl;
  real_T wn;
  real_T xpeak;
  real_T ypeak;
  int32_T c0;
  int32_T c1;
  int32_T i;
  int32_T ix;
  int32_T iy;
  int32_T k;
  int32_T nwx;
  int32_T nwy;
  int32_T r0;
  int32_T r1;
  int32_T sc0;
  int32_T sc1;
  int32_T sr0;
  int32_T sr1;
  (void)i_mode;
  st = zelChildFrame(sp);
  cov = zelCoverage(ptr_gvar_instance);
  zelrtHeapReferenceStackEnterFcnR2012b(sp);
  covrtLogFcn(cov, zcov_Tavlo, zcov_Tavlo_fcn_Tavlo);
  covrtLogBasicBlock(cov, zcov_Tavlo, zcov_Tavlo_block_entry);
  st.site = zelRS(ptr_gvar_instance, Tavlo_20);
  tesqwindowsize32(ptr_gvar_instance, &st, nx_pixel, ny_pixel, overlap_x, overlap_y, xi, yi,
                   &nx_start, &ny_start, &nx_overlap, &ny_overlap, &dx_center, &dy_center);
  nwx = xi->size[1] < 1 ? 1 : xi->size[1];
  nwy = yi->size[1] < 1 ? 1 : yi->size[1];
  // The parity of the window width decides nothing; only the coverage records it.
  if (covrtLogIf(cov, zcov_Tavlo, 0, zcov_Tavlo_if_evenWidth,
                 kuDoubleScalarRem(ny_pixel, 2.0) == 0.0)) {
    covrtLogBasicBlock(cov, zcov_Tavlo, zcov_Tavlo_block_evenWidth);
  } else {
    covrtLogBasicBlock(cov, zcov_Tavlo, zcov_Tavlo_block_oddWidth);
  }
  covrtLogBasicBlock(cov, zcov_Tavlo, zcov_Tavlo_block_setUp);

  // Every element of iu and iv is written by its window before anything reads it.
  i = iu->size[0] * iu->size[1];
  iu->size[0] = nwx;
  iu->size[1] = nwy;
  st.site = zelRS(ptr_gvar_instance, Tavlo_31);
  zexEnsureCapacity_real_T(&st, iu, i, zelRTE(ptr_gvar_instance, Tavlo_31_8));
  i = iv->size[0] * iv->size[1];
  iv->size[0] = nwx;
  iv->size[1] = nwy;
  st.site = zelRS(ptr_gvar_instance, b_Tavlo_31);
  zexEnsureCapacity_real_T(&st, iv, i, zelRTE(ptr_gvar_instance, b_Tavlo_31_8));

  // Work arrays reused from window to window: they only grow.
  st.site = zelRS(ptr_gvar_instance, b_Tavlo_63);
  zexInit_real_T(&st, &C3, 2, zelRTE(ptr_gvar_instance, Tavlo_63_9), true);
  st.site = zelRS(ptr_gvar_instance, Tavlo_60);
  zexInit_real_T(&st, &b_template, 2, zelRTE(ptr_gvar_instance, Tavlo_60_10), true);
  st.site = zelRS(ptr_gvar_instance, Tavlo_61);
  zexInit_real_T(&st, &search_region, 2, zelRTE(ptr_gvar_instance, Tavlo_61_10), true);

  for (iy = 1; iy <= nwy; iy++) {
    covrtLogFor(cov, zcov_Tavlo, 0, zcov_Tavlo_for_columns, 1);
    // The margin widens the search region by a quarter of the window height along both axes.
    wn = nx_pixel * 0.25;
    // Both limits 0 select a third of the window extents (times the double nearest 1/3). A NaN
    // limit is not 0 and stands as the limit.
    if (covrtLogCond(cov, zcov_Tavlo, 0, zcov_Tavlo_cond_iuMaxZero, iu_max == 0.0) &&
        covrtLogCond(cov, zcov_Tavlo, 0, zcov_Tavlo_cond_ivMaxZero, iv_max == 0.0)) {
      covrtLogMcdc(cov, zcov_Tavlo, 0, zcov_Tavlo_mcdc_defaultLimits, 1);
      covrtLogIf(cov, zcov_Tavlo, 0, zcov_Tavlo_if_defaultLimits, 1);
      covrtLogBasicBlock(cov, zcov_Tavlo, zcov_Tavlo_block_defaultLimits);
      u_max_dipl = nx_pixel * 0.3333333333333333;
      v_max_dipl = ny_pixel * 0.3333333333333333;
    } else {
      covrtLogMcdc(cov, zcov_Tavlo, 0, zcov_Tavlo_mcdc_defaultLimits, 0);
      covrtLogIf(cov, zcov_Tavlo, 0, zcov_Tavlo_if_defaultLimits, 0);
      covrtLogBasicBlock(cov, zcov_Tavlo, zcov_Tavlo_block_givenLimits);
      u_max_dipl = iu_max;
      v_max_dipl = iv_max;
    }

    for (ix = 1; ix <= nwx; ix++) {
      covrtLogFor(cov, zcov_Tavlo, 0, zcov_Tavlo_for_rows, 1);
      covrtLogBasicBlock(cov, zcov_Tavlo, zcov_Tavlo_block_window);
      // The window in im1; its bounds are never clipped.
      ix1 =
          xi->data[zelBoundsCheck(ix, xi->size[1], zelBC(ptr_gvar_instance, Tavlo_42_11), sp) - 1] -
          dx_center;
      ix2 = (ix1 + nx_pixel) - 1.0;
      iy1 =
          yi->data[zelBoundsCheck(iy, yi->size[1], zelBC(ptr_gvar_instance, Tavlo_44_11), sp) - 1] -
          dy_center;
      iy2 = (iy1 + ny_pixel) - 1.0;

      // The search region in im2, clipped to the frame. A NaN bound is left as it is and fails
      // its whole-number check below.
      ix11 = (xi->data[zelBoundsCheck(ix, xi->size[1], zelBC(ptr_gvar_instance, Tavlo_54_12), sp) -
                       1] -
              dx_center) -
             wn;
      if (covrtLogIf(cov, zcov_Tavlo, 0, zcov_Tavlo_if_clipRowLow, ix11 < 1.0)) {
        covrtLogBasicBlock(cov, zcov_Tavlo, zcov_Tavlo_block_clipRowLow);
        ix11 = 1.0;
      }
      covrtLogBasicBlock(cov, zcov_Tavlo, zcov_Tavlo_block_rowHigh);
      ix22 = wn + ((ix1 + nx_pixel) - 1.0);
      if (covrtLogIf(cov, zcov_Tavlo, 0, zcov_Tavlo_if_clipRowHigh, ix22 > 480.0)) {
        covrtLogBasicBlock(cov, zcov_Tavlo, zcov_Tavlo_block_clipRowHigh);
        ix22 = 480.0;
      }
      covrtLogBasicBlock(cov, zcov_Tavlo, zcov_Tavlo_block_colLow);
      iy11 = (yi->data[zelBoundsCheck(iy, yi->size[1], zelBC(ptr_gvar_instance, Tavlo_57_12), sp) -
                       1] -
              dy_center) -
             wn;
      if (covrtLogIf(cov, zcov_Tavlo, 0, zcov_Tavlo_if_clipColLow, iy11 < 1.0)) {
        covrtLogBasicBlock(cov, zcov_Tavlo, zcov_Tavlo_block_clipColLow);
        iy11 = 1.0;
      }
      covrtLogBasicBlock(cov, zcov_Tavlo, zcov_Tavlo_block_colHigh);
      iy22 = wn + ((iy1 + ny_pixel) - 1.0);
      if (covrtLogIf(cov, zcov_Tavlo, 0, zcov_Tavlo_if_clipColHigh, iy22 > 640.0)) {
        covrtLogBasicBlock(cov, zcov_Tavlo, zcov_Tavlo_block_clipColHigh);
        iy22 = 640.0;
      }
      covrtLogBasicBlock(cov, zcov_Tavlo, zcov_Tavlo_block_correlate);

      // All sixteen checks come before either copy. An empty range checks neither bound.
      checkRange(ix1, ix2, kRows, zelDC(ptr_gvar_instance, Tavlo_60_15_dc),
                 zelBC(ptr_gvar_instance, Tavlo_60_15), zelDC(ptr_gvar_instance, Tavlo_60_19_dc),
                 zelBC(ptr_gvar_instance, Tavlo_60_19), sp, &r0, &r1);
      checkRange(iy1, iy2, kCols, zelDC(ptr_gvar_instance, Tavlo_60_24_dc),
                 zelBC(ptr_gvar_instance, Tavlo_60_24), zelDC(ptr_gvar_instance, Tavlo_60_28_dc),
                 zelBC(ptr_gvar_instance, Tavlo_60_28), sp, &c0, &c1);
      checkRange(ix11, ix22, kRows, zelDC(ptr_gvar_instance, Tavlo_61_15_dc),
                 zelBC(ptr_gvar_instance, Tavlo_61_15), zelDC(ptr_gvar_instance, Tavlo_61_20_dc),
                 zelBC(ptr_gvar_instance, Tavlo_61_20), sp, &sr0, &sr1);
      checkRange(iy11, iy22, kCols, zelDC(ptr_gvar_instance, Tavlo_61_26_dc),
                 zelBC(ptr_gvar_instance, Tavlo_61_26), zelDC(ptr_gvar_instance, Tavlo_61_31_dc),
                 zelBC(ptr_gvar_instance, Tavlo_61_31), sp, &sc0, &sc1);
      st.site = zelRS(ptr_gvar_instance, b_Tavlo_60);
      cutOut(&st, b_template, im1, r0, r1, c0, c1, zelRTE(ptr_gvar_instance, b_Tavlo_60_10));
      st.site = zelRS(ptr_gvar_instance, b_Tavlo_61);
      cutOut(&st, search_region, im2, sr0, sr1, sc0, sc1, zelRTE(ptr_gvar_instance, b_Tavlo_61_10));

      st.site = zelRS(ptr_gvar_instance, Tavlo_63);
      xcorr2_norm(ptr_gvar_instance, &st, b_template, search_region, C3);
      st.site = zelRS(ptr_gvar_instance, Tavlo_67);
      findpeak32(ptr_gvar_instance, &st, C3, &xpeak, &ypeak, &max_f);

      // Zero displacement puts the peak where the template's last row and column sit in the
      // search region: row (ix1 - ix11) + nx_pixel and column (iy1 - iy11) + ny_pixel of C3.
      // Each axis is measured from its own position, which stays right when the region is
      // clipped differently along rows and columns or the window is not square.
      u = 0.0 - (ypeak - ((ix1 - ix11) + nx_pixel));
      v = xpeak - ((iy1 - iy11) + ny_pixel);

      // Comparisons with NaN are false: a NaN displacement or limit never rejects.
      if (covrtLogCond(cov, zcov_Tavlo, 0, zcov_Tavlo_cond_uBeyond,
                       covrtLogCond(cov, zcov_Tavlo, 0, zcov_Tavlo_cond_uBeyond,
                                    kuDoubleScalarAbs(u) > u_max_dipl)) ||
          covrtLogCond(cov, zcov_Tavlo, 0, zcov_Tavlo_cond_vBeyond,
                       covrtLogCond(cov, zcov_Tavlo, 0, zcov_Tavlo_cond_vBeyond,
                                    kuDoubleScalarAbs(v) > v_max_dipl))) {
        covrtLogMcdc(cov, zcov_Tavlo, 0, zcov_Tavlo_mcdc_reject, 1);
        covrtLogIf(cov, zcov_Tavlo, 0, zcov_Tavlo_if_reject, 1);
        covrtLogBasicBlock(cov, zcov_Tavlo, zcov_Tavlo_block_reject);
        u = __builtin_nan("");
        v = __builtin_nan("");
      } else {
        covrtLogMcdc(cov, zcov_Tavlo, 0, zcov_Tavlo_mcdc_reject, 0);
        covrtLogIf(cov, zcov_Tavlo, 0, zcov_Tavlo_if_reject, 0);
      }
      covrtLogBasicBlock(cov, zcov_Tavlo, zcov_Tavlo_block_store);
      i = zelBoundsCheck(ix, iu->size[0], zelBC(ptr_gvar_instance, Tavlo_93_5), sp);
      k = zelBoundsCheck(iy, iu->size[1], zelBC(ptr_gvar_instance, Tavlo_93_5), sp);
      iu->data[(i + iu->size[0] * (k - 1)) - 1] = u;
      i = zelBoundsCheck(ix, iv->size[0], zelBC(ptr_gvar_instance, Tavlo_94_5), sp);
      k = zelBoundsCheck(iy, iv->size[1], zelBC(ptr_gvar_instance, Tavlo_94_5), sp);
      iv->data[(i + iv->size[0] * (k - 1)) - 1] = v;
      zelBreakCheck(ptr_gvar_instance, sp);
    }
    covrtLogFor(cov, zcov_Tavlo, 0, zcov_Tavlo_for_rows, 0);
    zelBreakCheck(ptr_gvar_instance, sp);
  }
  covrtLogFor(cov, zcov_Tavlo, 0, zcov_Tavlo_for_columns, 0);
  covrtLogBasicBlock(cov, zcov_Tavlo, zcov_Tavlo_block_finish);
  st.site = zelRS(ptr_gvar_instance, Tavlo_97);
  zexFree_real_T(&st, &search_region);
  st.site = zelRS(ptr_gvar_instance, Tavlo_98);
  zexFree_real_T(&st, &b_template);
  st.site = zelRS(ptr_gvar_instance, Tavlo_99);
  zexFree_real_T(&st, &C3);

  // Stored as 0 - (ypeak - cu); the result is ypeak - cu. A rejected window stays NaN.
  k = iu->size[0] * iu->size[1];
  for (i = 0; i < k; i++) {
    iu->data[i] = 0.0 - iu->data[i];
  }
  zelrtHeapReferenceStackLeaveFcnR2012b(sp);
}
