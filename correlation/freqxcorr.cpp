// The frequency engine: both operands padded to the full linear size, so that the circular
// convolution of the spectra equals the linear correlation; and the 180-degree turn that both
// engines use.
#include "correlation/correlation.h"

// Turning a by 180 degrees makes the convolution that the spectra product yields a correlation.
// With a = [1 2], b = [3 4] and outsize = [1 3], the turned a is [2 1] and the result is [6 11 4];
// with outsize = [1 2] the last value would wrap onto the first and give [10 11].
void freqxcorr(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* a,
               const zexArray_real_T* b, const real_T outsize[2], zexArray_real_T* xcorr_ab) {
  zelrtStack st = zelChildFrame(sp);
  zexArray_real_T* turned;
  zexArray_creal_T* Fa;
  zexArray_creal_T* Fb;
  zexArray_creal_T* P;
  covrtLogFcn(zelCoverage(ptr_gvar_instance), zcov_xcorr2_norm, zcov_xcorr2_norm_fcn_freqxcorr);
  covrtLogBasicBlock(zelCoverage(ptr_gvar_instance), zcov_xcorr2_norm,
                     zcov_xcorr2_norm_block_freqxcorr);
  zelrtHeapReferenceStackEnterFcnR2012b(sp);

  st.site = zelRS(ptr_gvar_instance, b_xcorr2_norm_152);
  zexInit_real_T(&st, &turned, 2, zelRTE(ptr_gvar_instance, xcorr2_norm_152_11), true);
  st.site = zelRS(ptr_gvar_instance, c_xcorr2_norm_152);
  zexInit_creal_T(&st, &Fa, 2, zelRTE(ptr_gvar_instance, xcorr2_norm_152_1), true);
  st.site = zelRS(ptr_gvar_instance, xcorr2_norm_152);
  rot90(ptr_gvar_instance, &st, a, turned);
  st.site = zelRS(ptr_gvar_instance, d_xcorr2_norm_152);
  fft2(ptr_gvar_instance, &st, turned, outsize[0], outsize[1], Fa);

  st.site = zelRS(ptr_gvar_instance, b_xcorr2_norm_153);
  zexInit_creal_T(&st, &Fb, 2, zelRTE(ptr_gvar_instance, xcorr2_norm_153_1), true);
  st.site = zelRS(ptr_gvar_instance, xcorr2_norm_153);
  fft2(ptr_gvar_instance, &st, b, outsize[0], outsize[1], Fb);
  st.site = zelRS(ptr_gvar_instance, xcorr2_norm_155);
  zexFree_real_T(&st, &turned);

  // Both transforms were given the same outsize, so the sizes agree; the product loop relies on
  // this, since it indexes Fb with the element count of Fa.
  zelSizeEqCheck2(Fa->size, Fb->size, zelEC(ptr_gvar_instance, xcorr2_norm_154_23), sp);
  st.site = zelRS(ptr_gvar_instance, b_xcorr2_norm_154);
  zexInit_creal_T(&st, &P, 2, zelRTE(ptr_gvar_instance, xcorr2_norm_154_17), true);
  P->size[0] = Fa->size[0];
  P->size[1] = Fa->size[1];
  st.site = zelRS(ptr_gvar_instance, c_xcorr2_norm_154);
  zexEnsureCapacity_creal_T(&st, P, 0, zelRTE(ptr_gvar_instance, b_xcorr2_norm_154_17));
  const int32_T count = Fa->size[0] * Fa->size[1];
  // Element by element, not a matrix product: (1+2i) times (3+4i) gives 3-8 = -5 and 4+6 = 10.
  for (int32_T k = 0; k < count; k++) {
    const creal_T fa = Fa->data[k];
    const creal_T fb = Fb->data[k];
    P->data[k].re = fa.re * fb.re - fb.im * fa.im;
    P->data[k].im = fa.re * fb.im + fa.im * fb.re;
  }
  st.site = zelRS(ptr_gvar_instance, xcorr2_norm_156);
  zexFree_creal_T(&st, &Fb);

  st.site = zelRS(ptr_gvar_instance, xcorr2_norm_154);
  // Fa is reused for the inverse, as its spectrum is already folded into P. The inverse includes
  // the 1 / numel scaling, so none is applied here.
  ifft2(ptr_gvar_instance, &st, P, Fa);
  st.site = zelRS(ptr_gvar_instance, xcorr2_norm_157);
  zexFree_creal_T(&st, &P);

  const int32_T oldNumel = xcorr_ab->size[0] * xcorr_ab->size[1];
  xcorr_ab->size[0] = Fa->size[0];
  xcorr_ab->size[1] = Fa->size[1];
  st.site = zelRS(ptr_gvar_instance, d_xcorr2_norm_154);
  zexEnsureCapacity_real_T(&st, xcorr_ab, oldNumel, zelRTE(ptr_gvar_instance, xcorr2_norm_154_1));
  const int32_T outCount = Fa->size[0] * Fa->size[1];
  for (int32_T k = 0; k < outCount; k++) {
    // Both operands are real, so the imaginary parts hold only rounding residue and are dropped.
    xcorr_ab->data[k] = Fa->data[k].re;
  }
  st.site = zelRS(ptr_gvar_instance, xcorr2_norm_158);
  zexFree_creal_T(&st, &Fa);
  zelrtHeapReferenceStackLeaveFcnR2012b(sp);
}

// B must be a different array from A: it is resized and written while A is still being read. An
// empty A gives an empty B of the same size.
void rot90(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* A,
           zexArray_real_T* B) {
  const int32_T m = A->size[0];
  const int32_T n = A->size[1];
  const int32_T oldNumel = B->size[0] * B->size[1];
  B->size[0] = m;
  B->size[1] = n;
  zelrtStack st = zelChildFrame(sp);
  st.site = zelRS(ptr_gvar_instance, rot90_60);
  zexEnsureCapacity_real_T(&st, B, oldNumel, zelRTE(ptr_gvar_instance, rot90_60_9));
  for (int32_T j = 0; j < n; j++) {
    // Columns are taken from the last backwards and each is read bottom up, so a 2 x 2 array
    // stored as 1 2 3 4 becomes 4 3 2 1.
    const real_T* src = &A->data[m * (n - 1 - j)];
    real_T* dst = &B->data[m * j];
    for (int32_T i = 0; i < m; i++) {
      dst[i] = src[m - 1 - i];
    }
  }
}
