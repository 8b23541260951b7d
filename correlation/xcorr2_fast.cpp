// The raw cross-correlation by whichever engine the two fixed cost models predict to be
// cheaper: spatial convolution with the turned template, or the frequency domain.
#include "correlation/correlation.h"

namespace {

// Cost constants: seconds per multiply-add of the spatial engine, and per point and unit of
// ln(length) of one transform pass. Both models keep the order of operations written below.
constexpr real_T kConvCost = 2.7e-8;
constexpr real_T kFftCost = 3.3e-7;

} // namespace

// The choice is made from the sizes alone, before any array is allocated; T and A are read and
// never changed. Either branch leaves the full correlation surface in cross_corr, an array the
// caller has already initialised, and xcorr2_norm later checks that its size equals that of the
// window sums.
void xcorr2_fast(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* T,
                 const zexArray_real_T* A, zexArray_real_T* cross_corr) {
  zelrtStack st = zelChildFrame(sp);
  zexArray_real_T* B;
  covrtLogFcn(zelCoverage(ptr_gvar_instance), zcov_xcorr2_norm, zcov_xcorr2_norm_fcn_xcorr2_fast);
  covrtLogBasicBlock(zelCoverage(ptr_gvar_instance), zcov_xcorr2_norm,
                     zcov_xcorr2_norm_block_xcorr2_fast);
  zelrtHeapReferenceStackEnterFcnR2012b(sp);
  const real_T T_size[2] = {static_cast<real_T>(T->size[0]), static_cast<real_T>(T->size[1])};
  const real_T A_size[2] = {static_cast<real_T>(A->size[0]), static_cast<real_T>(A->size[1])};
  // Size of the full surface, one position for each overlap of at least one element: a 3x3
  // template on a 5x7 image gives 7x9. The sums are formed in doubles, so they cannot overflow
  // int32_T.
  const real_T outsize[2] = {(A_size[0] + T_size[0]) - 1.0, (A_size[1] + T_size[1]) - 1.0};
  const real_T conv_time = time_conv2(ptr_gvar_instance, T_size, A_size);
  st.site = zelRS(ptr_gvar_instance, xcorr2_norm_134);
  const real_T fft_time = time_fft2(ptr_gvar_instance, &st, outsize);
  // NaN costs and a tie both fall to the frequency engine.
  if (covrtLogIf(zelCoverage(ptr_gvar_instance), zcov_xcorr2_norm, 0,
                 zcov_xcorr2_norm_if_spatialCheaper, conv_time < 3.0 * fft_time) != 0) {
    covrtLogBasicBlock(zelCoverage(ptr_gvar_instance), zcov_xcorr2_norm,
                       zcov_xcorr2_norm_block_spatial);
    st.site = zelRS(ptr_gvar_instance, b_xcorr2_norm_138);
    zexInit_real_T(&st, &B, 2, zelRTE(ptr_gvar_instance, xcorr2_norm_138_20), true);
    st.site = zelRS(ptr_gvar_instance, xcorr2_norm_138);
    // Convolution reverses its kernel, so the template is turned beforehand to cancel that
    // reversal and leave a correlation. In this branch B holds the turned template; in the other
    // it holds the finished surface.
    rot90(ptr_gvar_instance, &st, T, B);
    st.site = zelRS(ptr_gvar_instance, c_xcorr2_norm_138);
    conv2(ptr_gvar_instance, &st, B, A, cross_corr);
    st.site = zelRS(ptr_gvar_instance, xcorr2_norm_139);
    zexFree_real_T(&st, &B);
  } else {
    covrtLogBasicBlock(zelCoverage(ptr_gvar_instance), zcov_xcorr2_norm,
                       zcov_xcorr2_norm_block_frequency);
    st.site = zelRS(ptr_gvar_instance, b_xcorr2_norm_142);
    zexInit_real_T(&st, &B, 2, zelRTE(ptr_gvar_instance, xcorr2_norm_142_19), true);
    st.site = zelRS(ptr_gvar_instance, xcorr2_norm_142);
    freqxcorr(ptr_gvar_instance, &st, T, A, outsize, B);
    // The old element count must be read before the size fields are overwritten, because the
    // capacity call below needs it to compare with the new size.
    const int32_T oldNumel = cross_corr->size[0] * cross_corr->size[1];
    cross_corr->size[0] = B->size[0];
    cross_corr->size[1] = B->size[1];
    st.site = zelRS(ptr_gvar_instance, c_xcorr2_norm_142);
    zexEnsureCapacity_real_T(&st, cross_corr, oldNumel,
                             zelRTE(ptr_gvar_instance, xcorr2_norm_142_1));
    const int32_T count = B->size[0] * B->size[1];
    for (int32_T k = 0; k < count; k++) {
      cross_corr->data[k] = B->data[k];
    }
    st.site = zelRS(ptr_gvar_instance, xcorr2_norm_143);
    zexFree_real_T(&st, &B);
  }
  zelrtHeapReferenceStackLeaveFcnR2012b(sp);
}

