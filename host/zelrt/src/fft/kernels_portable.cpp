// The vector transforms for Any processor: two columns per 128-bit vector of the baseline
// instruction set.
#define TAVLO_FFT_WIDTH 2
#define TAVLO_FFT_KERNEL kPortableKernel
#define TAVLO_FFT_NAME "portable"
#include "kernels.inc"
