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

// The first step of useConstantDim: y takes the size of x.
void resizeLike(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* x,
                zexArray_real_T* y) {
  const int32_T oldNumel = y->size[0] * y->size[1];
  y->size[0] = x->size[0];
  y->size[1] = x->size[1];
  zexEnsureCapacity_real_T(sp, y, oldNumel, zelRTE(ptr_gvar_instance, useConstantDim_14_5));
}

// Running sums down columns k0..k1-1 of x (R rows, R >= 1) into y: y(0) = x(0), then
// y(r) = y(r - 1) + x(r). Each column is one chain of dependent additions; stepping through a
// group of columns row by row keeps several chains in flight, and every column still adds in
// its own order. The running sums are kept in locals: y(r - 1) is the value just stored, so
// adding x(r) to the local is the same addition without reading y back.
constexpr int32_T kColumnGroup = 8;
void runningSumsDown(const real_T* x, real_T* y, int32_T R, int32_T k0, int32_T k1) {
  int32_T k = k0;
  for (; k + kColumnGroup <= k1; k += kColumnGroup) {
    real_T* group = &y[R * k];
    const real_T* source = &x[R * k];
    real_T run[kColumnGroup];
    for (int32_T c = 0; c < kColumnGroup; c++) {
      run[c] = source[R * c];
      group[R * c] = run[c];
    }
    for (int32_T r = 1; r < R; r++) {
      for (int32_T c = 0; c < kColumnGroup; c++) {
        run[c] = run[c] + source[R * c + r];
        group[R * c + r] = run[c];
      }
    }
  }
  for (; k < k1; k++) {
    real_T* col = &y[R * k];
    const real_T* source = &x[R * k];
    real_T run = source[0];
    col[0] = run;
    for (int32_T r = 1; r < R; r++) {
      run = run + source[r];
      col[r] = run;
    }
  }
}

// Column k of the running sums along the rows of x (R rows): y(:, 0) = x(:, 0), and for k >= 1
// y(:, k) = y(:, k - 1) + x(:, k).
void runningSumsAlongColumn(const real_T* x, real_T* y, int32_T R, int32_T k) {
  real_T* next = &y[R * k];
  const real_T* source = &x[R * k];
  if (k == 0) {
    for (int32_T r = 0; r < R; r++) {
      next[r] = source[r];
    }
    return;
  }
  const real_T* prev = &y[R * (k - 1)];
  for (int32_T r = 0; r < R; r++) {
    next[r] = prev[r] + source[r];
  }
}

// dst(i) = a(i) - b(i) for i < count.
void difference(const real_T* a, const real_T* b, real_T* dst, int32_T count) {
  for (int32_T i = 0; i < count; i++) {
    dst[i] = a[i] - b[i];
  }
}

} // namespace

