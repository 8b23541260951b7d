// Least squares for the fixed 9 x 6 system of the peak fit, by Householder QR with column
// pivoting. Everything works on fixed arrays of the caller; nothing is allocated and nothing
// reports an error. Matrices are column-major with leading dimension 9; vector positions
// (ix0, iv0, ic0) are one-based linear positions into the 54-element array.
#pragma once

#include "runtime/zex_array.h"

// Scaled 2-norm of the n elements x(ix0 .. ix0+n-1).
real_T b_xnrm2(void** ptr_gvar_instance, const zelrtStack* sp, int32_T n, const real_T x[54],
               int32_T ix0);
// x(ix0 .. ix0+n-1) *= a, in order.
void xscal(void** ptr_gvar_instance, const zelrtStack* sp, int32_T n, real_T a, real_T x[54],
           int32_T ix0);
// C := (I - tau v v') C on the m x n block of C whose top-left element is at ic0; v is the m
// elements of C from iv0, v(1) taken as stored. work holds at least n doubles.
void xzlarf(void** ptr_gvar_instance, const zelrtStack* sp, int32_T m, int32_T n, int32_T iv0,
            real_T tau, real_T C[54], int32_T ic0, real_T work[6]);
// Factors A in place: R on and above the diagonal, the reflectors below it, tau their
// scalars, jpvt the one-based column permutation.
void xgeqp3(void** ptr_gvar_instance, const zelrtStack* sp, real_T A[54], real_T tau[6],
            int32_T jpvt[6]);
// Numerical rank of a factored A: the leading diagonal entries of R above the tolerance
// (|R(1,1)| * 9) * eps(1), which is stored in *tol.
int32_T rankFromQR(void** ptr_gvar_instance, const real_T A[54], real_T* tol);
// The basic least-squares solution x of X x = b (entries beyond the rank are 0).
void qrsolve(void** ptr_gvar_instance, const zelrtStack* sp, const real_T X[54], const real_T b[9],
             real_T x[6]);
