// Full two-dimensional convolution for the spatial engine. The columns of the run operand are
// streamed against scalar coefficients; runs of at least 32 values go to BLAS daxpy, except
// where a zero coefficient meets a run operand holding Inf or NaN: the plain loop then forms
// the 0 * Inf = NaN terms that a BLAS is free to skip.
#include "correlation/correlation.h"

namespace {

// Room of the row path: one image row, and the full convolution of two such rows.
constexpr int32_T kRowRoom = 640;
constexpr int32_T kRowResultRoom = 1280;

// Runs shorter than this are added by the plain loop.
constexpr int32_T kMinBlasRun = 32;

boolean_T anyNonFinite(const real_T* x, int32_T count) {
  for (int32_T k = 0; k < count; k++) {
    if (kuDoubleScalarIsInf(x[k]) || kuDoubleScalarIsNaN(x[k])) {
      return true;
    }
  }
  return false;
}

// y(r) += v * x(r) for r = 0..len-1.
void addScaledRun(real_T v, const real_T* x, real_T* y, int32_T len, boolean_T xHasNonFinites) {
  if (len >= kMinBlasRun && (v != 0.0 || !xHasNonFinites)) {
    const int64_t n = len;
    const int64_t inc = 1;
    daxpy_(&n, &v, x, &inc, y, &inc);
  } else {
    for (int32_T r = 0; r < len; r++) {
      y[r] += v * x[r];
    }
  }
}

// Extent of a full convolution along one dimension.
int32_T fullExtent(int32_T a, int32_T b) {
  return (a != 0 && b != 0) ? a + b - 1 : a + b;
}

} // namespace

void conv2(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* a,
           const zexArray_real_T* b, zexArray_real_T* c) {
  zelrtStack st = zelChildFrame(sp);
  if (b->size[0] > a->size[0]) {
    st.site = zelRS(ptr_gvar_instance, conv2_18);
    conv2NonSeparable(ptr_gvar_instance, &st, b, a, c);
  } else if (a->size[0] == 1 && b->size[0] == 1) {
    // Row path: the longer row is the run.
    const zexArray_real_T* run = a;
    const zexArray_real_T* coef = b;
    if (b->size[1] > a->size[1]) {
      run = b;
      coef = a;
    }
    const int32_T nrun = run->size[1];
    const int32_T ncoef = coef->size[1];
    if (nrun <= kRowRoom && ncoef <= kRowRoom) {
      real_T runRow[kRowRoom];
      real_T coefRow[kRowRoom];
      real_T out[kRowResultRoom];
      for (int32_T k = 0; k < nrun; k++) {
        runRow[k] = run->data[k];
      }
      for (int32_T k = 0; k < ncoef; k++) {
        coefRow[k] = coef->data[k];
      }
      int32_T nc;
      b_conv2NonSeparable(ptr_gvar_instance, runRow, nrun, coefRow, ncoef, out, &nc);
      const int32_T oldNumel = c->size[0] * c->size[1];
      c->size[0] = 1;
      c->size[1] = nc;
      st.site = zelRS(ptr_gvar_instance, conv2_57);
      zexEnsureCapacity_real_T(&st, c, oldNumel, zelRTE(ptr_gvar_instance, conv2_57_9));
      for (int32_T k = 0; k < nc; k++) {
        c->data[k] = out[k];
      }
    } else {
      // Rows wider than the image do not fit the fixed buffers: work on the arrays directly.
      const int32_T oldNumel = c->size[0] * c->size[1];
      c->size[0] = 1;
      c->size[1] = fullExtent(nrun, ncoef);
      st.site = zelRS(ptr_gvar_instance, b_conv2_57);
      zexEnsureCapacity_real_T(&st, c, oldNumel, zelRTE(ptr_gvar_instance, b_conv2_57_9));
      int32_T nc;
      b_conv2NonSeparable(ptr_gvar_instance, run->data, nrun, coef->data, ncoef, c->data, &nc);
    }
  } else {
    st.site = zelRS(ptr_gvar_instance, conv2_40);
    conv2NonSeparable(ptr_gvar_instance, &st, a, b, c);
  }
}

void conv2NonSeparable(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* a,
                       const zexArray_real_T* b, zexArray_real_T* c) {
  const int32_T ma = a->size[0];
  const int32_T na = a->size[1];
  const int32_T mb = b->size[0];
  const int32_T nb = b->size[1];
  const int32_T mc = fullExtent(ma, mb);
  const int32_T nc = fullExtent(na, nb);
  const int32_T oldNumel = c->size[0] * c->size[1];
  c->size[0] = mc;
  c->size[1] = nc;
  zelrtStack st = zelChildFrame(sp);
  st.site = zelRS(ptr_gvar_instance, conv2NonSeparable_33);
  zexEnsureCapacity_real_T(&st, c, oldNumel, zelRTE(ptr_gvar_instance, conv2NonSeparable_33_5));
  real_T* cd = c->data;
  for (int32_T k = 0; k < mc * nc; k++) {
    cd[k] = 0.0;
  }
  const boolean_T AContainsNonFinites = anyNonFinite(a->data, ma * na);
  if (ma == 0 || na == 0 || mb == 0 || nb == 0 || mc == 0 || nc == 0) {
    return;
  }
  for (int32_T j = 0; j < nb; j++) {
    for (int32_T k = 0; k < na; k++) {
      const real_T* x = &a->data[ma * k];
      real_T* y = &cd[mc * (k + j)];
      for (int32_T i = 0; i < mb; i++) {
        addScaledRun(b->data[i + mb * j], x, &y[i], ma, AContainsNonFinites);
      }
    }
  }
}

void b_conv2NonSeparable(void** /*ptr_gvar_instance*/, const real_T* a, int32_T na, const real_T* b,
                         int32_T nb, real_T* c, int32_T* nc) {
  const int32_T n = fullExtent(na, nb);
  *nc = n;
  for (int32_T k = 0; k < n; k++) {
    c[k] = 0.0;
  }
  const boolean_T AContainsNonFinites = anyNonFinite(a, na);
  if (na == 0 || nb == 0) {
    return;
  }
  for (int32_T i = 0; i < nb; i++) {
    addScaledRun(b[i], a, &c[i], na, AContainsNonFinites);
  }
}
