// The analysis's window grid along one axis of any extent: the same formulas and the same range
// rule, so that every centre has the bits the analysis gives it.
#include <cmath>
#include <limits>
#include <stdexcept>

#include "libtavlo/tiling/tiling.hpp"

namespace tavlo {
namespace {

constexpr double kMaxCount = 2147483647.0;

double defaultNaN() {
  // The processor's default NaN has the sign bit set.
  return -std::numeric_limits<double>::quiet_NaN();
}

void checkCount(double ndbl) {
  if (ndbl > kMaxCount) {
    throw std::length_error("the window grid would have more than 2147483647 centres");
  }
}

// a : d : b for a non-integer a: the count is rounded, the end bound is taken exactly when it
// is reached within rounding, and the row is filled from both ends.
std::vector<double> floatRange(double a, double d, double b) {
  double ndbl = std::floor((b - a) / d + 0.5);
  double apnd = a + ndbl * d;
  const double cdiff = d > 0.0 ? apnd - b : b - apnd;
  const double absa = std::fabs(a);
  const double absb = std::fabs(b);
  // Twice the machine epsilon, relative to the larger end.
  const double tol = 4.4408920985006262E-16 * (absa > absb ? absa : absb);
  if (std::fabs(cdiff) < tol) {
    ndbl += 1.0;
    apnd = b;
  } else if (cdiff > 0.0) {
    apnd = a + (ndbl - 1.0) * d;
  } else {
    ndbl += 1.0;
  }
  checkCount(ndbl);
  const int n = ndbl > 0.0 ? static_cast<int>(ndbl) : 0;
  std::vector<double> y(static_cast<std::size_t>(n));
  if (n == 0) {
    return y;
  }
  y[0] = a;
  if (n < 2) {
    return y;
  }
  y[n - 1] = apnd;
  const int m = (n - 1) / 2;
  for (int k = 1; k <= m - 1; k++) {
    const double kd = static_cast<double>(k) * d;
    y[k] = a + kd;
    y[n - 1 - k] = apnd - kd;
  }
  if (2 * m == n - 1) {
    y[m] = (a + apnd) * 0.5;
  } else {
    const double md = static_cast<double>(m) * d;
    y[m] = a + md;
    y[m + 1] = apnd - md;
  }
  return y;
}

std::vector<double> range(double a, double d, double b) {
  if (std::isnan(a) || std::isnan(d) || std::isnan(b)) {
    return {defaultNaN()};
  }
  if (d == 0.0 || (a < b && d < 0.0) || (b < a && d > 0.0)) {
    return {};
  }
  const bool endInfinite = std::isinf(a) || std::isinf(b);
  const bool stepInfinite = std::isinf(d);
  if (endInfinite && (stepInfinite || a == b)) {
    return {defaultNaN()};
  }
  if (stepInfinite) {
    return {a};
  }
  if (std::floor(a) == a) {
    const double ndbl = std::floor((b - a) / d) + 1.0;
    checkCount(ndbl);
    std::vector<double> y(ndbl > 0.0 ? static_cast<std::size_t>(ndbl) : 0);
    for (std::size_t k = 0; k < y.size(); k++) {
      y[k] = a + d * static_cast<double>(k);
    }
    return y;
  }
  return floatRange(a, d, b);
}

} // namespace

std::vector<double> windowCentres(double extent, double window, double overlap) {
  const double d = std::ceil((1.0 - overlap) * window);
  // The sum of the two exact scalings, not window * 0.75.
  const double h = window * 0.5 + window * 0.25;
  const double a = std::floor(h) + 0.5;
  const double b = (extent - std::ceil(h)) + 1.0;
  return range(a, d, b);
}

} // namespace tavlo
