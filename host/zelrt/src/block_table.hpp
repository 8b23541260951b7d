// The allocator's table of every live block by address: an open-addressing table with linear
// probing, so that an allocation costs neither a node of its own nor a search through a bucket
// list. Deletion shifts the following entries back, so that there are no tombstones and probes
// stay short. Not locked: the accounting holds its mutex around every use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelrt::detail {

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

class BlockTable {
public:
  // The entry of a live block, or null. Valid until the next insert or erase.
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

  void insert(const BlockInfo& info);
  void erase(BlockInfo* entry);
  std::size_t size() const { return count_; }

private:
  std::size_t home(void* block) const {
    // Blocks are at least 16-byte aligned; the multiplier spreads the remaining bits.
    const uint64_t h = (reinterpret_cast<uintptr_t>(block) >> 4) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h >> 32) & mask_;
  }
  void place(const BlockInfo& info);
  void grow();

  std::vector<BlockInfo> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

} // namespace zelrt::detail
