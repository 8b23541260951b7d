// Root handles, the first-time query, the runtime frame of a call and library paths.
#include <gtest/gtest.h>

#include <string>

#include "zelrt_test_util.hpp"

namespace {

zelrtContext freshContext() {
  zelrtContext c{};
  c.bFirstTime = 1;
  c.fVersionInfo = 131466;
  c.fFunctionName = "Tavlo";
  return c;
}

TEST(ZelrtLifecycle, FirstTimeAnswersTrueOnlyOncePerContext) {
  zelrtContext context = freshContext();
  void* root = nullptr;
  zelrtCreateRootTLS(&root, &context, nullptr, 1);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(zelrtFirstTimeR2012b(root), 1);
  EXPECT_EQ(context.bFirstTime, 0);
  EXPECT_EQ(zelrtFirstTimeR2012b(root), 0);
  zelrtDestroyRootTLS(&root);
  EXPECT_EQ(root, nullptr);

  // A new root of the same context: the context remembers that its first call has run.
  zelrtCreateRootTLS(&root, &context, nullptr, 1);
  EXPECT_EQ(zelrtFirstTimeR2012b(root), 0);
  zelrtDestroyRootTLS(&root);

  // Another instance's context has its own first time.
  zelrtContext other = freshContext();
  zelrtCreateRootTLS(&root, &other, nullptr, 1);
  EXPECT_EQ(zelrtFirstTimeR2012b(root), 1);
  zelrtDestroyRootTLS(&root);
}

TEST(ZelrtLifecycle, UnknownOrNullRootsAreHarmless) {
  EXPECT_EQ(zelrtFirstTimeR2012b(nullptr), 0);
  void* root = nullptr;
  zelrtDestroyRootTLS(&root);
  zelrtDestroyRootTLS(nullptr);
  int notARoot = 0;
  void* bogus = &notARoot;
  EXPECT_EQ(zelrtFirstTimeR2012b(bogus), 0);
  zelrtDestroyRootTLS(&bogus);
  EXPECT_EQ(bogus, nullptr);
}

TEST(ZelrtLifecycle, TheRuntimeFrameOfACallReclaimsItsBlocks) {
  const std::size_t before = zelrt::liveBlocksTotal();
  const zelrtStack frame{nullptr, nullptr, nullptr};
  zelrtClearAllocCountR2012b(&frame, 0, 0, 0);
  zelrtEnterRtStackR2012b(&frame);
  void* a = zelrtMallocPlg(10);
  void* b = zelrtCallocPlg(10, 10);
  void* c = zelrtMallocPlg(10);
  zelrtFreePlg2018a(&frame, b);
  zelrt::detachBlock(c); // handed to a host value
  EXPECT_EQ(zelrt::allocationsSinceClear(), 3u);
  zelrtLeaveRtStackR2012b(&frame);
  EXPECT_EQ(zelrt::liveBlocksTotal(), before + 1);
  zelrt::freeDetached(c);
  EXPECT_EQ(zelrt::liveBlocksTotal(), before);
  (void)a;
}

TEST(ZelrtLifecycle, LibraryPathIsTheAbsolutePathOfTheRuntimeLibrary) {
  const char* path = zelrtGetLibraryPath(reinterpret_cast<const void*>(&zelrtMallocPlg));
  ASSERT_NE(path, nullptr);
  const std::string p = path;
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(p.front(), '/');
  EXPECT_NE(p.find("libzelrt.so"), std::string::npos) << p;
  // Stable: the same text for the same library, valid for the life of the process.
  EXPECT_EQ(zelrtGetLibraryPath(reinterpret_cast<const void*>(&kuDoubleScalarAbs)), path);
  EXPECT_STREQ(zelrtGetLibraryPath(nullptr), "");
}

TEST(ZelrtLifecycle, SimThruJitIsRecorded) {
  zelrtStack record{nullptr, nullptr, nullptr};
  zelrtSetSimThruJIT(&record, 1);
  EXPECT_TRUE(zelrt::simulatedThroughJit());
  zelrtSetSimThruJIT(&record, 0);
  EXPECT_FALSE(zelrt::simulatedThroughJit());
}

} // namespace
