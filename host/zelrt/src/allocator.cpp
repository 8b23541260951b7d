// The allocation entry points of the C ABI, over the per-call accounting, and the tuning of the
// C allocator that a host program asks for.
#include <cstdint>
#include <malloc.h>

#include "block_cache.hpp"
#include "internal.hpp"

namespace zelrt {

bool tuneAllocator() {
  // Blocks up to 64 MiB come from the heap rather than from mmap, and up to 256 MiB free at
  // the top of the heap stay there; setting the trim threshold also stops the C library from
  // moving these thresholds by itself.
  const bool mmapSet = mallopt(M_MMAP_THRESHOLD, 64 << 20) == 1;
  const bool trimSet = mallopt(M_TRIM_THRESHOLD, 256 << 20) == 1;
  return mmapSet && trimSet;
}

} // namespace zelrt

using namespace zelrt;

extern "C" {

void* zelrtMallocPlg(size_t bytes) {
  if (detail::allocationRefused() || bytes > PTRDIFF_MAX) {
    return nullptr;
  }
  // A zero-byte request still gets a distinct block, so that null always means failure.
  const std::size_t n = bytes == 0 ? 1 : bytes;
  return detail::trackBlock(detail::obtainBlock(n, false), n);
}

void* zelrtCallocPlg(size_t count, size_t size) {
  if (detail::allocationRefused()) {
    return nullptr;
  }
  if (count == 0 || size == 0) {
    return detail::trackBlock(detail::obtainBlock(1, true), 1);
  }
  // An overflowing product is refused here rather than left to calloc (sanitizer allocators
  // abort on it instead of returning null).
  if (count > PTRDIFF_MAX / size) {
    return nullptr;
  }
  return detail::trackBlock(detail::obtainBlock(count * size, true), count * size);
}

void zelrtFreePlg2018a(const zelrtStack* sp, void* block) {
  (void)sp;
  if (block != nullptr) {
    detail::freeTrackedBlock(block);
  }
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
