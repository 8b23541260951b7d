// Element-wise and reduction kernels shared by the peak locator and the normalized
// cross-correlation: magnitudes, square roots, squares, quotients, the spacing of doubles,
// NaN-skipping maxima and minima, the search for true elements, sums, the sample standard
// deviation and finiteness tests.
//
// Conventions: every kernel takes the per-instance table first; a kernel that can report or
// calls others takes the caller's frame second. Indices are one-based in the rules below and
// arrays column-major. Output arrays are created (and registered) by the caller and resized
// here, passing their previous element count; their previous contents are discarded.
//
// One-dimensional operands: a reduction over all elements of a matrix takes a column view of
// it (zelColumnView below), never a copy.
//
// Vector maximum / minimum with index (maximum, minimum):
//   The caller passes its own frame, with `site` already set to the caller's call site, and
//   the three call sites of the library levels the search passes through, outermost first.
//   Each level gets a frame of its own (chained to the one above), so that an error shows
//   the chain  caller line -> levels[0] -> levels[1] -> levels[2].
//   The call sites of the two usual chains are declared in kernels/records.def:
//     maximum: max_15, minOrMax_16, minOrMax_38    (zelMaxLevels)
//     minimum: min_13, minOrMax_19, minOrMax_40    (zelMinLevels)
//   Example (the peak locator):
//     zelrtStack st = zelChildFrame(sp);
//     st.site = zelRS(ptr_gvar_instance, findpeak32_3);
//     const zelMinMaxLevels levels = zelMaxLevels(ptr_gvar_instance);
//     maximum(ptr_gvar_instance, &st, &levels, magnitudes, &max_f, &imax);
//   Rules for n elements: n = 0 raises "Genix:toolbox:zel_min_or_max_varDimZero" (record
//   unaryMinOrMax 77:27) on the innermost level; n = 1 gives the element at 1; n = 2 compares
//   directly (a NaN first element loses to a non-NaN second); n >= 3 starts at the first
//   non-NaN element (findFirst) and replaces only on a strictly greater (smaller) element; all
//   NaN gives x(1) at 1.
#pragma once

#include "runtime/checks.h"
#include "runtime/zex_array.h"

// The default NaN of the processor: quiet, sign bit set. Every NaN that a kernel produces
// from nothing (rather than by propagating an operand) is this one.
inline real_T zelNaN() {
  return -__builtin_nan("");
}

// Neither Inf nor NaN. Inline so that the scans over whole surfaces stay in the module.
inline bool zelIsFinite(real_T x) {
  return !__builtin_isinf(x) && !__builtin_isnan(x);
}

// A one-dimensional view of all elements of x, sharing x's data. `count` receives the element
// count and becomes the view's size vector, so it must live as long as the view. The view is
// never released and never frees the data.
template <class Array> inline void zelColumnView(const Array* x, int32_T* count, Array* view) {
  int32_T n = 1;
  for (int32_T k = 0; k < x->numDimensions; k++) {
    n *= x->size[k];
  }
  *count = n;
  view->data = x->data;
  view->size = count;
  view->allocatedSize = x->allocatedSize;
  view->numDimensions = 1;
  view->canFreeData = false;
}

// Element count of an array of any number of dimensions.
template <class Array> inline int32_T zelNumel(const Array* x) {
  int32_T n = 1;
  for (int32_T k = 0; k < x->numDimensions; k++) {
    n *= x->size[k];
  }
  return n;
}

// ---- element-wise ----

// y(k) = abs(x(k)); x one-dimensional, y resized to its length.
void b_abs(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* x,
           zexArray_real_T* y);
// y(k) = abs(x(k)); x two-dimensional, y resized to its dimensions.
void c_abs(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* x,
           zexArray_real_T* y);
