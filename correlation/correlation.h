// Internal interfaces of the correlation subsystem: window sums, the two correlation engines
// and the FFT layer beneath the frequency engine. Every function takes the per-instance table
// first; a function that calls others or can fail takes its caller's frame second.
//
// Arrays are column-major and two-dimensional unless stated otherwise. Output arrays are
// created (and registered) by the caller and resized here.
#pragma once

#include "correlation/coverage.h"
#include "correlation/records.h"
#include "runtime/checks.h"
#include "runtime/zex_array.h"

// ---- window sums (local_sum.cpp) ----

// result(i, j) = sum of X over rows i-m+1..i and columns j-n+1..j, zero outside X; the result
// is (M+m-1) x (N+n-1). m and n are doubles holding non-negative integers.
void local_sum(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* X, real_T m,
               real_T n, zexArray_real_T* result);
// B = X surrounded by padSize[0] zero rows above and below and padSize[1] zero columns on
// either side. X must not be empty.
void padarray(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* X,
              const real_T padSize[2], zexArray_real_T* B);
// y = running sums of x along dimension dim (1: down the columns, 2: along the rows).
void useConstantDim(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* x,
                    int32_T dim, zexArray_real_T* y);

// ---- engine selection (xcorr2_fast.cpp) ----

// Full cross-correlation of T with A, (mA+mT-1) x (nA+nT-1), by the engine that the two cost
// models predict to be cheaper.
void xcorr2_fast(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* T,
                 const zexArray_real_T* A, zexArray_real_T* cross_corr);
// Estimated cost of the spatial engine for a template of obssize in an image of refsize.
real_T time_conv2(void** ptr_gvar_instance, const real_T obssize[2], const real_T refsize[2]);
// Estimated cost of one two-dimensional transform of size outsize.
real_T time_fft2(void** ptr_gvar_instance, const zelrtStack* sp, const real_T outsize[2]);

// ---- spatial convolution (conv2.cpp) ----

// Full two-dimensional convolution of a with b; the operand with more rows is streamed.
void conv2(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* a,
           const zexArray_real_T* b, zexArray_real_T* c);
// Full convolution streaming the columns of a (the run operand) against the coefficients b.
void conv2NonSeparable(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* a,
                       const zexArray_real_T* b, zexArray_real_T* c);
// The same on two rows: c receives *nc values (na + nb - 1, or na + nb when one is empty).
void b_conv2NonSeparable(void** ptr_gvar_instance, const real_T* a, int32_T na, const real_T* b,
                         int32_T nb, real_T* c, int32_T* nc);

// ---- frequency engine and FFT layer (freqxcorr.cpp, fft.cpp) ----

// Full cross-correlation of a with b through the frequency domain, both padded to outsize.
void freqxcorr(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* a,
               const zexArray_real_T* b, const real_T outsize[2], zexArray_real_T* xcorr_ab);
// B(i, j) = A(m+1-i, n+1-j): the 180-degree turn.
void rot90(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* A,
           zexArray_real_T* B);

// Two-dimensional forward transform of real x to mrows x ncols (cut or zero-padded).
void fft2(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* x, real_T mrows,
          real_T ncols, zexArray_creal_T* y);
// Forward transform of every row of real x to length n (dim 2).
void fft(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* x, real_T n,
         zexArray_creal_T* y);
// Forward transform of every column of real x to length n (dim 1).
void b_fft(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* x, int32_T n,
           zexArray_creal_T* y);
// Forward transform of every column of complex x to length n (dim 1).
void c_fft(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_creal_T* x, real_T n,
           zexArray_creal_T* y);
// Two-dimensional inverse transform of x, same size (scaled by 1 / numel).
void ifft2(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_creal_T* x,
           zexArray_creal_T* y);
// Inverse transform of every row of x (dim 2), same size.
void ifft(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_creal_T* x,
          zexArray_creal_T* y);
// Inverse transform of every column of x to length n (dim 1).
void d_fft(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_creal_T* x, int32_T n,
           zexArray_creal_T* y);
// Inverse transform of every column of x (dim 1), same size.
void b_ifft(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_creal_T* x,
            zexArray_creal_T* y);

// Adapters onto the host's batched entry points: nfft columns of data, each transformed to
// fftlen values into the fftlen x nfft array y, in one host call. Real forward, complex
// forward, complex inverse. The column count is a full int32: a narrower count would wrap for
// arrays of 32768 columns or more.
void FFTWApi_fft1d(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* data,
                   int32_T fftlen, int32_T nfft, zexArray_creal_T* y);
void b_FFTWApi_fft1d(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_creal_T* data,
                     int32_T fftlen, int32_T nfft, zexArray_creal_T* y);
void c_FFTWApi_fft1d(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_creal_T* data,
                     int32_T fftlen, int32_T nfft, zexArray_creal_T* y);

// ---- input parsing (xcorr2_norm.cpp) ----

// Checks both inputs, writes shifted copies into T and A and reports the coverage-only
// decisions on the sizes and on a flat template.
void ParseInputs(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* T_in,
                 const zexArray_real_T* A_in, zexArray_real_T* T, zexArray_real_T* A);
// Shifts X in place so that a negative minimum becomes 0.
void shiftData(void** ptr_gvar_instance, const zelrtStack* sp, zexArray_real_T* X);

// The last steps of xcorr2_norm, on its frame: C := zeros, then numerator ./ denom wherever denom
// exceeds sqrt(eps(max |denom|)), then every coefficient beyond 1 + 2^-26 in magnitude set to 0.
// numerator's storage receives |C|. Kept apart so that crafted surfaces can drive it.
void normalize_surface(void** ptr_gvar_instance, const zelrtStack* sp, zexArray_real_T* numerator,
                       const zexArray_real_T* denom, zexArray_real_T* C);
