// Element-wise kernels: magnitudes, square roots, squares, quotients, the spacing of doubles
// and finiteness tests. Every one follows IEEE arithmetic: NaN and infinities pass through
// unless a rule says otherwise.
#include "kernels/kernels.h"
#include "kernels/records.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The result takes the extents of x; a two-dimensional result keeps both as int32 (the
// extents are copied whole, never narrowed).
void resizeLike(const zelrtStack* sp, const zexArray_real_T* x, zexArray_real_T* y,
                const zelrtRTEInfo* location) {
  const int32_T oldNumel = y->size[0] * y->size[1];
  y->size[0] = x->size[0];
  y->size[1] = x->size[1];
  zexEnsureCapacity_real_T(sp, y, oldNumel, location);
}

} // namespace

void b_abs(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* x,
           zexArray_real_T* y) {
  const int32_T n = x->size[0];
  const int32_T oldNumel = y->size[0];
  y->size[0] = n;
  zexEnsureCapacity_real_T1(sp, y, oldNumel, zelRTE(ptr_gvar_instance, abs_16_5));
  const real_T* xd = x->data;
  real_T* yd = y->data;
  for (int32_T k = 0; k < n; k++) {
    yd[k] = __builtin_fabs(xd[k]);
  }
}

void c_abs(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* x,
           zexArray_real_T* y) {
  resizeLike(sp, x, y, zelRTE(ptr_gvar_instance, b_abs_16_5));
  const int32_T n = x->size[0] * x->size[1];
  const real_T* xd = x->data;
  real_T* yd = y->data;
  for (int32_T k = 0; k < n; k++) {
    yd[k] = __builtin_fabs(xd[k]);
  }
}

void c_sqrt(void** ptr_gvar_instance, const zelrtStack* sp, real_T* x) {
  if (*x < 0.0) {
    zelrtStack st = zelChildFrame(sp);
    st.site = zelRS(ptr_gvar_instance, sqrt_12);
    error(ptr_gvar_instance, &st);
  }
  // -0 < 0 is false, and sqrt(-0) is -0; NaN passes the test and stays NaN.
  *x = __builtin_sqrt(*x);
}

real_T b_sqrt(void** ptr_gvar_instance, const zelrtStack* sp, real_T x) {
  real_T y = x;
  c_sqrt(ptr_gvar_instance, sp, &y);
  return y;
}

void d_sqrt(void**, zexArray_real_T* x) {
  const int32_T n = x->size[0] * x->size[1];
  real_T* xd = x->data;
  int32_T k = 0;
#if defined(__SSE2__)
  // Two at a time with the square root instruction itself: it gives the same correctly rounded
  // value (and the same NaN for a negative element) as the library function, which must also
  // set errno for a negative argument and so keeps the loop from being vectorized.
  for (; k + 2 <= n; k += 2) {
    _mm_storeu_pd(&xd[k], _mm_sqrt_pd(_mm_loadu_pd(&xd[k])));
  }
#endif
  for (; k < n; k++) {
    xd[k] = __builtin_sqrt(xd[k]);
  }
}

real_T eps(void**, real_T x) {
  const real_T absx = __builtin_fabs(x);
  if (!zelIsFinite(absx)) {
    return zelNaN();
  }
  // Up to the smallest normal double the spacing is that of the subnormals.
  if (absx <= 2.2250738585072014E-308) {
    return 4.94065645841247E-324;
  }
  int exponent;
  (void)__builtin_frexp(absx, &exponent);
  return __builtin_ldexp(1.0, exponent - 53);
}

void rdivide(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* x,
             const zexArray_real_T* y, zexArray_real_T* z) {
  if (x->size[0] != y->size[0]) {
    zelrtErrorWithMessageIdR2018a(sp, zelRTE(ptr_gvar_instance, rdivide_13_15), "Vorlan:dimagree",
                                  "Vorlan:dimagree", 0);
  }
  const int32_T n = x->size[0];
  const int32_T oldNumel = z->size[0];
  z->size[0] = n;
  zexEnsureCapacity_real_T1(sp, z, oldNumel, zelRTE(ptr_gvar_instance, rdivide_28_1));
  const real_T* xd = x->data;
  const real_T* yd = y->data;
  real_T* zd = z->data;
  for (int32_T k = 0; k < n; k++) {
    zd[k] = xd[k] / yd[k];
  }
}

void power(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* a,
           zexArray_real_T* y) {
  resizeLike(sp, a, y, zelRTE(ptr_gvar_instance, power_58_5));
  const int32_T n = a->size[0] * a->size[1];
  const real_T* ad = a->data;
  real_T* yd = y->data;
  for (int32_T k = 0; k < n; k++) {
    yd[k] = ad[k] * ad[k];
  }
}

boolean_T all(void**, const zexArray_real_T* a) {
  const int32_T n = a->size[0] * a->size[1];
  const real_T* ad = a->data;
  // Blocks of 16 without an exit inside, so that each block is one vector test; x - x is 0
  // for a finite x and NaN for Inf and NaN.
  constexpr int32_T kBlock = 16;
  int32_T k = 0;
  for (; k + kBlock <= n; k += kBlock) {
    bool finite = true;
    for (int32_T i = 0; i < kBlock; i++) {
      finite &= (ad[k + i] - ad[k + i]) == 0.0;
    }
    if (!finite) {
      return false;
    }
  }
  for (; k < n; k++) {
    if (!zelIsFinite(ad[k])) {
      return false;
    }
  }
  return true;
}

boolean_T b_isfinite(void**, real_T x) {
  return zelIsFinite(x);
}
