// Everything the module calls outside itself: the generated-code runtime, host values,
// coverage and the BLAS. Declared once here; the module includes nothing else of the host.
#pragma once

#include "covrt/covrt.h"
#include "vy/vy.h"
#include "zelrt/zelrt.h"

extern "C" {
// BLAS with the 64-bit integer interface: every integer argument an int64 by reference.
double dnrm2_(const int64_t* n, const double* x, const int64_t* incx);
void daxpy_(const int64_t* n, const double* alpha, const double* x, const int64_t* incx, double* y,
            const int64_t* incy);
}
