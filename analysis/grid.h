// The interrogation-window grid over the fixed 480 x 640 image frame.
#pragma once

#include "runtime/zex_array.h"

// Window centres along x (rows, extent 480) into xi and along y (columns, extent 640) into yi,
// both 1 x n rows, then the six geometry scalars. xi and yi are the caller's arrays; their
// previous contents are discarded. Work is done in the order xi, yi, scalars: an error while
// building one axis leaves everything after it unwritten.
void tesqwindowsize32(void** ptr_gvar_instance, const zelrtStack* sp, real_T nx_pixel,
                      real_T ny_pixel, real_T overlap_x, real_T overlap_y, zexArray_real_T* xi,
                      zexArray_real_T* yi, real_T* nx_start, real_T* ny_start, real_T* nx_overlap,
                      real_T* ny_overlap, real_T* dxcenter, real_T* dycenter);
