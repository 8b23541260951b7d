/*
 * Checks element-wise kernels on small arrays, with most of the attention on signed zeros, NaN,
 * infinities and empty inputs. A test creates a ModuleInstance, passes its table to the kernel and
 * compares the contents of the output array. Kernels that take a stack level run inside runModule,
 * which hands back the error if there was one; those without it are called directly. Input and
 * output arrays belong to the test, which frees them even after a reported error.
 */
#include "kernels/kernels.h"
#include "tests/kernels/kernel_test_util.hpp"
#include "tests/support/module_harness.hpp"

namespace tavlo::test {
namespace {

// The smallest normal double, 2^-1022, and the smallest subnormal, 2^-1074. Below twice kRealMin
// the spacing no longer shrinks and stays at kDenormMin.
constexpr double kRealMin = 2.2250738585072014e-308;
constexpr double kDenormMin = 4.9406564584124654e-324;

TEST(Eps, SpacingOfDoublesAtTheMagnitude) {
  ModuleInstance inst;
  // The spacing depends on the power of two at or below the magnitude, not on the sign. 1 gives
  // 2^-52 and the double just below it half of that; -3 lies between 2 and 4 and gives 2^-51.
  // 1e300 lies between 2^996 and 2^997, so its spacing is 2^(996-52), the same as 2^(997-53).
  const struct {
    double x;
    double want;
  } cases[] = {
      {0.0, kDenormMin},
      {-0.0, kDenormMin},
      {kRealMin, kDenormMin},
      {1.5 * kRealMin, kDenormMin},
      {2 * kRealMin, 2 * kDenormMin},
      {0.5, 0x1p-53},
      {1.0, 0x1p-52},
      {-3.0, 0x1p-51},
      {std::nextafter(1.0, 0.0), 0x1p-53},
      {1e300, std::ldexp(1.0, 997 - 53)},
      {kInf, kNaN},
      {-kInf, kNaN},
      {kNaN, kNaN},
  };
  for (const auto& c : cases) {
    // A plain == could not confirm the rows that expect NaN.
    EXPECT_TRUE(sameValues({eps(inst.table(), c.x)}, {c.want})) << "eps(" << c.x << ")";
  }
}

TEST(CSqrt, NonNegativeArgumentsAndNaNPass) {
  ModuleInstance inst;
  const struct {
    double x;
    // Negative zero is not less than zero, so it passes and keeps its sign. NaN passes too,
    // because comparisons with it are false.
    double want;
  } cases[] = {{-0.0, -0.0}, {0.0, 0.0}, {kNaN, kNaN}, {4.0, 2.0}, {kInf, kInf}, {2.0, M_SQRT2}};
  for (const auto& c : cases) {
    double x = c.x;
    double copy = 0;
    auto body = [&](const zelrtStack* sp) {
      // c_sqrt replaces the value through the pointer and b_sqrt returns it. Running both under
      // one trap lets a single check cover an error from either.
      c_sqrt(inst.table(), sp, &x);
      copy = b_sqrt(inst.table(), sp, c.x);
    };
    const auto err = runModule(body);
    ASSERT_FALSE(err) << describe(err);
    EXPECT_TRUE(sameValues({x, copy}, {c.want, c.want})) << "sqrt(" << c.x << ")";
  }
}

TEST(CSqrt, AnyNegativeArgumentReports) {
  ModuleInstance inst;
  // The smallest negative double marks the edge of the domain: it reports, while -0.0 in the test
  // above does not.
  for (const double v : {-kDenormMin, -1.0, -kInf}) {
    double x = v;
    auto body = [&](const zelrtStack* sp) { c_sqrt(inst.table(), sp, &x); };
    const auto err = runModule(body);
    EXPECT_TRUE(matchesError(err, {"Genix:toolbox:ElFunDomainError", "error", 19, 5, {"sqrt:12"}}))
        << "sqrt(" << v << ")";
    ASSERT_TRUE(err);
    EXPECT_EQ(argList(*err), std::vector<std::string>{"sqrt"});
    // The argument still has its old value, so the error is raised before anything is stored.
    EXPECT_EQ(x, v);
  }
}

TEST(DSqrt, InPlaceWithoutDomainTest) {
  ModuleInstance inst;
  zexArray_real_T* x = makeRealArray(2, 2, {4, 2, -0.0, -1});
  // This kernel takes no stack level and so has no way to report; the -1 becomes NaN instead.
  d_sqrt(inst.table(), x);
  const RealMatrix m = readRealArray(x);
  EXPECT_EQ(m.rows, 2);
  EXPECT_EQ(m.cols, 2);
  EXPECT_TRUE(sameValues(m.data, {2, M_SQRT2, -0.0, kNaN}));
  freeArray(x);
}

TEST(Abs, OneAndTwoDimensionalResults) {
  ModuleInstance inst;
  zexArray_real_T* v = makeRealVector({-1.5, -0.0, kNaN, -kInf});
  zexArray_real_T* m = makeRealArray(2, 3, {1, -2, 3, -4, 5, -6});
  // The output starts longer than the result and has to shrink from 7 elements to 4, while mout
  // starts at 0 x 0 and has to grow to 2 x 3. Old sizes and contents must not show through.
  zexArray_real_T* vout = makeRealVector({7, 7, 7, 7, 7, 7, 7});
  zexArray_real_T* mout = makeRealArray(0, 0, {});
  auto body = [&](const zelrtStack* sp) {
    b_abs(inst.table(), sp, v, vout);
    c_abs(inst.table(), sp, m, mout);
  };
  const auto err = runModule(body);
  ASSERT_FALSE(err) << describe(err);
  const ArrayContents<double> a = readArray(vout);
  EXPECT_EQ(a.dims, std::vector<int32_t>{4});
  EXPECT_TRUE(sameValues(a.data, {1.5, 0.0, kNaN, kInf}));
  const RealMatrix b = readRealArray(mout);
  EXPECT_EQ(b.rows, 2);
  EXPECT_EQ(b.cols, 3);
  EXPECT_TRUE(sameValues(b.data, {1, 2, 3, 4, 5, 6}));
  freeArray(v);
  freeArray(m);
  freeArray(vout);
  freeArray(mout);
}

TEST(Power, SquareAsOneProductWithTheDimensionsOfTheOperand) {
  ModuleInstance inst;
  // 1e200 squared is beyond the range of a double and gives infinity, and -0.0 times itself gives
  // positive zero. The output starts as 1 x 1, so the 3 x 2 shape has to be taken from the
  // operand.
  zexArray_real_T* a = makeRealArray(3, 2, {-3, kNaN, 0.5, -0.0, 1e200, -kInf});
  zexArray_real_T* y = makeRealArray(1, 1, {0});
  auto body = [&](const zelrtStack* sp) { power(inst.table(), sp, a, y); };
  const auto err = runModule(body);
  ASSERT_FALSE(err) << describe(err);
  const RealMatrix m = readRealArray(y);
  EXPECT_EQ(m.rows, 3);
  EXPECT_EQ(m.cols, 2);
  EXPECT_TRUE(sameValues(m.data, {9, kNaN, 0.25, 0.0, kInf, kInf}));
  freeArray(a);
  freeArray(y);
}

TEST(Rdivide, IeeeQuotientsWithoutReport) {
  ModuleInstance inst;
  // The three zero divisors cover the distinct outcomes: 1/0 is infinity, 0/0 is NaN and -1/0 is
  // minus infinity.
  zexArray_real_T* x = makeRealVector({1, 0, -1, 6, kNaN});
  zexArray_real_T* y = makeRealVector({0, 0, 0, 3, 1});
  zexArray_real_T* z = makeRealVector({});
  auto body = [&](const zelrtStack* sp) { rdivide(inst.table(), sp, x, y, z); };
  const auto err = runModule(body);
  ASSERT_FALSE(err) << describe(err);
  EXPECT_TRUE(sameValues(readArray(z).data, {kInf, kNaN, -kInf, 2, kNaN}));
  freeArray(x);
  freeArray(y);
  freeArray(z);
}

TEST(Rdivide, DifferentLengthsReport) {
  ModuleInstance inst;
  zexArray_real_T* x = makeRealVector({1, 2});
  zexArray_real_T* y = makeRealVector({1, 2, 3});
  zexArray_real_T* z = makeRealVector({5});
  auto body = [&](const zelrtStack* sp) { rdivide(inst.table(), sp, x, y, z); };
  EXPECT_TRUE(matchesError(runModule(body), {"Vorlan:dimagree", "rdivide", 13, 15, {}}));
  // The output keeps its single 5, so the lengths are compared before it is resized or written.
  EXPECT_TRUE(sameValues(readArray(z).data, {5}));
  freeArray(x);
  freeArray(y);
  freeArray(z);
}

TEST(All, FalseAtTheFirstNonFiniteElement) {
  ModuleInstance inst;
  // An empty array gives true whatever its shape, since no element fails. 1e308 is close to the
  // largest double but still finite, so only the infinity after it makes that row false.
  const struct {
    int32_t rows, cols;
    std::vector<double> data;
    bool want;
  } cases[] = {
      {0, 0, {}, true},           {0, 3, {}, true},       {1, 2, {1, kNaN}, false},
      {2, 2, {1, 2, 3, 4}, true}, {1, 1, {-kInf}, false}, {2, 1, {1e308, kInf}, false},
  };
  for (const auto& c : cases) {
    zexArray_real_T* a = makeRealArray(c.rows, c.cols, c.data);
    EXPECT_EQ(all(inst.table(), a), c.want ? 1 : 0) << c.rows << " x " << c.cols;
    freeArray(a);
  }
  for (const double v : {0.0, -1e308, kInf, -kInf, kNaN}) {
    EXPECT_EQ(b_isfinite(inst.table(), v), std::isfinite(v) ? 1 : 0) << v;
  }
}

TEST(ColumnView, SharesTheDataWithTheElementCountAsOneExtent) {
  zexArray_real_T* m = makeRealArray(2, 3, {1, 2, 3, 4, 5, 6});
  int32_t count = 0;
  zexArray_real_T view;
  zelColumnView(m, &count, &view);
  EXPECT_EQ(count, 6);
  EXPECT_EQ(view.numDimensions, 1);
  // The view points at the caller's count instead of copying it, so count must live as long as the
  // view is used.
  EXPECT_EQ(view.size, &count);
  EXPECT_EQ(view.data, m->data);
  // The view does not own the elements. They are freed once, through m, and the view must not be
  // used after that.
  EXPECT_FALSE(view.canFreeData);
  freeArray(m);
}

TEST(DefaultNaN, QuietWithTheSignBitSet) {
  EXPECT_TRUE(isDefaultNaN(zelNaN()));
}

} // namespace
} // namespace tavlo::test
