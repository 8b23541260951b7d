/*
 * Spells the non-finite values itself and leaves the rest to to_chars, whose longest result here
 * is 24 characters.
 */
#include "libtavlo/number_text.hpp"

#include <charconv>
#include <cmath>

namespace tavlo {

std::string formatNumber(double v) {
  if (std::isnan(v))
    return "NaN";
  if (std::isinf(v))
    return v > 0 ? "Inf" : "-Inf";
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}

} // namespace tavlo