real_T time_conv2(void** ptr_gvar_instance, const real_T obssize[2], const real_T refsize[2]) {
  covrtLogFcn(zelCoverage(ptr_gvar_instance), zcov_xcorr2_norm, zcov_xcorr2_norm_fcn_time_conv2);
  covrtLogBasicBlock(zelCoverage(ptr_gvar_instance), zcov_xcorr2_norm,
                     zcov_xcorr2_norm_block_time_conv2);
  // Each template element meets each image element once: 3x3 on 5x7 is 9 * 35 = 315 multiply-adds,
  // about 8.5e-6 s. Regrouping the product could change its rounding and flip a near tie.
  return ((obssize[0] * obssize[1]) * kConvCost) * (refsize[0] * refsize[1]);
}

// Predicts one two-dimensional transform; the caller charges three. For 7x9 this gives about
// 8.6e-5 s, so the threshold is 2.6e-4 s and the 3x3 on 5x7 case goes to the spatial engine.
real_T time_fft2(void** ptr_gvar_instance, const zelrtStack* /*sp*/, const real_T outsize[2]) {
  covrtLogFcn(zelCoverage(ptr_gvar_instance), zcov_xcorr2_norm, zcov_xcorr2_norm_fcn_time_fft2);
  covrtLogBasicBlock(zelCoverage(ptr_gvar_instance), zcov_xcorr2_norm,
                     zcov_xcorr2_norm_block_time_fft2);
  const real_T R = outsize[0];
  const real_T S = outsize[1];
  // A length of 1 costs nothing since ln(1) is 0, so a 1x1 template on a 1x1 image compares 2.7e-8
  // < 0 and takes the frequency engine.
  const real_T Tr = (R * kFftCost) * kuDoubleScalarLog(R);
  real_T Ts;
  if (covrtLogIf(zelCoverage(ptr_gvar_instance), zcov_xcorr2_norm, 0,
                 zcov_xcorr2_norm_if_squareTransform, S == R) != 0) {
    covrtLogBasicBlock(zelCoverage(ptr_gvar_instance), zcov_xcorr2_norm,
                       zcov_xcorr2_norm_block_squareTransform);
    // Equal lengths cost the same, which saves the second logarithm.
    Ts = Tr;
  } else {
    covrtLogBasicBlock(zelCoverage(ptr_gvar_instance), zcov_xcorr2_norm,
                       zcov_xcorr2_norm_block_oblongTransform);
    Ts = (S * kFftCost) * kuDoubleScalarLog(S);
  }
  covrtLogBasicBlock(zelCoverage(ptr_gvar_instance), zcov_xcorr2_norm,
                     zcov_xcorr2_norm_block_transformCost);
  // S columns of length R are transformed, then R rows of length S.
  return S * Tr + R * Ts;
}
