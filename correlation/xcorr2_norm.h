// Normalized two-dimensional cross-correlation: the coefficient surface of a template against
// a search image.
#pragma once

#include "runtime/zex_array.h"

// C, created by the caller, is resized to (M+m-1) x (N+n-1) for an m x n template T and an
// M x N search image A, and receives the correlation coefficient of T with the window of A
// whose last row and column are (i, j), zero where the window's spread is negligible. T and A
// are read only; both must be finite and non-empty (otherwise the call reports an error).
void xcorr2_norm(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* T,
                 const zexArray_real_T* A, zexArray_real_T* C);
