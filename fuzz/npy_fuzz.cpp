// The .npy reader on arbitrary bytes: a header evaluated as a Python literal, then the data it
// declares. Anything but a clean refusal or a decoded array is a finding.
#include <cstddef>
#include <cstdint>
#include <span>

#include "libtavlo/errors.hpp"
#include "libtavlo/npy.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto bytes = std::as_bytes(std::span(data, size));
  try {
    tavlo::NpyArray a = tavlo::decodeNpy(bytes, "fuzz.npy");
    std::size_t count = 1;
    for (int64_t e : a.shape)
      count *= static_cast<std::size_t>(e);
    if (count != a.data.size())
      __builtin_trap(); // the data must be what the shape says
  } catch (const tavlo::IoError&) {
  }
  return 0;
}
