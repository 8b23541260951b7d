// The explicit pairs file (--pairs) on arbitrary text: its words, quotes and comments, and the
// checks of every line. The paths are taken from a directory that does not exist, so that no
// frame of the text exists and every line that names two is reported.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "libtavlo/errors.hpp"
#include "libtavlo/sequence.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto pairs = tavlo::parsePairs(text, "/nonexistent-tavlo-fuzz", "pairs.txt");
    for (const auto& p : pairs)
      (void)tavlo::pairLabel(p);
  } catch (const tavlo::UsageError&) {
  }
  return 0;
}
