// The interface between the transform planner (plan.cpp) and the vector kernels, which are
// compiled once per instruction set (kernels_*.cpp). Only plain data and declarations live
// here: a translation unit built for AVX-512 must not emit an inline function that the linker
// could pick for code that runs on a processor without it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelrt::fft::vec {

// A transform of length n is a tree of nodes:
//   Direct: an n-point DFT computed outright (n = 1, 2, 4 or an odd prime up to kMaxDirect).
//   Radix:  decimation in time, n = radix x (n / radix): `radix` transforms of length
//           n / radix on every radix-th input (the child), then twiddles and radix-point DFTs.
//   Rader:  n prime: the n - 1 inputs other than x(0), taken in the order g^a mod n of a
//           primitive root g, are convolved cyclically with the transform's own roots of unity
//           through two forward transforms of length n - 1 (the child) and a precomputed
//           kernel spectrum.
enum NodeKind : int32_t { kDirect = 0, kRadix = 1, kRader = 2 };

// Odd radices up to this one have a butterfly of their own; larger odd radices (which only
// occur as a factor of a composite length with two large prime factors) take the general one.
constexpr int32_t kMaxDirect = 23;
// Odd radix limit of the general butterfly (its registers live on the stack).
constexpr int32_t kMaxGeneralRadix = 63;

struct Node {
  int32_t kind;
  int32_t n;
  int32_t radix;   // Direct: n; Radix: r; Rader: n
  int32_t child;   // index of the sub-transform's node (Radix, Rader); -1 for Direct
  int32_t scratch; // elements of scratch this node needs beside its input and output
  // Direct and Radix with an odd radix r: cos(2 pi j / r), sin(2 pi j / r) for j = 0..r-1.
  const double* roots;
  // Radix: w^(j k) with w = exp(-2 pi i / n) for j = 1..r-1 (outer), k = 0..n/r-1 (inner).
  // Rader: the kernel spectrum, n - 1 values. Interleaved re, im.
  const double* table;
  // Rader: g^a mod n for a = 0..n-2.
  const int32_t* perm;
};

struct Plan {
  int32_t length;
  int32_t scratch;   // elements of scratch the root node needs
  const Node* nodes; // nodes[0] is the root
};

// One batch as the entry points receive it (see the top of entry.cpp).
struct Batch {
  const double* in;
  double* out;
  int32_t length;  // L
  int32_t rows;    // m, at least 1
  int32_t columns; // k, at least 1
  bool realInput;  // R2C: two real columns travel in the real and imaginary parts of one lane
  bool inverse;    // sign +1 and scaling by 1 / L
};

// Runs lane groups [firstGroup, endGroup) of the batch. A lane group is `width` complex
// columns (C2C) or 2 x `width` real columns (R2C). scratch holds scratchDoubles(plan, width)
// doubles, aligned to 64 bytes.
using GroupRunner = void (*)(const Plan& plan, const Batch& batch, int32_t firstGroup,
                             int32_t endGroup, double* scratch);

struct Kernel {
  const char* name;
  int32_t width; // lanes (columns) per vector
  GroupRunner run;
};

extern const Kernel kAvx512Kernel;
extern const Kernel kAvx2Kernel;
extern const Kernel kPortableKernel;

} // namespace zelrt::fft::vec
