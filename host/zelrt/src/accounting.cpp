// Per-call accounting of the host allocator. Every block handed out is known by address; a
// block allocated while a call is open belongs to that call until it is freed or detached
// (handed to a host value), and whatever the call still owns when it ends is freed then.
#include <atomic>
#include <mutex>
#include <vector>

#include "block_cache.hpp"
#include "block_table.hpp"
#include "internal.hpp"

namespace zelrt {
namespace {

using detail::BlockInfo;
using detail::BlockTable;
using detail::CallBlocks;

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

namespace detail {

bool allocationRefused() {
  std::size_t n = gFailCountdown.load(std::memory_order_relaxed);
  while (n != 0) {
    if (gFailCountdown.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) {
      return n == 1;
    }
  }
  return false;
}

void* trackBlock(void* block, std::size_t bytes) {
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

void freeTrackedBlock(void* block) {
  std::size_t bytes = 0;
  {
    std::lock_guard lock(gMutex);
    BlockInfo* e = registry().find(block);
    if (e == nullptr) {
      abortWith("zelrtFreePlg2018a: block not allocated by this runtime, or freed twice");
    }
    if (e->detached) {
      abortWith("zelrtFreePlg2018a: block belongs to a host value");
    }
    bytes = e->bytes;
    disown(*e);
    registry().erase(e);
  }
  releaseBlock(block, bytes);
}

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
    detail::releaseBlock(blocks[i], sizes[i]);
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
  detail::releaseBlock(block, bytes);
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

} // namespace zelrt
