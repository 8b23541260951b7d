// The FFT layer: two-dimensional transforms as a pass along the rows followed by a pass down
// the columns. The host only ever sees contiguous columns: a pass along the rows transposes
// its input, transforms the columns and transposes back. Every pass hands all columns of its
// array to the host in one batched call.
#include "correlation/correlation.h"

namespace {

// Direction arguments of the host entry points.
constexpr int32_T kForward = -1;
constexpr int32_T kInverse = 1;

// Threads the host FFT layer is offered before every batch.
constexpr int32_T kFftThreads = 2;

void zeroFill(zexArray_creal_T* y) {
  const int32_T count = y->size[0] * y->size[1];
  creal_T* d = y->data;
  for (int32_T k = 0; k < count; k++) {
    d[k].re = 0.0;
    d[k].im = 0.0;
  }
}

// dst (cols x rows) := the transpose of src (rows x cols), in tiles so that the strided side
// of the copy stays within a few cache lines.
template <class T> void transpose(const T* src, int32_T rows, int32_T cols, T* dst) {
  constexpr int32_T kTile = 8;
  for (int32_T i0 = 0; i0 < rows; i0 += kTile) {
    const int32_T i1 = i0 + kTile < rows ? i0 + kTile : rows;
    for (int32_T j0 = 0; j0 < cols; j0 += kTile) {
      const int32_T j1 = j0 + kTile < cols ? j0 + kTile : cols;
      for (int32_T i = i0; i < i1; i++) {
        for (int32_T j = j0; j < j1; j++) {
          dst[j + cols * i] = src[i + rows * j];
        }
      }
    }
  }
}

// y := a rows x cols array of zeros.
void zeroSpectrum(void** ptr_gvar_instance, const zelrtStack* sp, int32_T rows, int32_T cols,
                  const zelrtRTEInfo* where, zexArray_creal_T* y) {
  zelNonNegativeCheck(rows, zelDC(ptr_gvar_instance, FFTWApi_37_25), sp);
  const int32_T oldNumel = y->size[0] * y->size[1];
  y->size[0] = rows;
  y->size[1] = cols;
  zexEnsureCapacity_creal_T(sp, y, oldNumel, where);
  zeroFill(y);
}

// The common part of the three adapters, on the adapter's received frame: the thread request
// (the one place the module asks for threads, checked like every host call by name), the size
// checks, the output and its zeros when the columns are shorter than the transform.
void prepareBatch(void** ptr_gvar_instance, const zelrtStack* sp, int32_T rows, int32_T fftlen,
                  int32_T nfft, zexArray_creal_T* y) {
  zelrtFFTWSetNumThreads(kFftThreads);
  zelrtCheckHostCallR2018a(zelMC(ptr_gvar_instance, FFTWApi_36_5), sp);
  zelNonNegativeCheck(fftlen, zelDC(ptr_gvar_instance, FFTWApi_37_25), sp);
  zelNonNegativeCheck(nfft, zelDC(ptr_gvar_instance, FFTWApi_37_25), sp);
  const int32_T oldNumel = y->size[0] * y->size[1];
  const int32_T oldCapacity = y->allocatedSize;
  y->size[0] = fftlen;
  y->size[1] = nfft;
  zelrtStack st = zelChildFrame(sp);
  st.site = zelRS(ptr_gvar_instance, FFTWApi_37);
  zexEnsureCapacity_creal_T(&st, y, oldNumel, zelRTE(ptr_gvar_instance, FFTWApi_37_13));
  // An array that had no elements and has just been given a block holds zeros already (the
  // block comes zero-filled and nothing was copied into it): writing them again is skipped.
  const bool allZero = oldNumel <= 0 && y->allocatedSize != oldCapacity;
  if (rows < fftlen && !allZero) {
    zeroFill(y);
  }
}

} // namespace

void fft2(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* x, real_T mrows,
          real_T ncols, zexArray_creal_T* y) {
  zelrtStack st = zelChildFrame(sp);
  zexArray_creal_T* alongRows;
  zelrtHeapReferenceStackEnterFcnR2012b(sp);
  st.site = zelRS(ptr_gvar_instance, b_fft2_20);
  zexInit_creal_T(&st, &alongRows, 2, zelRTE(ptr_gvar_instance, fft2_20_9), true);
  st.site = zelRS(ptr_gvar_instance, fft2_20);
  fft(ptr_gvar_instance, &st, x, ncols, alongRows);
  st.site = zelRS(ptr_gvar_instance, fft2_21);
  c_fft(ptr_gvar_instance, &st, alongRows, mrows, y);
  st.site = zelRS(ptr_gvar_instance, fft2_22);
  zexFree_creal_T(&st, &alongRows);
  zelrtHeapReferenceStackLeaveFcnR2012b(sp);
}

