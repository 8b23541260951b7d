// Window sums by cumulative sums: pad with zeros, sum down the columns, difference m rows
// apart, sum along the rows, difference n columns apart. The cost does not depend on the
// window size, and this order of operations fixes the rounding of every sum.
#include "correlation/correlation.h"

namespace {

// The rows lo..hi (one-based, on doubles) of an array with `extent` rows as a zero-based first
// index and a count; an empty range when lo > hi. Each end is bounds-checked with its record.
void rangeOf(real_T lo, real_T hi, int32_T extent, const zelrtBCInfo* loInfo,
             const zelrtBCInfo* hiInfo, const zelrtStack* sp, int32_T* first, int32_T* count) {
  if (lo > hi) {
    *first = 0;
    *count = 0;
  } else {
    const int32_T a = zelBoundsCheck(static_cast<int32_T>(lo), extent, loInfo, sp);
    const int32_T b = zelBoundsCheck(static_cast<int32_T>(hi), extent, hiInfo, sp);
    *first = a - 1;
    *count = b - a + 1;
  }
}

} // namespace

void local_sum(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* X, real_T m,
               real_T n, zexArray_real_T* result) {
  zelrtStack st = zelChildFrame(sp);
  zexArray_real_T* B;
  zexArray_real_T* s;
  zexArray_real_T* c;
  covrtLogFcn(zelCoverage(ptr_gvar_instance), kXcorrCovFile, 1);
  covrtLogBasicBlock(zelCoverage(ptr_gvar_instance), kXcorrCovFile, 1);
  zelrtHeapReferenceStackEnterFcnR2012b(sp);

  // Line 118: the zero-padded image.
  zexInit_real_T(sp, &B, 2, zelRTE(ptr_gvar_instance, xcorr2_norm_118_1), true);
  const real_T padSize[2] = {m, n};
  st.site = zelRS(ptr_gvar_instance, xcorr2_norm_118);
  padarray(ptr_gvar_instance, &st, X, padSize, B);

  // Line 119: running sums down each column, through the cumsum and cumop levels.
  zexInit_real_T(sp, &s, 2, zelRTE(ptr_gvar_instance, xcorr2_norm_119_1), true);
  {
    st.site = zelRS(ptr_gvar_instance, xcorr2_norm_119);
    zelrtStack cumsumFrame = zelChildFrame(&st);
    cumsumFrame.site = zelRS(ptr_gvar_instance, cumsum_14);
    zelrtStack cumopFrame = zelChildFrame(&cumsumFrame);
    cumopFrame.site = zelRS(ptr_gvar_instance, cumop_11);
    useConstantDim(ptr_gvar_instance, &cumopFrame, B, 1, s);
  }
  zexFree_real_T(sp, &B);

  // Line 120: c = s(m+1:end-1, :) - s(1:end-m-1, :).
  {
    const int32_T R = s->size[0];
    const int32_T K = s->size[1];
    int32_T f1, n1, f2, n2;
    rangeOf(m + 1.0, static_cast<real_T>(R) - 1.0, R, zelBC(ptr_gvar_instance, s_120_7),
            zelBC(ptr_gvar_instance, s_120_11), sp, &f1, &n1);
    rangeOf(1.0, (static_cast<real_T>(R) - m) - 1.0, R, zelBC(ptr_gvar_instance, s_120_22),
            zelBC(ptr_gvar_instance, s_120_24), sp, &f2, &n2);
    const int32_T sz1[2] = {n1, K};
    const int32_T sz2[2] = {n2, K};
    zelSizeEqCheck2(sz1, sz2, zelEC(ptr_gvar_instance, xcorr2_norm_120_5), sp);
    zexInit_real_T(sp, &c, 2, zelRTE(ptr_gvar_instance, xcorr2_norm_120_1), true);
    c->size[0] = n1;
    c->size[1] = K;
    zexEnsureCapacity_real_T(sp, c, 0, zelRTE(ptr_gvar_instance, xcorr2_norm_120_1));
    for (int32_T k = 0; k < K; k++) {
      const real_T* s1 = &s->data[f1 + R * k];
      const real_T* s2 = &s->data[f2 + R * k];
      real_T* dst = &c->data[n1 * k];
      for (int32_T i = 0; i < n1; i++) {
        dst[i] = s1[i] - s2[i];
      }
    }
  }

  // Line 121: running sums along each row, into the storage of the first sums.
  {
    st.site = zelRS(ptr_gvar_instance, xcorr2_norm_121);
    zelrtStack cumsumFrame = zelChildFrame(&st);
    cumsumFrame.site = zelRS(ptr_gvar_instance, cumsum_14);
    zelrtStack cumopFrame = zelChildFrame(&cumsumFrame);
    cumopFrame.site = zelRS(ptr_gvar_instance, cumop_11);
    useConstantDim(ptr_gvar_instance, &cumopFrame, c, 2, s);
  }
  zexFree_real_T(sp, &c);

  // Line 122: result = s(:, n+1:end-1) - s(:, 1:end-n-1).
  {
    const int32_T R = s->size[0];
    const int32_T K = s->size[1];
    int32_T f1, n1, f2, n2;
    rangeOf(n + 1.0, static_cast<real_T>(K) - 1.0, K, zelBC(ptr_gvar_instance, s_122_19),
            zelBC(ptr_gvar_instance, s_122_23), sp, &f1, &n1);
    rangeOf(1.0, (static_cast<real_T>(K) - n) - 1.0, K, zelBC(ptr_gvar_instance, s_122_34),
            zelBC(ptr_gvar_instance, s_122_36), sp, &f2, &n2);
    const int32_T sz1[2] = {R, n1};
    const int32_T sz2[2] = {R, n2};
    zelSizeEqCheck2(sz1, sz2, zelEC(ptr_gvar_instance, xcorr2_norm_122_15), sp);
    const int32_T oldNumel = result->size[0] * result->size[1];
    result->size[0] = R;
    result->size[1] = n1;
    zexEnsureCapacity_real_T(sp, result, oldNumel, zelRTE(ptr_gvar_instance, xcorr2_norm_122_1));
    for (int32_T j = 0; j < n1; j++) {
      const real_T* s1 = &s->data[R * (f1 + j)];
      const real_T* s2 = &s->data[R * (f2 + j)];
      real_T* dst = &result->data[R * j];
      for (int32_T i = 0; i < R; i++) {
        dst[i] = s1[i] - s2[i];
      }
    }
  }
  zexFree_real_T(sp, &s);
  zelrtHeapReferenceStackLeaveFcnR2012b(sp);
}

