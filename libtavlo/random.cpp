/*
 * A mixed 64-bit counter gives words, which become fractions and then normal variates; the draws
 * share that counter, so the order of calls decides the values.
 */
#include "libtavlo/random.hpp"

#include <cmath>

namespace tavlo {

uint64_t Random::next() {
  uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

double Random::uniform() {
  return static_cast<double>(next() >> 11) * 0x1p-53;
}

double Random::uniform(double lo, double hi) {
  return lo + (hi - lo) * uniform();
}

double Random::normal() {
  if (haveSpare_) {
    haveSpare_ = false;
    return spare_;
  }
  double x = 0, y = 0, s = 0;
  do {
    x = 2 * uniform() - 1;
    y = 2 * uniform() - 1;
    s = x * x + y * y;
  } while (s >= 1 || s == 0);
  // The loop rejects s == 0, whose logarithm is infinite, and s < 1 keeps the root's argument
  // positive.
  const double scale = std::sqrt(-2 * std::log(s) / s);
  spare_ = y * scale;
  haveSpare_ = true;
  return x * scale;
}

} // namespace tavlo
