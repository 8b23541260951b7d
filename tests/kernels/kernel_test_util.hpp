// Small helpers shared by the kernel and analysis tests.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace tavlo::test {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

// The processor's default NaN: quiet, sign bit set.
inline bool isDefaultNaN(double x) {
  return std::bit_cast<uint64_t>(x) == 0xFFF8000000000000ull;
}

// Element-wise equality in which NaN matches NaN and the sign of zero counts.
inline ::testing::AssertionResult sameValues(const std::vector<double>& got,
                                             const std::vector<double>& want) {
  if (got.size() != want.size()) {
    return ::testing::AssertionFailure() << got.size() << " elements, expected " << want.size();
  }
  for (std::size_t k = 0; k < got.size(); ++k) {
    const bool same = (std::isnan(got[k]) && std::isnan(want[k])) ||
                      (got[k] == want[k] && std::signbit(got[k]) == std::signbit(want[k]));
    if (!same) {
      return ::testing::AssertionFailure()
             << "element " << k + 1 << " is " << got[k] << ", expected " << want[k];
    }
  }
  return ::testing::AssertionSuccess();
}

// Element-wise closeness within an absolute tolerance; NaN matches NaN, infinities themselves.
inline ::testing::AssertionResult nearValues(const std::vector<double>& got,
                                             const std::vector<double>& want, double tol) {
  if (got.size() != want.size()) {
    return ::testing::AssertionFailure() << got.size() << " elements, expected " << want.size();
  }
  for (std::size_t k = 0; k < got.size(); ++k) {
    const bool same = (std::isnan(got[k]) && std::isnan(want[k])) || got[k] == want[k] ||
                      std::fabs(got[k] - want[k]) <= tol;
    if (!same) {
      return ::testing::AssertionFailure()
             << "element " << k + 1 << " is " << got[k] << ", expected " << want[k];
    }
  }
  return ::testing::AssertionSuccess();
}

} // namespace tavlo::test
