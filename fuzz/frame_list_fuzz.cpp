// The frame list and every pairing of its frames on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "libtavlo/errors.hpp"
#include "libtavlo/sequence.hpp"

// Parses the bytes into one frame list, then pairs that list in four modes and labels each
// resulting pair. Parsing stands outside the try, so an exception from it ends the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<tavlo::FrameRef> frames;
  for (const auto& path : tavlo::parseFrameList(text, "base"))
    frames.push_back({path});
  for (tavlo::PairingMode mode : {tavlo::PairingMode::Sequential, tavlo::PairingMode::Consecutive,
                                  tavlo::PairingMode::Reference, tavlo::PairingMode::Pattern}) {
    // Caught per mode, so a refusal in one does not skip the rest.
    try {
      const auto pairs = tavlo::pairFrames(frames, {mode, {}}, [](const std::string&) {});
      for (const auto& p : pairs)
        (void)tavlo::pairLabel(p);
    } catch (const tavlo::UsageError&) {
    }
  }
  return 0;
}
