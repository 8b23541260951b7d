// The binary PNM reader on arbitrary bytes, with a small pixel limit so that every input is
// decoded or refused quickly.
#include <cstddef>
#include <cstdint>
#include <span>

#include "libtavlo/errors.hpp"
#include "libtavlo/pnm.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavlo::ReadOptions options;
  options.maxPixels = 1 << 16;
  try {
    tavlo::Image im = tavlo::decodePnm(
        std::as_bytes(std::span(data, size)), "fuzz.pgm", [](const std::string&) {}, options);
    if (im.pixels.size() != static_cast<std::size_t>(im.rows) * im.cols)
      __builtin_trap();
  } catch (const tavlo::IoError&) {
  }
  return 0;
}