void fft(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* x, real_T n,
         zexArray_creal_T* y) {
  zelrtStack st = zelChildFrame(sp);
  zexArray_real_T* xt;
  zexArray_creal_T* ft;
  zelrtHeapReferenceStackEnterFcnR2012b(sp);
  const int32_T rows = x->size[0];
  const int32_T cols = x->size[1];
  const int32_T L = static_cast<int32_T>(n);
  st.site = zelRS(ptr_gvar_instance, fft_33);
  zexInit_real_T(&st, &xt, 2, zelRTE(ptr_gvar_instance, fft_33_5), true);
  xt->size[0] = cols;
  xt->size[1] = rows;
  st.site = zelRS(ptr_gvar_instance, b_fft_33);
  zexEnsureCapacity_real_T(&st, xt, 0, zelRTE(ptr_gvar_instance, b_fft_33_5));
  transpose(x->data, rows, cols, xt->data);
  st.site = zelRS(ptr_gvar_instance, b_fft_34);
  zexInit_creal_T(&st, &ft, 2, zelRTE(ptr_gvar_instance, fft_34_5), true);
  st.site = zelRS(ptr_gvar_instance, fft_34);
  b_fft(ptr_gvar_instance, &st, xt, L, ft);
  st.site = zelRS(ptr_gvar_instance, fft_36);
  zexFree_real_T(&st, &xt);
  const int32_T oldNumel = y->size[0] * y->size[1];
  y->size[0] = rows;
  y->size[1] = ft->size[0];
  st.site = zelRS(ptr_gvar_instance, fft_35);
  zexEnsureCapacity_creal_T(&st, y, oldNumel, zelRTE(ptr_gvar_instance, fft_35_5));
  transpose(ft->data, ft->size[0], rows, y->data);
  st.site = zelRS(ptr_gvar_instance, fft_37);
  zexFree_creal_T(&st, &ft);
  zelrtHeapReferenceStackLeaveFcnR2012b(sp);
}

void b_fft(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* x, int32_T n,
           zexArray_creal_T* y) {
  zelrtStack st = zelChildFrame(sp);
  if (x->size[0] == 0 || x->size[1] == 0 || n == 0) {
    st.site = zelRS(ptr_gvar_instance, fft_50);
    zeroSpectrum(ptr_gvar_instance, &st, n, x->size[1], zelRTE(ptr_gvar_instance, fft_50_9), y);
  } else {
    st.site = zelRS(ptr_gvar_instance, fft_52);
    FFTWApi_fft1d(ptr_gvar_instance, &st, x, n, x->size[1], y);
  }
}

void c_fft(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_creal_T* x, real_T n,
           zexArray_creal_T* y) {
  zelrtStack st = zelChildFrame(sp);
  const int32_T L = static_cast<int32_T>(n);
  if (x->size[0] == 0 || x->size[1] == 0 || L == 0) {
    st.site = zelRS(ptr_gvar_instance, b_fft_50);
    zeroSpectrum(ptr_gvar_instance, &st, L, x->size[1], zelRTE(ptr_gvar_instance, b_fft_50_9), y);
  } else {
    st.site = zelRS(ptr_gvar_instance, b_fft_52);
    b_FFTWApi_fft1d(ptr_gvar_instance, &st, x, L, x->size[1], y);
  }
}

void ifft2(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_creal_T* x,
           zexArray_creal_T* y) {
  zelrtStack st = zelChildFrame(sp);
  zexArray_creal_T* alongRows;
  zelrtHeapReferenceStackEnterFcnR2012b(sp);
  st.site = zelRS(ptr_gvar_instance, b_ifft2_20);
  zexInit_creal_T(&st, &alongRows, 2, zelRTE(ptr_gvar_instance, ifft2_20_9), true);
  st.site = zelRS(ptr_gvar_instance, ifft2_20);
  ifft(ptr_gvar_instance, &st, x, alongRows);
  st.site = zelRS(ptr_gvar_instance, ifft2_21);
  b_ifft(ptr_gvar_instance, &st, alongRows, y);
  st.site = zelRS(ptr_gvar_instance, ifft2_22);
  zexFree_creal_T(&st, &alongRows);
  zelrtHeapReferenceStackLeaveFcnR2012b(sp);
}

