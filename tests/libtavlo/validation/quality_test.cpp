#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "libtavlo/validation/quality.hpp"
#include "tests/libtavlo/validation/fields.hpp"

namespace tavlo {
namespace {

using test::Image;
using test::makeImage;
using test::texture;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int kRows = 120, kCols = 150;

// im2 holds im1's pattern moved by (du, dv): im2(r + du, c + dv) = im1(r, c), value for value.
struct Pair {
  Image im1, im2;
};
Pair texturePair(int du, int dv) {
  return {makeImage(kRows, kCols, [](int r, int c) { return texture(r, c); }),
          makeImage(kRows, kCols, [=](int r, int c) { return texture(r - du, c - dv); })};
}

struct Shift {
  int du, dv;
};

class WholePixelShift : public ::testing::TestWithParam<Shift> {};

// A pure translation by whole pixels: every window correlates to 1 at the measured (u, v), also
// where the displaced window reaches past the image and only its inside part is compared; the
// opposite sign finds nothing.
TEST_P(WholePixelShift, CorrelatesToOneAtTheMeasuredDisplacement) {
  const auto [du, dv] = GetParam();
  const Pair p = texturePair(du, dv);
  test::TestField f = test::makeGrid(5, 7);
  f.u.assign(f.u.size(), du);
  f.v.assign(f.v.size(), dv);
  const std::vector<double> corr = correlationField(f.view(), p.im1.view(), p.im2.view());
  for (double c : corr) {
    EXPECT_NEAR(c, 1.0, 1e-12);
  }
  if (du != 0 || dv != 0) {
    const WindowGrid& g = f.view().grid;
    EXPECT_LT(windowCorrelation(p.im1.view(), p.im2.view(), static_cast<int>(g.firstRow(2)),
                                static_cast<int>(g.firstCol(3)), 32, 32, -du, -dv),
              0.5);
  }
}

INSTANTIATE_TEST_SUITE_P(Shifts, WholePixelShift,
                         ::testing::Values(Shift{0, 0}, Shift{3, -2}, Shift{-5, 7}, Shift{8, 8},
                                           Shift{-7, -8}));

TEST(WindowCorrelation, IgnoresGainAndOffset) {
  const Pair p = texturePair(4, -3);
  Image im2 = p.im2;
  for (double& x : im2.data) {
    x = 2.5 * x + 10.0;
  }
  EXPECT_NEAR(windowCorrelation(p.im1.view(), im2.view(), 40, 50, 32, 32, 4, -3), 1.0, 1e-12);
}

// A smooth pattern moved by a fraction of a pixel: the interpolated window matches best at
// the true displacement, with the sign convention im2(r + u, c + v) = im1(r, c).
TEST(WindowCorrelation, PeaksAtASubPixelDisplacement) {
  auto pattern = [](double r, double c) {
    return std::sin(r / 2.3) + std::cos(c / 3.1) + 0.5 * std::sin((r + 2 * c) / 4.7);
  };
  const double du = 1.3, dv = -0.6;
  const Image im1 = makeImage(kRows, kCols, [&](int r, int c) { return pattern(r, c); });
  const Image im2 = makeImage(kRows, kCols, [&](int r, int c) { return pattern(r - du, c - dv); });
  auto corr = [&](double u, double v) {
    return windowCorrelation(im1.view(), im2.view(), 40, 50, 32, 32, u, v);
  };
  const double at = corr(du, dv);
  EXPECT_GT(at, 0.9999);
  for (const auto& [eu, ev] : {std::pair{0.2, 0.0}, {-0.2, 0.0}, {0.0, 0.2}, {0.0, -0.2}}) {
    EXPECT_LT(corr(du + eu, dv + ev), at) << eu << " " << ev;
  }
  EXPECT_LT(corr(-du, -dv), 0.9);
}

TEST(WindowCorrelation, NaNWhenNothingToCompare) {
  const Pair p = texturePair(0, 0);
  const Image flat = makeImage(kRows, kCols, [](int, int) { return 3.0; });
  const ImageView a = p.im1.view(), b = p.im2.view();
  // The window of rows 8..39 moved up by 23 keeps 16 of its 32 rows in the image (half: still
  // computed, and exact where the pattern moved so); by 24 only 15.
  const Pair up23 = texturePair(-23, 0), up24 = texturePair(-24, 0);
  EXPECT_NEAR(windowCorrelation(up23.im1.view(), up23.im2.view(), 8, 40, 32, 32, -23, 0), 1.0,
              1e-12);
  EXPECT_TRUE(
      std::isnan(windowCorrelation(up24.im1.view(), up24.im2.view(), 8, 40, 32, 32, -24, 0)));
  EXPECT_TRUE(std::isnan(windowCorrelation(a, b, 40, 40, 32, 32, NAN, 0)));
  EXPECT_TRUE(std::isnan(windowCorrelation(a, b, 40, 40, 32, 32, 0, kInf)));
  EXPECT_TRUE(std::isnan(windowCorrelation(flat.view(), b, 40, 40, 32, 32, 0, 0)));
  EXPECT_TRUE(std::isnan(windowCorrelation(a, flat.view(), 40, 40, 32, 32, 0.5, 0)));
}

TEST(CorrelationField, RejectedWindowsHaveNoCorrelation) {
  const Pair p = texturePair(2, 1);
  test::TestField f = test::makeGrid(3, 3);
  f.u.assign(9, 2.0);
  f.v.assign(9, 1.0);
  f.u[4] = NAN;
  const std::vector<double> corr = correlationField(f.view(), p.im1.view(), p.im2.view());
  EXPECT_TRUE(std::isnan(corr[4]));
  EXPECT_NEAR(corr[3], 1.0, 1e-12);
}

TEST(CorrelationField, RefusesMismatchedInput) {
  const Pair p = texturePair(0, 0);
  const Image small = makeImage(60, 150, [](int r, int c) { return texture(r, c); });
  const test::TestField f = test::makeGrid(5, 7);
  EXPECT_THROW(correlationField(f.view(), p.im1.view(), small.view()), std::invalid_argument);
  // Windows reaching past the image's last row.
  EXPECT_THROW(correlationField(f.view(), small.view(), small.view()), std::invalid_argument);
  EXPECT_THROW(windowCorrelation(p.im1.view(), p.im2.view(), 100, 40, 32, 32, 0, 0),
               std::invalid_argument);
  EXPECT_THROW(windowCorrelation(p.im1.view(), p.im2.view(), 0, 40, 32, 32, 0, 0),
               std::invalid_argument);
  test::TestField shortField = f;
  shortField.u.pop_back();
  EXPECT_THROW(correlationField(shortField.view(), p.im1.view(), p.im2.view()),
               std::invalid_argument);
  test::TestField offPixel = f;
  offPixel.xr[0] += 0.5; // the window would start between rows
  EXPECT_THROW(correlationField(offPixel.view(), p.im1.view(), p.im2.view()),
               std::invalid_argument);
}

// Windows are shared out by column; every thread count gives the same values, bit for bit.
TEST(QualityFields, ThreadsDoNotChangeTheResult) {
  const Pair p = texturePair(3, -2);
  test::TestField f = test::makeGrid(5, 7);
  test::Rng rng(4);
  for (std::size_t k = 0; k < f.u.size(); ++k) {
    f.u[k] = rng.uniform(-4, 4);
    f.v[k] = rng.uniform(-4, 4);
  }
  const WindowGrid g = f.view().grid;
  const std::vector<double> corr = correlationField(f.view(), p.im1.view(), p.im2.view());
  const std::vector<double> ratio = peakRatioField(g, p.im1.view(), p.im2.view(), {8, 8});
  for (int threads : {2, 3, 7, 64}) {
    SCOPED_TRACE(threads);
    const std::vector<double> c = correlationField(f.view(), p.im1.view(), p.im2.view(), threads);
    const std::vector<double> r = peakRatioField(g, p.im1.view(), p.im2.view(), {8, 8}, threads);
    EXPECT_EQ(std::memcmp(c.data(), corr.data(), c.size() * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(r.data(), ratio.data(), r.size() * sizeof(double)), 0);
  }
  EXPECT_THROW(correlationField(f.view(), p.im1.view(), p.im2.view(), 0), std::invalid_argument);
  EXPECT_THROW(peakRatioField(g, p.im1.view(), p.im2.view(), {8, 8}, -1), std::invalid_argument);
}

// ---- peak ratio ----

struct Surface {
  const char* name;
  int rows, cols;
  std::vector<double> f; // column-major
  double ratio;
};

// 5 x 5 surfaces, written row by row below and stored column-major.
Surface surface(const char* name, std::vector<double> byRows, double ratio) {
  std::vector<double> f(25);
  for (int r = 0; r < 5; ++r) {
    for (int c = 0; c < 5; ++c) {
      f[r + 5 * c] = byRows[5 * r + c];
    }
  }
  return {name, 5, 5, f, ratio};
}

TEST(PeakRatio, BestOverHighestLocalMaximumOutsideThePeak) {
  const Surface cases[] = {
      // A second peak of 0.45 three columns away.
      surface("second peak", {0.1, 0.1, 0.1, 0.1, 0.1,  //
                              0.1, 0.9, 0.2, 0.1, 0.45, //
                              0.1, 0.2, 0.1, 0.1, 0.1,  //
                              0.1, 0.1, 0.1, 0.1, 0.1,  //
                              0.1, 0.1, 0.1, 0.1, 0.1},
              2.0),
      // The 0.8 beside the best is inside its 3 x 3 neighbourhood; the 0.7 two rows down is a
      // flank of that shoulder, not a maximum; the second peak is the 0.3 in the corner.
      surface("shoulder and flank", {0.0, 0.0, 0.0,  0.0, 0.0, //
                                     0.0, 0.9, 0.8,  0.0, 0.0, //
                                     0.0, 0.0, 0.75, 0.0, 0.0, //
                                     0.0, 0.0, 0.7,  0.0, 0.0, //
                                     0.0, 0.0, 0.0,  0.0, 0.3},
              3.0),
      // Ties are maxima: two equal peaks give 1.
      surface("twin peaks", {0.6, 0.1, 0.1, 0.1, 0.6, //
                             0.1, 0.1, 0.1, 0.1, 0.1, //
                             0.1, 0.1, 0.1, 0.1, 0.1, //
                             0.1, 0.1, 0.1, 0.1, 0.1, //
                             0.1, 0.1, 0.1, 0.1, 0.1},
              1.0),
      // Everything outside the peak falls towards it: no second maximum.
      surface("single hill", {0.1, 0.2, 0.3, 0.2, 0.1, //
                              0.2, 0.4, 0.6, 0.4, 0.2, //
                              0.3, 0.6, 0.9, 0.6, 0.3, //
                              0.2, 0.4, 0.6, 0.4, 0.2, //
                              0.1, 0.2, 0.3, 0.2, 0.1},
              kInf),
      // Only negative correlation away from the peak.
      surface("negative second", {-0.5, -0.5, -0.5, -0.5, -0.2, //
                                  -0.5, 0.8,  -0.5, -0.5, -0.5, //
                                  -0.5, -0.5, -0.5, -0.5, -0.5, //
                                  -0.5, -0.5, -0.5, -0.5, -0.5, //
                                  -0.5, -0.5, -0.5, -0.5, -0.5},
              kInf),
      // No positive correlation at all.
      surface("nothing positive", std::vector<double>(25, -0.1), 0.0),
  };
  for (const Surface& s : cases) {
    SCOPED_TRACE(s.name);
    EXPECT_DOUBLE_EQ(peakRatio(s.f, s.rows, s.cols), s.ratio);
  }
  EXPECT_TRUE(std::isnan(peakRatio(std::vector<double>(4, NAN), 2, 2)));
  EXPECT_THROW(peakRatio(std::vector<double>(5), 2, 3), std::invalid_argument);
}

TEST(PeakRatioField, UniqueTextureAgainstRepeatingStripes) {
  const Pair p = texturePair(3, -2);
  const test::TestField f = test::makeGrid(5, 7);
  const WindowGrid g = f.view().grid;
  for (double r : peakRatioField(g, p.im1.view(), p.im2.view(), analysisSearchMargin(32))) {
    EXPECT_GT(r, 1.5);
  }
  // Stripes every 5 columns, the same in every row: the template matches as well one period
  // over as at its own place, so the ratio is 1 (to single precision).
  const Image stripes =
      makeImage(kRows, kCols, [](int, int c) { return std::sin(2 * std::numbers::pi * c / 5.0); });
  for (double r : peakRatioField(g, stripes.view(), stripes.view(), {8, 8})) {
    EXPECT_NEAR(r, 1.0, 1e-4);
  }
  EXPECT_THROW(peakRatioField(g, p.im1.view(), p.im2.view(), {-1, 8}), std::invalid_argument);
}

} // namespace
} // namespace tavlo
