#include <cmath>
#include <gtest/gtest.h>

#include "libtavlo/random.hpp"

namespace tavlo {
namespace {

// The first words of SplitMix64 from seed 0, as its definition gives them: the stream is the
// same with every compiler and C++ library.
TEST(Random, TheStreamIsSplitMix64) {
  Random r(0);
  EXPECT_EQ(r.next(), 0xe220a8397b1dcdafull);
  EXPECT_EQ(r.next(), 0x6e789e6aa1b965f4ull);
  EXPECT_EQ(r.next(), 0x06c45d188009454full);
  // uniform() is the top 53 bits of the next word, exactly.
  Random a(42), b(42);
  for (int k = 0; k < 100; ++k)
    EXPECT_EQ(a.uniform(), static_cast<double>(b.next() >> 11) * 0x1p-53);
}

TEST(Random, UniformStaysInItsRangeAndFillsIt) {
  Random r(7);
  double lo = 1, hi = 0, sum = 0;
  const int n = 100000;
  for (int k = 0; k < n; ++k) {
    double u = r.uniform(-2, 3);
    ASSERT_GE(u, -2);
    ASSERT_LT(u, 3);
    lo = std::min(lo, u);
    hi = std::max(hi, u);
    sum += u;
  }
  EXPECT_LT(lo, -2 + 1e-3);
  EXPECT_GT(hi, 3 - 1e-3);
  EXPECT_NEAR(sum / n, 0.5, 0.02); // standard error 5 / sqrt(12 n) = 0.0046
}

// Moments of the normal variates and the share within one standard deviation.
TEST(Random, NormalHasZeroMeanUnitVarianceAndGaussianTails) {
  Random r(11);
  const int n = 200000;
  double sum = 0, sum2 = 0, sum4 = 0;
  int within = 0;
  for (int k = 0; k < n; ++k) {
    double x = r.normal();
    sum += x;
    sum2 += x * x;
    sum4 += x * x * x * x;
    within += std::fabs(x) < 1;
  }
  EXPECT_NEAR(sum / n, 0, 0.01);
  EXPECT_NEAR(sum2 / n, 1, 0.01);
  EXPECT_NEAR(sum4 / n, 3, 0.06); // the fourth moment of a Gaussian
  EXPECT_NEAR(static_cast<double>(within) / n, 0.682689, 0.005);
}

} // namespace
} // namespace tavlo
