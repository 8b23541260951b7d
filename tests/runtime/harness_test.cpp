// The test harness's ownership rules: arrays the test makes stay usable across calls that grow
// them, are emptied by a call that fails, and leave nothing behind.
#include <vector>

#include <gtest/gtest.h>

#include "runtime/checks.h"
#include "tests/support/module_harness.hpp"

namespace {

using tavlo::test::BlockCount;
using tavlo::test::readRealArray;
using tavlo::test::runModule;

const zelrtRTEInfo kSite = {3, 1, "fill", "tests/runtime/harness_test.cpp"};

// Grows a to n elements (one column) and writes 1..n, like a module function filling a result.
void fill(zexArray_real_T* a, int32_T n, const zelrtStack* sp) {
  // Taken before the sizes are overwritten, because the capacity call needs the old element count
  // as well as the new sizes.
  const int32_T old = a->size[0] * a->size[1];
  a->size[0] = n;
  a->size[1] = 1;
  zexEnsureCapacity_real_T(sp, a, old, &kSite);
  for (int32_T k = 0; k < n; ++k) {
    a->data[k] = k + 1;
  }
}

TEST(Harness, TestArraysSurviveTheCallsThatGrowThem) {
  BlockCount blocks;
  zexArray_real_T* a = tavlo::test::makeRealArray(1, 2, {7, 8});
  int32_T n = 20;
  // n is captured by reference, so the same body asks for 20 elements first and for 100 on the
  // second run.
  auto body = [&](const zelrtStack* sp) { fill(a, n, sp); };
  ASSERT_FALSE(runModule(body));
  tavlo::test::RealMatrix m = readRealArray(a);
  EXPECT_EQ(m.rows, 20);
  EXPECT_EQ(m.data.back(), 20.0);
  n = 100;
  ASSERT_FALSE(runModule(body)) << "the block the test now owns is grown again";
  EXPECT_EQ(readRealArray(a).data.size(), 100u);
  // The capacity exceeds the 100 elements asked for: 128 is the next power of two.
  EXPECT_EQ(a->allocatedSize, 128);
  tavlo::test::freeArray(a);
  EXPECT_EQ(a, nullptr);
  EXPECT_TRUE(blocks.unchanged());
}

TEST(Harness, AFailedCallLeavesTheGrownArrayEmpty) {
  BlockCount blocks;
  zexArray_real_T* a = tavlo::test::makeRealArray(0, 0, {});
  const zelrtECInfo ec = {-1, 9, 2, "fill", "tests/runtime/harness_test.cpp"};
  auto body = [&](const zelrtStack* sp) {
    fill(a, 40, sp);
    // The growth to 40 elements succeeds first; only then does 40 against 39 raise the error, so
    // the call fails with an array it has already enlarged.
    zelSubAssignCheck1d(40, 39, &ec, sp);
  };
  ASSERT_TRUE(runModule(body));
  // The record itself survives with no data, no capacity and size 0 x 0, so the test can still
  // read it, refill it and must free it.
  EXPECT_EQ(a->data, nullptr);
  EXPECT_EQ(a->allocatedSize, 0);
  EXPECT_EQ(tavlo::test::readArray(a).dims, (std::vector<int32_t>{0, 0}));
  auto refill = [&](const zelrtStack* sp) { fill(a, 3, sp); };
  ASSERT_FALSE(runModule(refill));
  EXPECT_EQ(readRealArray(a).data, (std::vector<double>{1, 2, 3}));
  tavlo::test::freeArray(a);
  EXPECT_TRUE(blocks.unchanged());
}

TEST(Harness, AnArrayCreatedInTheBodyIsKeptOnRequest) {
  BlockCount blocks;
  zexArray_int32_T* made = nullptr;
  auto body = [&](const zelrtStack* sp) {
    // The final 0 leaves the array unregistered, so error unwinding would not reset this handle.
    zexInit_int32_T(sp, &made, 1, &kSite, 0);
    made->size[0] = 2;
    zexEnsureCapacity_int32_T(sp, made, 0, &kSite);
    made->data[0] = -4;
    made->data[1] = 9;
    // Without this request the array would be reclaimed when the call ends, and made would dangle.
    tavlo::test::keepArray(made);
  };
  ASSERT_FALSE(runModule(body));
  EXPECT_EQ(tavlo::test::readArray(made).data, (std::vector<int32_T>{-4, 9}));
  tavlo::test::freeArray(made);
  EXPECT_TRUE(blocks.unchanged());
}

TEST(Harness, ArraysOfEveryTypeRoundTrip) {
  BlockCount blocks;
  auto* b = tavlo::test::makeArray<zexArray_boolean_T>({2, 2}, {1, 0, 0, 1});
  auto* c = tavlo::test::makeArray<zexArray_creal_T>({1}, {creal_T{1.5, -2.0}});
  auto* v = tavlo::test::makeRealVector({3, 4, 5});
  EXPECT_EQ(tavlo::test::readArray(b).data, (std::vector<boolean_T>{1, 0, 0, 1}));
  EXPECT_EQ(tavlo::test::readArray(c).data.at(0).im, -2.0);
  // A vector has one dimension only, yet readRealArray still reports its length as rows.
  EXPECT_EQ(v->numDimensions, 1);
  EXPECT_EQ(readRealArray(v).rows, 3);
  // A 2 x 2 array needs four values. The block count at the end also shows that the refused call
  // left nothing allocated.
  EXPECT_THROW(tavlo::test::makeRealArray(2, 2, {1, 2, 3}), std::invalid_argument);
  tavlo::test::freeArray(b);
  tavlo::test::freeArray(c);
  tavlo::test::freeArray(v);
  EXPECT_TRUE(blocks.unchanged());
}

} // namespace