// In place: a negative x raises "Genix:toolbox:ElFunDomainError" ("sqrt"); NaN and -0 pass.
void c_sqrt(void** ptr_gvar_instance, const zelrtStack* sp, real_T* x);
// c_sqrt of a copy of x.
real_T b_sqrt(void** ptr_gvar_instance, const zelrtStack* sp, real_T x);
// In place over all elements of a two-dimensional x, without a domain test.
void d_sqrt(void** ptr_gvar_instance, zexArray_real_T* x);
// The spacing of doubles at abs(x); NaN for Inf and NaN.
real_T eps(void** ptr_gvar_instance, real_T x);
// z(k) = x(k) / y(k); "Vorlan:dimagree" when the lengths differ.
void rdivide(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* x,
             const zexArray_real_T* y, zexArray_real_T* z);
// y(k) = a(k) * a(k); y takes the dimensions of the two-dimensional a.
void power(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* a,
           zexArray_real_T* y);
// 1 when no element of the two-dimensional a is Inf or NaN (1 for an empty array).
boolean_T all(void** ptr_gvar_instance, const zexArray_real_T* a);
// 1 when x is neither Inf nor NaN.
boolean_T b_isfinite(void** ptr_gvar_instance, real_T x);

// ---- search ----

// One-based index of the first element of the one-dimensional x (at least one element) that
// is not NaN; 0 when every element is NaN.
int32_T findFirst(void** ptr_gvar_instance, const zexArray_real_T* x);
// Running maximum of x(first..last): starts at x(first) and replaces only on a strictly
// greater element. The loop is guarded against int32 overflow of its counter.
void minOrMaxRealFloatVectorKernel(void** ptr_gvar_instance, const zelrtStack* sp,
                                   const zexArray_real_T* x, int32_T first, int32_T last,
                                   real_T* ex, int32_T* idx);
// The mirror kernel for the minimum: replaces only on a strictly smaller element.
void b_minOrMaxRealFloatVectorKernel(void** ptr_gvar_instance, const zelrtStack* sp,
                                     const zexArray_real_T* x, int32_T first, int32_T last,
                                     real_T* ex, int32_T* idx);

// Call sites of the library levels of a vector maximum or minimum, outermost first.
struct zelMinMaxLevels {
  const zelrtRSInfo* site[3];
};
zelMinMaxLevels zelMaxLevels(void** ptr_gvar_instance);
zelMinMaxLevels zelMinLevels(void** ptr_gvar_instance);

// Largest (smallest) non-NaN element of the one-dimensional x with the lowest index among
// equals; see the rules at the top of this header.
void maximum(void** ptr_gvar_instance, const zelrtStack* sp, const zelMinMaxLevels* levels,
             const zexArray_real_T* x, real_T* ex, int32_T* idx);
void minimum(void** ptr_gvar_instance, const zelrtStack* sp, const zelMinMaxLevels* levels,
             const zexArray_real_T* x, real_T* ex, int32_T* idx);

// Ascending one-based linear indices of the true elements of the two-dimensional mask x, as a
// one-dimensional int32 array; a mask of one row and two or more columns raises
// "Genix:toolbox:find_incompatibleShape".
void zel_find(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_boolean_T* x,
              zexArray_int32_T* i);

// ---- reductions ----

// s = x(1), then s = s + x(k) for k = 2..n, strictly in this order (n >= 1).
real_T colMajorFlatIter(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* x,
                        int32_T n);
// 0 when x is empty; otherwise colMajorFlatIter(x, n).
real_T combineVectorElements(void** ptr_gvar_instance, const zelrtStack* sp,
                             const zexArray_real_T* x, int32_T n);
// Sum of the one-dimensional x, left to right; 0 when empty.
real_T sum(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* x);
// Sample standard deviation (divisor n - 1) of the first n elements of v.
real_T vvarstd(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* v, int32_T n);
// Sample standard deviation of the column x (its first dimension), through a view.
real_T b_std(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* x);
// The BLAS Euclidean norm of the first n elements of x (64-bit integer interface).
real_T xnrm2(void** ptr_gvar_instance, int32_T n, const zexArray_real_T* x);
