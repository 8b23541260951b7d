/*
 * Maps a double to null, an integer or a floating-point JSON value, testing finiteness first.
 */
#include "libtavlo/json_number.hpp"

#include <cmath>
#include <cstdint>

namespace tavlo {

nlohmann::ordered_json jsonNumber(double v) {
  if (!std::isfinite(v))
    return nullptr;
  if (v == std::floor(v) && std::fabs(v) < 0x1p53)
    return static_cast<int64_t>(v);
  return v;
}

} // namespace tavlo
