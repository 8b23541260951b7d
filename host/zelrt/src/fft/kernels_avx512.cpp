// The vector transforms for AVX-512F: eight columns per 512-bit vector (built with -mavx512f;
// chosen at run time).
#define TAVLO_FFT_WIDTH 8
#define TAVLO_FFT_KERNEL kAvx512Kernel
#define TAVLO_FFT_NAME "avx512"
#include "kernels.inc"
