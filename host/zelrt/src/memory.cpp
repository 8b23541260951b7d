// The host allocator with per-call accounting. Every block handed out is known by address; a
// block allocated while a call is open belongs to that call until it is freed or detached (handed
// to a host value), and whatever the call still owns when it ends is freed then.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <mutex>
#include <vector>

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

// The blocks a call reclaims at its end. Each live block's table entry holds its position here,
// so that freeing one moves the last block into its place.
struct CallBlocks {
  std::vector<void*> blocks;
};

struct BlockInfo {
  void* block = nullptr;       // null: an empty slot
  CallBlocks* owner = nullptr; // the call that reclaims it; null outside a call or detached
  std::size_t bytes = 0;       // as requested
  uint32_t slot = 0;           // position in owner->blocks
  bool detached = false;
};

// Every live block by address: an open-addressing table with linear probing, so that an
// allocation costs neither a node of its own nor a search through a bucket list. Deletion shifts
// the following entries back, so that there are no tombstones and probes stay short.
class BlockTable {
public:
  BlockInfo* find(void* block) {
    if (slots_.empty()) {
      return nullptr;
    }
    for (std::size_t i = home(block);; i = (i + 1) & mask_) {
      BlockInfo& e = slots_[i];
      if (e.block == block) {
        return &e;
      }
      if (e.block == nullptr) {
        return nullptr;
      }
    }
  }

  void insert(const BlockInfo& info) {
    if ((count_ + 1) * 2 > slots_.size()) {
      grow();
    }
    place(info);
    ++count_;
  }

  void erase(BlockInfo* entry) {
    std::size_t hole = static_cast<std::size_t>(entry - slots_.data());
    slots_[hole] = BlockInfo{};
    --count_;
    // Entries after the hole whose probe sequence passes through it move back into it.
    for (std::size_t i = (hole + 1) & mask_; slots_[i].block != nullptr; i = (i + 1) & mask_) {
      const std::size_t h = home(slots_[i].block);
      const bool movable = hole <= i ? (h <= hole || h > i) : (h <= hole && h > i);
      if (movable) {
        slots_[hole] = slots_[i];
        slots_[i] = BlockInfo{};
        hole = i;
      }
    }
  }

  std::size_t size() const { return count_; }

private:
  std::size_t home(void* block) const {
    // Blocks are at least 16-byte aligned; the multiplier spreads the remaining bits.
    const uint64_t h = (reinterpret_cast<uintptr_t>(block) >> 4) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h >> 32) & mask_;
  }

  void place(const BlockInfo& info) {
    std::size_t i = home(info.block);
    while (slots_[i].block != nullptr) {
      i = (i + 1) & mask_;
    }
    slots_[i] = info;
  }

  void grow() {
    std::vector<BlockInfo> old = std::move(slots_);
    const std::size_t capacity = old.empty() ? 1024 : old.size() * 2;
    slots_.assign(capacity, BlockInfo{});
    mask_ = capacity - 1;
    for (const BlockInfo& e : old) {
      if (e.block != nullptr) {
        place(e);
      }
    }
  }

  std::vector<BlockInfo> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

// Blocks may be freed on another thread than the one that allocated them, so the table is
// shared and locked; the call state itself is per thread.
std::mutex gMutex;
BlockTable& registry() {
  static detail::Immortal<BlockTable> blocks;
  return blocks.get();
}
std::atomic<std::size_t> gFailCountdown{0};

thread_local CallBlocks tCall;
thread_local int tCallDepth = 0;
thread_local std::size_t tAllocations = 0; // since zelrtClearAllocCountR2012b

// Counts down the failure hook; true when this allocation is the one that must fail.
bool injectedFailure() {
  std::size_t n = gFailCountdown.load(std::memory_order_relaxed);
  while (n != 0) {
    if (gFailCountdown.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) {
      return n == 1;
    }
  }
  return false;
}

