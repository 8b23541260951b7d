// Engine selection, agreement of the two engines, the convolution kernels and the BLAS they
// are bound to.
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "covrt/covrt.hpp"
#include "tests/correlation/support.hpp"

namespace tavlo::test {
namespace {

using corr::Arrays;
using corr::call;

// Runs the correlation routines on small operands and judges them by result values, output extents
// and coverage events. The tests of array routines build operands in the module's array type, run
// the routine inside call, require that no error came back, and only then copy the output with
// readRealArray for comparison. The two engines give nearly equal surfaces, so which one ran is
// read from a coverage trace that must be open before the call. Reference values come from direct
// long double sums or from the cost formulas written out again. The last test calls daxpy_
// directly, with no module instance.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Points of file 2, xcorr2_norm, by their registered numbers.
bool logged(const std::vector<covrt::LogEvent>& events, covrt::LogOp op, int32_t point) {
  // Reports presence only, not count or order. The operation has to match as well as the number,
  // because blocks and functions are numbered separately: block 3 is the spatial choice while
  // function 3 is the frequency engine.
  for (const covrt::LogEvent& e : events) {
    if (e.file == 2 && e.op == op && e.point == point) {
      return true;
    }
  }
  return false;
}

// Template extents mT by nT, search region extents mA by nA, and whether the spatial engine is
// expected. PrintTo makes a failure show the case name instead of raw bytes.
struct SelectionCase {
  std::string name;
  friend void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }
  int32_t mT, nT, mA, nA;
  bool spatial;
};

class EngineSelection : public ::testing::TestWithParam<SelectionCase> {};

// The choice shows in coverage: block 3 for the spatial engine, block 4 and the frequency
// engine's function 3 otherwise; both cost models run every time.
TEST_P(EngineSelection, FollowsTheCostModels) {
  const SelectionCase& c = GetParam();
  ModuleInstance inst;
  Arrays arrays;
  zexArray_real_T* T = arrays.real(ref::random(c.mT, c.nT, 1));
  zexArray_real_T* A = arrays.real(ref::random(c.mA, c.nA, 2));
  zexArray_real_T* out = arrays.out();
  // Opened after the operands are built and just before the call, so the events examined below are
  // those of xcorr2_fast.
  covrt::ScopedLogTrace trace;
  auto err = call([&](const zelrtStack* sp) { xcorr2_fast(inst.table(), sp, T, A, out); }, out);
  ASSERT_FALSE(err) << describe(err);
  const auto& ev = trace.events();
  EXPECT_EQ(logged(ev, covrt::LogOp::BasicBlock, 3), c.spatial);
  EXPECT_EQ(logged(ev, covrt::LogOp::BasicBlock, 4), !c.spatial);
  EXPECT_EQ(logged(ev, covrt::LogOp::Fcn, 3), !c.spatial);
  EXPECT_TRUE(logged(ev, covrt::LogOp::Fcn, 4));
  EXPECT_TRUE(logged(ev, covrt::LogOp::Fcn, 5));
  // The output must have the full correlation size whichever engine ran, for example 48 + 16 - 1 =
  // 63 rows for t16_in_48.
  const RealMatrix r = readRealArray(out);
  EXPECT_EQ(r.rows, c.mA + c.mT - 1);
  EXPECT_EQ(r.cols, c.nA + c.nT - 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineSelection,
                         ::testing::Values(SelectionCase{"t16_in_48", 16, 16, 48, 48, true},
                                           SelectionCase{"t32_in_96", 32, 32, 96, 96, false},
                                           SelectionCase{"t32_in_64", 32, 32, 64, 64, false},
                                           SelectionCase{"t20_in_60", 20, 20, 60, 60, true},
                                           SelectionCase{"t1_in_1", 1, 1, 1, 1, false}),
                         [](const auto& info) { return info.param.name; });

// Checks the models twice: against values rounded to four decimals, and bit for bit against the
// formula. Changing a constant fails the first check, and regrouping the products can fail the
// second.
TEST(CostModels, ValuesOfTheWorkedExamples) {
  ModuleInstance inst;
  const real_T t16[2] = {16, 16};
  const real_T a48[2] = {48, 48};
  const real_T out63[2] = {63, 63};
  const real_T t32[2] = {32, 32};
  const real_T a96[2] = {96, 96};
  const real_T out127[2] = {127, 127};
  const real_T out1[2] = {1, 1};
  real_T conv16 = 0, fft63 = 0, conv32 = 0, fft127 = 0, fft1 = 0;
  auto err = call([&](const zelrtStack* sp) {
    conv16 = time_conv2(inst.table(), t16, a48);
    fft63 = time_fft2(inst.table(), sp, out63);
    conv32 = time_conv2(inst.table(), t32, a96);
    fft127 = time_fft2(inst.table(), sp, out127);
    fft1 = time_fft2(inst.table(), sp, out1);
  });
  ASSERT_FALSE(err) << describe(err);
  // The tolerance is half a unit in the fourth decimal. Here 256 * 2.7e-8 * 2304 = 0.015925, which
  // rounds to 0.0159.
  EXPECT_NEAR(conv16, 0.0159, 5e-5);
  EXPECT_NEAR(3 * fft63, 0.0326, 5e-5);
  EXPECT_NEAR(conv32, 0.2548, 5e-5);
  EXPECT_NEAR(3 * fft127, 0.1547, 5e-5);
  EXPECT_EQ(fft1, 0.0);
  // Exactly the written order of operations.
  EXPECT_EQ(conv16, ((16.0 * 16.0) * 2.7e-8) * (48.0 * 48.0));
  const double tr = (63.0 * 3.3e-7) * std::log(63.0);
  // A square output has two equal terms: 63 transforms of length 63 along each dimension.
  EXPECT_EQ(fft63, 63.0 * tr + 63.0 * tr);
}

// Unequal extents show whether each transform length is paired with the count from the other
// dimension. For 40 by 70 the correct sum is about 0.00733, while swapped multipliers would give
// about 0.00882.
TEST(CostModels, RectangularTransformCostsEachDimension) {
  ModuleInstance inst;
  const real_T outsize[2] = {40, 70};
  real_T t = 0;
  covrt::ScopedLogTrace trace;
  auto err = call([&](const zelrtStack* sp) { t = time_fft2(inst.table(), sp, outsize); });
  ASSERT_FALSE(err) << describe(err);
  const double tr = (40.0 * 3.3e-7) * std::log(40.0);
  const double ts = (70.0 * 3.3e-7) * std::log(70.0);
  EXPECT_EQ(t, 70.0 * tr + 40.0 * ts);
  // Unequal extents must go through block 9 and leave block 8 unlogged.
  EXPECT_TRUE(logged(trace.events(), covrt::LogOp::BasicBlock, 9));
  EXPECT_FALSE(logged(trace.events(), covrt::LogOp::BasicBlock, 8));
}

struct AgreementCase {
  std::string name;
  friend void PrintTo(const AgreementCase& c, std::ostream* os) { *os << c.name; }
  int32_t mT, nT, mA, nA;
};

// Calls both engines directly, bypassing the cost models, so a shape is tested on each engine
// whichever one xcorr2_fast would pick.
class EnginesAgree : public ::testing::TestWithParam<AgreementCase> {};

// Spatial and frequency engines run on the same operands, and both against the direct sum.
TEST_P(EnginesAgree, OnRandomOperands) {
  const AgreementCase& c = GetParam();
  // The seeds depend on the extents, so operands differ between cases yet repeat from run to run.
  const ref::Matrix Tm = ref::random(c.mT, c.nT, 100 + c.mT);
  const ref::Matrix Am = ref::random(c.mA, c.nA, 200 + c.mA);
  ModuleInstance inst;
  Arrays arrays;
  zexArray_real_T* T = arrays.real(Tm);
  zexArray_real_T* A = arrays.real(Am);
  zexArray_real_T* turned = arrays.out();
  zexArray_real_T* spatial = arrays.out();
  zexArray_real_T* frequency = arrays.out();
  const real_T outsize[2] = {static_cast<real_T>(c.mA + c.mT - 1),
                             static_cast<real_T>(c.nA + c.nT - 1)};
  auto err = call(
      [&](const zelrtStack* sp) {
        // conv2 reverses its kernel, so the template is turned first to make the convolution a
        // correlation. freqxcorr takes the template unturned. rot90 must come before conv2, which
        // reads its output.
        rot90(inst.table(), sp, T, turned);
        conv2(inst.table(), sp, turned, A, spatial);
        freqxcorr(inst.table(), sp, T, A, outsize, frequency);
      },
      turned, spatial, frequency);
  ASSERT_FALSE(err) << describe(err);
  const RealMatrix s = readRealArray(spatial);
  const RealMatrix f = readRealArray(frequency);
  // The extents are asserted before the loop, which indexes both results by the length of the
  // reference.
  ASSERT_EQ(s.rows, c.mA + c.mT - 1);
  ASSERT_EQ(s.cols, c.nA + c.nT - 1);
  ASSERT_EQ(f.rows, s.rows);
  ASSERT_EQ(f.cols, s.cols);
  const std::vector<long double> want = ref::xcorrFull(Tm, Am);
  // The largest magnitude in the surface sets the tolerance. Transform rounding error spreads over
  // the whole output, so a bound relative to each element would be too strict for small values
  // near the borders.
  double scale = 0.0;
  for (long double w : want) {
    scale = std::max(scale, std::fabs(static_cast<double>(w)));
  }
  for (std::size_t k = 0; k < want.size(); ++k) {
    ASSERT_LE(std::fabs(s.data[k] - f.data[k]), 1e-12 * scale) << "element " << k;
    // The spatial result is held ten times closer to the direct sum than to the frequency result.
    // Together the two bounds keep the frequency engine within 1.1e-12 of the peak from the
    // reference.
    ASSERT_LE(std::fabs(s.data[k] - static_cast<double>(want[k])), 1e-13 * scale)
        << "element " << k;
  }
}

// In template_taller the template has more rows than the region, 9 against 5, and the output is 13
// by 10.
INSTANTIATE_TEST_SUITE_P(Cases, EnginesAgree,
                         ::testing::Values(AgreementCase{"t16_in_24", 16, 16, 24, 24},
                                           AgreementCase{"t32_in_48", 32, 32, 48, 48},
                                           AgreementCase{"t64_in_96", 64, 64, 96, 96},
                                           AgreementCase{"rectangular", 7, 12, 30, 41},
                                           AgreementCase{"template_taller", 9, 3, 5, 8}),
                         [](const auto& info) { return info.param.name; });

// The expected extents are written out because the usual sum minus one does not cover empty
// operands: 0 by 5 with 3 by 3 is expected to give 3 rows, not 0 + 3 - 1 = 2.
struct ConvCase {
  std::string name;
  friend void PrintTo(const ConvCase& c, std::ostream* os) { *os << c.name; }
  ref::Matrix a, b;
  int32_t rows, cols;
};

class Conv2Shapes : public ::testing::TestWithParam<ConvCase> {};

TEST_P(Conv2Shapes, FullSizeAndValues) {
  const ConvCase& c = GetParam();
  ModuleInstance inst;
  Arrays arrays;
  zexArray_real_T* a = arrays.real(c.a);
  zexArray_real_T* b = arrays.real(c.b);
  zexArray_real_T* out = arrays.out();
  auto err = call([&](const zelrtStack* sp) { conv2(inst.table(), sp, a, b, out); }, out);
  ASSERT_FALSE(err) << describe(err);
  const RealMatrix r = readRealArray(out);
  ASSERT_EQ(r.rows, c.rows);
  ASSERT_EQ(r.cols, c.cols);
  // Convolution is correlation with the turned kernel: compare against a direct sum.
  for (int32_t q = 0; q < r.cols; ++q) {
    for (int32_t p = 0; p < r.rows; ++p) {
      // The operands hold small integers, so both sums are exact in any order and can be compared
      // for equality. In row_by_row, output 2 is 1 * 3 + 0 * 2 + 2 * 1 = 5.
      long double s = 0.0L;
      for (int32_t j = 0; j < c.b.cols; ++j) {
        for (int32_t i = 0; i < c.b.rows; ++i) {
          s += ref::at(c.b, i, j) * ref::padded(c.a, p - i, q - j);
        }
      }
      EXPECT_EQ(ref::at(r, p, q), static_cast<double>(s)) << "at (" << p << ", " << q << ")";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Conv2Shapes,
    ::testing::Values(ConvCase{"row_by_row", ref::matrix(1, 5, {1, 2, 3, 4, 5}),
                               ref::matrix(1, 3, {1, 0, 2}), 1, 7},
                      ConvCase{"longer_second_row", ref::matrix(1, 2, {3, 1}),
                               ref::matrix(1, 6, {1, 2, 3, 4, 5, 6}), 1, 7},
                      ConvCase{"rows_wider_than_an_image", ref::randomIntegers(1, 700, 5, -9, 9),
                               ref::randomIntegers(1, 650, 6, -9, 9), 1, 1349},
                      ConvCase{"empty_run_operand", ref::matrix(0, 5, {}),
                               ref::matrix(3, 3, std::vector<double>(9, 1.0)), 3, 7},
                      ConvCase{"more_rows_second", ref::randomIntegers(2, 3, 7, 0, 9),
                               ref::randomIntegers(4, 2, 8, 0, 9), 5, 4},
                      ConvCase{"long_runs_through_blas", ref::randomIntegers(40, 3, 9, -9, 9),
                               ref::randomIntegers(3, 2, 10, -9, 9), 42, 4}),
    [](const auto& info) { return info.param.name; });

// runRows only selects the direction: 1 makes a row, and any other value makes a column of
// runLength by 1. The 5 in the column cases is therefore not an extent.
struct NonFiniteCase {
  std::string name;
  friend void PrintTo(const NonFiniteCase& c, std::ostream* os) { *os << c.name; }
  int32_t runRows; // 1: the row path
  int32_t runLength;
};

class ZeroCoefficientFacingInf : public ::testing::TestWithParam<NonFiniteCase> {};

// 0 * Inf is NaN: a zero coefficient never skips a run that holds Inf, however long the run.
TEST_P(ZeroCoefficientFacingInf, GivesNaN) {
  const NonFiniteCase& c = GetParam();
  const bool rowPath = c.runRows == 1;
  ref::Matrix run = rowPath ? ref::matrix(1, c.runLength, std::vector<double>(c.runLength, 1.0))
                            : ref::matrix(c.runLength, 1, std::vector<double>(c.runLength, 1.0));
  // Output k is 0 * run[k] + 1 * run[k - 1], so an Inf at index 3 reaches output 3 through the
  // zero and output 4 through the one.
  run.data[3] = kInf;
  // Coefficients [0 1]: the first meets the Inf with 0.
  const ref::Matrix coef = rowPath ? ref::matrix(1, 2, {0.0, 1.0}) : ref::matrix(2, 1, {0.0, 1.0});
  ModuleInstance inst;
  Arrays arrays;
  zexArray_real_T* a = arrays.real(run);
  zexArray_real_T* b = arrays.real(coef);
  zexArray_real_T* out = arrays.out();
  auto err = call([&](const zelrtStack* sp) { conv2(inst.table(), sp, a, b, out); }, out);
  ASSERT_FALSE(err) << describe(err);
  const RealMatrix r = readRealArray(out);
  ASSERT_EQ(static_cast<int32_t>(r.data.size()), c.runLength + 1);
  // Output 3 gets 0 * Inf from the first coefficient; output 4 gets 1 * Inf from the second.
  EXPECT_TRUE(std::isnan(r.data[3]));
  EXPECT_EQ(r.data[4], kInf);
  // Outputs away from the Inf must stay finite: output 0 is 0 * 1, and output 2 is 0 * 1 + 1 * 1.
  EXPECT_EQ(r.data[0], 0.0);
  EXPECT_EQ(r.data[2], 1.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ZeroCoefficientFacingInf,
                         ::testing::Values(NonFiniteCase{"short_column_run", 5, 10},
                                           NonFiniteCase{"long_column_run", 5, 40},
                                           NonFiniteCase{"short_row_run", 1, 10},
                                           NonFiniteCase{"long_row_run", 1, 40}),
                         [](const auto& info) { return info.param.name; });

// A BLAS with 64-bit integers reads 3 - 2^32 as a negative count and does nothing; a 32-bit
// BLAS bound by mistake would read the low word, 3, and update y.
TEST(Blas, DaxpyTakesSixtyFourBitCounts) {
  // The value is -4294967293. The arguments are passed by pointer, so an integer width mismatch
  // would not show up as a compile error.
  const int64_t n = int64_t{3} - (int64_t{1} << 32);
  const int64_t inc = 1;
  const double alpha = 2.0;
  const double x[3] = {1.0, 1.0, 1.0};
  double y[3] = {5.0, 5.0, 5.0};
  daxpy_(&n, &alpha, x, &inc, y, &inc);
  EXPECT_EQ(y[0], 5.0);
  EXPECT_EQ(y[1], 5.0);
  EXPECT_EQ(y[2], 5.0);
  // And the binding is live: a plain count of 3 does update.
  const int64_t three = 3;
  daxpy_(&three, &alpha, x, &inc, y, &inc);
  // 2 * 1 + 5 = 7 also confirms that the first call left y alone; had it updated y, this would be
  // 9.
  EXPECT_EQ(y[2], 7.0);
}

} // namespace
} // namespace tavlo::test
