// Scalar mathematics: rounding halves away from zero, the remainder's sign and NaN rules, the
// maximum that ignores a NaN operand, and the classification bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zelrt/zelrt.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Same value, NaN equal to NaN, and the sign of zero respected.
void expectSame(double got, double want, const char* what) {
  // NaN compares unequal even to itself, so the equality check below would fail for a correct NaN.
  // Returning here also means that the sign bit of a NaN result is not checked.
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << what << ": got " << got;
    return;
  }
  EXPECT_EQ(got, want) << what;
  // 0.0 == -0.0 holds, so the check above cannot tell the zeros apart. Rounding -0.4 to +0.0 would
  // pass there and fail here.
  EXPECT_EQ(std::signbit(got), std::signbit(want)) << what << ": sign of " << got;
}

struct Unary {
  double x, want;
};

TEST(ZelrtKu, RoundTakesHalvesAwayFromZero) {
  // 0.49999999999999994 is the largest double below 0.5: adding 0.5 and taking the floor would
  // give 1, not 0. 4503599627370497 is 2^52 + 1, where doubles are 1 apart, so the same shortcut
  // would round the sum up to 4503599627370498.
  const Unary cases[] = {{0.5, 1},     {-0.5, -1},
                         {1.5, 2},     {2.5, 3},
                         {-2.5, -3},   {2.4, 2},
                         {-2.6, -3},   {0.49999999999999994, 0},
                         {-0.4, -0.0}, {4503599627370497.0, 4503599627370497.0},
                         {kInf, kInf}, {-kInf, -kInf},
                         {kNaN, kNaN}, {-0.0, -0.0}};
  for (const Unary& c : cases) {
    expectSame(kuDoubleScalarRound(c.x), c.want, "round");
  }
}

struct Binary {
  double x, y, want;
};

TEST(ZelrtKu, RemHasTheSignOfTheDividendAndNaNForAZeroDivisor) {
  // An exact division keeps the dividend's sign on its zero, so -4 rem 2 is -0.0 and 4 rem 2 is
  // 0.0. The last case takes its expectation from std::fmod: as doubles, three times 0.1 exceeds
  // 0.3, so the quotient is 2 and the remainder is just under 0.1, not 0.
  const Binary cases[] = {
      {7, 3, 1},
      {-7, 3, -1},
      {7, -3, 1},
      {-7, -3, -1},
      {5.5, 2, 1.5},
      {-4, 2, -0.0},
      {4, 2, 0.0},
      {3, 0, kNaN},
      {-3, 0, kNaN},
      {0, 0, kNaN},
      {5, kInf, 5},
      {-5, kInf, -5},
      {kInf, 3, kNaN},
      {-kInf, 3, kNaN},
      {kNaN, 3, kNaN},
      {3, kNaN, kNaN},
      {0.3, 0.1, std::fmod(0.3, 0.1)},
  };
  for (const Binary& c : cases) {
    expectSame(kuDoubleScalarRem(c.x, c.y), c.want, "rem");
  }
}

TEST(ZelrtKu, MaxTakesTheOtherOperandOfANaN) {
  // NaN comes first in some cases and second in others, because a single x < y test would handle
  // only one of the two orders. NaN is the result only when both operands are NaN.
  const Binary cases[] = {{1, 2, 2},    {2, 1, 2},          {kNaN, 3, 3},
                          {3, kNaN, 3}, {kNaN, kNaN, kNaN}, {-kInf, kNaN, -kInf},
                          {-1, -2, -1}, {kInf, 5, kInf}};
  for (const Binary& c : cases) {
    expectSame(kuDoubleScalarMax(c.x, c.y), c.want, "max");
  }
}

TEST(ZelrtKu, ClassificationBytesAreOneOrZero) {
  EXPECT_EQ(kuDoubleScalarIsNaN(kNaN), 1);
  // Negating a NaN changes only its sign bit, which must not affect the classification.
  EXPECT_EQ(kuDoubleScalarIsNaN(-kNaN), 1);
  EXPECT_EQ(kuDoubleScalarIsNaN(kInf), 0);
  EXPECT_EQ(kuDoubleScalarIsNaN(0.0), 0);
  EXPECT_EQ(kuDoubleScalarIsInf(kInf), 1);
  EXPECT_EQ(kuDoubleScalarIsInf(-kInf), 1);
  EXPECT_EQ(kuDoubleScalarIsInf(kNaN), 0);
  EXPECT_EQ(kuDoubleScalarIsInf(1e308), 0);
}

TEST(ZelrtKu, TheRemainingFunctionsAreTheLibraryOnes) {
  // The inputs cover both zeros, a subnormal (1e-310), both infinities and NaN. Negative values
  // make sqrt and log return NaN, which expectSame accepts as a match.
  const double xs[] = {0.0, -0.0, 0.25, 2.0, -3.75, 1e-310, 1e300, kInf, -kInf, kNaN};
  for (double x : xs) {
    expectSame(kuDoubleScalarAbs(x), std::fabs(x), "abs");
    expectSame(kuDoubleScalarSqrt(x), std::sqrt(x), "sqrt");
    expectSame(kuDoubleScalarLog(x), std::log(x), "log");
    expectSame(kuDoubleScalarFloor(x), std::floor(x), "floor");
    expectSame(kuDoubleScalarCeil(x), std::ceil(x), "ceil");
    for (double y : xs) {
      expectSame(kuDoubleScalarHypot(x, y), std::hypot(x, y), "hypot");
    }
  }
  // hypot neither overflows nor underflows where the plain formula would.
  EXPECT_EQ(kuDoubleScalarHypot(3e300, 4e300), 5e300);
  // Squaring these subnormals gives zero, so the plain square root of the sum would return 0
  // instead of 5e-320.
  EXPECT_EQ(kuDoubleScalarHypot(3e-320, 4e-320), 5e-320);
  // An infinite operand wins over a NaN here, unlike in ordinary arithmetic, where the NaN would
  // propagate.
  EXPECT_EQ(kuDoubleScalarHypot(kInf, kNaN), kInf);
}

} // namespace
