/*
 * Checks find, the sums, the standard deviation and the norm, and then what happens when memory
 * runs out inside a kernel. Parameterised cases hold the inputs and expected values; a shared body
 * builds the arrays, runs the kernel under runModule and compares. Several cases depend on the
 * order of additions or on intermediate overflow, so their exact numbers matter. The allocation
 * tests arm a process-side failure counter just before the kernel call and must disarm it
 * afterwards.
 */
#include "kernels/kernels.h"
#include "tests/kernels/kernel_test_util.hpp"
#include "tests/support/module_harness.hpp"

namespace tavlo::test {
namespace {

struct FindCase {
  const char* name;
  int32_t rows, cols;
  // Elements run down the columns, and the indices in want count from 1 in the same order. For 2 x
  // 2, {1, 1, 0, 1} gives 1, 2 and 4.
  std::vector<boolean_T> mask; // column-major
  std::vector<int32_t> want;
};

void PrintTo(const FindCase& c, std::ostream* os) {
  *os << c.name;
}

class ZelFind : public ::testing::TestWithParam<FindCase> {};

TEST_P(ZelFind, AscendingLinearIndicesAsAColumn) {
  ModuleInstance inst;
  const FindCase& c = GetParam();
  zexArray_boolean_T* x = makeArray<zexArray_boolean_T>({c.rows, c.cols}, c.mask);
  // The output starts with three nines, so a result that is not resized or not fully written shows
  // up.
  zexArray_int32_T* i = makeArray<zexArray_int32_T>({3}, {9, 9, 9});
  auto body = [&](const zelrtStack* sp) { zel_find(inst.table(), sp, x, i); };
  const auto err = runModule(body);
  ASSERT_FALSE(err) << describe(err);
  const ArrayContents<int32_t> r = readArray(i);
  // The result has a single dimension even for a matrix mask, and an empty result has the extent
  // 0.
  EXPECT_EQ(r.dims, std::vector<int32_t>{static_cast<int32_t>(c.want.size())});
  EXPECT_EQ(r.data, c.want);
  freeArray(x);
  freeArray(i);
}

// Only the lowest bit of a mask byte counts: 2 has it clear and 3 has it set, so {2, 3} gives
// index 2 alone. The shapes 1 x 1 and 1 x 0 are accepted, although they have one row.
INSTANTIATE_TEST_SUITE_P(Masks, ZelFind,
                         ::testing::Values(FindCase{"TwoByTwo", 2, 2, {1, 1, 0, 1}, {1, 2, 4}},
                                           FindCase{"OneFalse", 1, 1, {0}, {}},
                                           FindCase{"OneTrue", 1, 1, {1}, {1}},
                                           FindCase{"Column", 3, 1, {0, 1, 1}, {2, 3}},
                                           FindCase{"OnlyBitZeroCounts", 2, 1, {2, 3}, {2}},
                                           FindCase{"NoneTrue", 2, 3, {0, 0, 0, 0, 0, 0}, {}},
                                           FindCase{"Empty", 0, 0, {}, {}},
                                           FindCase{"EmptyRow", 1, 0, {}, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ZelFindShape, OneRowOfSeveralColumnsReports) {
  ModuleInstance inst;
  // A single row is refused from two columns on. The mask is all true, so the report comes from
  // the shape and not from a lack of matches.
  for (const int32_t cols : {2, 3}) {
    zexArray_boolean_T* x =
        makeArray<zexArray_boolean_T>({1, cols}, std::vector<boolean_T>(cols, 1));
    zexArray_int32_T* i = makeArray<zexArray_int32_T>({0}, {});
    auto body = [&](const zelrtStack* sp) { zel_find(inst.table(), sp, x, i); };
    EXPECT_TRUE(matchesError(runModule(body),
                             {"Genix:toolbox:find_incompatibleShape", "find", 130, 23, {}}))
        << "1 x " << cols;
    freeArray(x);
    freeArray(i);
  }
}

struct SumCase {
  const char* name;
  std::vector<double> x;
  double want;
};

void PrintTo(const SumCase& c, std::ostream* os) {
  *os << c.name;
}

class Sum : public ::testing::TestWithParam<SumCase> {};

// The additions may not be reordered, vectorised into partial sums or compensated, since the
// expected values depend on plain left-to-right rounding.
TEST_P(Sum, StrictlyLeftToRight) {
  ModuleInstance inst;
  const SumCase& c = GetParam();
  zexArray_real_T* x = makeRealVector(c.x);
  double s = 0;
  auto body = [&](const zelrtStack* sp) { s = sum(inst.table(), sp, x); };
  const auto err = runModule(body);
  ASSERT_FALSE(err) << describe(err);
  EXPECT_TRUE(sameValues({s}, {c.want}));
  freeArray(x);
}

// Doubles near 1e16 are 2 apart, so 1e16 + 1 rounds back to 1e16 and the 1 is lost before -1e16 is
// added. With the large values first they cancel to 0, and the 1 survives.
INSTANTIATE_TEST_SUITE_P(Vectors, Sum,
                         ::testing::Values(SumCase{"LostInTheMiddle", {1e16, 1, -1e16}, 0},
                                           SumCase{"KeptAtTheEnd", {1e16, -1e16, 1}, 1},
                                           SumCase{"Empty", {}, 0}, SumCase{"One", {-2.5}, -2.5},
                                           SumCase{"NaN", {1, kNaN, 2}, kNaN},
                                           SumCase{"OppositeInfinities", {kInf, -kInf}, kNaN}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CombineVectorElements, SumsTheFirstNElements) {
  ModuleInstance inst;
  zexArray_real_T* x = makeRealVector({1, 2, 4, 8});
  zexArray_real_T* empty = makeRealVector({});
  // none starts at -1, so the 0 expected for the empty array has to come from the kernel.
  double two = 0, three = 0, none = -1;
  auto body = [&](const zelrtStack* sp) {
    // The count limits the sum to a prefix: 1 + 2 is 3 and 1 + 2 + 4 is 7, and the 8 is not used.
    // For an empty array the result is 0 even though the count says 3.
    two = combineVectorElements(inst.table(), sp, x, 2);
    three = colMajorFlatIter(inst.table(), sp, x, 3);
    none = combineVectorElements(inst.table(), sp, empty, 3);
  };
  const auto err = runModule(body);
  ASSERT_FALSE(err) << describe(err);
  EXPECT_EQ(two, 3);
  EXPECT_EQ(three, 7);
  EXPECT_EQ(none, 0);
  freeArray(x);
  freeArray(empty);
}

struct StdCase {
  const char* name;
  std::vector<double> x;
  double want;
};

void PrintTo(const StdCase& c, std::ostream* os) {
  *os << c.name;
}

class SampleStd : public ::testing::TestWithParam<StdCase> {};

// vvarstd on a vector, b_std on the same values as a one-column matrix; the temporary of the
// deviations is released before either returns.
TEST_P(SampleStd, DivisorNMinusOne) {
  ModuleInstance inst;
  const StdCase& c = GetParam();
  const int32_t n = static_cast<int32_t>(c.x.size());
  zexArray_real_T* v = makeRealVector(c.x);
  zexArray_real_T* column = makeRealArray(n, 1, c.x);
  double viaVvarstd = 0, viaStd = 0;
  // Starts at 1, so the zero expected below must come from the measurement in the body.
  std::size_t liveAfter = 1;
  auto body = [&](const zelrtStack* sp) {
    viaVvarstd = vvarstd(inst.table(), sp, v, n);
    viaStd = b_std(inst.table(), sp, column);
    // Counted inside the call, because blocks left over are reclaimed when a call ends and would
    // no longer be seen afterwards.
    liveAfter = zelrt::liveBlocks();
  };
  const auto err = runModule(body);
  ASSERT_FALSE(err) << describe(err);
  EXPECT_TRUE(nearValues({viaVvarstd, viaStd}, {c.want, c.want}, 1e-15));
  EXPECT_EQ(liveAfter, 0u);
  freeArray(v);
  freeArray(column);
}

// For 1 to 4 the mean is 2.5 and the squared deviations add up to 5, so the result is the root of
// 5/3. One finite value gives 0, not the NaN of 0/0. In Huge the squares would be 1e600 and
// overflow, so the expected finite value needs a norm that scales its elements.
INSTANTIATE_TEST_SUITE_P(
    Vectors, SampleStd,
    ::testing::Values(StdCase{"OneToFour", {1, 2, 3, 4}, 1.2909944487358056},
                      StdCase{"SingleFinite", {7}, 0}, StdCase{"SingleInfinite", {kInf}, kNaN},
                      StdCase{"SingleNaN", {kNaN}, kNaN}, StdCase{"Empty", {}, kNaN},
                      StdCase{"WithInfinity", {1, kInf}, kNaN},
                      StdCase{"WithNaN", {kNaN, 1, 2}, kNaN}, StdCase{"Constant", {5, 5, 5}, 0},
                      StdCase{"Huge", {1e300, -1e300}, 1.4142135623730951e300}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Xnrm2, BlasNormOfTheFirstNElements) {
  ModuleInstance inst;
  zexArray_real_T* x = makeRealVector({3, 4, 12});
  // The count selects a prefix: 3 and 4 give 5, and 12 added to them gives 13. A count of 0 gives
  // exactly 0.
  EXPECT_DOUBLE_EQ(xnrm2(inst.table(), 2, x), 5.0);
  EXPECT_DOUBLE_EQ(xnrm2(inst.table(), 3, x), 13.0);
  EXPECT_EQ(xnrm2(inst.table(), 0, x), 0.0);
  freeArray(x);
}

// A BLAS with 32-bit integers would read the count 3 - 2^32 as 3 and return 13; the 64-bit
// interface sees a negative count and returns 0.
TEST(Xnrm2, BoundToTheSixtyFourBitIntegerBlas) {
  const double x[3] = {3, 4, 12};
  const int64_t n = 3 - (int64_t{1} << 32);
  const int64_t inc = 1;
  // The count and the increment are passed by address, as the Fortran interface of BLAS requires.
  // Both variables must be 64 bits wide to match what the library reads.
  EXPECT_EQ(dnrm2_(&n, x, &inc), 0.0);
}

// Exhausted memory while a kernel creates or sizes an array reports against that array's
// record: on the caller's frame for the element-wise kernels and find, which have no frame of
// their own, and on vvarstd's frame with the line of the creation or sizing for its temporary.
// `failAt` counts the allocations from the start of the kernel call.
struct AllocationCase {
  const char* name;
  // Selects the kernel in the switch of the test body; 5 reaches find through the default branch.
  int which;
  std::size_t failAt;
  const char* function;
  int32_t line, column;
  // Empty for kernels without a frame of their own, since the body calls them directly on the root
  // level.
  std::vector<std::string> frames;
};

void PrintTo(const AllocationCase& c, std::ostream* os) {
  *os << c.name;
}

class KernelAllocation : public ::testing::TestWithParam<AllocationCase> {};

TEST_P(KernelAllocation, ReportsTheArraysRecord) {
  ModuleInstance inst;
  const AllocationCase& c = GetParam();
  zexArray_real_T* x = makeRealVector({1, 2, 3});
  zexArray_real_T* matrix = makeRealArray(1, 3, {1, 2, 3});
  zexArray_boolean_T* mask = makeArray<zexArray_boolean_T>({3, 1}, {1, 0, 1});
  // The outputs start empty so that the kernel has to allocate for its result. With enough room
  // already there, the armed failure might not be reached.
  zexArray_real_T* out = makeRealVector({});
  zexArray_real_T* out2 = makeRealArray(0, 0, {});
  zexArray_int32_T* indices = makeArray<zexArray_int32_T>({0}, {});
  double value = 0;
  auto body = [&](const zelrtStack* sp) {
    // Armed inside the body, after the arrays above exist, so their allocations are not counted
    // and 1 means the kernel's first.
    zelrt::failAllocationAfter(c.failAt);
    switch (c.which) {
    case 0:
      value = vvarstd(inst.table(), sp, x, 3);
      break;
    case 1:
      b_abs(inst.table(), sp, x, out);
      break;
    case 2:
      c_abs(inst.table(), sp, matrix, out2);
      break;
    case 3:
      rdivide(inst.table(), sp, x, x, out);
      break;
    case 4:
      power(inst.table(), sp, matrix, out2);
      break;
    default:
      zel_find(inst.table(), sp, mask, indices);
      break;
    }
  };
  const auto err = runModule(body);
  // Disarms the counter even if the kernel made fewer allocations than failAt; otherwise the
  // failure could hit a later test.
  zelrt::failAllocationAfter(0);
  EXPECT_TRUE(
      matchesError(err, {"ZELRT:runTime:OutOfMemory", c.function, c.line, c.column, c.frames}));
  // The arrays outlive the failed call: they belong to the test, and a kernel that runs out of
  // memory must leave them in a state that can be freed.
  freeArray(x);
  freeArray(matrix);
  freeArray(mask);
  freeArray(out);
  freeArray(out2);
  freeArray(indices);
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, KernelAllocation,
    ::testing::Values(AllocationCase{"VvarstdRecord", 0, 1, "vvarstd", 1, 33, {"vvarstd:1"}},
                      AllocationCase{"VvarstdSizeVector", 0, 2, "vvarstd", 1, 33, {"vvarstd:1"}},
                      AllocationCase{"VvarstdElements", 0, 3, "vvarstd", 124, 9, {"vvarstd:124"}},
                      AllocationCase{"Abs", 1, 1, "abs", 16, 5, {}},
                      AllocationCase{"AbsOfMatrix", 2, 1, "abs", 16, 5, {}},
                      AllocationCase{"Rdivide", 3, 1, "rdivide", 28, 1, {}},
                      AllocationCase{"Power", 4, 1, "power", 58, 5, {}},
                      AllocationCase{"Find", 5, 1, "find", 153, 13, {}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tavlo::test
