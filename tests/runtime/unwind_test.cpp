// An error raised deep in a chain of calls: every registered array is released, nothing the
// call allocated survives it, the pending error names the check and the call chain, and the
// runtime serves the next call normally.
#include <vector>

#include <gtest/gtest.h>

#include "runtime/checks.h"
#include "tests/support/module_harness.hpp"

namespace {

using tavlo::test::BlockCount;
using tavlo::test::matchesError;
using tavlo::test::runModule;

const char* const kPath = "tests/runtime/unwind_test.cpp";
const zelrtRSInfo kOuterCallsMiddle = {11, "outer", kPath};
const zelrtRSInfo kMiddleCallsInner = {22, "middle", kPath};
const zelrtRTEInfo kOuterArray = {9, 5, "outer", kPath};
const zelrtRTEInfo kMiddleArray = {20, 5, "middle", kPath};
const zelrtRTEInfo kMiddleArray2 = {21, 5, "middle", kPath};
const zelrtRTEInfo kInnerArray = {30, 5, "inner", kPath};
const zelrtRTEInfo kInnerGrow = {31, 9, "inner", kPath};
const zelrtBCInfo kInnerBounds = {-1, -1, 33, 14, "w", "inner", kPath, 0};

// What the three functions leave behind, so that the test can see every handle.
struct Handles {
  zexArray_real_T* outerA = nullptr;
  zexArray_int32_T* middleB = nullptr;
  zexArray_creal_T* middleC = nullptr;
  zexArray_boolean_T* innerD = nullptr;
  int32_T index = 1; // index the innermost function checks against its array of 40 elements
  bool finished = false;
};

// Each function follows the module's convention: Enter, create and register its arrays, call,
// release its arrays, Leave.
void inner(Handles& h, const zelrtStack* sp) {
  zelrtHeapReferenceStackEnterFcnR2012b(sp);
  zexInit_boolean_T(sp, &h.innerD, 1, &kInnerArray, 1);
  h.innerD->size[0] = 40;
  zexEnsureCapacity_boolean_T(sp, h.innerD, 0, &kInnerGrow);
  h.innerD->data[zelBoundsCheck(h.index, h.innerD->size[0], &kInnerBounds, sp) - 1] = 1;
  zexFree_boolean_T(sp, &h.innerD);
  zelrtHeapReferenceStackLeaveFcnR2012b(sp);
}

void middle(Handles& h, const zelrtStack* sp) {
  zelrtStack st = zelChildFrame(sp);
  zelrtHeapReferenceStackEnterFcnR2012b(sp);
  zexInit_int32_T(sp, &h.middleB, 2, &kMiddleArray, 1);
  zexInit_creal_T(sp, &h.middleC, 1, &kMiddleArray2, 1);
  h.middleB->size[0] = 3;
  h.middleB->size[1] = 7;
  zexEnsureCapacity_int32_T(sp, h.middleB, 0, &kMiddleArray);
  h.middleC->size[0] = 100;
  zexEnsureCapacity_creal_T(sp, h.middleC, 0, &kMiddleArray2);
  st.site = &kMiddleCallsInner;
  inner(h, &st);
  zexFree_creal_T(sp, &h.middleC);
  zexFree_int32_T(sp, &h.middleB);
  zelrtHeapReferenceStackLeaveFcnR2012b(sp);
}

void outer(Handles& h, const zelrtStack* sp) {
  zelrtStack st = zelChildFrame(sp);
  zelrtHeapReferenceStackEnterFcnR2012b(sp);
  zexInit_real_T(sp, &h.outerA, 2, &kOuterArray, 1);
  h.outerA->size[0] = 480;
  h.outerA->size[1] = 2;
  zexEnsureCapacity_real_T(sp, h.outerA, 0, &kOuterArray);
  st.site = &kOuterCallsMiddle;
  middle(h, &st);
  zexFree_real_T(sp, &h.outerA);
  zelrtHeapReferenceStackLeaveFcnR2012b(sp);
  h.finished = true;
}

bool allReleased(const Handles& h) {
  return h.outerA == nullptr && h.middleB == nullptr && h.middleC == nullptr && h.innerD == nullptr;
}

TEST(Unwind, ErrorThreeFramesDeepReleasesEveryArrayAndNamesTheChain) {
  BlockCount blocks;
  Handles h;
  h.index = 41;
  auto body = [&](const zelrtStack* root) { outer(h, root); };
  std::optional<zelrt::PendingError> e = runModule(body);
  ASSERT_TRUE(matchesError(
      e, {"ZELRT:runTime:IndexOutOfBounds", "inner", 33, 14, {"middle:22", "outer:11"}}));
  EXPECT_FALSE(h.finished);
  EXPECT_TRUE(allReleased(h)) << "every registered release ran";
  EXPECT_EQ(tavlo::test::argList(*e).at(0), "41");
  EXPECT_EQ(e->location.path, kPath);
  EXPECT_EQ(e->location.arrayName, "w");
  EXPECT_EQ(e->location.first, -1);
  EXPECT_TRUE(blocks.unchanged());
  EXPECT_EQ(zelrt::liveBlocks(), 0u);
  EXPECT_EQ(zelrt::currentJumpBuffer(), nullptr) << "the trap's buffer is no longer registered";
}

TEST(Unwind, TheNextCallsRunNormallyAndFailIndependently) {
  BlockCount blocks;
  for (int32_T index : {0, 7, 40, 41, 1}) {
    Handles h;
    h.index = index;
    auto body = [&](const zelrtStack* root) { outer(h, root); };
    std::optional<zelrt::PendingError> e = runModule(body);
    const bool inBounds = index >= 1 && index <= 40;
    EXPECT_EQ(!e, inBounds) << index << ": " << tavlo::test::describe(e);
    EXPECT_EQ(h.finished, inBounds);
    EXPECT_TRUE(allReleased(h));
    EXPECT_TRUE(blocks.unchanged()) << index;
  }
}

// Arrays left unreleased by a call that returns normally are reclaimed at its end, registered
// or not; a kept array survives.
TEST(Unwind, LeftoversOfANormalCallAreReclaimedAndKeptArraysSurvive) {
  BlockCount blocks;
  zexArray_real_T* kept = nullptr;
  zexArray_real_T* dropped = nullptr;
  std::size_t insideCall = 0;
  auto body = [&](const zelrtStack* sp) {
    zexInit_real_T(sp, &kept, 2, &kOuterArray, 0);
    zexInit_real_T(sp, &dropped, 2, &kOuterArray, 0);
    kept->size[0] = kept->size[1] = 2;
    zexEnsureCapacity_real_T(sp, kept, 0, &kOuterArray);
    dropped->size[0] = dropped->size[1] = 3;
    zexEnsureCapacity_real_T(sp, dropped, 0, &kOuterArray);
    kept->data[3] = 4.25;
    tavlo::test::keepArray(kept);
    insideCall = zelrt::liveBlocks();
  };
  ASSERT_FALSE(runModule(body));
  EXPECT_EQ(insideCall, 3u) << "the dropped record, its size vector and its block";
  EXPECT_EQ(tavlo::test::readRealArray(kept).data, (std::vector<double>{0, 0, 0, 4.25}));
  tavlo::test::freeArray(kept);
  EXPECT_TRUE(blocks.unchanged());
}

// Every allocation of the chain fails in turn: each failure reports exhausted memory with the
// record of the statement that allocated, and leaves nothing behind.
TEST(Unwind, AllocationFailureAtEachPointReportsOutOfMemoryWithItsRecord) {
  // Allocation order of outer/middle/inner: record, size vector (and block) per array.
  const std::vector<const zelrtRTEInfo*> sites = {
      &kOuterArray,  &kOuterArray,   &kOuterArray,                   // A: record, size, block
      &kMiddleArray, &kMiddleArray,  &kMiddleArray2, &kMiddleArray2, // B, C: record, size
      &kMiddleArray, &kMiddleArray2,                                 // B, C: blocks
      &kInnerArray,  &kInnerArray,   &kInnerGrow};                   // D: record, size, block
  BlockCount blocks;
  for (std::size_t n = 1; n <= sites.size() + 1; ++n) {
    Handles h;
    auto body = [&](const zelrtStack* root) { outer(h, root); };
    zelrt::failAllocationAfter(n);
    std::optional<zelrt::PendingError> e = runModule(body);
    zelrt::failAllocationAfter(0);
    if (n > sites.size()) {
      EXPECT_FALSE(e) << tavlo::test::describe(e);
      EXPECT_TRUE(h.finished);
    } else {
      const zelrtRTEInfo* site = sites[n - 1];
      std::vector<std::string> frames;
      if (site->fName == std::string("middle")) {
        frames = {"outer:11"};
      } else if (site->fName == std::string("inner")) {
        frames = {"middle:22", "outer:11"};
      }
      EXPECT_TRUE(matchesError(
          e, {"ZELRT:runTime:OutOfMemory", site->fName, site->lineNo, site->colNo, frames}))
          << "allocation " << n;
    }
    EXPECT_TRUE(allReleased(h)) << "allocation " << n;
    EXPECT_TRUE(blocks.unchanged()) << "allocation " << n;
  }
}

// A trap inside a call: the inner error releases only what was registered inside it.
TEST(Unwind, NestedTrapUnwindsOnlyItsOwnRegistrations) {
  BlockCount blocks;
  zexArray_real_T* outerArray = nullptr;
  Handles h;
  h.index = 0;
  bool innerFailed = false;
  bool outerArrayIntact = false;
  auto innerBody = [&](const zelrtStack* root) { outer(h, root); };
  auto body = [&](const zelrtStack* sp) {
    zelrtHeapReferenceStackEnterFcnR2012b(sp);
    zexInit_real_T(sp, &outerArray, 2, &kOuterArray, 1);
    innerFailed = runModule(innerBody).has_value();
    outerArrayIntact = outerArray != nullptr && outerArray->size[0] == 0;
    zexFree_real_T(sp, &outerArray);
    zelrtHeapReferenceStackLeaveFcnR2012b(sp);
  };
  EXPECT_FALSE(runModule(body));
  EXPECT_TRUE(innerFailed);
  EXPECT_TRUE(outerArrayIntact);
  EXPECT_TRUE(allReleased(h));
  EXPECT_TRUE(blocks.unchanged());
}

} // namespace
