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

constexpr int32_t kMaxVectorLength = vec::kMaxLength;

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
  // The node tree, for tests and benchmarks: "P(D2,D3,D13)", "Rader79(P(D2,D3,D13))",
  // "P(R4(R4(D4)))" and so on.
  std::string describe() const;

private:
  struct Tables {
    int32_t roots = -1;
    int32_t table = -1;
    int32_t gather = -1;
    int32_t axes = -1;
  };
  // The layout of a Pfa node: the input and the output index at each position.
  struct Layout {
    std::vector<int32_t> input;
    std::vector<int32_t> output;
  };
  int32_t newNode();
  int32_t buildWhole(int32_t n);
  int32_t buildAxis(int32_t q);
  int32_t buildRadix(int32_t n);
  int32_t buildRader(int32_t p);
  int32_t rootsOf(int32_t r);
  int32_t addInts(std::vector<int32_t> v);
  int32_t addDoubles(std::vector<double> v);
  std::string describe(int32_t id) const;

  vec::Plan plan_{};
  std::vector<vec::Node> nodes_;
  std::vector<Tables> refs_;
  std::vector<Layout> layouts_; // by node, filled for Pfa nodes
  std::vector<std::vector<double>> doubles_;
  std::vector<std::vector<int32_t>> ints_;
  std::vector<std::pair<int32_t, int32_t>> rootTables_; // radix, index into doubles_
};

// Whether n is prime (n >= 2).
bool isPrime(int32_t n);
// The smallest primitive root of the prime p.
int32_t primitiveRoot(int32_t p);

} // namespace zelrt::fft
