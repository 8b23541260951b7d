// The C allocator's thresholds are the program's choice: loading the runtime leaves them as they
// are, and only zelrt::tuneAllocator() keeps the work arrays of a correlation in the heap.
#include <gtest/gtest.h>

#include <cstdlib>
#include <malloc.h>

#include "sanitized_allocator.hpp"
#include "zelrt/runtime.hpp"

namespace {

// Whether a fresh block of `bytes` is mapped on its own rather than taken from the heap.
bool mappedOnItsOwn(std::size_t bytes) {
  const std::size_t before = mallinfo2().hblks;
  void* volatile block = std::malloc(bytes);
  const std::size_t during = mallinfo2().hblks;
  std::free(block);
  return during > before;
}

TEST(ZelrtAllocatorTuning, OnlyTheProgramsRequestChangesTheThresholds) {
#ifdef TAVLO_SANITIZED_ALLOCATOR
  GTEST_SKIP() << "the sanitizer's allocator stands in for the C library's";
#endif
  // The runtime is loaded (this program calls into it) and its initialization has run: the C
  // library's defaults still map a block of 1 MiB on its own.
  EXPECT_TRUE(mappedOnItsOwn(1 << 20)) << "loading the runtime changed the C allocator";
  EXPECT_TRUE(zelrt::tuneAllocator());
  EXPECT_FALSE(mappedOnItsOwn(1 << 20));
  EXPECT_FALSE(mappedOnItsOwn(32 << 20));
}

} // namespace