void padarray(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* X,
              const real_T padSize[2], zexArray_real_T* B) {
  const int32_T M = X->size[0];
  const int32_T N = X->size[1];
  const real_T rows = static_cast<real_T>(M) + 2.0 * padSize[0];
  const real_T cols = static_cast<real_T>(N) + 2.0 * padSize[1];
  const int32_T oldNumel = B->size[0] * B->size[1];
  B->size[0] = static_cast<int32_T>(rows);
  B->size[1] = static_cast<int32_T>(cols);
  zexEnsureCapacity_real_T(sp, B, oldNumel, zelRTE(ptr_gvar_instance, padarray_12_5));
  const int32_T Bm = B->size[0];
  const int32_T Bn = B->size[1];
  const int32_T m = static_cast<int32_T>(padSize[0]);
  const int32_T n = static_cast<int32_T>(padSize[1]);
  real_T* b = B->data;

  // Left and right border columns, every row.
  for (int32_T j = 1; j <= n; j++) {
    const int32_T col = zelBoundsCheck(j, Bn, zelBC(ptr_gvar_instance, padarray_400_17), sp);
    for (int32_T i = 0; i < Bm; i++) {
      b[i + Bm * (col - 1)] = 0.0;
    }
  }
  for (int32_T j = N + n + 1; j <= N + 2 * n; j++) {
    const int32_T col = zelBoundsCheck(j, Bn, zelBC(ptr_gvar_instance, padarray_407_17), sp);
    for (int32_T i = 0; i < Bm; i++) {
      b[i + Bm * (col - 1)] = 0.0;
    }
  }
  // Top and bottom border rows of the columns that hold X.
  for (int32_T j = n + 1; j <= n + N; j++) {
    const int32_T col = zelBoundsCheck(j, Bn, zelBC(ptr_gvar_instance, padarray_414_17), sp);
    for (int32_T i = 1; i <= m; i++) {
      const int32_T row = zelBoundsCheck(i, Bm, zelBC(ptr_gvar_instance, padarray_414_17), sp);
      b[(row - 1) + Bm * (col - 1)] = 0.0;
    }
  }
  for (int32_T j = n + 1; j <= n + N; j++) {
    const int32_T col = zelBoundsCheck(j, Bn, zelBC(ptr_gvar_instance, padarray_421_17), sp);
    for (int32_T i = M + m + 1; i <= M + 2 * m; i++) {
      const int32_T row = zelBoundsCheck(i, Bm, zelBC(ptr_gvar_instance, padarray_421_17), sp);
      b[(row - 1) + Bm * (col - 1)] = 0.0;
    }
  }
  // The image itself: B(i+m, j+n) = X(i, j); the read from X and the store into B each have
  // their own record.
  const zelrtBCInfo* readX = zelBC(ptr_gvar_instance, padarray_444_13);
  const zelrtBCInfo* storeB = zelBC(ptr_gvar_instance, padarray_444_5);
  for (int32_T j = 1; j <= N; j++) {
    const int32_T xcol = zelBoundsCheck(j, N, readX, sp);
    const int32_T bcol = zelBoundsCheck(j + n, Bn, storeB, sp);
    const real_T* src = &X->data[M * (xcol - 1)];
    real_T* dst = &b[Bm * (bcol - 1)];
    for (int32_T i = 1; i <= M; i++) {
      const int32_T xrow = zelBoundsCheck(i, M, readX, sp);
      const int32_T brow = zelBoundsCheck(i + m, Bm, storeB, sp);
      dst[brow - 1] = src[xrow - 1];
    }
  }
}

