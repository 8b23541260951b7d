// Where the allocator gets its blocks: each thread keeps the blocks it freed for its next
// requests of the same size, and asks the C allocator otherwise.
#pragma once

#include <cstddef>

namespace zelrt::detail {

// A block for a request of `bytes` (at least 1), zeroed when `zero`; null when the C
// allocator has none.
void* obtainBlock(std::size_t bytes, bool zero);
// Gives back a block that obtainBlock returned for a request of `bytes`.
void releaseBlock(void* block, std::size_t bytes);

} // namespace zelrt::detail
