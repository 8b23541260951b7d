/*
 * Grows the table before an insert would leave it more than half full, so an empty slot is always
 * there to end the probing in find, place and erase.
 */
#include "block_table.hpp"

#include <utility>

namespace zelrt::detail {

void BlockTable::insert(const BlockInfo& info) {
  if ((count_ + 1) * 2 > slots_.size()) {
    grow();
  }
  place(info);
  ++count_;
}

void BlockTable::erase(BlockInfo* entry) {
  std::size_t hole = static_cast<std::size_t>(entry - slots_.data());
  slots_[hole] = BlockInfo{};
  --count_;
  // Entries after the hole whose probe sequence passes through it move back into it.
  for (std::size_t i = (hole + 1) & mask_; slots_[i].block != nullptr; i = (i + 1) & mask_) {
    const std::size_t h = home(slots_[i].block);
    // True when home h lies outside the cyclic range (hole, i]. With hole 5 and i 7, h 4 moves and
    // h 6 stays; wrapped, with hole 1022 and i 1, h 1020 moves and h 1023 stays.
    const bool movable = hole <= i ? (h <= hole || h > i) : (h <= hole && h > i);
    if (movable) {
      slots_[hole] = slots_[i];
      slots_[i] = BlockInfo{};
      hole = i;
    }
  }
}

void BlockTable::place(const BlockInfo& info) {
  std::size_t i = home(info.block);
  while (slots_[i].block != nullptr) {
    i = (i + 1) & mask_;
  }
  slots_[i] = info;
}

void BlockTable::grow() {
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

} // namespace zelrt::detail
