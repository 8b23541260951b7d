// The inline checks and the module's error helpers: what passes, what reports, and with which
// identifier, arguments, location record and frames.
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/checks.h"
#include "tests/support/module_harness.hpp"

namespace {

using tavlo::test::argList;
using tavlo::test::matchesError;
using tavlo::test::runModule;

// The record's own bounds, 1 to 480, are fixed and independent of the extent passed at run time;
// 60 and 15 are the line and column reported.
const zelrtBCInfo kBc = {1, 480, 60, 15, "im1", "Tavlo", "analysis/Tavlo.cpp", 0};
const zelrtDCInfo kDc = {44, 7, "grid", "analysis/grid.cpp", 1};
const zelrtRSInfo kCaller = {72, "caller", "tests/runtime/checks_test.cpp"};

// A frame of a function that called the unit under test from line 72.
zelrtStack callerFrame(const zelrtStack* sp) {
  zelrtStack st = zelChildFrame(sp);
  st.site = &kCaller;
  return st;
}

// ---- bounds ----

struct BoundsCase {
  // The index counts from 1, so the accepted range is 1 to extent, both ends included.
  int32_T index;
  int32_T extent;
  bool reports;
};

class BoundsCheck : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(BoundsCheck, ReportsExactlyOutsideOneToExtent) {
  const BoundsCase& c = GetParam();
  int32_T result = 0;
  auto body = [&](const zelrtStack* sp) {
    zelrtStack st = callerFrame(sp);
    // The check returns the index it was given, which lets callers use it directly inside a
    // subscript. When it reports, the assignment never happens.
    result = zelBoundsCheck(c.index, c.extent, &kBc, &st);
  };
  std::optional<zelrt::PendingError> e = runModule(body);
  if (!c.reports) {
    ASSERT_FALSE(e) << tavlo::test::describe(e);
    EXPECT_EQ(result, c.index);
    return;
  }
  ASSERT_TRUE(matchesError(e, {"ZELRT:runTime:IndexOutOfBounds", "Tavlo", 60, 15, {"caller:72"}}));
  const std::vector<std::string> args = argList(*e);
  // Stops the test here if arguments are lacking, since the lines below index into the vector.
  ASSERT_GE(args.size(), 3u);
  EXPECT_EQ(args[0], std::to_string(c.index));
  EXPECT_EQ(args[1], "1");
  // The argument carries the actual extent, whereas location.last below stays at the record's 480.
  // The case with extent 640 tells the two apart.
  EXPECT_EQ(args[2], std::to_string(c.extent));
  EXPECT_EQ(e->location.arrayName, "im1");
  EXPECT_EQ(e->location.first, 1);
  EXPECT_EQ(e->location.last, 480);
}

// Extent 0 is an empty array, for which even index 1 is out of range.
INSTANTIATE_TEST_SUITE_P(Cases, BoundsCheck,
                         ::testing::Values(BoundsCase{480, 480, false}, BoundsCase{1, 480, false},
                                           BoundsCase{1, 1, false}, BoundsCase{481, 480, true},
                                           BoundsCase{0, 480, true}, BoundsCase{-3, 640, true},
                                           BoundsCase{1, 0, true},
                                           // the value a non-finite index converts to
                                           BoundsCase{INT_MIN, 480, true},
                                           BoundsCase{INT_MAX, 480, true}));

// ---- whole numbers ----

struct WholeCase {
  double value;
  bool reports;
};

class IntegerCheck : public ::testing::TestWithParam<WholeCase> {};

// An infinity has no fractional part and passes here. It is left to the bounds check, whose
// INT_MIN case above covers the converted value.
TEST_P(IntegerCheck, NaNAndFractionsReportInfinitiesPass) {
  const WholeCase& c = GetParam();
  // The check runs directly on the root frame, which is why the expected list of calling frames is
  // empty.
  auto body = [&](const zelrtStack* sp) { zelIntegerCheck(c.value, &kDc, sp); };
  std::optional<zelrt::PendingError> e = runModule(body);
  if (!c.reports) {
    EXPECT_FALSE(e) << tavlo::test::describe(e);
    return;
  }
  ASSERT_TRUE(matchesError(e, {"ZELRT:runTime:NonIntegerIndex", "grid", 44, 7, {}}));
  EXPECT_EQ(e->location.checkKind, 1);
}

constexpr double kInf = std::numeric_limits<double>::infinity();
// 4503599627370495.5 is 2^52 - 0.5, the largest double that still has a fraction; from 2^52
// upwards every double is whole.
INSTANTIATE_TEST_SUITE_P(Cases, IntegerCheck,
                         ::testing::Values(WholeCase{3.0, false}, WholeCase{-0.0, false},
                                           WholeCase{-2147483648.0, false}, WholeCase{kInf, false},
                                           WholeCase{-kInf, false}, WholeCase{2.5, true},
                                           WholeCase{-0.5, true}, WholeCase{std::nan(""), true},
                                           WholeCase{4503599627370495.5, true}));

TEST(NonNegativeCheck, ReportsANegativeCountAsADouble) {
  const zelrtDCInfo dc = {12, 3, "fft", "correlation/fft.cpp", 4};
  // INT_MIN is included because its magnitude does not fit in an int32.
  for (int32_T n : {0, 1, -1, INT_MIN}) {
    auto body = [&](const zelrtStack* sp) { zelNonNegativeCheck(n, &dc, sp); };
    std::optional<zelrt::PendingError> e = runModule(body);
    if (n >= 0) {
      EXPECT_FALSE(e) << n;
      continue;
    }
    ASSERT_TRUE(matchesError(e, {"ZELRT:runTime:NegativeValue", "fft", 12, 3, {}})) << n;
    ASSERT_FALSE(e->args.empty());
    // The count is an int32, but the error carries it as a double, so anything that reads the
    // argument must expect that class.
    EXPECT_EQ(e->args[0].classCode, ZELRT_CLASS_DOUBLE);
  }
}

TEST(SizeChecks, EqualSizesPassAndEitherDifferenceReports) {
  const zelrtECInfo ec2 = {2, 18, 21, "xcorr2_norm", "correlation/xcorr2_norm.cpp"};
  const zelrtECInfo ec1 = {-1, 25, 3, "Tavlo", "analysis/Tavlo.cpp"};
  const int32_T a[2] = {3, 4};
  // The pairs differ in neither, the first, the second and both dimensions. {4, 3} has the same 12
  // elements as {3, 4}, so comparing element counts would miss it.
  const std::vector<std::vector<int32_T>> others = {{3, 4}, {4, 4}, {3, 5}, {4, 3}};
  for (const std::vector<int32_T>& b : others) {
    auto body = [&](const zelrtStack* sp) { zelSizeEqCheck2(a, b.data(), &ec2, sp); };
    std::optional<zelrt::PendingError> e = runModule(body);
    if (b[0] == 3 && b[1] == 4) {
      EXPECT_FALSE(e);
    } else {
      EXPECT_TRUE(matchesError(e, {"ZELRT:runTime:SizeMismatch", "xcorr2_norm", 18, 21, {}}));
    }
  }
  // Seven places take seven values; six for seven must report.
  for (int32_T source : {7, 6}) {
    auto body = [&](const zelrtStack* sp) { zelSubAssignCheck1d(7, source, &ec1, sp); };
    std::optional<zelrt::PendingError> e = runModule(body);
    if (source == 7) {
      EXPECT_FALSE(e);
    } else {
      EXPECT_TRUE(matchesError(e, {"ZELRT:runTime:SubAssignSizeMismatch", "Tavlo", 25, 3, {}}));
    }
  }
}

// ---- int32 division ----

struct DivCase {
  int32_T numerator;
  int32_T denominator;
  int32_T quotient;
};

class DivS32 : public ::testing::TestWithParam<DivCase> {};

// INT_MIN / -1 would be 2147483648, one more than int32 holds. Plain C++ division is undefined
// there, while div_s32 must wrap to INT_MIN.
TEST_P(DivS32, TruncatesTowardZeroAndWraps) {
  const DivCase& c = GetParam();
  tavlo::test::ModuleInstance inst;
  int32_T q = 0;
  auto body = [&](const zelrtStack* sp) {
    q = div_s32(inst.table(), sp, c.numerator, c.denominator);
  };
  std::optional<zelrt::PendingError> e = runModule(body);
  ASSERT_FALSE(e) << tavlo::test::describe(e);
  EXPECT_EQ(q, c.quotient);
}

// 7 / -2 is -3.5 and gives -3, where rounding down would give -4. INT_MIN appears as numerator and
// as denominator because negating it overflows.
INSTANTIATE_TEST_SUITE_P(
    Cases, DivS32,
    ::testing::Values(DivCase{7, -2, -3}, DivCase{-7, 2, -3}, DivCase{-7, -2, 3}, DivCase{7, 2, 3},
                      DivCase{INT_MIN, -1, INT_MIN}, DivCase{INT_MIN, 1, INT_MIN},
                      DivCase{INT_MIN, 2, -1073741824}, DivCase{INT_MAX, -1, -INT_MAX},
                      DivCase{5, INT_MIN, 0}, DivCase{0, -9, 0}));

TEST(DivS32, ZeroDenominatorReportsDivisionByZeroWithoutARecord) {
  tavlo::test::ModuleInstance inst;
  for (int32_T numerator : {0, 5, -5, INT_MIN, INT_MAX}) {
    // Stays false only if div_s32 leaves by the error path; a call that raised the error and then
    // came back would set it.
    bool returned = false;
    auto body = [&](const zelrtStack* sp) {
      zelrtStack st = callerFrame(sp);
      div_s32(inst.table(), &st, numerator, 0);
      returned = true;
    };
    std::optional<zelrt::PendingError> e = runModule(body);
    // The expected function name is empty and the position 0, 0, so the calling frame is all that
    // tells where the division was.
    EXPECT_TRUE(matchesError(e, {"ZELRT:runTime:DivideByZero", "", 0, 0, {"caller:72"}}))
        << numerator;
    EXPECT_FALSE(returned);
  }
}

// ---- the counted-loop guard and the two raisers ----

struct LoopCase {
  int32_T first;
  int32_T last;
  bool reports;
};

class ForLoopGuard : public ::testing::TestWithParam<LoopCase> {};

// A counter that runs up to INT_MAX cannot step past it, so a test of the form k <= last would
// never turn false. The guard reports this before the loop starts.
TEST_P(ForLoopGuard, ReportsALoopEndingAtTheInt32Maximum) {
  const LoopCase& c = GetParam();
  tavlo::test::ModuleInstance inst;
  auto body = [&](const zelrtStack* sp) {
    zelrtStack st = callerFrame(sp);
    zelForLoopGuard(inst.table(), &st, c.first, c.last);
  };
  std::optional<zelrt::PendingError> e = runModule(body);
  if (!c.reports) {
    EXPECT_FALSE(e) << tavlo::test::describe(e);
    return;
  }
  EXPECT_TRUE(matchesError(e, {"Genix:toolbox:int_forloop_overflow",
                               "zel_int_forloop_overflow_check",
                               88,
                               9,
                               {"zel_int_forloop_overflow_check:21", "caller:72"}}));
  EXPECT_EQ(e->messageId, "Genix:toolbox:int_forloop_overflow");
  EXPECT_EQ(argList(*e), std::vector<std::string>{"int32"});
}

// A single pass ending at INT_MAX reports too, since the increment after it would overflow. {5, 4}
// is an empty loop and passes, as does any end below the maximum.
INSTANTIATE_TEST_SUITE_P(Cases, ForLoopGuard,
                         ::testing::Values(LoopCase{1, INT_MAX, true},
                                           LoopCase{INT_MAX, INT_MAX, true},
                                           LoopCase{INT_MIN, INT_MAX, true},
                                           LoopCase{1, INT_MAX - 1, false}, LoopCase{5, 4, false},
                                           LoopCase{INT_MIN, INT_MIN, false}));

TEST(ErrorHelper, RaisesTheSquareRootDomainError) {
  tavlo::test::ModuleInstance inst;
  auto body = [&](const zelrtStack* sp) {
    zelrtStack st = callerFrame(sp);
    // This is the module's own helper: it takes the entry table and the stack and raises one fixed
    // error, with the function name sqrt as its argument.
    error(inst.table(), &st);
  };
  std::optional<zelrt::PendingError> e = runModule(body);
  ASSERT_TRUE(matchesError(e, {"Genix:toolbox:ElFunDomainError", "error", 19, 5, {"caller:72"}}));
  EXPECT_EQ(e->messageId, "Genix:toolbox:ElFunDomainError");
  EXPECT_EQ(argList(*e), std::vector<std::string>{"sqrt"});
  EXPECT_EQ(e->location.path, "runtime/errors.cpp");
}

} // namespace
