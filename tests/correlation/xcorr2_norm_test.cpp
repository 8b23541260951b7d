// The normalized cross-correlation surface: against a textbook computation, its invariances,
// the zero rules for small denominators and large coefficients, coverage and the errors.
#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "correlation/xcorr2_norm.h"
#include "covrt/covrt.hpp"
#include "tests/correlation/support.hpp"

namespace tavlo::test {
namespace {

using corr::Arrays;
using corr::call;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Result {
  std::optional<zelrt::PendingError> error;
  RealMatrix C;
};

Result correlate(const ref::Matrix& T, const ref::Matrix& A) {
  ModuleInstance inst;
  Arrays arrays;
  zexArray_real_T* t = arrays.real(T);
  zexArray_real_T* a = arrays.real(A);
  zexArray_real_T* c = arrays.out();
  Result r;
  r.error = call([&](const zelrtStack* sp) { xcorr2_norm(inst.table(), sp, t, a, c); }, c);
  if (!r.error) {
    r.C = readRealArray(c);
  }
  return r;
}

RealMatrix correlateOk(const ref::Matrix& T, const ref::Matrix& A) {
  Result r = correlate(T, A);
  EXPECT_FALSE(r.error) << describe(r.error);
  EXPECT_EQ(r.C.rows, A.rows + T.rows - 1);
  EXPECT_EQ(r.C.cols, A.cols + T.cols - 1);
  return r.C;
}

ref::Matrix plus(ref::Matrix x, double offset) {
  for (double& v : x.data) {
    v += offset;
  }
  return x;
}

ref::Matrix shiftedToZero(ref::Matrix x) {
  double lo = x.data[0];
  for (double v : x.data) {
    lo = std::min(lo, v);
  }
  for (double& v : x.data) {
    v = v - lo;
  }
  return x;
}

struct ShapeCase {
  std::string name;
  friend void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }
  int32_t mT, nT, mA, nA;
};

class AgainstTextbook : public ::testing::TestWithParam<ShapeCase> {};

// Random operands through both engines against the direct formula with zero padding.
TEST_P(AgainstTextbook, AgreesOnRandomOperands) {
  const ShapeCase& c = GetParam();
  const ref::Matrix T = ref::random(c.mT, c.nT, 300 + c.mT * 7 + c.nT);
  const ref::Matrix A = ref::random(c.mA, c.nA, 400 + c.mA * 7 + c.nA);
  const RealMatrix C = correlateOk(T, A);
  const std::vector<long double> want = ref::normalizedFull(T, A, 0.0L);
  ASSERT_EQ(C.data.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) {
    ASSERT_NEAR(C.data[k], static_cast<double>(want[k]), 1e-9) << "element " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, AgainstTextbook,
                         ::testing::Values(ShapeCase{"t8_in_12", 8, 8, 12, 12},
                                           ShapeCase{"t16_in_24_spatial", 16, 16, 24, 24},
                                           ShapeCase{"t32_in_48_frequency", 32, 32, 48, 48},
                                           ShapeCase{"rectangular", 20, 30, 25, 41},
                                           ShapeCase{"template_larger", 5, 6, 3, 4},
                                           ShapeCase{"one_column", 3, 1, 7, 1}),
                         [](const auto& info) { return info.param.name; });

class SelfMatch : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(SelfMatch, GivesOneAtZeroShift) {
  const ShapeCase& c = GetParam();
  const ref::Matrix T = ref::random(c.mT, c.nT, 500 + c.mT);
  const RealMatrix C = correlateOk(T, T);
  EXPECT_NEAR(ref::at(C, c.mT - 1, c.nT - 1), 1.0, 1e-12);
  for (double v : C.data) {
    EXPECT_LE(std::fabs(v), 1.0 + 1.4901161193847656e-08);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SelfMatch,
                         ::testing::Values(ShapeCase{"small", 6, 8, 6, 8},
                                           ShapeCase{"spatial_16", 16, 16, 16, 16},
                                           ShapeCase{"frequency_40", 40, 40, 40, 40}),
                         [](const auto& info) { return info.param.name; });

struct ZeroCase {
  std::string name;
  friend void PrintTo(const ZeroCase& c, std::ostream* os) { *os << c.name; }
  ref::Matrix T;
};

class AllZeros : public ::testing::TestWithParam<ZeroCase> {};

// A template without spread (flat, or a single element) makes every denominator 0.
TEST_P(AllZeros, TemplateWithoutSpread) {
  const ZeroCase& c = GetParam();
  const ref::Matrix A = ref::random(9, 7, 601);
  const RealMatrix C = correlateOk(c.T, A);
  for (double v : C.data) {
    EXPECT_EQ(v, 0.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AllZeros,
    ::testing::Values(ZeroCase{"flat_integers", ref::matrix(3, 4, std::vector<double>(12, 7.0))},
                      ZeroCase{"one_element", ref::matrix(1, 1, {0.625})}),
    [](const auto& info) { return info.param.name; });

TEST(Xcorr2Norm, OneByOneSurfaceIsZero) {
  const RealMatrix C = correlateOk(ref::matrix(1, 1, {3.0}), ref::matrix(1, 1, {5.0}));
  EXPECT_EQ(C.data, (std::vector<double>{0.0}));
}

TEST(Xcorr2Norm, OffsetOfTheTemplateChangesOnlyRounding) {
  const ref::Matrix T = ref::random(9, 11, 701);
  const ref::Matrix A = ref::random(20, 23, 702);
  const RealMatrix C = correlateOk(T, A);
  const RealMatrix Cp = correlateOk(plus(T, 250.0), A);
  for (std::size_t k = 0; k < C.data.size(); ++k) {
    ASSERT_NEAR(Cp.data[k], C.data[k], 1e-9) << "element " << k;
  }
}

// Windows inside A ignore an offset of A; windows sticking out of A see the zero padding,
// which the offset does not move.
TEST(Xcorr2Norm, OffsetOfTheImageChangesOnlyRoundingInside) {
  const ref::Matrix T = ref::random(6, 5, 711);
  const ref::Matrix A = ref::random(18, 15, 712);
  const RealMatrix C = correlateOk(T, A);
  const RealMatrix Cp = correlateOk(T, plus(A, 40.0));
  for (int32_t j = T.cols - 1; j < A.cols; ++j) {
    for (int32_t i = T.rows - 1; i < A.rows; ++i) {
      ASSERT_NEAR(ref::at(Cp, i, j), ref::at(C, i, j), 1e-9) << "at (" << i << ", " << j << ")";
    }
  }
  EXPECT_GT(std::fabs(ref::at(Cp, 1, 1) - ref::at(C, 1, 1)), 1e-3);
}

// Inputs with negative elements are shifted so that their minimum becomes 0 before anything
// else: the surface is exactly that of the shifted inputs, which differs from the unshifted
// textbook surface where windows stick out of A.
TEST(Xcorr2Norm, NegativeInputsAreShifted) {
  const ref::Matrix T = ref::random(5, 4, 721, -2.0, 1.0);
  const ref::Matrix A = ref::random(11, 9, 722, -3.0, 0.5);
  const RealMatrix C = correlateOk(T, A);
  const RealMatrix Cs = correlateOk(shiftedToZero(T), shiftedToZero(A));
  EXPECT_EQ(C.data, Cs.data);
  const std::vector<long double> unshifted = ref::normalizedFull(T, A, 0.0L);
  EXPECT_GT(std::fabs(C.data[0] - static_cast<double>(unshifted[0])), 1e-3);
}

// T = [4 4 0 0 2]' has mean 2, deviations [2 2 2 2 0] and norm sqrt(4) * std = 2 * 2 = 4,
// all exact. A = [u u 0 0 u/2 0 0 0 0 0.3 0 0]': the window of surface row 5 holds exactly the
// first five elements, whose squared deviations from their mean sum to u^2 (exact in the
// running sums, which only see these small values there), so its denominator is 4u. The window
// holding 0.3 alone has denominator 4 sqrt(0.072) = 1.0733, the largest, so the tolerance is
// sqrt(eps(1.07)) = 2^-26. The numerator of row 5 is also 4u, so the coefficient would be 1.
TEST(Xcorr2Norm, DenominatorEqualToTheToleranceLeavesZero) {
  const ref::Matrix T = ref::matrix(5, 1, {4, 4, 0, 0, 2});
  auto region = [](double u) {
    return ref::matrix(12, 1, {u, u, 0, 0, u / 2, 0, 0, 0, 0, 0.3, 0, 0});
  };
  const double atTolerance = std::ldexp(1.0, -28); // 4u = 2^-26
  const RealMatrix C = correlateOk(T, region(atTolerance));
  EXPECT_EQ(ref::at(C, 4, 0), 0.0);
  const RealMatrix Cabove = correlateOk(T, region(2 * atTolerance));
  EXPECT_EQ(ref::at(Cabove, 4, 0), 1.0);
  EXPECT_NE(ref::at(C, 11, 0), 0.0);
}

// The last steps on crafted surfaces: denominators at, above and below the tolerance, NaN,
// and coefficients just inside and beyond 1 + 2^-26 in magnitude.
TEST(NormalizeSurface, ToleranceAndCoefficientLimits) {
  const double slack = std::ldexp(1.0, -26);
  const double tol = std::ldexp(1.0, -26); // max |denom| = 1.5: sqrt(eps(1.5)) = 2^-26
  struct Element {
    double numerator, denom, want;
  };
  const std::vector<Element> elements = {
      {1.0 + slack / 2, 1.0, 1.0 + slack / 2},       // just above 1: stays
      {-(1.0 + slack / 2), 1.0, -(1.0 + slack / 2)}, // magnitude counts
      {1.0 + slack, 1.0, 1.0 + slack},               // exactly 1 + 2^-26: stays
      {1.0 + 4 * slack, 1.0, 0.0},                   // beyond: zeroed
      {-(1.0 + 4 * slack), 1.0, 0.0},
      {0.75, 1.5, 0.5},
      {tol, tol, 0.0}, // equal: not above
      {tol, tol * (1.0 + std::ldexp(1.0, -52)), 1.0 / (1.0 + std::ldexp(1.0, -52))}, // above
      {1.0, kNaN, 0.0}, // NaN is not above
      {3.0, tol / 2, 0.0},
  };
  std::vector<double> num, den;
  for (const Element& e : elements) {
    num.push_back(e.numerator);
    den.push_back(e.denom);
  }
  const int32_t n = static_cast<int32_t>(elements.size());
  ModuleInstance inst;
  Arrays arrays;
  zexArray_real_T* numerator = arrays.real(ref::matrix(n, 1, num));
  zexArray_real_T* denom = arrays.real(ref::matrix(n, 1, den));
  zexArray_real_T* C = arrays.out();
  auto err = call(
      [&](const zelrtStack* sp) { normalize_surface(inst.table(), sp, numerator, denom, C); }, C);
  ASSERT_FALSE(err) << describe(err);
  const RealMatrix r = readRealArray(C);
  ASSERT_EQ(r.rows, n);
  ASSERT_EQ(r.cols, 1);
  for (int32_t k = 0; k < n; ++k) {
    EXPECT_EQ(r.data[k], elements[k].want) << "element " << k;
  }
  // The numerator's storage (same size, so the same block) now holds |C| as it was before the
  // large coefficients were zeroed.
  const RealMatrix mags = readRealArray(numerator);
  EXPECT_EQ(mags.data[3], 1.0 + 4 * slack);
}

TEST(Xcorr2NormCoverage, SpatialCallLogsItsPointsInOrder) {
  using covrt::LogEvent;
  using covrt::LogOp;
  // T has a negative element (shifted), A does not; A is taller than T.
  const ref::Matrix T = ref::matrix(2, 2, {1.0, -1.0, 2.0, 0.5});
  const ref::Matrix A = ref::random(4, 3, 801);
  std::vector<LogEvent> events;
  {
    covrt::ScopedLogTrace trace;
    correlateOk(T, A);
    events = trace.events();
  }
  const std::vector<LogEvent> want = {
      {LogOp::Fcn, 2, 0, 0},
      {LogOp::BasicBlock, 2, 0, 0},
      {LogOp::Fcn, 2, 6, 0},
      {LogOp::BasicBlock, 2, 11, 0},
      {LogOp::Fcn, 2, 8, 0},
      {LogOp::If, 2, 4, 0},
      {LogOp::Cond, 2, 1, 0},
      {LogOp::Cond, 2, 2, 0},
      {LogOp::Mcdc, 2, 1, 0},
      {LogOp::If, 2, 5, 0},
      // shiftData(A): minimum not below 0.
      {LogOp::Fcn, 2, 7, 0},
      {LogOp::BasicBlock, 2, 12, 0},
      {LogOp::Cond, 2, 0, 0},
      {LogOp::Mcdc, 2, 0, 1},
      {LogOp::If, 2, 2, 1},
      {LogOp::BasicBlock, 2, 13, 0},
      {LogOp::If, 2, 3, 0},
      // shiftData(T): shifted.
      {LogOp::Fcn, 2, 7, 0},
      {LogOp::BasicBlock, 2, 12, 0},
      {LogOp::Cond, 2, 0, 0},
      {LogOp::Mcdc, 2, 0, 1},
      {LogOp::If, 2, 2, 1},
      {LogOp::BasicBlock, 2, 13, 0},
      {LogOp::If, 2, 3, 1},
      {LogOp::BasicBlock, 2, 14, 0},
      {LogOp::Fcn, 2, 9, 0},
      {LogOp::If, 2, 6, 0},
      // xcorr2_fast: both cost models, then the spatial engine.
      {LogOp::Fcn, 2, 2, 0},
      {LogOp::BasicBlock, 2, 2, 0},
      {LogOp::Fcn, 2, 4, 0},
      {LogOp::BasicBlock, 2, 6, 0},
      {LogOp::Fcn, 2, 5, 0},
      {LogOp::BasicBlock, 2, 7, 0},
      {LogOp::If, 2, 1, 0},
      {LogOp::BasicBlock, 2, 9, 0},
      {LogOp::BasicBlock, 2, 10, 0},
      {LogOp::If, 2, 0, 1},
      {LogOp::BasicBlock, 2, 3, 0},
      // local_sum twice.
      {LogOp::Fcn, 2, 1, 0},
      {LogOp::BasicBlock, 2, 1, 0},
      {LogOp::Fcn, 2, 1, 0},
      {LogOp::BasicBlock, 2, 1, 0},
  };
  EXPECT_EQ(events, want);
}

TEST(Xcorr2NormCoverage, SizeDecisionsOfALargerTemplate) {
  using covrt::LogEvent;
  using covrt::LogOp;
  std::vector<LogEvent> events;
  {
    covrt::ScopedLogTrace trace;
    correlateOk(ref::matrix(1, 1, {2.0}), ref::matrix(3, 3, std::vector<double>(9, 1.0)));
    correlateOk(ref::random(5, 2, 811), ref::random(3, 4, 812));
    events = trace.events();
  }
  std::vector<LogEvent> decisions;
  for (const LogEvent& e : events) {
    if ((e.op == LogOp::If && (e.point == 4 || e.point == 5 || e.point == 6)) ||
        (e.op == LogOp::Cond && e.point != 0) || (e.op == LogOp::Mcdc && e.point == 1)) {
      decisions.push_back(e);
    }
  }
  const std::vector<LogEvent> want = {
      // 1 x 1 template in 3 x 3: fewer than two elements; flat (std 0).
      {LogOp::If, 2, 4, 1},
      {LogOp::Cond, 2, 1, 0},
      {LogOp::Cond, 2, 2, 0},
      {LogOp::Mcdc, 2, 1, 0},
      {LogOp::If, 2, 5, 0},
      {LogOp::If, 2, 6, 1},
      // 5 x 2 template in 3 x 4: more rows than A, so the column test is skipped.
      {LogOp::If, 2, 4, 0},
      {LogOp::Cond, 2, 1, 1},
      {LogOp::Mcdc, 2, 1, 1},
      {LogOp::If, 2, 5, 1},
      {LogOp::If, 2, 6, 0},
  };
  EXPECT_EQ(decisions, want);
}

struct ErrorCase {
  std::string name;
  friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }
  ref::Matrix T, A;
  ExpectedError want;
  std::vector<std::string> args;
};

class Xcorr2NormErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(Xcorr2NormErrors, ReportWithTheirRecordsAndFrames) {
  const ErrorCase& c = GetParam();
  const Result r = correlate(c.T, c.A);
  EXPECT_TRUE(matchesError(r.error, c.want));
  if (r.error) {
    EXPECT_EQ(argList(*r.error), c.args);
  }
}

const ErrorCase kErrors[] = {
    {"nan_in_template",
     ref::matrix(2, 2, {1, kNaN, 3, 4}),
     ref::random(4, 4, 1),
     {"Vorlan:xcorr2_norm:expectedFinite",
      "validatefinite",
      13,
      37,
      {"validateattributes:70", "xcorr2_norm:242", "xcorr2_norm:63"}},
     {"input number 1, T,"}},
    {"inf_in_image",
     ref::matrix(2, 2, {1, 2, 3, 4}),
     ref::matrix(2, 3, {1, 2, 3, kInf, 5, 6}),
     {"Vorlan:xcorr2_norm:expectedFinite",
      "validatefinite",
      13,
      37,
      {"validateattributes:70", "xcorr2_norm:243", "xcorr2_norm:63"}},
     {"input number 2, A,"}},
    {"both_not_finite_reports_the_template",
     ref::matrix(1, 2, {-kInf, 2}),
     ref::matrix(2, 2, {kNaN, 2, 3, 4}),
     {"Vorlan:xcorr2_norm:expectedFinite",
      "validatefinite",
      13,
      37,
      {"validateattributes:70", "xcorr2_norm:242", "xcorr2_norm:63"}},
     {"input number 1, T,"}},
    {"empty_image",
     ref::matrix(2, 2, {1, 2, 3, 4}),
     ref::matrix(0, 3, {}),
     {"Genix:toolbox:zel_min_or_max_varDimZero",
      "unaryMinOrMax",
      77,
      27,
      {"minOrMax:40", "minOrMax:19", "min:13", "xcorr2_norm:263", "xcorr2_norm:250",
       "xcorr2_norm:63"}},
     {}},
    {"empty_template",
     ref::matrix(3, 0, {}),
     ref::matrix(2, 2, {1, 2, 3, 4}),
     {"Genix:toolbox:zel_min_or_max_varDimZero",
      "unaryMinOrMax",
      77,
      27,
      {"minOrMax:40", "minOrMax:19", "min:13", "xcorr2_norm:263", "xcorr2_norm:251",
       "xcorr2_norm:63"}},
     {}},
    {"both_empty_reports_the_image_first",
     ref::matrix(0, 0, {}),
     ref::matrix(0, 0, {}),
     {"Genix:toolbox:zel_min_or_max_varDimZero",
      "unaryMinOrMax",
      77,
      27,
      {"minOrMax:40", "minOrMax:19", "min:13", "xcorr2_norm:263", "xcorr2_norm:250",
       "xcorr2_norm:63"}},
     {}},
    {"one_row_surface",
     ref::matrix(1, 3, {1, 2, 4}),
     ref::matrix(1, 5, {3, 1, 4, 1, 5}),
     {"Genix:toolbox:find_incompatibleShape", "find", 130, 23, {"find:41", "xcorr2_norm:100"}},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, Xcorr2NormErrors, ::testing::ValuesIn(kErrors),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace tavlo::test
