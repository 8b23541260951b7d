// Householder QR with column pivoting on the fixed 9 x 6 system, and the least-squares solve
// built on it. The unblocked algorithm, with every column free.
#include "analysis/qrsolve.h"

#include "analysis/records.h"
#include "runtime/checks.h"

namespace {

constexpr int32_T kRows = 9;
constexpr int32_T kCols = 6;

// 2^-563: the starting scale of the norm, small enough that every element of interest
// exceeds it, and large enough that (a / scale)^2 cannot overflow for a at or below it.
constexpr real_T kNormScale = 3.3121686421112381E-170;
// 2^-970: the smallest normal double divided by the machine epsilon.
constexpr real_T kSafeMin = 1.0020841800044864E-292;
// 2^970, its reciprocal.
constexpr real_T kSafeMinInv = 9.9792015476736E+291;
// 2^-26: below this relative size a downdated column norm is recomputed.
constexpr real_T kNormTol = 1.4901161193847656E-8;

// The norm loop: scale tracks the largest magnitude so far, ssq the sum of squares of the
// magnitudes relative to it.
real_T scaledNorm(int32_T n, const real_T* x) {
  real_T scale = kNormScale;
  real_T ssq = 0.0;
  for (int32_T k = 0; k < n; k++) {
    const real_T absxk = kuDoubleScalarAbs(x[k]);
    if (absxk > scale) {
      const real_T t = scale / absxk;
      ssq = t * (ssq * t) + 1.0;
      scale = absxk;
    } else {
      const real_T t = absxk / scale;
      ssq += t * t;
    }
  }
  return scale * kuDoubleScalarSqrt(ssq);
}

// hypot(alpha, xnorm), negative unless alpha is negative (or NaN).
real_T reflectorBeta(real_T alpha, real_T xnorm) {
  const real_T beta = kuDoubleScalarHypot(alpha, xnorm);
  return alpha >= 0.0 ? -beta : beta;
}

// The reflector that maps column i (one-based) of A onto a multiple of e_i: tau(i), the
// scaled tail below the diagonal, and beta on the diagonal.
real_T xzlarfg(void** ptr_gvar_instance, const zelrtStack* sp, int32_T i, real_T A[54]) {
  zelrtStack st = zelChildFrame(sp);
  const int32_T ii = (i - 1) * kRows + (i - 1);
  const int32_T tailLength = kRows - i;
  const int32_T tail = ii + 2;
  real_T alpha = A[ii];
  st.site = zelRS(ptr_gvar_instance, xzlarfg_20);
  real_T xnorm = b_xnrm2(ptr_gvar_instance, &st, tailLength, A, tail);
  if (xnorm == 0.0) {
    return 0.0;
  }
  real_T beta = reflectorBeta(alpha, xnorm);
  real_T tau;
  // Written as the small case so that a NaN beta takes the ordinary branch.
  if (kuDoubleScalarAbs(beta) < kSafeMin) {
    // beta and alpha may be inaccurate: scale up until beta is normal. beta is never 0 here
    // (xnorm is not), so the loop ends.
    int32_T knt = 0;
    do {
      knt++;
      st.site = zelRS(ptr_gvar_instance, xzlarfg_33);
      xscal(ptr_gvar_instance, &st, tailLength, kSafeMinInv, A, tail);
      beta *= kSafeMinInv;
      alpha *= kSafeMinInv;
    } while (kuDoubleScalarAbs(beta) < kSafeMin);
    st.site = zelRS(ptr_gvar_instance, xzlarfg_38);
    xnorm = b_xnrm2(ptr_gvar_instance, &st, tailLength, A, tail);
    beta = reflectorBeta(alpha, xnorm);
    tau = (beta - alpha) / beta;
    st.site = zelRS(ptr_gvar_instance, xzlarfg_45);
    xscal(ptr_gvar_instance, &st, tailLength, 1.0 / (alpha - beta), A, tail);
    for (int32_T k = 0; k < knt; k++) {
      beta *= kSafeMin;
    }
  } else {
    tau = (beta - alpha) / beta;
    st.site = zelRS(ptr_gvar_instance, xzlarfg_52);
    xscal(ptr_gvar_instance, &st, tailLength, 1.0 / (alpha - beta), A, tail);
  }
  A[ii] = beta;
  return tau;
}

// Index (one-based) of the first largest magnitude among v(first..kCols); later entries
// replace only when strictly greater, so ties keep the lower column and NaN never replaces.
int32_T pivotColumn(const real_T v[6], int32_T first) {
  int32_T p = first;
  real_T smax = kuDoubleScalarAbs(v[first - 1]);
  for (int32_T k = first + 1; k <= kCols; k++) {
    const real_T s = kuDoubleScalarAbs(v[k - 1]);
    if (s > smax) {
      p = k;
      smax = s;
    }
  }
  return p;
}

// Downdates the partial norms of the columns right of i after step i, recomputing any that
// has lost too much to be trusted. Part of the factorization's loop: it runs on the frame st
// of xgeqp3.
void updateNorms(void** ptr_gvar_instance, zelrtStack* st, int32_T i, real_T A[54], real_T vn1[6],
                 real_T vn2[6]) {
  for (int32_T j = i + 1; j <= kCols; j++) {
    if (vn1[j - 1] == 0.0) {
      continue;
    }
    const int32_T ij = (j - 1) * kRows + (i - 1);
    real_T t1 = kuDoubleScalarAbs(A[ij]) / vn1[j - 1];
    t1 = 1.0 - t1 * t1;
    if (t1 < 0.0) {
      t1 = 0.0;
    }
    real_T t2 = vn1[j - 1] / vn2[j - 1];
    t2 = t1 * (t2 * t2);
    if (t2 <= kNormTol) {
      st->site = zelRS(ptr_gvar_instance, xgeqp3_84);
      vn1[j - 1] = b_xnrm2(ptr_gvar_instance, st, kRows - i, A, ij + 2);
      vn2[j - 1] = vn1[j - 1];
    } else {
      vn1[j - 1] *= kuDoubleScalarSqrt(t1);
    }
  }
}

} // namespace

