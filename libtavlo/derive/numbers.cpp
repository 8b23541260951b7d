#include "libtavlo/derive/numbers.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace tavlo {

std::string formatShortest(double v) {
  if (std::isnan(v)) {
    return "NaN";
  }
  if (std::isinf(v)) {
    return v > 0 ? "Inf" : "-Inf";
  }
  if (v == 0.0) {
    return "0";
  }
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}

double snapToQuantum(double v, double perUnit) {
  const double scaled = v * perUnit;
  // Beyond 2^52 quanta every double is already a whole number of them.
  if (!std::isfinite(scaled) || std::fabs(scaled) >= 4503599627370496.0) {
    return v;
  }
  const double k = std::round(scaled);
  if (std::fabs(scaled - k) > 1e-6) {
    return v;
  }
  // k and perUnit are exact, so the quotient is the double nearest k / perUnit.
  return k / perUnit;
}

std::optional<double> readNumber(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) {
    return std::nullopt;
  }
  return v;
}

} // namespace tavlo
