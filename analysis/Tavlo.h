// The displacement-field driver: window grid, per-window correlation and peak, displacements.
#pragma once

#include "runtime/zex_array.h"

// im1 and im2 are 480 x 640 column-major images read in place. xi (1 x Nx) and yi (1 x Ny) get
// the window centres; iu and iv, max(1, Nx) x max(1, Ny), the displacement of each window along
// rows and along columns, NaN where it exceeds the limits. i_mode has no effect.
void Tavlo(void** ptr_gvar_instance, const zelrtStack* sp, const real_T* im1, const real_T* im2,
           real_T nx_pixel, real_T ny_pixel, real_T overlap_x, real_T overlap_y, real_T iu_max,
           real_T iv_max, real_T i_mode, zexArray_real_T* xi, zexArray_real_T* yi,
           zexArray_real_T* iu, zexArray_real_T* iv);
