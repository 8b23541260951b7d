// Columns of a complex batch that are exact mirror images of each other, found by comparing
// bits, so that one transform serves two columns:
//   - columns c and k - c conjugate (the column pass of a two-dimensional transform of real
//     data): the transform of conj x is conj X(-q);
//   - column k - c the conjugate of column c reversed, x'(t) = conj x(-t) (the row pass of the
//     inverse of such a spectrum, or of a product of two): its transform is conj X(q);
//   - Hermitian columns, x(-t) = conj x(t) (the column pass of that inverse): their transforms
//     are real, so two share a lane as a + i b.
// The self-paired columns of the first two kinds (c = 0, and k / 2 for even k) are real,
// respectively Hermitian: their transforms are made exactly symmetric, respectively real, after
// the batch, so that a two-dimensional spectrum keeps its exact symmetry into the next pass.
// Every column still receives its own DFT to rounding; only the work is shared.
#pragma once

#include <cstdint>
#include <vector>

#include "kernels.hpp"

namespace zelrt::fft {

// How one complex batch is run: up to two kernel batches and the fix-ups after them.
class SymmetricLanes {
public:
  // Finds the symmetries of the batch (in, m, L, k) with the kernel's exact column tests; false
  // when there are none, and the batch runs as it is.
  bool find(const vec::ColumnTests& tests, const double* in, int32_t m, int32_t L, int32_t k);

  // The kernel batches to run (their tables live in this object), given the plain batch.
  std::vector<vec::Batch> batches(const vec::Batch& plain) const;

  // After the kernel batches: the fix-ups of the self-paired columns.
  void finish(double* out, int32_t L) const;

private:
  void reset();
  std::vector<int32_t> first_, mirrored_;       // Complex lanes
  std::vector<int32_t> hermitian_, hermitian2_; // HermitianPair lanes
  vec::Mirror mirror_ = vec::Mirror::None;
  std::vector<int32_t> symmetrize_; // real self-paired columns
  std::vector<int32_t> realify_;    // Hermitian self-paired columns
  std::vector<char> paired_;        // work lists of find(), kept for their storage
  std::vector<int32_t> others_;
};

} // namespace zelrt::fft
