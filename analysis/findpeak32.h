// Sub-pixel peak of a correlation surface.
#pragma once

#include "runtime/zex_array.h"

// The largest magnitude of the two-dimensional surface f, refined by a least-squares
// quadratic over its 3 x 3 neighbourhood to a thousandth of a pixel. xpeak is a column and
// ypeak a row position, both one-based; max_f is the magnitude of the peak (of the fitted
// quadratic when the peak moved). A peak on the border, or a stationary point more than one
// pixel away, keeps the integer position and the maximum magnitude.
void findpeak32(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_real_T* f,
                real_T* xpeak, real_T* ypeak, real_T* max_f);