real_T b_xnrm2(void**, const zelrtStack*, int32_T n, const real_T x[54], int32_T ix0) {
  if (n < 1) {
    return 0.0;
  }
  if (n == 1) {
    return kuDoubleScalarAbs(x[ix0 - 1]);
  }
  return scaledNorm(n, &x[ix0 - 1]);
}

void xscal(void**, const zelrtStack*, int32_T n, real_T a, real_T x[54], int32_T ix0) {
  for (int32_T k = ix0; k <= ix0 + n - 1; k++) {
    x[k - 1] *= a;
  }
}

void xzlarf(void**, const zelrtStack*, int32_T m, int32_T n, int32_T iv0, real_T tau, real_T C[54],
            int32_T ic0, real_T work[6]) {
  const real_T* v = &C[iv0 - 1];
  real_T* c = &C[ic0 - 1];
  int32_T lastv = 0;
  int32_T lastc = 0;
  if (tau != 0.0) {
    // Trailing zeros of v, and trailing columns that are zero over v's rows, do not change.
    lastv = m;
    while (lastv > 0 && v[lastv - 1] == 0.0) {
      lastv--;
    }
    lastc = n;
    while (lastc > 0) {
      const real_T* col = &c[(lastc - 1) * kRows];
      bool nonzero = false;
      for (int32_T r = 0; r < lastv && !nonzero; r++) {
        nonzero = col[r] != 0.0;
      }
      if (nonzero) {
        break;
      }
      lastc--;
    }
  }
  if (lastv <= 0) {
    return;
  }
  // work := C' v over the active block, then C := C - v (tau work)'.
  for (int32_T k = 0; k < lastc; k++) {
    work[k] = 0.0;
  }
  for (int32_T k = 0; k < lastc; k++) {
    const real_T* col = &c[k * kRows];
    real_T s = 0.0;
    for (int32_T r = 0; r < lastv; r++) {
      s += col[r] * v[r];
    }
    work[k] += s;
  }
  if (-tau == 0.0) {
    return;
  }
  for (int32_T k = 0; k < lastc; k++) {
    if (work[k] == 0.0) {
      continue;
    }
    const real_T t = work[k] * -tau;
    real_T* col = &c[k * kRows];
    for (int32_T r = 0; r < lastv; r++) {
      col[r] += v[r] * t;
    }
  }
}