void ifft(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_creal_T* x,
          zexArray_creal_T* y) {
  zelrtStack st = zelChildFrame(sp);
  zexArray_creal_T* xt;
  zexArray_creal_T* ft;
  zelrtHeapReferenceStackEnterFcnR2012b(sp);
  const int32_T rows = x->size[0];
  const int32_T cols = x->size[1];
  st.site = zelRS(ptr_gvar_instance, ifft_33);
  zexInit_creal_T(&st, &xt, 2, zelRTE(ptr_gvar_instance, ifft_33_5), true);
  xt->size[0] = cols;
  xt->size[1] = rows;
  st.site = zelRS(ptr_gvar_instance, b_ifft_33);
  zexEnsureCapacity_creal_T(&st, xt, 0, zelRTE(ptr_gvar_instance, b_ifft_33_5));
  transpose(x->data, rows, cols, xt->data);
  st.site = zelRS(ptr_gvar_instance, b_ifft_34);
  zexInit_creal_T(&st, &ft, 2, zelRTE(ptr_gvar_instance, ifft_34_5), true);
  st.site = zelRS(ptr_gvar_instance, ifft_34);
  d_fft(ptr_gvar_instance, &st, xt, cols, ft);
  st.site = zelRS(ptr_gvar_instance, ifft_36);
  zexFree_creal_T(&st, &xt);
  const int32_T oldNumel = y->size[0] * y->size[1];
  y->size[0] = rows;
  y->size[1] = ft->size[0];
  st.site = zelRS(ptr_gvar_instance, ifft_35);
  zexEnsureCapacity_creal_T(&st, y, oldNumel, zelRTE(ptr_gvar_instance, ifft_35_5));
  transpose(ft->data, ft->size[0], rows, y->data);
  st.site = zelRS(ptr_gvar_instance, ifft_37);
  zexFree_creal_T(&st, &ft);
  zelrtHeapReferenceStackLeaveFcnR2012b(sp);
}

void d_fft(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_creal_T* x, int32_T n,
           zexArray_creal_T* y) {
  zelrtStack st = zelChildFrame(sp);
  if (x->size[0] == 0 || x->size[1] == 0 || n == 0) {
    st.site = zelRS(ptr_gvar_instance, c_fft_50);
    zeroSpectrum(ptr_gvar_instance, &st, n, x->size[1], zelRTE(ptr_gvar_instance, c_fft_50_9), y);
  } else {
    st.site = zelRS(ptr_gvar_instance, c_fft_52);
    c_FFTWApi_fft1d(ptr_gvar_instance, &st, x, n, x->size[1], y);
  }
}

void b_ifft(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_creal_T* x,
            zexArray_creal_T* y) {
  zelrtStack st = zelChildFrame(sp);
  const int32_T L = x->size[0];
  if (x->size[0] == 0 || x->size[1] == 0) {
    st.site = zelRS(ptr_gvar_instance, ifft_50);
    zeroSpectrum(ptr_gvar_instance, &st, L, x->size[1], zelRTE(ptr_gvar_instance, ifft_50_9), y);
  } else {
    st.site = zelRS(ptr_gvar_instance, ifft_52);
    c_FFTWApi_fft1d(ptr_gvar_instance, &st, x, L, x->size[1], y);
  }
}

// Each adapter checks its host call right after it: a batch the host could not transform ends
// the call with the host's failure and the record of that call.
void FFTWApi_fft1d(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* data,
                   int32_T fftlen, int32_T nfft, zexArray_creal_T* y) {
  const int32_T rows = data->size[0];
  prepareBatch(ptr_gvar_instance, sp, rows, fftlen, nfft, y);
  zelrtFFTW_1D_R2C(data->data, reinterpret_cast<real_T*>(y->data), 1, fftlen, rows, nfft, kForward);
  zelrtCheckHostCallR2018a(zelMC(ptr_gvar_instance, FFTWApi_40_9), sp);
}

void b_FFTWApi_fft1d(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_creal_T* data,
                     int32_T fftlen, int32_T nfft, zexArray_creal_T* y) {
  const int32_T rows = data->size[0];
  prepareBatch(ptr_gvar_instance, sp, rows, fftlen, nfft, y);
  zelrtFFTW_1D_C2C(reinterpret_cast<const real_T*>(data->data), reinterpret_cast<real_T*>(y->data),
                   1, fftlen, rows, nfft, kForward);
  zelrtCheckHostCallR2018a(zelMC(ptr_gvar_instance, FFTWApi_42_9), sp);
}

void c_FFTWApi_fft1d(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_creal_T* data,
                     int32_T fftlen, int32_T nfft, zexArray_creal_T* y) {
  const int32_T rows = data->size[0];
  prepareBatch(ptr_gvar_instance, sp, rows, fftlen, nfft, y);
  zelrtFFTW_1D_C2C(reinterpret_cast<const real_T*>(data->data), reinterpret_cast<real_T*>(y->data),
                   1, fftlen, rows, nfft, kInverse);
  zelrtCheckHostCallR2018a(zelMC(ptr_gvar_instance, FFTWApi_44_9), sp);
}
