// The clean-up stack: an error calls every release still registered, innermost first, and only
// those of the trap it unwinds; Leave discards what its Enter opened.
#include <gtest/gtest.h>

#include <vector>

#include "zelrt_test_util.hpp"

namespace {

using zelrt_test::kRte;
using zelrt_test::run;

// What the releases saw, in order: the handle address and the depth of the frame they were
// called with (the frames are gone once the trap returns).
struct Seen {
  void* handle;
  int depth;
};
std::vector<Seen> gReleased;

// A release operation in the module's manner: frees the block the handle holds, nulls it.
void releaseBlock(const zelrtStack* sp, void* handleAddress) {
  int depth = 0;
  for (const zelrtStack* f = sp; f != nullptr; f = f->prev) {
    ++depth;
  }
  gReleased.push_back({handleAddress, depth});
  void** handle = static_cast<void**>(handleAddress);
  zelrtFreePlg2018a(sp, *handle);
  *handle = nullptr;
}

class ZelrtCleanup : public ::testing::Test {
protected:
  void SetUp() override { gReleased.clear(); }
};

// Three nested "functions", each registering one block; the innermost fails.
struct Handles {
  void* outer = nullptr;
  void* middle = nullptr;
  void* inner = nullptr;
};

void innermost(const zelrtStack* sp, Handles& h) {
  zelrtHeapReferenceStackEnterFcnR2012b(sp);
  h.inner = zelrtMallocPlg(32);
  zelrtPushHeapReferenceStackR2018a(sp, &h.inner, releaseBlock);
  zelrtDynamicBoundsCheckR2012b(0, 1, 5, nullptr, sp);
  zelrtHeapReferenceStackLeaveFcnR2012b(sp);
}

void middle(const zelrtStack* sp, Handles& h) {
  zelrtHeapReferenceStackEnterFcnR2012b(sp);
  h.middle = zelrtMallocPlg(32);
  zelrtPushHeapReferenceStackR2018a(sp, &h.middle, releaseBlock);
  zelrtStack st{nullptr, sp->tls, sp};
  innermost(&st, h);
  zelrtHeapReferenceStackLeaveFcnR2012b(sp);
}

TEST_F(ZelrtCleanup, AnErrorReleasesEveryRegisteredArrayInnermostFirst) {
  const std::size_t before = zelrt::liveBlocksTotal();
  Handles h;
  std::size_t leftAfterUnwinding = 99;
  // An outer call keeps the trap's own reclaiming out of the count: what the releases did not
  // free would still be live here.
  zelrt::beginCall();
  auto e = run([&](const zelrtStack* root) {
    zelrtHeapReferenceStackEnterFcnR2012b(root);
    h.outer = zelrtMallocPlg(32);
    zelrtPushHeapReferenceStackR2018a(root, &h.outer, releaseBlock);
    zelrtStack st{nullptr, root->tls, root};
    middle(&st, h);
    zelrtHeapReferenceStackLeaveFcnR2012b(root);
  });
  leftAfterUnwinding = zelrt::liveBlocks();
  zelrt::endCall();

  ASSERT_TRUE(e);
  EXPECT_EQ(e->identifier, "ZELRT:runTime:IndexOutOfBounds");
  ASSERT_EQ(gReleased.size(), 3u);
  EXPECT_EQ(gReleased[0].handle, &h.inner);
  EXPECT_EQ(gReleased[1].handle, &h.middle);
  EXPECT_EQ(gReleased[2].handle, &h.outer);
  // Each release runs with the frame its array was registered on.
  EXPECT_EQ(gReleased[0].depth, 3);
  EXPECT_EQ(gReleased[1].depth, 2);
  EXPECT_EQ(gReleased[2].depth, 1);
  EXPECT_EQ(h.inner, nullptr);
  EXPECT_EQ(h.middle, nullptr);
  EXPECT_EQ(h.outer, nullptr);
  EXPECT_EQ(leftAfterUnwinding, 0u);
  EXPECT_EQ(zelrt::liveBlocksTotal(), before);

  // The runtime is ready for the next call: nothing from the failed one is released again.
  gReleased.clear();
  void* next = nullptr;
  auto e2 = run([&](const zelrtStack* root) {
    zelrtHeapReferenceStackEnterFcnR2012b(root);
    next = zelrtMallocPlg(8);
    zelrtPushHeapReferenceStackR2018a(root, &next, releaseBlock);
    zelrtDivisionByZeroErrorR2012b(nullptr, root);
  });
  ASSERT_TRUE(e2);
  ASSERT_EQ(gReleased.size(), 1u);
  EXPECT_EQ(gReleased[0].handle, &next);
}

TEST_F(ZelrtCleanup, LeaveDiscardsTheRegistrationsOfItsEnter) {
  void* done = nullptr;
  void* open = nullptr;
  auto e = run([&](const zelrtStack* root) {
    zelrtHeapReferenceStackEnterFcnR2012b(root);
    zelrtPushHeapReferenceStackR2018a(root, &open, releaseBlock);
    // A finished callee: it released its array itself, then left.
    zelrtHeapReferenceStackEnterFcnR2012b(root);
    done = zelrtMallocPlg(8);
    zelrtPushHeapReferenceStackR2018a(root, &done, releaseBlock);
    zelrtFreePlg2018a(root, done);
    zelrtHeapReferenceStackLeaveFcnR2012b(root);
    open = zelrtMallocPlg(8);
    zelrtHeapAllocationErrorR2012b(&kRte, root);
  });
  ASSERT_TRUE(e);
  ASSERT_EQ(gReleased.size(), 1u);
  EXPECT_EQ(gReleased[0].handle, &open);
}

TEST_F(ZelrtCleanup, ANormalReturnCallsNoRelease) {
  void* block = nullptr;
  auto e = run([&](const zelrtStack* root) {
    zelrtHeapReferenceStackEnterFcnR2012b(root);
    block = zelrtMallocPlg(8);
    zelrtPushHeapReferenceStackR2018a(root, &block, releaseBlock);
    zelrtFreePlg2018a(root, block);
    block = nullptr;
    zelrtHeapReferenceStackLeaveFcnR2012b(root);
  });
  EXPECT_FALSE(e);
  EXPECT_TRUE(gReleased.empty());
}

TEST_F(ZelrtCleanup, AnInnerTrapUnwindsOnlyItsOwnRegistrations) {
  void* outerBlock = nullptr;
  void* innerBlock = nullptr;
  std::optional<zelrt::PendingError> inner;
  auto outer = run([&](const zelrtStack* root) {
    zelrtHeapReferenceStackEnterFcnR2012b(root);
    outerBlock = zelrtMallocPlg(8);
    zelrtPushHeapReferenceStackR2018a(root, &outerBlock, releaseBlock);
    inner = run([&](const zelrtStack* r2) {
      zelrtHeapReferenceStackEnterFcnR2012b(r2);
      innerBlock = zelrtMallocPlg(8);
      zelrtPushHeapReferenceStackR2018a(r2, &innerBlock, releaseBlock);
      zelrtDivisionByZeroErrorR2012b(nullptr, r2);
    });
    // The outer body goes on after the inner failure, with its own array intact.
    EXPECT_NE(outerBlock, nullptr);
    zelrtBreakCheckR2012b(root); // flag clear: returns
    zelrtSubAssignSizeCheck1dR2017a(3, 4, nullptr, root);
  });
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->identifier, "ZELRT:runTime:DivideByZero");
  ASSERT_TRUE(outer);
  EXPECT_EQ(outer->identifier, "ZELRT:runTime:SubAssignSizeMismatch");
  ASSERT_EQ(gReleased.size(), 2u);
  EXPECT_EQ(gReleased[0].handle, &innerBlock);
  EXPECT_EQ(gReleased[1].handle, &outerBlock);
  EXPECT_EQ(zelrt::currentJumpBuffer(), nullptr); // both traps restored what was before them
}

TEST_F(ZelrtCleanup, RegistrationsLeftByANormalReturnAreDropped) {
  void* block = nullptr;
  auto e = run([&](const zelrtStack* root) {
    zelrtHeapReferenceStackEnterFcnR2012b(root);
    zelrtPushHeapReferenceStackR2018a(root, &block, releaseBlock);
    // no Leave: the frame that holds `block` ends with the call
  });
  EXPECT_FALSE(e);
  auto e2 = run([](const zelrtStack* root) { zelrtDivisionByZeroErrorR2012b(nullptr, root); });
  ASSERT_TRUE(e2);
  EXPECT_TRUE(gReleased.empty());
}

} // namespace
