// Freed blocks kept by the thread that freed them, for its next allocations of the same size.
// A correlation allocates and frees the same few dozen shapes for every window; served from
// here they skip the C allocator's bookkeeping for large blocks (coalescing, and a
// consolidation of its small-block lists on every free of 64 KiB or more), and the most
// recently freed block of a size, likely still in cache, is the one handed out next. Small
// requests are kept by 16-byte class, large ones by exact size; both are bounded, and a thread
// returns what it keeps when it ends. Under AddressSanitizer every block goes back to the C
// allocator at once, so that a use after free is still caught.
#include "block_cache.hpp"

#include <cstdlib>
#include <cstring>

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

namespace zelrt::detail {
namespace {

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

#if ZELRT_BLOCK_CACHE
// Trivially destructible, so that it is still usable by frees that run during or after this
// thread's destructors (static destructors of the main thread free host values); the closer
// below returns its blocks when the thread ends.
thread_local BlockCache tCache;
struct CacheCloser {
  ~CacheCloser() { tCache.close(); }
};
thread_local CacheCloser tCacheCloser;
#endif

} // namespace

void* obtainBlock(std::size_t bytes, bool zero) {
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

void releaseBlock(void* block, std::size_t bytes) {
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

} // namespace zelrt::detail
