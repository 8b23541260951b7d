// Window sums, zero padding and running sums.
#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "tests/correlation/support.hpp"

namespace tavlo::test {
namespace {

using corr::Arrays;
using corr::call;

// Runs the window-sum, padding and running-sum routines on small column-major matrices and
// compares the results with directly computed ones. Each check needs a ModuleInstance and an
// Arrays object, makes its inputs and output there, wraps the routine in call, examines the
// returned error and then copies the output into a RealMatrix. The window-sum tests share these
// steps through this helper, while the others spell them out. Expected values come from the ref
// functions, the input itself, or a plain loop.
RealMatrix localSum(const ref::Matrix& X, double m, double n) {
  ModuleInstance inst;
  Arrays arrays;
  zexArray_real_T* x = arrays.real(X);
  zexArray_real_T* out = arrays.out();
  auto err = call([&](const zelrtStack* sp) { local_sum(inst.table(), sp, x, m, n, out); }, out);
  // ASSERT_* returns without a value, so it cannot be used in a function that returns a matrix; an
  // error is recorded here and the caller carries on.
  EXPECT_FALSE(err) << describe(err);
  return readRealArray(out);
}

// One image size (rows x cols) with one window size (m x n). The integers flag picks both the
// input generator and whether the comparison is exact or within a tolerance.
struct WindowCase {
  std::string name;
  // GoogleTest finds this by argument-dependent lookup and prints the case name in its messages.
  friend void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }
  int32_t rows, cols;
  int32_t m, n;
  bool integers;
  uint32_t seed;
};

// Instances run as Cases/WindowSums, so the plain TESTs named WindowSums below form a separate
// suite and do not use this fixture.
class WindowSums : public ::testing::TestWithParam<WindowCase> {};

// Every sum against direct summation: exact for whole numbers (all partial sums stay far below
// 2^53), within rounding of the running sums otherwise.
TEST_P(WindowSums, MatchDirectSummation) {
  const WindowCase& c = GetParam();
  const ref::Matrix X = c.integers ? ref::randomIntegers(c.rows, c.cols, c.seed, 0, 1000000)
                                   : ref::random(c.rows, c.cols, c.seed);
  const RealMatrix r = localSum(X, c.m, c.n);
  // The result has a position for each window that overlaps the image at all: a 3 x 8 image with a
  // 5 x 2 window gives 7 x 9. A wrong size must stop the test here, before the loops index r.
  ASSERT_EQ(r.rows, c.rows + c.m - 1);
  ASSERT_EQ(r.cols, c.cols + c.n - 1);
  // The real inputs are nonnegative, so their total bounds every partial sum. The tolerance scales
  // with it rather than with the window's own sum, because a small sum obtained by subtracting
  // large running sums keeps their rounding error.
  long double total = 0.0L;
  for (double v : X.data) {
    total += v;
  }
  for (int32_t j = 0; j < r.cols; ++j) {
    for (int32_t i = 0; i < r.rows; ++i) {
      const long double want = ref::windowSum(X, c.m, c.n, i, j);
      const double got = ref::at(r, i, j);
      if (c.integers) {
        ASSERT_EQ(got, static_cast<double>(want)) << "at (" << i << ", " << j << ")";
      } else {
        ASSERT_NEAR(got, static_cast<double>(want), 1e-14 * static_cast<double>(total))
            << "at (" << i << ", " << j << ")";
      }
    }
  }
}

// The names become test name suffixes, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, WindowSums,
                         ::testing::Values(WindowCase{"one_by_one_integers", 4, 5, 1, 1, true, 1},
                                           WindowCase{"one_by_one_reals", 6, 3, 1, 1, false, 2},
                                           WindowCase{"small_window", 6, 7, 3, 2, true, 3},
                                           WindowCase{"driver_shape", 48, 48, 32, 32, true, 4},
                                           WindowCase{"driver_shape_reals", 48, 48, 32, 32, false,
                                                      5},
                                           WindowCase{"taller_than_image", 3, 8, 5, 2, true, 6},
                                           WindowCase{"larger_than_image", 3, 4, 5, 6, true, 7},
                                           WindowCase{"one_column", 9, 1, 4, 1, true, 8}),
                         [](const auto& info) { return info.param.name; });

