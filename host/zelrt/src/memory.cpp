// The host allocator with per-call accounting. Every block handed out is known by address; a
// block allocated while a call is open belongs to that call until it is freed or detached (handed
// to a host value), and whatever the call still owns when it ends is freed then.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "internal.hpp"

namespace zelrt {
namespace {

// Work arrays of a correlation (surfaces, spectra) are a few hundred kilobytes and are allocated
// and freed for every window. With glibc's defaults each is an mmap/munmap pair, and a free at
// the top of the heap is trimmed back to the system, so the next window page-faults it in again.
// Keeping such blocks in the heap takes about a third off a correlation.
[[gnu::constructor]] void keepWorkBlocksInHeap() {
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

struct CallBlocks {
  std::unordered_set<void*> blocks;
};

struct BlockInfo {
  CallBlocks* owner = nullptr; // the call that reclaims it; null outside a call or detached
  bool detached = false;
};

// Blocks may be freed on another thread than the one that allocated them, so the registry is
// shared and locked; the call state itself is per thread.
std::mutex gMutex;
std::unordered_map<void*, BlockInfo>& registry() {
  static detail::Immortal<std::unordered_map<void*, BlockInfo>> blocks;
  return blocks.get();
}
std::size_t gFailCountdown = 0; // guarded by gMutex

thread_local CallBlocks tCall;
thread_local int tCallDepth = 0;
thread_local std::size_t tAllocations = 0; // since zelrtClearAllocCountR2012b

// Counts down the failure hook; true when this allocation is the one that must fail.
bool injectedFailure() {
  if (gFailCountdown == 0) {
    return false;
  }
  return --gFailCountdown == 0;
}

void* track(void* block) {
  if (block == nullptr) {
    return nullptr;
  }
  ++tAllocations;
  CallBlocks* owner = tCallDepth > 0 ? &tCall : nullptr;
  registry()[block] = BlockInfo{owner, false};
  if (owner != nullptr) {
    owner->blocks.insert(block);
  }
  return block;
}

} // namespace

void beginCall() {
  ++tCallDepth;
}

void endCall() {
  if (tCallDepth == 0) {
    return;
  }
  if (--tCallDepth > 0) {
    return;
  }
  std::lock_guard lock(gMutex);
  for (void* block : tCall.blocks) {
    registry().erase(block);
    std::free(block);
  }
  tCall.blocks.clear();
}

void detachBlock(void* block) {
  if (block == nullptr) {
    return;
  }
  std::lock_guard lock(gMutex);
  auto it = registry().find(block);
  if (it == registry().end()) {
    detail::abortWith("zelrt: detachBlock of a block this allocator does not hold");
  }
  if (it->second.owner != nullptr) {
    it->second.owner->blocks.erase(block);
    it->second.owner = nullptr;
  }
  it->second.detached = true;
}

void freeDetached(void* block) {
  if (block == nullptr) {
    return;
  }
  std::lock_guard lock(gMutex);
  auto it = registry().find(block);
  if (it == registry().end() || !it->second.detached) {
    detail::abortWith("zelrt: freeDetached of a block that is not detached");
  }
  registry().erase(it);
  std::free(block);
}

std::size_t liveBlocks() {
  std::lock_guard lock(gMutex);
  return tCall.blocks.size();
}

std::size_t liveBlocksTotal() {
  std::lock_guard lock(gMutex);
  return registry().size();
}

std::size_t allocationsSinceClear() {
  return tAllocations;
}

void failAllocationAfter(std::size_t n) {
  std::lock_guard lock(gMutex);
  gFailCountdown = n;
}

namespace detail {

int callDepth() {
  return tCallDepth;
}

void clearAllocationCount() {
  tAllocations = 0;
}

void unwindCallsTo(int depth) {
  while (tCallDepth > depth) {
    endCall();
  }
}

} // namespace detail
} // namespace zelrt

using namespace zelrt;

extern "C" {

void* zelrtMallocPlg(size_t bytes) {
  std::lock_guard lock(gMutex);
  if (injectedFailure()) {
    return nullptr;
  }
  if (bytes > PTRDIFF_MAX) {
    return nullptr;
  }
  // A zero-byte request still gets a distinct block, so that null always means failure.
  return track(std::malloc(bytes == 0 ? 1 : bytes));
}

void* zelrtCallocPlg(size_t count, size_t size) {
  std::lock_guard lock(gMutex);
  if (injectedFailure()) {
    return nullptr;
  }
  if (count == 0 || size == 0) {
    return track(std::calloc(1, 1));
  }
  // An overflowing product is refused here rather than left to calloc (sanitizer allocators
  // abort on it instead of returning null).
  if (count > PTRDIFF_MAX / size) {
    return nullptr;
  }
  return track(std::calloc(count, size));
}

void zelrtFreePlg2018a(const zelrtStack* sp, void* block) {
  (void)sp;
  if (block == nullptr) {
    return;
  }
  std::lock_guard lock(gMutex);
  auto it = registry().find(block);
  if (it == registry().end()) {
    detail::abortWith("zelrtFreePlg2018a: block not allocated by this runtime, or freed twice");
  }
  if (it->second.detached) {
    detail::abortWith("zelrtFreePlg2018a: block belongs to a host value");
  }
  if (it->second.owner != nullptr) {
    it->second.owner->blocks.erase(block);
  }
  registry().erase(it);
  std::free(block);
}

int32_t zelrtSizeMulR2012b(int32_t a, int32_t b, const zelrtRTEInfo* info, const zelrtStack* sp) {
  const int64_t product = static_cast<int64_t>(a) * static_cast<int64_t>(b);
  if (product > INT32_MAX || product < INT32_MIN) {
    detail::setHostPending(sp, "ZELRT:runTime:SizeOverflow", detail::locationOf(info),
                           {detail::intArg(a), detail::intArg(b)});
    detail::leaveCall();
  }
  return static_cast<int32_t>(product);
}

void zelrtHeapAllocationErrorR2012b(const zelrtRTEInfo* info, const zelrtStack* sp) {
  detail::setHostPending(sp, "ZELRT:runTime:OutOfMemory", detail::locationOf(info), {});
  detail::leaveCall();
}

} // extern "C"
