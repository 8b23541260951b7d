// A seeded random stream that is the same on every platform and with every C++ library: the
// standard distributions are not (their algorithms are left to each implementation), so the
// conversions to uniform and normal variates are our own.
#pragma once

#include <cstdint>

namespace tavlo {

// SplitMix64: one 64-bit word of state, a full period of 2^64, and good equidistribution for
// drawing particle positions; its outputs for a seed are fixed by its definition.
class Random {
public:
  explicit Random(uint64_t seed) : state_(seed) {}

  uint64_t next();
  // [0, 1) in steps of 2^-53: the top 53 bits of a word.
  double uniform();
  // [lo, hi) (or the single value lo when lo == hi).
  double uniform(double lo, double hi);
  // Standard normal, by the polar method (two uniforms in the unit disc give two variates; the
  // second is kept for the next call).
  double normal();

private:
  uint64_t state_;
  bool haveSpare_ = false;
  double spare_ = 0;
};

} // namespace tavlo