TEST(WindowSums, OneByOneWindowReturnsTheImage) {
  const ref::Matrix X = ref::randomIntegers(5, 4, 11, -50, 50);
  const RealMatrix r = localSum(X, 1, 1);
  EXPECT_EQ(r.rows, 5);
  EXPECT_EQ(r.cols, 4);
  EXPECT_EQ(r.data, X.data);
}

TEST(WindowSums, WindowCoveringTheImageHoldsItsTotal) {
  const ref::Matrix X = ref::randomIntegers(3, 4, 12, 0, 99);
  double total = 0.0;
  for (double v : X.data) {
    total += v;
  }
  const int32_t m = 5;
  const int32_t n = 6;
  const RealMatrix r = localSum(X, m, n);
  ASSERT_EQ(r.rows, 7);
  ASSERT_EQ(r.cols, 9);
  // The window covers all of X for last rows M-1..m-1 and last columns N-1..n-1 (zero-based).
  int covering = 0;
  // With N = 4 and n = 6 the columns are 3..5, and with M = 3 and m = 5 the rows are 2..4.
  for (int32_t j = X.cols - 1; j <= n - 1; ++j) {
    for (int32_t i = X.rows - 1; i <= m - 1; ++i) {
      EXPECT_EQ(ref::at(r, i, j), total) << "at (" << i << ", " << j << ")";
      ++covering;
    }
  }
  // Guards against the loops passing without comparing anything.
  EXPECT_EQ(covering, 3 * 3);
}

TEST(WindowSums, CornersSumOnlyTheOverlappingCorner) {
  const ref::Matrix X = ref::random(7, 9, 13, 0.0, 10.0);
  const RealMatrix r = localSum(X, 3, 4);
  EXPECT_EQ(ref::at(r, 0, 0), ref::at(X, 0, 0));
  // The last window starts at row 6 and column 8, so it overlaps X in that single element; the
  // tolerance allows for rounding left by larger sums.
  EXPECT_NEAR(ref::at(r, r.rows - 1, r.cols - 1), ref::at(X, 6, 8), 1e-12);
}

// padarray writes every border element itself: a reused block full of NaN comes out clean.
TEST(PadArray, SurroundsTheImageWithZeros) {
  ModuleInstance inst;
  Arrays arrays;
  const ref::Matrix X = ref::random(3, 2, 21, 1.0, 2.0);
  zexArray_real_T* x = arrays.real(X);
  // The block already has the padded size, 3 + 2*2 by 2 + 2*1. NaN compares unequal to everything,
  // so an element left unwritten fails the check below.
  zexArray_real_T* b = arrays.real(
      ref::matrix(7, 4, std::vector<double>(28, std::numeric_limits<double>::quiet_NaN())));
  const real_T padSize[2] = {2, 1};
  auto err = call([&](const zelrtStack* sp) { padarray(inst.table(), sp, x, padSize, b); }, b);
  ASSERT_FALSE(err) << describe(err);
  const RealMatrix r = readRealArray(b);
  ASSERT_EQ(r.rows, 7);
  ASSERT_EQ(r.cols, 4);
  for (int32_t j = 0; j < 4; ++j) {
    for (int32_t i = 0; i < 7; ++i) {
      // Padding goes on both sides, so X occupies rows 2..4 and columns 1..2, and b(2, 1) is X(0,
      // 0).
      const bool inside = i >= 2 && i < 5 && j >= 1 && j < 3;
      EXPECT_EQ(ref::at(r, i, j), inside ? ref::at(X, i - 2, j - 1) : 0.0)
          << "at (" << i << ", " << j << ")";
    }
  }
}

