// The polygon file of a mask on arbitrary text: parsed, then rasterized over a small image.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "libtavlo/option_error.hpp"
#include "libtavlo/validation/mask.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto polygons = tavlo::parsePolygons(text);
    const tavlo::PixelMask mask = tavlo::maskFromPolygons(polygons, 24, 32);
    if (mask.count() > 24u * 32u)
      __builtin_trap();
  } catch (const tavlo::OptionError&) {
  }
  return 0;
}