void xgeqp3(void** ptr_gvar_instance, const zelrtStack* sp, real_T A[54], real_T tau[6],
            int32_T jpvt[6]) {
  zelrtStack st = zelChildFrame(sp);
  real_T work[6];
  real_T vn1[6];
  real_T vn2[6];
  for (int32_T j = 0; j < kCols; j++) {
    jpvt[j] = j + 1;
    work[j] = 0.0;
    // The full norm loop, also for the column norms (no one-element shortcut applies at 9).
    vn1[j] = scaledNorm(kRows, &A[j * kRows]);
    vn2[j] = vn1[j];
  }
  for (int32_T i = 1; i <= kCols; i++) {
    const int32_T ii = (i - 1) * kRows + (i - 1);
    const int32_T p = pivotColumn(vn1, i);
    if (p != i) {
      for (int32_T r = 0; r < kRows; r++) {
        const real_T t = A[(p - 1) * kRows + r];
        A[(p - 1) * kRows + r] = A[(i - 1) * kRows + r];
        A[(i - 1) * kRows + r] = t;
      }
      const int32_T jp = jpvt[p - 1];
      jpvt[p - 1] = jpvt[i - 1];
      jpvt[i - 1] = jp;
      vn1[p - 1] = vn1[i - 1];
      vn2[p - 1] = vn2[i - 1];
    }
    st.site = zelRS(ptr_gvar_instance, xgeqp3_68);
    tau[i - 1] = xzlarfg(ptr_gvar_instance, &st, i, A);
    if (i < kCols) {
      const real_T aii = A[ii];
      A[ii] = 1.0;
      st.site = zelRS(ptr_gvar_instance, xgeqp3_75);
      xzlarf(ptr_gvar_instance, &st, kRows + 1 - i, kCols - i, ii + 1, tau[i - 1], A,
             ii + kRows + 1, work);
      A[ii] = aii;
    }
    updateNorms(ptr_gvar_instance, &st, i, A, vn1, vn2);
  }
}

int32_T rankFromQR(void**, const real_T A[54], real_T* tol) {
  // The larger dimension times the machine epsilon, relative to the largest diagonal entry.
  *tol = (kuDoubleScalarAbs(A[0]) * 9.0) * 2.2204460492503131E-16;
  int32_T rank = 0;
  // Unordered: a NaN diagonal entry or a NaN tolerance counts as above it.
  while (rank < kCols && !(kuDoubleScalarAbs(A[rank * kRows + rank]) <= *tol)) {
    rank++;
  }
  return rank;
}

void qrsolve(void** ptr_gvar_instance, const zelrtStack* sp, const real_T X[54], const real_T b[9],
             real_T x[6]) {
  zelrtStack st = zelChildFrame(sp);
  real_T A[54];
  real_T tau[6];
  int32_T jpvt[6];
  real_T B[9];
  for (int32_T k = 0; k < 54; k++) {
    A[k] = X[k];
  }
  for (int32_T k = 0; k < kRows; k++) {
    B[k] = b[k];
  }
  st.site = zelRS(ptr_gvar_instance, qrsolve_27);
  xgeqp3(ptr_gvar_instance, &st, A, tau, jpvt);
  real_T tol;
  const int32_T rank = rankFromQR(ptr_gvar_instance, A, &tol);
  // B := Q' B, every reflector applied whatever the rank.
  for (int32_T j = 1; j <= kCols; j++) {
    x[j - 1] = 0.0;
    if (tau[j - 1] == 0.0) {
      continue;
    }
    const real_T* col = &A[(j - 1) * kRows];
    real_T w = B[j - 1];
    for (int32_T i = j + 1; i <= kRows; i++) {
      w += col[i - 1] * B[i - 1];
    }
    w *= tau[j - 1];
    if (w != 0.0) {
      B[j - 1] -= w;
      for (int32_T i = j + 1; i <= kRows; i++) {
        B[i - 1] -= col[i - 1] * w;
      }
    }
  }
  for (int32_T i = 1; i <= rank; i++) {
    x[jpvt[i - 1] - 1] = B[i - 1];
  }
  // Back substitution in R(1:rank, 1:rank); the remaining entries stay 0.
  for (int32_T j = rank; j >= 1; j--) {
    const int32_T pj = jpvt[j - 1] - 1;
    x[pj] /= A[(j - 1) * kRows + (j - 1)];
    for (int32_T i = 1; i <= j - 1; i++) {
      x[jpvt[i - 1] - 1] -= x[pj] * A[(j - 1) * kRows + (i - 1)];
    }
  }
}
