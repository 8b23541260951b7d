// The frame list and the pairing of its frames on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "libtavlo/errors.hpp"
#include "libtavlo/sequence.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto frames = tavlo::parseFrameList(text, "base");
  for (tavlo::Pairing pairing : {tavlo::Pairing::Sequential, tavlo::Pairing::Consecutive}) {
    try {
      const auto pairs = tavlo::pairFrames(frames, pairing);
      for (const auto& p : pairs)
        (void)tavlo::pairLabel(p);
    } catch (const tavlo::UsageError&) {
    }
  }
  return 0;
}