void useConstantDim(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* x,
                    int32_T dim, zexArray_real_T* y) {
  const int32_T R = x->size[0];
  const int32_T K = x->size[1];
  const int32_T oldNumel = y->size[0] * y->size[1];
  y->size[0] = R;
  y->size[1] = K;
  zexEnsureCapacity_real_T(sp, y, oldNumel, zelRTE(ptr_gvar_instance, useConstantDim_14_5));
  // y is the copy of x with its running sums formed in place; each element is copied and
  // summed in one step, y(r+1) = y(r) + x(r+1), which is the same addition.
  real_T* d = y->data;
  const real_T* s = x->data;
  if (R == 0 || K == 0) {
    return;
  }
  if (dim == 1) {
    // Each column's running sum is one chain of dependent additions; stepping through a group
    // of columns row by row keeps several chains in flight. Every column still adds in its
    // own order, so the sums are those of a column-by-column loop.
    constexpr int32_T kGroup = 8;
    int32_T k = 0;
    for (; k + kGroup <= K; k += kGroup) {
      real_T* group = &d[R * k];
      const real_T* source = &s[R * k];
      for (int32_T c = 0; c < kGroup; c++) {
        group[R * c] = source[R * c];
      }
      for (int32_T r = 0; r < R - 1; r++) {
        for (int32_T c = 0; c < kGroup; c++) {
          group[R * c + r + 1] = group[R * c + r] + source[R * c + r + 1];
        }
      }
    }
    for (; k < K; k++) {
      real_T* col = &d[R * k];
      const real_T* source = &s[R * k];
      col[0] = source[0];
      for (int32_T r = 0; r < R - 1; r++) {
        col[r + 1] = col[r] + source[r + 1];
      }
    }
  } else {
    for (int32_T r = 0; r < R; r++) {
      d[r] = s[r];
    }
    for (int32_T k = 0; k < K - 1; k++) {
      const real_T* prev = &d[R * k];
      const real_T* source = &s[R * (k + 1)];
      real_T* next = &d[R * (k + 1)];
      for (int32_T r = 0; r < R; r++) {
        next[r] = prev[r] + source[r];
      }
    }
  }
}
