// The FFT layer of the module: two-dimensional transforms against a direct DFT, round trips,
// cut and padded lengths, empty inputs, and the frequency engine against the spatial one.
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/correlation/support.hpp"

namespace tavlo::test {
namespace {

using corr::Arrays;
using corr::call;

// Elements are stored column by column: bin (q, c) is at q + dims[0] * c.
struct Spectrum {
  std::vector<int32_t> dims;
  std::vector<creal_T> data;
};

// Here rows and cols are the transform lengths, not the shape of x; fft2 cuts or pads x to them.
Spectrum runFft2(const ref::Matrix& x, double rows, double cols) {
  ModuleInstance inst;
  Arrays arrays;
  zexArray_real_T* in = arrays.real(x);
  zexArray_creal_T* out = arrays.complexOut();
  auto err = call([&](const zelrtStack* sp) { fft2(inst.table(), sp, in, rows, cols, out); }, out);
  // EXPECT, because ASSERT macros return without a value and do not compile in a function that
  // returns one.
  EXPECT_FALSE(err) << describe(err);
  return {corr::dims(out), corr::complexData(out)};
}

struct Fft2Case {
  std::string name;
  friend void PrintTo(const Fft2Case& c, std::ostream* os) { *os << c.name; }
  int32_t rows, cols; // input
  int32_t R, S;       // transform size
  double rmsLimit;
};

class Fft2 : public ::testing::TestWithParam<Fft2Case> {};

// The R x S DFT of the input padded with zeros at the bottom and right, or of its leading
// R x S block when the lengths are shorter than the input.
TEST_P(Fft2, MatchesTheDirectTransform) {
  const Fft2Case& c = GetParam();
  // The third argument depends on the input shape alone, 2 x 3 giving 2003, so a case gets the
  // same matrix on each run.
  const ref::Matrix x = ref::random(c.rows, c.cols, c.rows * 1000 + c.cols, -1.0, 1.0);
  const Spectrum y = runFft2(x, c.R, c.S);
  // Checked with ASSERT, since the error measures below compare the two spectra bin by bin and
  // need equal shapes.
  ASSERT_EQ(y.dims, (std::vector<int32_t>{c.R, c.S}));
  const std::vector<ref::cld> want = ref::dft2(ref::complexOf(x), c.rows, c.cols, c.R, c.S, -1);
  EXPECT_LT(static_cast<double>(ref::relativeRmsError(y.data, want)), c.rmsLimit);
  // A single bin may be ten times worse than the RMS limit, which still catches one wrong bin that
  // a large transform would average away.
  EXPECT_LT(static_cast<double>(ref::relativeMaxError(y.data, want)), 10 * c.rmsLimit);
}

// The driver sizes are full correlation lengths: 32 + 48 - 1 = 79 and 64 + 96 - 1 = 159. Template
// and region are both padded to that size, so their spectra can be multiplied bin by bin without
// wrap-around.
INSTANTIATE_TEST_SUITE_P(
    Cases, Fft2,
    ::testing::Values(Fft2Case{"padded_2x3_to_4x5", 2, 3, 4, 5, 1e-15},
                      Fft2Case{"cut_5x4_to_3x2", 5, 4, 3, 2, 1e-15},
                      Fft2Case{"cut_rows_padded_columns", 6, 2, 4, 7, 1e-15},
                      Fft2Case{"driver_template_32_to_79", 32, 32, 79, 79, 2e-15},
                      Fft2Case{"driver_region_48_to_79", 48, 48, 79, 79, 2e-15},
                      Fft2Case{"driver_template_64_to_159", 64, 64, 159, 159, 2e-15},
                      Fft2Case{"driver_region_96_to_159", 96, 96, 159, 159, 2e-15}),
    [](const auto& info) { return info.param.name; });

TEST(Fft2, PaddedTransformOfASmallArrayByHand) {
  // x = [1 2 3; 4 5 6]; the (0, 0) bin is the sum, the (1, 0) bin on 4 rows is
  // sum_j (x(0, j) - i x(1, j)) = 6 - 15i.
  const Spectrum y = runFft2(ref::matrix(2, 3, {1, 4, 2, 5, 3, 6}), 4, 5);
  ASSERT_EQ(y.dims, (std::vector<int32_t>{4, 5}));
  EXPECT_NEAR(y.data[0].re, 21.0, 1e-13);
  EXPECT_NEAR(y.data[0].im, 0.0, 1e-13);
  // Index 1 is bin (1, 0) because storage runs down the columns. Row 1 has the factor exp(-2 pi i
  // / 4) = -i there, which turns its sum 15 into -15i.
  EXPECT_NEAR(y.data[1].re, 6.0, 1e-13);
  EXPECT_NEAR(y.data[1].im, -15.0, 1e-13);
}

TEST(Ifft2, UndoesFft2) {
  const ref::Matrix x = ref::random(7, 5, 31, -3.0, 3.0);
  ModuleInstance inst;
  Arrays arrays;
  zexArray_real_T* in = arrays.real(x);
  zexArray_creal_T* spectrum = arrays.complexOut();
  zexArray_creal_T* back = arrays.complexOut();
  // Both transforms run in one call, with the spectrum as output of the first and input of the
  // second. Getting x back, and not 35 times x, also shows that the inverse divides by 7 * 5.
  auto err = call(
      [&](const zelrtStack* sp) {
        fft2(inst.table(), sp, in, 7, 5, spectrum);
        ifft2(inst.table(), sp, spectrum, back);
      },
      spectrum, back);
  ASSERT_FALSE(err) << describe(err);
  ASSERT_EQ(corr::dims(back), (std::vector<int32_t>{7, 5}));
  const std::vector<creal_T> b = corr::complexData(back);
  for (std::size_t k = 0; k < x.data.size(); ++k) {
    EXPECT_NEAR(b[k].re, x.data[k], 1e-14);
    EXPECT_NEAR(b[k].im, 0.0, 1e-14);
  }
}

// The input has no conjugate symmetry, so its inverse is truly complex. The round trip above
// cannot show this case, as its result is real.
TEST(Ifft2, MatchesTheDirectInverse) {
  std::vector<creal_T> data(9 * 4);
  std::vector<ref::cld> ldata(data.size());
  for (std::size_t k = 0; k < data.size(); ++k) {
    data[k] = {std::cos(0.7 * k), std::sin(1.3 * k)};
    // Widened from the stored doubles and not computed again in long double, so that both
    // transforms start from exactly the same numbers.
    ldata[k] = ref::cld(data[k].re, data[k].im);
  }
  ModuleInstance inst;
  Arrays arrays;
  zexArray_creal_T* in = arrays.complex(9, 4, data);
  zexArray_creal_T* out = arrays.complexOut();
  auto err = call([&](const zelrtStack* sp) { ifft2(inst.table(), sp, in, out); }, out);
  ASSERT_FALSE(err) << describe(err);
  ASSERT_EQ(corr::dims(out), (std::vector<int32_t>{9, 4}));
  // The last argument of dft2 is the sign of the exponent: 1 here for the inverse, -1 in the
  // forward test.
  EXPECT_LT(static_cast<double>(
                ref::relativeRmsError(corr::complexData(out), ref::dft2(ldata, 9, 4, 9, 4, 1))),
            1e-15);
}

// Inputs without rows (or columns) give zero spectra of the requested length.
struct EmptyCase {
  std::string name;
  friend void PrintTo(const EmptyCase& c, std::ostream* os) { *os << c.name; }
  int32_t rows, cols;
  int32_t length;
  // The length replaces the row count and the column count is kept: 0 x 3 at length 4 gives 4 x 3,
  // and 3 x 2 at length 0 gives 0 x 2.
  std::vector<int32_t> wantDims;
};

class EmptyTransforms : public ::testing::TestWithParam<EmptyCase> {};

TEST_P(EmptyTransforms, GiveZeros) {
  const EmptyCase& c = GetParam();
  ModuleInstance inst;
  Arrays arrays;
  // Zero for the cases without rows or columns, but 6 for the zero-length case, whose input does
  // hold values.
  const std::size_t count = static_cast<std::size_t>(c.rows) * c.cols;
  zexArray_real_T* real = arrays.real(ref::matrix(c.rows, c.cols, std::vector<double>(count, 1.5)));
  zexArray_creal_T* cplx = arrays.complex(c.rows, c.cols, std::vector<creal_T>(count, {1.5, -2}));
  // The outputs start as 2 x 2 arrays of sevens, so a transform that returned early without
  // resizing or clearing them would be noticed.
  zexArray_creal_T* fromReal = arrays.complex(2, 2, {{7, 7}, {7, 7}, {7, 7}, {7, 7}});
  zexArray_creal_T* fromComplex = arrays.complex(2, 2, {{7, 7}, {7, 7}, {7, 7}, {7, 7}});
  auto err = call(
      [&](const zelrtStack* sp) {
        b_fft(inst.table(), sp, real, c.length, fromReal);
        c_fft(inst.table(), sp, cplx, c.length, fromComplex);
      },
      fromReal, fromComplex);
  ASSERT_FALSE(err) << describe(err);
  for (const zexArray_creal_T* y : {fromReal, fromComplex}) {
    EXPECT_EQ(corr::dims(y), c.wantDims);
    // Only the case without rows reaches the body, with 12 zeros to check; the other two results
    // have no elements, so their dimensions are the whole test.
    for (const creal_T& v : corr::complexData(y)) {
      EXPECT_EQ(v.re, 0.0);
      EXPECT_EQ(v.im, 0.0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EmptyTransforms,
                         ::testing::Values(EmptyCase{"no_rows", 0, 3, 4, {4, 3}},
                                           EmptyCase{"no_columns", 5, 0, 4, {4, 0}},
                                           EmptyCase{"zero_length", 3, 2, 0, {0, 2}}),
                         [](const auto& info) { return info.param.name; });

TEST(EmptyTransforms, NegativeLengthFailsTheNonNegativeCheck) {
  ModuleInstance inst;
  Arrays arrays;
  zexArray_real_T* x = arrays.real(ref::random(3, 2, 41));
  zexArray_creal_T* y = arrays.complexOut();
  auto err = call([&](const zelrtStack* sp) { b_fft(inst.table(), sp, x, -2, y); });
  ASSERT_TRUE(err);
  // The kind tells this check apart from a refused host call, which carries an MC record. The
  // function is FFTWApi, although the test calls b_fft.
  EXPECT_EQ(err->location.kind, zelrt::Location::Kind::DC);
  EXPECT_EQ(err->location.function, "FFTWApi");
}

// The frequency engine agrees with the direct correlation (and so with the spatial engine).
TEST(FreqXcorr, SmallOperandsMatchTheDirectCorrelation) {
  // Literals are listed by columns: a is [1 2; 3 4] and b is [5 2 8; 1 9 6; 7 4 3]. Neither is
  // symmetric, so a swapped row and column order would change the result.
  const ref::Matrix a = ref::matrix(2, 2, {1, 3, 2, 4});
  const ref::Matrix b = ref::matrix(3, 3, {5, 1, 7, 2, 9, 4, 8, 6, 3});
  ModuleInstance inst;
  Arrays arrays;
  zexArray_real_T* ta = arrays.real(a);
  zexArray_real_T* tb = arrays.real(b);
  zexArray_real_T* out = arrays.out();
  // The full correlation of 2 x 2 with 3 x 3 has 2 + 3 - 1 = 4 rows and as many columns.
  const real_T outsize[2] = {4, 4};
  auto err =
      call([&](const zelrtStack* sp) { freqxcorr(inst.table(), sp, ta, tb, outsize, out); }, out);
  ASSERT_FALSE(err) << describe(err);
  const RealMatrix r = readRealArray(out);
  // Has to hold before the loop below, which indexes r.data by the 16 elements of the reference.
  ASSERT_EQ(r.rows, 4);
  ASSERT_EQ(r.cols, 4);
  const std::vector<long double> want = ref::xcorrFull(a, b);
  for (std::size_t k = 0; k < want.size(); ++k) {
    EXPECT_NEAR(r.data[k], static_cast<double>(want[k]), 1e-12) << "element " << k;
  }
}

TEST(Rot90, TurnsByHalfATurn) {
  ModuleInstance inst;
  Arrays arrays;
  // [1 2 3; 4 5 6] turns into [6 5 4; 3 2 1].
  zexArray_real_T* a = arrays.real(ref::matrix(2, 3, {1, 4, 2, 5, 3, 6}));
  zexArray_real_T* b = arrays.out();
  auto err = call([&](const zelrtStack* sp) { rot90(inst.table(), sp, a, b); }, b);
  ASSERT_FALSE(err) << describe(err);
  const RealMatrix r = readRealArray(b);
  // The shape stays 2 x 3, where a quarter turn would give 3 x 2.
  EXPECT_EQ(r.rows, 2);
  EXPECT_EQ(r.cols, 3);
  // By columns, a half turn is the input's storage read backwards: 1 4 2 5 3 6 becomes 6 3 5 2 4
  // 1. Values are only moved, so the comparison is exact.
  EXPECT_EQ(r.data, (std::vector<double>{6, 3, 5, 2, 4, 1}));
}

} // namespace
} // namespace tavlo::test
