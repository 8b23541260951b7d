// The vector transforms for AVX2: four columns per 256-bit vector (built with -mavx2; chosen at run
// time).
#define TAVLO_FFT_WIDTH 4
#define TAVLO_FFT_KERNEL kAvx2Kernel
#define TAVLO_FFT_NAME "avx2"
#include "kernels.inc"