// Freed blocks kept by the thread that freed them, for its next allocations of the same size.
// A correlation allocates and frees the same few dozen shapes for every window; served from
// here they skip the C allocator's bookkeeping for large blocks (coalescing, and a
// consolidation of its small-block lists on every free of 64 KiB or more), and the most
// recently freed block of a size, likely still in cache, is the one handed out next. Small
// requests are kept by 16-byte class, large ones by exact size; both are bounded, and a thread
// returns what it keeps when it ends. Under AddressSanitizer every block goes back to the C
// allocator at once, so that a use after free is still caught.
#if defined(__SANITIZE_ADDRESS__)
#define ZELRT_BLOCK_CACHE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELRT_BLOCK_CACHE 0
#endif
#endif
#ifndef ZELRT_BLOCK_CACHE
#define ZELRT_BLOCK_CACHE 1
#endif

class BlockCache {
public:
  static constexpr std::size_t kSmallLimit = 256; // bytes; classes of 16 bytes up to this
  static constexpr int kSmallClasses = kSmallLimit / 16;
  static constexpr int kSmallDepth = 64;                // blocks kept per small class
  static constexpr int kLargeSlots = 32;                // large blocks kept
  static constexpr std::size_t kLargeBytes = 16u << 20; // bytes kept in large blocks at most

  // What the C allocator is asked for when a request of `bytes` misses the cache: small
  // requests are rounded up to their class so that any block of the class serves any of them.
  static std::size_t blockBytes(std::size_t bytes) {
    return bytes <= kSmallLimit ? (smallClass(bytes) + 1) * 16 : bytes;
  }

  void* take(std::size_t bytes) {
    if (closed_) {
      return nullptr;
    }
    if (bytes <= kSmallLimit) {
      Small& s = small_[smallClass(bytes)];
      return s.count > 0 ? s.blocks[--s.count] : nullptr;
    }
    for (int i = largeCount_ - 1; i >= 0; --i) {
      if (large_[i].bytes == bytes) {
        void* block = large_[i].block;
        largeBytes_ -= bytes;
        large_[i] = large_[--largeCount_];
        return block;
      }
    }
    return nullptr;
  }

  // Keeps a block of `bytes` (as requested when it was allocated); false when there is no
  // room, and the caller frees it.
  bool keep(void* block, std::size_t bytes) {
    if (closed_) {
      return false;
    }
    if (bytes <= kSmallLimit) {
      Small& s = small_[smallClass(bytes)];
      if (s.count == kSmallDepth) {
        return false;
      }
      s.blocks[s.count++] = block;
      return true;
    }
    if (bytes > kLargeBytes) {
      return false;
    }
    // Room is made by dropping the oldest blocks: the shapes of the current work stay.
    while (largeCount_ == kLargeSlots || largeBytes_ + bytes > kLargeBytes) {
      std::free(large_[0].block);
      largeBytes_ -= large_[0].bytes;
      for (int i = 1; i < largeCount_; ++i) {
        large_[i - 1] = large_[i];
      }
      --largeCount_;
    }
    large_[largeCount_++] = Large{block, bytes};
    largeBytes_ += bytes;
    return true;
  }

  // At thread exit: everything kept goes back, and later frees on this thread bypass the cache.
  void close() {
    closed_ = true;
    for (Small& s : small_) {
      while (s.count > 0) {
        std::free(s.blocks[--s.count]);
      }
    }
    while (largeCount_ > 0) {
      std::free(large_[--largeCount_].block);
    }
    largeBytes_ = 0;
  }

private:
  static std::size_t smallClass(std::size_t bytes) { return bytes == 0 ? 0 : (bytes - 1) / 16; }

  struct Small {
    void* blocks[kSmallDepth];
    int count;
  };
  struct Large {
    void* block;
    std::size_t bytes;
  };
  Small small_[kSmallClasses];
  Large large_[kLargeSlots];
  int largeCount_;
  std::size_t largeBytes_;
  bool closed_;
};

// Trivially destructible, so that it is still usable by frees that run during or after this
// thread's destructors (static destructors of the main thread free host values); the closer
// below returns its blocks when the thread ends.
thread_local BlockCache tCache;
struct CacheCloser {
  ~CacheCloser() { tCache.close(); }
};
thread_local CacheCloser tCacheCloser;

// A block for a request of `bytes`, from this thread's cache or the C allocator; zeroed when
// `zero`.
void* obtain(std::size_t bytes, bool zero) {
#if ZELRT_BLOCK_CACHE
  (void)tCacheCloser; // its construction arms the closer for this thread
  if (void* block = tCache.take(bytes)) {
    if (zero) {
      std::memset(block, 0, bytes);
    }
    return block;
  }
  const std::size_t n = BlockCache::blockBytes(bytes);
  return zero ? std::calloc(1, n) : std::malloc(n);
#else
  return zero ? std::calloc(1, bytes) : std::malloc(bytes);
#endif
}