TEST(PadArray, ZeroPadSizeCopiesTheImage) {
  ModuleInstance inst;
  Arrays arrays;
  const ref::Matrix X = ref::random(4, 3, 22);
  zexArray_real_T* x = arrays.real(X);
  zexArray_real_T* b = arrays.out();
  const real_T padSize[2] = {0, 0};
  auto err = call([&](const zelrtStack* sp) { padarray(inst.table(), sp, x, padSize, b); }, b);
  ASSERT_FALSE(err) << describe(err);
  const RealMatrix r = readRealArray(b);
  EXPECT_EQ(r.rows, 4);
  EXPECT_EQ(r.cols, 3);
  EXPECT_EQ(r.data, X.data);
}

// dim is one-based: 1 accumulates down each column, 2 across each row. Both x and want are stored
// column by column.
struct RunningSumCase {
  std::string name;
  friend void PrintTo(const RunningSumCase& c, std::ostream* os) { *os << c.name; }
  int32_t dim;
  ref::Matrix x;
  std::vector<double> want;
};

class RunningSums : public ::testing::TestWithParam<RunningSumCase> {};

TEST_P(RunningSums, AlongTheDimension) {
  const RunningSumCase& c = GetParam();
  ModuleInstance inst;
  Arrays arrays;
  zexArray_real_T* x = arrays.real(c.x);
  zexArray_real_T* y = arrays.out();
  auto err = call([&](const zelrtStack* sp) { useConstantDim(inst.table(), sp, x, c.dim, y); }, y);
  ASSERT_FALSE(err) << describe(err);
  const RealMatrix r = readRealArray(y);
  // The shape is checked apart from the data because the empty case must stay 0 x 3, which an
  // empty vector cannot show.
  EXPECT_EQ(r.rows, c.x.rows);
  EXPECT_EQ(r.cols, c.x.cols);
  EXPECT_EQ(r.data, c.want);
}

// Along the rows, 1 2 3 becomes 1 3 6 and 4 5 6 becomes 4 9 15, stored as {1, 4, 3, 9, 6, 15}.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunningSums,
    ::testing::Values(
        // [1 2 3; 4 5 6] column-major.
        RunningSumCase{
            "down_columns", 1, ref::matrix(2, 3, {1, 4, 2, 5, 3, 6}), {1, 5, 2, 7, 3, 9}},
        RunningSumCase{"along_rows", 2, ref::matrix(2, 3, {1, 4, 2, 5, 3, 6}), {1, 4, 3, 9, 6, 15}},
        RunningSumCase{"empty", 1, ref::matrix(0, 3, {}), {}}),
    [](const auto& info) { return info.param.name; });

// Wide arrays: every column (dim 1) or row (dim 2) is summed strictly in its own order, so the
// sums equal those of a plain sequential loop bit for bit.
TEST(RunningSums, WideArraysSumInOrder) {
  const ref::Matrix x = ref::random(7, 19, 31, -1.0, 1.0);
  for (int32_t dim : {1, 2}) {
    // Accumulated in place: each step adds the element to its predecessor, which already holds its
    // running sum, so both loops must go upwards from index 1.
    std::vector<double> want = x.data;
    if (dim == 1) {
      for (int32_t k = 0; k < x.cols; ++k) {
        for (int32_t r = 1; r < x.rows; ++r) {
          // The literal 7 is the row count of x and must change with it.
          want[r + 7 * k] = want[r - 1 + 7 * k] + want[r + 7 * k];
        }
      }
    } else {
      for (int32_t k = 1; k < x.cols; ++k) {
        for (int32_t r = 0; r < x.rows; ++r) {
          want[r + 7 * k] = want[r + 7 * (k - 1)] + want[r + 7 * k];
        }
      }
    }
    ModuleInstance inst;
    Arrays arrays;
    zexArray_real_T* in = arrays.real(x);
    zexArray_real_T* y = arrays.out();
    auto err = call([&](const zelrtStack* sp) { useConstantDim(inst.table(), sp, in, dim, y); }, y);
    ASSERT_FALSE(err) << describe(err);
    EXPECT_EQ(readRealArray(y).data, want) << "dim " << dim;
  }
}

} // namespace
} // namespace tavlo::test
