// Element-wise kernels: magnitudes, square roots, squares, quotients, the spacing of doubles
// and finiteness tests. Every one follows IEEE arithmetic: NaN and infinities pass through
// unless a rule says otherwise.
#include "kernels/kernels.h"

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
  for (int32_T k = 0; k < n; k++) {
    y->data[k] = __builtin_fabs(x->data[k]);
  }
}

void c_abs(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* x,
           zexArray_real_T* y) {
  resizeLike(sp, x, y, zelRTE(ptr_gvar_instance, abs_16_5));
  const int32_T n = x->size[0] * x->size[1];
  for (int32_T k = 0; k < n; k++) {
    y->data[k] = __builtin_fabs(x->data[k]);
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
  for (int32_T k = 0; k < n; k++) {
    x->data[k] = __builtin_sqrt(x->data[k]);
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
  for (int32_T k = 0; k < n; k++) {
    z->data[k] = x->data[k] / y->data[k];
  }
}

void power(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* a,
           zexArray_real_T* y) {
  resizeLike(sp, a, y, zelRTE(ptr_gvar_instance, power_58_5));
  const int32_T n = a->size[0] * a->size[1];
  for (int32_T k = 0; k < n; k++) {
    y->data[k] = a->data[k] * a->data[k];
  }
}

boolean_T all(void**, const zexArray_real_T* a) {
  const int32_T n = a->size[0] * a->size[1];
  for (int32_T k = 0; k < n; k++) {
    if (!zelIsFinite(a->data[k])) {
      return false;
    }
  }
  return true;
}

boolean_T b_isfinite(void**, real_T x) {
  return zelIsFinite(x);
}
