// Dynamic arrays: creation, growth of the capacity, copying on growth, ownership of the block
// and registration on the clean-up stack.
#include <climits>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/module_harness.hpp"

namespace {

using tavlo::test::BlockCount;
using tavlo::test::runModule;

// Calls the array functions directly with an empty root frame and inspects the record after each
// step. Init makes an empty record, the test writes the wanted dimensions into size, ensure makes
// the block large enough for them, and release frees record and block and nulls the handle. Where
// a BlockCount is held, it is taken before the first allocation and compared at the end, so a
// leaked block shows. Bodies that raise an error run through runModule, which returns the error as
// an optional value.
const zelrtStack kRoot = {nullptr, nullptr, nullptr};
// The name and the numbers 31 and 9 come back in the error that the size overflow test compares,
// so they must be changed together.
const zelrtRTEInfo kGrowSite = {31, 9, "growArray", "tests/runtime/zex_array_test.cpp"};

// ---- a new record, for each element type ----

using tavlo::test::ZexOps;

template <class A> class ZexArrayTyped : public ::testing::Test {};
using ArrayTypes =
    ::testing::Types<zexArray_real_T, zexArray_int32_T, zexArray_boolean_T, zexArray_creal_T>;
TYPED_TEST_SUITE(ZexArrayTyped, ArrayTypes);

TYPED_TEST(ZexArrayTyped, NewRecordIsEmptyAndReleaseNullsTheHandle) {
  BlockCount blocks;
  for (int32_T nd : {1, 2}) {
    TypeParam* a = nullptr;
    // The last argument is doPush. With 0 the array is not registered for clean-up, so the test
    // has to release it itself.
    ZexOps<TypeParam>::init(&kRoot, &a, nd, &kGrowSite, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->data, nullptr);
    EXPECT_EQ(a->allocatedSize, 0);
    EXPECT_EQ(a->numDimensions, nd);
    EXPECT_TRUE(a->canFreeData);
    for (int32_T k = 0; k < nd; ++k) {
      EXPECT_EQ(a->size[k], 0);
    }
    ZexOps<TypeParam>::release(&kRoot, &a);
    EXPECT_EQ(a, nullptr);
  }
  EXPECT_TRUE(blocks.unchanged());
}

TYPED_TEST(ZexArrayTyped, GrowthKeepsTheFirstElementsAndZeroFillsTheRest) {
  using E = tavlo::test::ElementOf<TypeParam>;
  TypeParam* a = nullptr;
  ZexOps<TypeParam>::init(&kRoot, &a, 1, &kGrowSite, 0);
  a->size[0] = 1;
  // The third argument is the element count from before size was changed; it tells ensure how much
  // to copy, and here nothing is stored yet.
  ZexOps<TypeParam>::ensure(&kRoot, a, 0, &kGrowSite);
  ASSERT_EQ(a->allocatedSize, 16);
  // Writing a byte pattern instead of a value lets one check serve all four element types,
  // whatever their width.
  std::memset(static_cast<void*>(&a->data[0]), 0x01, sizeof(E));
  const E* first = a->data;
  // 17 is one more than the capacity of 16, the smallest request that forces a new block.
  a->size[0] = 17;
  ZexOps<TypeParam>::ensure(&kRoot, a, 1, &kGrowSite);
  EXPECT_EQ(a->allocatedSize, 32);
  // Only the old address is compared; the block behind it is gone after growth and must not be
  // read.
  EXPECT_NE(a->data, first);
  const auto* bytes = reinterpret_cast<const unsigned char*>(a->data);
  // The loop runs over the whole capacity of 32, not just the 17 elements in use, so the spare
  // slots must be zero as well.
  for (std::size_t b = 0; b < 32 * sizeof(E); ++b) {
    ASSERT_EQ(bytes[b], b < sizeof(E) ? 0x01 : 0x00) << "byte " << b;
  }
  ZexOps<TypeParam>::release(&kRoot, &a);
}

// ---- capacity: from 16, doubling, the int32 maximum past 2^30 ----

struct GrowthCase {
  const char* name;
  std::vector<int32_T> counts;     // element counts asked for in turn
  // Runs parallel to counts: the test walks counts and reads this vector at the same index, so
  // both need the same length.
  std::vector<int32_T> capacities; // capacity after each request
};

class ZexArrayGrowth : public ::testing::TestWithParam<GrowthCase> {};

TEST_P(ZexArrayGrowth, CapacityFollowsTheDoublingRule) {
  const GrowthCase& c = GetParam();
  BlockCount blocks;
  zexArray_real_T* a = nullptr;
  zexInit_real_T1(&kRoot, &a, 1, &kGrowSite, 0);
  // Ensure is told the previous count by its caller, because size already holds the new one by
  // then.
  int32_T old = 0;
  for (std::size_t k = 0; k < c.counts.size(); ++k) {
    a->size[0] = c.counts[k];
    zexEnsureCapacity_real_T1(&kRoot, a, old, &kGrowSite);
    EXPECT_EQ(a->allocatedSize, c.capacities[k]) << "after asking for " << c.counts[k];
    EXPECT_EQ(a->size[0], c.counts[k]) << "make room never writes size";
    old = c.counts[k];
  }
  zexFree_real_T(&kRoot, &a);
  EXPECT_TRUE(blocks.unchanged());
}

// In stepwise, 17 exceeds 16 and gives 32, 33 gives 64, 64 fits exactly and changes nothing, and
// 65 gives 128. In jump, one request doubles from 16 through to 1024. In shrinkKeeps, the capacity
// stays at 128 even for a count of 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZexArrayGrowth,
    ::testing::Values(GrowthCase{"one", {1}, {16}}, GrowthCase{"sixteen", {16}, {16}},
                      GrowthCase{"seventeen", {17}, {32}},
                      GrowthCase{"stepwise", {1, 17, 33, 64, 65}, {16, 32, 64, 64, 128}},
                      GrowthCase{"jump", {1000}, {1024}},
                      GrowthCase{"shrinkKeeps", {100, 3, 0}, {128, 128, 128}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ZexArray, MakeRoomForNoElementsAllocatesNothing) {
  BlockCount blocks;
  zexArray_real_T* a = nullptr;
  zexInit_real_T(&kRoot, &a, 2, &kGrowSite, 0);
  // Taken after init, so the record's own block is already counted and only a data block could
  // change the total.
  const std::size_t withRecord = zelrt::liveBlocksTotal();
  a->size[0] = 0;
  // 0 times 5 is still 0 elements; one non-zero dimension must not lead to an allocation.
  a->size[1] = 5;
  zexEnsureCapacity_real_T(&kRoot, a, 0, &kGrowSite);
  EXPECT_EQ(a->data, nullptr);
  EXPECT_EQ(a->allocatedSize, 0);
  EXPECT_EQ(zelrt::liveBlocksTotal(), withRecord);
  zexFree_real_T(&kRoot, &a);
  EXPECT_TRUE(blocks.unchanged());
}

// 2^30 + 1 one-byte elements: the capacity doubles up to 2^30 and then takes the int32 maximum.
// The block is zero-filled by calloc, so only the pages touched become resident.
TEST(ZexArray, CapacityPastTwoToTheThirtyIsTheInt32Maximum) {
  BlockCount blocks;
  zexArray_boolean_T* a = nullptr;
  zexInit_boolean_T(&kRoot, &a, 2, &kGrowSite, 0);
  a->size[0] = 1;
  a->size[1] = 1;
  zexEnsureCapacity_boolean_T(&kRoot, a, 0, &kGrowSite);
  ASSERT_EQ(a->allocatedSize, 16);
  // A value in the small block shows later that the jump to the huge block still copies.
  a->data[0] = 1;
  // 1 x 1073741825 is 2^30 + 1 elements. Doubling 2^30 once more would give 2^31, one above the
  // largest int32.
  a->size[1] = 1073741825;
  zexEnsureCapacity_boolean_T(&kRoot, a, 1, &kGrowSite);
  EXPECT_EQ(a->allocatedSize, INT_MAX);
  EXPECT_EQ(a->data[0], 1);
  EXPECT_EQ(a->data[1], 0);
  // This is the last element asked for, so reading it shows that the block really reaches that
  // far.
  EXPECT_EQ(a->data[1073741824], 0);
  zexFree_boolean_T(&kRoot, &a);
  EXPECT_TRUE(blocks.unchanged());
}

TEST(ZexArray, NegativeOldCountCopiesNothing) {
  zexArray_int32_T* a = nullptr;
  zexInit_int32_T(&kRoot, &a, 1, &kGrowSite, 0);
  a->size[0] = 4;
  zexEnsureCapacity_int32_T(&kRoot, a, 0, &kGrowSite);
  for (int32_T k = 0; k < 4; ++k) {
    a->data[k] = 10 + k;
  }
  a->size[0] = 20;
  // The values 10 to 13 are in the old block, so zeros in the first four slots show that the count
  // of -3 was taken as nothing to copy.
  zexEnsureCapacity_int32_T(&kRoot, a, -3, &kGrowSite);
  ASSERT_EQ(a->allocatedSize, 32);
  for (int32_T k = 0; k < 32; ++k) {
    EXPECT_EQ(a->data[k], 0) << k;
  }
  zexFree_int32_T(&kRoot, &a);
}

// A record that aliases a block it does not own: growth copies out of it and leaves it alone,
// release leaves it alone, and after growth the record owns its new block.
TEST(ZexArray, BlockNotOwnedIsNeitherFreedOnGrowthNorOnRelease) {
  BlockCount blocks;
  std::vector<double> external = {1.5, 2.5, 3.5, 4.5};
  for (bool grow : {true, false}) {
    zexArray_real_T* a = nullptr;
    zexInit_real_T(&kRoot, &a, 2, &kGrowSite, 0);
    // Init left data null, so pointing it at the vector loses no block.
    a->data = external.data();
    a->allocatedSize = 4;
    a->canFreeData = false;
    a->size[0] = 2;
    a->size[1] = 2;
    if (grow) {
      // 2 x 3 is 6 elements, more than the 4 at hand, so the block has to be replaced; the old
      // count of 4 is passed below.
      a->size[1] = 3;
      zexEnsureCapacity_real_T(&kRoot, a, 4, &kGrowSite);
      EXPECT_NE(a->data, external.data());
      EXPECT_TRUE(a->canFreeData);
      EXPECT_EQ(a->allocatedSize, 16);
      EXPECT_EQ(tavlo::test::readRealArray(a).data,
                (std::vector<double>{1.5, 2.5, 3.5, 4.5, 0, 0}));
    }
    zexFree_real_T(&kRoot, &a);
    EXPECT_EQ(external, (std::vector<double>{1.5, 2.5, 3.5, 4.5}));
  }
  EXPECT_TRUE(blocks.unchanged());
}

TEST(ZexArray, ReleaseOfANullHandleDoesNothing) {
  BlockCount blocks;
  zexArray_creal_T* a = nullptr;
  zexFree_creal_T(&kRoot, &a);
  EXPECT_EQ(a, nullptr);
  EXPECT_TRUE(blocks.unchanged());
}

TEST(ZexArray, ElementCountBeyondInt32ReportsSizeOverflow) {
  zexArray_real_T* a = nullptr;
  auto body = [&](const zelrtStack* sp) {
    zelrtHeapReferenceStackEnterFcnR2012b(sp);
    // The final 1 registers the array. The error leaves the body before the Leave call, so the
    // release has to come from the clean-up stack.
    zexInit_real_T(sp, &a, 2, &kGrowSite, 1);
    // 65536 x 32768 is 2^31: each dimension fits an int32, but the product is one too large.
    a->size[0] = 65536;
    a->size[1] = 32768;
    zexEnsureCapacity_real_T(sp, a, 0, &kGrowSite);
    zelrtHeapReferenceStackLeaveFcnR2012b(sp);
  };
  BlockCount blocks;
  std::optional<zelrt::PendingError> e = runModule(body);
  EXPECT_TRUE(tavlo::test::matchesError(e, {"ZELRT:runTime:SizeOverflow", "growArray", 31, 9, {}}));
  EXPECT_EQ(a, nullptr) << "the registered release ran";
  EXPECT_TRUE(blocks.unchanged());
}

// ---- registration: only bit 0 of doPush is read ----

struct PushCase {
  uint8_t doPush;
  bool registered;
};

class ZexArrayPush : public ::testing::TestWithParam<PushCase> {};

TEST_P(ZexArrayPush, OnlyBitZeroRegistersTheArray) {
  const PushCase& c = GetParam();
  zexArray_real_T* a = nullptr;
  const zelrtDCInfo site = {5, 1, "pushArray", "tests/runtime/zex_array_test.cpp", 4};
  auto body = [&](const zelrtStack* sp) {
    zelrtHeapReferenceStackEnterFcnR2012b(sp);
    zexInit_real_T(sp, &a, 2, &kGrowSite, c.doPush);
    // The negative value raises an error while the array is still held, which makes the two ways
    // of reclaiming it distinguishable.
    zelrtNonNegativeCheckR2012b(-1.0, &site, sp);
  };
  BlockCount blocks;
  std::optional<zelrt::PendingError> e = runModule(body);
  ASSERT_TRUE(e);
  // A registered array is released through its handle, which nulls it; an unregistered one is
  // only reclaimed by the end of the call, and its handle keeps the stale address.
  EXPECT_EQ(a == nullptr, c.registered);
  EXPECT_TRUE(blocks.unchanged());
}

// 2 and 0xfe are non-zero and must still not register, so a plain test for non-zero would fail
// here.
INSTANTIATE_TEST_SUITE_P(Cases, ZexArrayPush,
                         ::testing::Values(PushCase{0, false}, PushCase{1, true},
                                           PushCase{2, false}, PushCase{3, true},
                                           PushCase{0xfe, false}, PushCase{0xff, true}));

} // namespace
