/*
 * Exercises the maximum and minimum kernels, the search for the first non-NaN element, and the
 * loop guards of the scanning and summing kernels. Calls that can report an error run in a lambda
 * passed to runModule, which hands back the pending error, if there is one, for the test to
 * compare. Results leave the lambda through captured locals, and the operand is created before the
 * run and freed after it. Expected indices are 1-based throughout.
 */
#include <climits>

#include "kernels/kernels.h"
#include "tests/kernels/kernel_test_util.hpp"
#include "tests/support/module_harness.hpp"

namespace tavlo::test {
namespace {

// One input vector with its expected extremum and the 1-based position of that extremum. A vector
// holding nothing but NaN expects NaN at index 1.
struct ExtremumCase {
  const char* name;
  std::vector<double> x;
  double value;
  int32_t index;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const ExtremumCase& c, std::ostream* os) {
  *os << c.name;
}

// Index 0 is not a valid position, so a result left unwritten by a failed run cannot pass for a
// real one.
struct Extremum {
  double value = 0.0;
  int32_t index = 0;
};

// Runs maximum (or minimum) over a one-dimensional copy of x.
Extremum extremum(const ModuleInstance& inst, const std::vector<double>& data, bool greater) {
  zexArray_real_T* x = makeRealVector(data);
  Extremum r;
  auto body = [&](const zelrtStack* sp) {
    // The levels are built inside the body and passed by address, so they live until the kernel
    // call returns.
    const zelMinMaxLevels levels =
        greater ? zelMaxLevels(inst.table()) : zelMinLevels(inst.table());
    if (greater) {
      maximum(inst.table(), sp, &levels, x, &r.value, &r.index);
    } else {
      minimum(inst.table(), sp, &levels, x, &r.value, &r.index);
    }
  };
  const auto err = runModule(body);
  // A non-fatal check lets execution reach freeArray; an ASSERT macro would not compile here
  // either, as it needs a function returning void.
  EXPECT_FALSE(err) << describe(err);
  freeArray(x);
  return r;
}

// Maximum and minimum have separate fixtures because a parameter table attaches to a fixture
// class, and the two need different cases.
class VectorMaximum : public ::testing::TestWithParam<ExtremumCase> {};

TEST_P(VectorMaximum, SkipsNaNAndKeepsTheFirstOfEquals) {
  ModuleInstance inst;
  const ExtremumCase& c = GetParam();
  const Extremum r = extremum(inst, c.x, true);
  // NaN never equals itself, so a plain EXPECT_EQ would fail the AllNaN case; sameValues accepts
  // the match.
  EXPECT_TRUE(sameValues({r.value}, {c.value}));
  EXPECT_EQ(r.index, c.index);
}

// In {NaN, 2, 5, 5} the NaN is passed over, 2 gives way to 5 at index 3, and the equal 5 at index
// 4 does not displace it.
INSTANTIATE_TEST_SUITE_P(
    Cases, VectorMaximum,
    ::testing::Values(ExtremumCase{"NaNFirstThenTie", {kNaN, 2, 5, 5}, 5, 3},
                      ExtremumCase{"TwoNaNSecond", {3, kNaN}, 3, 1},
                      ExtremumCase{"TwoNaNFirst", {kNaN, 3}, 3, 2},
                      ExtremumCase{"AllNaN", {kNaN, kNaN, kNaN}, kNaN, 1},
                      ExtremumCase{"OneNaN", {kNaN}, kNaN, 1}, ExtremumCase{"One", {-7}, -7, 1},
                      ExtremumCase{"TwoAscending", {2, 9}, 9, 2},
                      ExtremumCase{"TwoEqual", {4, 4}, 4, 1},
                      ExtremumCase{"TieAtStart", {1, 5, 5, 2}, 5, 2},
                      ExtremumCase{"NaNInside", {-1, kNaN, -0.5, kNaN}, -0.5, 3},
                      ExtremumCase{"MinusInfinities", {-kInf, kNaN, -kInf}, -kInf, 1}),
    [](const auto& info) { return std::string(info.param.name); });

class VectorMinimum : public ::testing::TestWithParam<ExtremumCase> {};

TEST_P(VectorMinimum, MirrorsTheMaximum) {
  ModuleInstance inst;
  const ExtremumCase& c = GetParam();
  const Extremum r = extremum(inst, c.x, false);
  EXPECT_TRUE(sameValues({r.value}, {c.value}));
  EXPECT_EQ(r.index, c.index);
}

// In {Inf, 1, -Inf, -Inf} the minimum is reached at index 3 and the tie at index 4 leaves it
// there, so infinities compare as ordinary values.
INSTANTIATE_TEST_SUITE_P(
    Cases, VectorMinimum,
    ::testing::Values(ExtremumCase{"NaNFirstThenTie", {kNaN, 2, -5, -5}, -5, 3},
                      ExtremumCase{"TwoNaNSecond", {3, kNaN}, 3, 1},
                      ExtremumCase{"TwoNaNFirst", {kNaN, 3}, 3, 2},
                      ExtremumCase{"TwoDescending", {4, 2}, 2, 2},
                      ExtremumCase{"TwoEqual", {4, 4}, 4, 1},
                      ExtremumCase{"AllNaN", {kNaN, kNaN, kNaN}, kNaN, 1},
                      ExtremumCase{"Infinity", {kInf, 1, -kInf, -kInf}, -kInf, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VectorExtremum, EmptyOperandReportsOnTheLevelsOfItsChain) {
  ModuleInstance inst;
  zexArray_real_T* x = makeRealVector({});
  double value = 42;
  int32_t index = 42;
  auto maxBody = [&](const zelrtStack* sp) {
    const zelMinMaxLevels levels = zelMaxLevels(inst.table());
    maximum(inst.table(), sp, &levels, x, &value, &index);
  };
  // Both operations are expected to fail at the same innermost place; just the calling levels
  // differ, which shows that the levels passed in reach the report.
  EXPECT_TRUE(matchesError(runModule(maxBody), {"Genix:toolbox:zel_min_or_max_varDimZero",
                                                "unaryMinOrMax",
                                                77,
                                                27,
                                                {"minOrMax:38", "minOrMax:16", "max:15"}}));
  auto minBody = [&](const zelrtStack* sp) {
    const zelMinMaxLevels levels = zelMinLevels(inst.table());
    minimum(inst.table(), sp, &levels, x, &value, &index);
  };
  EXPECT_TRUE(matchesError(runModule(minBody), {"Genix:toolbox:zel_min_or_max_varDimZero",
                                                "unaryMinOrMax",
                                                77,
                                                27,
                                                {"minOrMax:40", "minOrMax:19", "min:13"}}));
  // 42 was set before both calls, so these checks show that a failing call leaves its outputs
  // untouched.
  EXPECT_EQ(value, 42);
  EXPECT_EQ(index, 42);
  freeArray(x);
}

TEST(FindFirst, IndexOfTheFirstNonNaN) {
  ModuleInstance inst;
  // A result of 0 means no element qualifies, and an infinity counts as a non-NaN value.
  const std::vector<std::pair<std::vector<double>, int32_t>> cases = {
      {{1}, 1}, {{kNaN}, 0}, {{kNaN, kNaN, 3, kNaN}, 3}, {{kNaN, -kInf}, 2}};
  for (const auto& [data, want] : cases) {
    zexArray_real_T* x = makeRealVector(data);
    EXPECT_EQ(findFirst(inst.table(), x), want);
    freeArray(x);
  }
}

TEST(MinOrMaxKernel, ScansFromTheGivenFirstIndex) {
  ModuleInstance inst;
  zexArray_real_T* x = makeRealVector({9, kNaN, 1, 4, 4, 2});
  double maxValue = 0, minValue = 0;
  int32_t maxIndex = 0, minIndex = 0;
  auto body = [&](const zelrtStack* sp) {
    // From index 3 the scan sees 1, 4, 4, 2: the 9 at index 1 is ignored and the answer is 4 at
    // index 4, counted from the start of the vector and not of the range.
    minOrMaxRealFloatVectorKernel(inst.table(), sp, x, 3, 6, &maxValue, &maxIndex);
    // Starting at index 4 leaves out the smaller 1 at index 3, so the minimum is 2 at index 6.
    b_minOrMaxRealFloatVectorKernel(inst.table(), sp, x, 4, 6, &minValue, &minIndex);
  };
  const auto err = runModule(body);
  ASSERT_FALSE(err) << describe(err);
  EXPECT_EQ(maxValue, 4);
  EXPECT_EQ(maxIndex, 4);
  EXPECT_EQ(minValue, 2);
  EXPECT_EQ(minIndex, 6);
  freeArray(x);
}

// The guarded loops report before their first pass when the last index is the int32 maximum.
// The operand is a view that claims that many elements; only its first element exists, and
// nothing past it is read.
struct GuardCase {
  const char* name;
  // Selects the kernel in the switch of the test body; kernelFrame is the calling level expected
  // in its error.
  int which;
  const char* kernelFrame;
};

void PrintTo(const GuardCase& c, std::ostream* os) {
  *os << c.name;
}

class LoopGuard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(LoopGuard, LastIndexAtTheInt32MaximumReports) {
  ModuleInstance inst;
  zexArray_real_T* backing = makeRealVector({1.5});
  int32_t claimed = INT_MAX;
  // The copy shares the element data with backing and gets its own size pointer, so backing keeps
  // its true size and is the one to free. The variable claimed must outlive the view.
  zexArray_real_T view = *backing;
  view.size = &claimed;
  double value = 0;
  int32_t index = 0;
  const int which = GetParam().which;
  auto body = [&](const zelrtStack* sp) {
    switch (which) {
    case 0:
      minOrMaxRealFloatVectorKernel(inst.table(), sp, &view, 1, INT_MAX, &value, &index);
      break;
    case 1:
      b_minOrMaxRealFloatVectorKernel(inst.table(), sp, &view, 1, INT_MAX, &value, &index);
      break;
    case 2:
      value = colMajorFlatIter(inst.table(), sp, &view, INT_MAX);
      break;
    case 3:
      // No count is passed here, so the length can come from nowhere but the size the view claims.
      value = sum(inst.table(), sp, &view);
      break;
    default:
      // The mean is formed first, so its loop reports before the deviations are taken.
      value = vvarstd(inst.table(), sp, &view, INT_MAX);
      break;
    }
  };
  const auto err = runModule(body);
  EXPECT_TRUE(matchesError(err, {"Genix:toolbox:int_forloop_overflow",
                                 "zel_int_forloop_overflow_check",
                                 88,
                                 9,
                                 {"zel_int_forloop_overflow_check:21", GetParam().kernelFrame}}));
  // The error is dereferenced next, so an absent one has to end the test here.
  ASSERT_TRUE(err);
  EXPECT_EQ(argList(*err), std::vector<std::string>{"int32"});
  freeArray(backing);
}

// The three summing cases expect the same calling level, and the two extremum cases share another.
INSTANTIATE_TEST_SUITE_P(Kernels, LoopGuard,
                         ::testing::Values(GuardCase{"Maximum", 0, "unaryMinOrMax:910"},
                                           GuardCase{"Minimum", 1, "unaryMinOrMax:910"},
                                           GuardCase{"FlatIter", 2, "combineVectorElements:193"},
                                           GuardCase{"Sum", 3, "combineVectorElements:193"},
                                           GuardCase{"Vvarstd", 4, "combineVectorElements:193"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tavlo::test