void release(void* block, std::size_t bytes) {
#if ZELRT_BLOCK_CACHE
  (void)tCacheCloser;
  if (tCache.keep(block, bytes)) {
    return;
  }
#else
  (void)bytes;
#endif
  std::free(block);
}

// Registers a new block (null passes through) with the call open on this thread, if any.
void* track(void* block, std::size_t bytes) {
  if (block == nullptr) {
    return nullptr;
  }
  ++tAllocations;
  BlockInfo info;
  info.block = block;
  info.bytes = bytes;
  std::lock_guard lock(gMutex);
  if (tCallDepth > 0) {
    info.owner = &tCall;
    info.slot = static_cast<uint32_t>(tCall.blocks.size());
    tCall.blocks.push_back(block);
  }
  registry().insert(info);
  return block;
}

// Takes the entry's block out of its call's list. Called with gMutex held.
void disown(BlockInfo& e) {
  if (e.owner == nullptr) {
    return;
  }
  std::vector<void*>& list = e.owner->blocks;
  void* last = list.back();
  list[e.slot] = last;
  list.pop_back();
  if (last != e.block) {
    registry().find(last)->slot = e.slot;
  }
  e.owner = nullptr;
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
  std::unique_lock lock(gMutex);
  std::vector<void*> blocks;
  blocks.swap(tCall.blocks);
  std::vector<std::size_t> sizes(blocks.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    BlockInfo* e = registry().find(blocks[i]);
    sizes[i] = e->bytes;
    registry().erase(e);
  }
  lock.unlock();
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    release(blocks[i], sizes[i]);
  }
  // The emptied list keeps its room for the next call.
  blocks.clear();
  lock.lock();
  if (tCall.blocks.empty()) {
    tCall.blocks.swap(blocks);
  }
}

void detachBlock(void* block) {
  if (block == nullptr) {
    return;
  }
  std::lock_guard lock(gMutex);
  BlockInfo* e = registry().find(block);
  if (e == nullptr) {
    detail::abortWith("zelrt: detachBlock of a block this allocator does not hold");
  }
  disown(*e);
  e->detached = true;
}

void freeDetached(void* block) {
  if (block == nullptr) {
    return;
  }
  std::size_t bytes = 0;
  {
    std::lock_guard lock(gMutex);
    BlockInfo* e = registry().find(block);
    if (e == nullptr || !e->detached) {
      detail::abortWith("zelrt: freeDetached of a block that is not detached");
    }
    bytes = e->bytes;
    registry().erase(e);
  }
  release(block, bytes);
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
  gFailCountdown.store(n, std::memory_order_relaxed);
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
  if (injectedFailure()) {
    return nullptr;
  }
  if (bytes > PTRDIFF_MAX) {
    return nullptr;
  }
  // A zero-byte request still gets a distinct block, so that null always means failure.
  const std::size_t n = bytes == 0 ? 1 : bytes;
  return track(obtain(n, false), n);
}

void* zelrtCallocPlg(size_t count, size_t size) {
  if (injectedFailure()) {
    return nullptr;
  }
  if (count == 0 || size == 0) {
    return track(obtain(1, true), 1);
  }
  // An overflowing product is refused here rather than left to calloc (sanitizer allocators
  // abort on it instead of returning null).
  if (count > PTRDIFF_MAX / size) {
    return nullptr;
  }
  return track(obtain(count * size, true), count * size);
}

void zelrtFreePlg2018a(const zelrtStack* sp, void* block) {
  (void)sp;
  if (block == nullptr) {
    return;
  }
  std::size_t bytes = 0;
  {
    std::lock_guard lock(gMutex);
    BlockInfo* e = registry().find(block);
    if (e == nullptr) {
      detail::abortWith("zelrtFreePlg2018a: block not allocated by this runtime, or freed twice");
    }
    if (e->detached) {
      detail::abortWith("zelrtFreePlg2018a: block belongs to a host value");
    }
    bytes = e->bytes;
    disown(*e);
    registry().erase(e);
  }
  release(block, bytes);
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
