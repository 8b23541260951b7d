// Serializing a coverage record when memory runs out: the module calls covrtSerializeInstanceData
// from its own frames, which no C++ exception may cross, so the failure is reported through the
// generated-code runtime and everything built so far is released.
//
// This program replaces the C++ allocator so that the n-th allocation from a chosen point fails;
// the sanitizers bring allocators of their own, and there the test is skipped.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>

#include "covrt/covrt.h"
#include "sanitized_allocator.hpp"
#include "vy/vy.h"
#include "zelrt/runtime.hpp"

namespace {
#ifdef TAVLO_SANITIZED_ALLOCATOR
constexpr bool kSanitizedAllocator = true;
#else
constexpr bool kSanitizedAllocator = false;
#endif
std::atomic<long> gFailCountdown{0}; // the allocation that fails, counted from 1; 0: none
std::atomic<long> gLive{0};          // blocks of operator new not yet deleted

[[maybe_unused]] void* allocate(std::size_t bytes) {
  long n = gFailCountdown.load();
  while (n > 0 && !gFailCountdown.compare_exchange_weak(n, n - 1)) {
  }
  if (n == 1) {
    throw std::bad_alloc();
  }
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  ++gLive;
  return p;
}
[[maybe_unused]] void release(void* p) noexcept {
  if (p != nullptr) {
    --gLive;
    std::free(p);
  }
}
} // namespace

#ifndef TAVLO_SANITIZED_ALLOCATOR
void* operator new(std::size_t bytes) {
  return allocate(bytes);
}
void* operator new[](std::size_t bytes) {
  return allocate(bytes);
}
void operator delete(void* p) noexcept {
  release(p);
}
void operator delete[](void* p) noexcept {
  release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  release(p);
}
#endif

namespace {

// A record with two files, each with points of every kind.
void registerTwoFiles(covrtInstance* rec) {
  covrtAllocateInstanceData(rec);
  for (int32_t file : {0, 3}) {
    covrtScriptInit(rec, "lib/unit_with_a_long_enough_name.cpp", file, 2, 2, 1, 0, 0, 0, 1, 0, 1,
                    1);
    covrtFcnInit(rec, file, 0, "unit_with_a_long_enough_name", 0, 10, 90);
    covrtFcnInit(rec, file, 1, "helper_with_a_long_enough_name", 100, 110, 190);
    covrtBasicBlockInit(rec, file, 0, 11, -1, 20);
    covrtBasicBlockInit(rec, file, 1, 111, -1, 120);
    covrtIfInit(rec, file, 0, 30, 40, 50, 60);
    const int32_t starts[] = {31};
    const int32_t ends[] = {39};
    const int32_t expr[] = {0};
    covrtMcdcInit(rec, file, 0, 30, 40, 1, 0, starts, ends, 1, expr);
    covrtForInit(rec, file, 0, 70, 75, 85);
    covrtScriptStart(rec, file);
    covrtLogFcn(rec, file, 0);
  }
}

TEST(CovrtOutOfMemory, SerializingReportsItThroughTheRuntimeAndReleasesWhatWasBuilt) {
  if (kSanitizedAllocator) {
    GTEST_SKIP() << "the sanitizer's allocator stands in for this program's operator new";
  }
  covrtInstance rec = nullptr;
  registerTwoFiles(&rec);
  vyArray* value = nullptr;
  auto serialize = [&](const zelrtStack*) { value = covrtSerializeInstanceData(&rec); };
  // Once without a failure, so that what the runtime keeps for later calls is in place.
  ASSERT_FALSE(zelrt::trap(serialize));
  ASSERT_NE(value, nullptr);
  vyDestroyArray(value);

  int failures = 0;
  for (long n = 1;; ++n) {
    value = nullptr;
    const long live = gLive.load();
    std::optional<zelrt::PendingError> error;
    {
      auto failing = [&](const zelrtStack* sp) {
        gFailCountdown.store(n);
        serialize(sp);
      };
      error = zelrt::trap(failing);
      gFailCountdown.store(0);
    }
    if (!error) {
      ASSERT_NE(value, nullptr) << "allocation " << n;
      vyDestroyArray(value);
      EXPECT_EQ(gLive.load(), live) << "a complete serialization left blocks behind";
      break;
    }
    ++failures;
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(error->identifier, "ZELRT:runTime:OutOfMemory") << "allocation " << n;
    error.reset();
    EXPECT_EQ(gLive.load(), live) << "failing allocation " << n << " left blocks behind";
    ASSERT_LT(n, 100000) << "the serialization never completed";
  }
  // Every allocation of the serialization was made to fail once, and it still completes after.
  EXPECT_GT(failures, 20);
  covrtFreeInstanceData(&rec);
  covrtFreeInstanceData(&rec);
  EXPECT_EQ(rec, nullptr);
}

} // namespace