void local_sum(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* X, real_T m,
               real_T n, zexArray_real_T* result) {
  zelrtStack st = zelChildFrame(sp);
  zexArray_real_T* B;
  zexArray_real_T* s;
  zexArray_real_T* c;
  covrtLogFcn(zelCoverage(ptr_gvar_instance), zcov_xcorr2_norm, zcov_xcorr2_norm_fcn_local_sum);
  covrtLogBasicBlock(zelCoverage(ptr_gvar_instance), zcov_xcorr2_norm,
                     zcov_xcorr2_norm_block_local_sum);
  zelrtHeapReferenceStackEnterFcnR2012b(sp);

  // The image padded with m rows and n columns of zeros on each side.
  st.site = zelRS(ptr_gvar_instance, b_xcorr2_norm_118);
  zexInit_real_T(&st, &B, 2, zelRTE(ptr_gvar_instance, xcorr2_norm_118_1), true);
  const real_T padSize[2] = {m, n};
  st.site = zelRS(ptr_gvar_instance, xcorr2_norm_118);
  padarray(ptr_gvar_instance, &st, X, padSize, B);

  // Running sums down each column, through the cumsum and cumop levels. Each group of columns
  // is differenced (below) right after its sums are formed, while it is still in cache; every
  // element goes through the same additions and subtractions as stage by stage.
  st.site = zelRS(ptr_gvar_instance, b_xcorr2_norm_119);
  zexInit_real_T(&st, &s, 2, zelRTE(ptr_gvar_instance, xcorr2_norm_119_1), true);
  {
    st.site = zelRS(ptr_gvar_instance, xcorr2_norm_119);
    zelrtStack cumsumFrame = zelChildFrame(&st);
    cumsumFrame.site = zelRS(ptr_gvar_instance, cumsum_14);
    zelrtStack cumopFrame = zelChildFrame(&cumsumFrame);
    cumopFrame.site = zelRS(ptr_gvar_instance, cumop_11);
    resizeLike(ptr_gvar_instance, &cumopFrame, B, s);
  }

  // Differences m rows apart: c = s(m+1:end-1, :) - s(1:end-m-1, :).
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
    st.site = zelRS(ptr_gvar_instance, b_xcorr2_norm_120);
    zexInit_real_T(&st, &c, 2, zelRTE(ptr_gvar_instance, xcorr2_norm_120_1), true);
    c->size[0] = n1;
    c->size[1] = K;
    st.site = zelRS(ptr_gvar_instance, c_xcorr2_norm_120);
    zexEnsureCapacity_real_T(&st, c, 0, zelRTE(ptr_gvar_instance, b_xcorr2_norm_120_1));
    const real_T* b = B->data;
    real_T* sums = s->data;
    real_T* diff = c->data;
    for (int32_T k0 = 0; k0 < K && R > 0; k0 += kColumnGroup) {
      const int32_T k1 = k0 + kColumnGroup < K ? k0 + kColumnGroup : K;
      runningSumsDown(b, sums, R, k0, k1);
      for (int32_T k = k0; k < k1; k++) {
        difference(&sums[f1 + R * k], &sums[f2 + R * k], &diff[n1 * k], n1);
      }
    }
  }
  st.site = zelRS(ptr_gvar_instance, xcorr2_norm_123);
  zexFree_real_T(&st, &B);

  // Running sums along each row, into the storage of the first sums. Column j of the result
  // (below) is formed as soon as the sums it needs exist.
  {
    st.site = zelRS(ptr_gvar_instance, xcorr2_norm_121);
    zelrtStack cumsumFrame = zelChildFrame(&st);
    cumsumFrame.site = zelRS(ptr_gvar_instance, cumsum_14);
    zelrtStack cumopFrame = zelChildFrame(&cumsumFrame);
    cumopFrame.site = zelRS(ptr_gvar_instance, cumop_11);
    resizeLike(ptr_gvar_instance, &cumopFrame, c, s);
  }

  // Differences n columns apart: result = s(:, n+1:end-1) - s(:, 1:end-n-1).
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
    st.site = zelRS(ptr_gvar_instance, xcorr2_norm_122);
    zexEnsureCapacity_real_T(&st, result, oldNumel, zelRTE(ptr_gvar_instance, xcorr2_norm_122_1));
    const real_T* rows = c->data;
    real_T* sums = s->data;
    real_T* out = result->data;
    // Result column j reads the sums of columns f1 + j and f2 + j, the later of which is
    // column lead + j.
    const int32_T lead = f1 > f2 ? f1 : f2;
    for (int32_T k = 0; k < K && R > 0; k++) {
      runningSumsAlongColumn(rows, sums, R, k);
      const int32_T j = k - lead;
      if (j >= 0 && j < n1) {
        difference(&sums[R * (f1 + j)], &sums[R * (f2 + j)], &out[R * j], R);
      }
    }
  }
  st.site = zelRS(ptr_gvar_instance, b_xcorr2_norm_123);
  zexFree_real_T(&st, &c);
  st.site = zelRS(ptr_gvar_instance, c_xcorr2_norm_123);
  zexFree_real_T(&st, &s);
  zelrtHeapReferenceStackLeaveFcnR2012b(sp);
}

