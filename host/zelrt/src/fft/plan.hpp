// Plans of the vector transforms: the node tree of one length with its tables (twiddles, roots
// of the small DFTs, Rader permutations and kernel spectra), made once per length and shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kernels.hpp"

namespace zelrt::fft {

// Longest transform the vector kernels take; longer ones go to FFTW. Every length the
// analysis produces (at most 639 + 640 = 1279 points) is below it.
constexpr int32_t kMaxVectorLength = 2048;

class VectorPlan {
public:
  // The plan of a forward transform of `length` points, 1 <= length <= kMaxVectorLength.
  // Throws std::bad_alloc when its tables cannot be had.
  explicit VectorPlan(int32_t length);
  VectorPlan(const VectorPlan&) = delete;
  VectorPlan& operator=(const VectorPlan&) = delete;

  const vec::Plan& plan() const { return plan_; }
  // Doubles of scratch one lane group of `width` lanes needs: its input, its output and the
  // nodes' own scratch.
  std::size_t scratchDoubles(int32_t width) const;
  // The node tree, for tests: "R4(R3(D5))" and so on.
  std::string describe() const;

private:
  struct Tables {
    int32_t roots = -1;
    int32_t table = -1;
    int32_t perm = -1;
  };
  int32_t build(int32_t n);
  int32_t rootsOf(int32_t r);
  std::string describe(int32_t id) const;

  vec::Plan plan_{};
  std::vector<vec::Node> nodes_;
  std::vector<Tables> refs_;
  std::vector<std::vector<double>> tables_;
  std::vector<std::vector<int32_t>> perms_;
  std::vector<std::pair<int32_t, int32_t>> rootTables_; // radix, index into tables_
};

// Whether n is prime (n >= 2).
bool isPrime(int32_t n);
// The smallest primitive root of the prime p.
int32_t primitiveRoot(int32_t p);

} // namespace zelrt::fft
