// The interface between the transform planner (plan.cpp) and the vector kernels, which are
// compiled once per instruction set (kernels_*.cpp). Only plain data and declarations live
// here: a translation unit built for AVX-512 must not emit an inline function that the linker
// could pick for code that runs on a processor without it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelrt::fft::vec {

// A transform of length n is a tree of nodes. A whole transform is a prime-factor node over
// the coprime prime powers of n; each of its axes is a direct DFT, a Rader transform or a
// Cooley-Tukey transform of a prime power:
//   Pfa:    n = n_1 n_2 ... (pairwise coprime), in place on a buffer in the layout of the
//           d-dimensional array n_1 x n_2 x ... (last axis contiguous): input index
//           t = sum t_i n / n_i mod n at position (t_1, t_2, ...), output index
//           k = sum k_i (n / n_i) ((n / n_i)^-1 mod n_i) mod n there. Then the transform is the
//           d-dimensional DFT of the array, one axis after the other, with no twiddles.
//   Direct: an n-point DFT computed outright (n = 1, 2, 4 or an odd prime up to kMaxDirect).
//   Rader:  n prime: the n - 1 inputs other than x(0), taken in the order g^a mod n of a
//           primitive root g, are convolved cyclically with the transform's own roots of unity
//           through two forward transforms of length n - 1 (a Pfa child) and a precomputed
//           kernel spectrum; the child's layout maps are folded into the Rader permutation.
//   Radix:  decimation in time for a prime power without a direct DFT, n = radix x (n /
//           radix): `radix` transforms of length n / radix on every radix-th input (the
//           child), then twiddles and radix-point DFTs.
// Direct and Rader nodes read x(t) at in[t is] and write X(k) at out[k os], in place if
// asked; Radix nodes write a separate contiguous output; Pfa nodes work in place.
enum NodeKind : int32_t { kDirect = 0, kRadix = 1, kRader = 2, kPfa = 3 };

// Longest transform the vector kernels take; longer ones go to FFTW. Every length the
// analysis produces (at most 639 + 640 = 1279 points) is below it.
constexpr int32_t kMaxLength = 2048;

// 2 x kMaxLength zeros: what a lane without a column reads.
extern const double kZeroColumn[];

// Odd radices up to this one have a butterfly of their own; larger odd radices (which only
// occur in a power of a prime above it) take the general one.
constexpr int32_t kMaxDirect = 23;
// Odd radix limit of the general butterfly (its registers live on the stack).
constexpr int32_t kMaxGeneralRadix = 63;

struct Node {
  int32_t kind;
  int32_t n;
  int32_t radix;   // Direct: n; Radix: r; Rader: n; Pfa: the number of axes
  int32_t child;   // Radix, Rader: the sub-transform's node; -1 otherwise
  int32_t scratch; // elements of scratch this node needs beside its input and output
  // Direct and Radix with an odd radix r: cos(2 pi j / r), sin(2 pi j / r) for j = 0..r-1.
  const double* roots;
  // Radix: w^(j k) with w = exp(-2 pi i / n) for k = 0..n/r-1 (outer), j = 1..r-1 (inner).
  // Rader: the kernel spectrum at the child's output positions (K(f) at the position of
  // output index f), n - 1 values. Interleaved re, im.
  const double* table;
  // Rader: for each position i of the child's layout, the input index read into it for the
  // first transform, which is also the output index the second transform's value there goes
  // to: g^(t(i)) mod n, t(i) the child's input index at i. The second transform runs on the
  // same layout with the two index maps exchanged (also a prime-factor mapping), so that the
  // kernel product stays in place.
  const int32_t* gather;
  // Pfa: the axis transforms' nodes, outermost axis first.
  const int32_t* axes;
};

struct Plan {
  int32_t length;
  int32_t scratch;   // elements of scratch the root node needs
  const Node* nodes; // nodes[0] is the root, a Pfa node
  // The root's layout: the position of input index t, and of output index k.
  const int32_t* inputAt;
  const int32_t* outputAt;
};

// What the lanes of a batch carry.
enum class LaneInput : int32_t {
  Complex,       // one complex column
  RealPair,      // two real columns, in the real and the imaginary part
  HermitianPair, // two complex columns a and b whose transforms are real: a + i b
};

// What a Complex lane's spectrum also gives, for the column `mirrored` names: the transform of
// the conjugate column (conj X(-q)), or of the conjugate reversed one (conj X(q)).
enum class Mirror : int32_t { None, ConjugateColumn, ConjugateReversedColumn };

// One batch as the entry points receive it (see the top of entry.cpp), and how its columns are
// put in lanes. Lane l takes column first[l] (and second[l] for pairs; -1: a column of zeros);
// null tables mean lane l takes column l (Complex) or columns 2 l and 2 l + 1 (RealPair).
struct Batch {
  const double* in;
  double* out;
  int32_t length;  // L
  int32_t rows;    // m, at least 1
  int32_t columns; // k, at least 1
  LaneInput input;
  bool inverse; // sign +1 and scaling by 1 / L
  int32_t lanes;
  const int32_t* first;
  const int32_t* second;
  Mirror mirror;
  const int32_t* mirrored; // per lane, the column given the mirrored spectrum, or -1
};

// Runs lane groups [firstGroup, endGroup) of the batch, `width` lanes each. scratch holds
// scratchDoubles(plan, width) doubles, aligned to 64 bytes.
using GroupRunner = void (*)(const Plan& plan, const Batch& batch, int32_t firstGroup,
                             int32_t endGroup, double* scratch);

// Exact tests on complex columns (interleaved re, im), for finding columns that mirror others
// (symmetry.hpp). Values are compared as a - b == 0, so that -0 matches +0 and an infinity or
// a NaN matches nothing.
struct ColumnTests {
  // b(t) == conj a(t) for t < n.
  bool (*conjugate)(const double* a, const double* b, int32_t n);
  // b(t) == conj a(-t mod n) for t < n.
  bool (*conjugateReversed)(const double* a, const double* b, int32_t n);
  // Im a(t) == 0 for t < n.
  bool (*real)(const double* a, int32_t n);
};

struct Kernel {
  const char* name;
  int32_t width; // lanes (columns) per vector
  GroupRunner run;
  ColumnTests tests;
};

extern const Kernel kAvx512Kernel;
extern const Kernel kAvx2Kernel;
extern const Kernel kPortableKernel;

} // namespace zelrt::fft::vec