void padarray(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* X,
              const real_T padSize[2], zexArray_real_T* B) {
  const int32_T M = X->size[0];
  const int32_T N = X->size[1];
  const real_T rows = static_cast<real_T>(M) + 2.0 * padSize[0];
  const real_T cols = static_cast<real_T>(N) + 2.0 * padSize[1];
  const int32_T oldNumel = B->size[0] * B->size[1];
  const int32_T oldCapacity = B->allocatedSize;
  B->size[0] = static_cast<int32_T>(rows);
  B->size[1] = static_cast<int32_T>(cols);
  // The padded array is sized on a frame of its own line; the element checks below report on
  // the frame received.
  zelrtStack st = zelChildFrame(sp);
  st.site = zelRS(ptr_gvar_instance, padarray_12);
  zexEnsureCapacity_real_T(&st, B, oldNumel, zelRTE(ptr_gvar_instance, padarray_12_5));
  // A B that had no elements and has just been given a block holds zeros already (the block
  // comes zero-filled and nothing was copied into it), so its borders need no writing. A
  // reused B may hold anything and gets every border element written.
  const bool allZero = oldNumel <= 0 && B->allocatedSize != oldCapacity;
  const int32_T Bm = B->size[0];
  const int32_T Bn = B->size[1];
  const int32_T m = static_cast<int32_T>(padSize[0]);
  const int32_T n = static_cast<int32_T>(padSize[1]);
  real_T* b = B->data;

  // Left and right border columns, every row.
  for (int32_T j = 1; j <= n; j++) {
    const int32_T col = zelBoundsCheck(j, Bn, zelBC(ptr_gvar_instance, padarray_400_17), sp);
    for (int32_T i = 0; i < Bm && !allZero; i++) {
      b[i + Bm * (col - 1)] = 0.0;
    }
  }
  for (int32_T j = N + n + 1; j <= N + 2 * n; j++) {
    const int32_T col = zelBoundsCheck(j, Bn, zelBC(ptr_gvar_instance, padarray_407_17), sp);
    for (int32_T i = 0; i < Bm && !allZero; i++) {
      b[i + Bm * (col - 1)] = 0.0;
    }
  }
  // Top and bottom border rows of the columns that hold X.
  // A run of rows lo..hi is in range for all its elements exactly when lo >= 1 and hi <= Bm;
  // otherwise the element checks below report the first row outside.
  for (int32_T j = n + 1; j <= n + N; j++) {
    const int32_T col = zelBoundsCheck(j, Bn, zelBC(ptr_gvar_instance, padarray_414_17), sp);
    if (m <= Bm) {
      for (int32_T i = 1; i <= m && !allZero; i++) {
        b[(i - 1) + Bm * (col - 1)] = 0.0;
      }
      continue;
    }
    for (int32_T i = 1; i <= m; i++) {
      const int32_T row = zelBoundsCheck(i, Bm, zelBC(ptr_gvar_instance, padarray_414_17), sp);
      b[(row - 1) + Bm * (col - 1)] = 0.0;
    }
  }
  for (int32_T j = n + 1; j <= n + N; j++) {
    const int32_T col = zelBoundsCheck(j, Bn, zelBC(ptr_gvar_instance, padarray_421_17), sp);
    if (M + m + 1 >= 1 && M + 2 * m <= Bm) {
      for (int32_T i = M + m + 1; i <= M + 2 * m && !allZero; i++) {
        b[(i - 1) + Bm * (col - 1)] = 0.0;
      }
      continue;
    }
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
    // Rows 1..M of X are always in range, and rows m+1..m+M of B all are exactly when the first
    // and the last are: then the column is copied without a test per element.
    if (m >= 0 && M + m <= Bm) {
      for (int32_T i = 0; i < M; i++) {
        dst[i + m] = src[i];
      }
      continue;
    }
    for (int32_T i = 1; i <= M; i++) {
      const int32_T xrow = zelBoundsCheck(i, M, readX, sp);
      const int32_T brow = zelBoundsCheck(i + m, Bm, storeB, sp);
      dst[brow - 1] = src[xrow - 1];
    }
  }
}

void useConstantDim(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* x,
                    int32_T dim, zexArray_real_T* y) {
  resizeLike(ptr_gvar_instance, sp, x, y);
  const int32_T R = x->size[0];
  const int32_T K = x->size[1];
  if (R == 0 || K == 0) {
    return;
  }
  // y is the copy of x with its running sums formed in place; each element is copied and
  // summed in one step, y(r+1) = y(r) + x(r+1), which is the same addition.
  if (dim == 1) {
    runningSumsDown(x->data, y->data, R, 0, K);
  } else {
    for (int32_T k = 0; k < K; k++) {
      runningSumsAlongColumn(x->data, y->data, R, k);
    }
  }
}
