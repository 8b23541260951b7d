#include "libtavlo/validation/validate.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include "libtavlo/option_error.hpp"

namespace tavlo {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string num(double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", x);
  return buf;
}

void requirePositive(std::string_view option, double x, const char* what) {
  if (!std::isfinite(x) || !(x > 0)) {
    throw OptionError(option, std::string(what) + " must be a positive number, got " + num(x));
  }
}

void checkSpan(std::size_t size, std::size_t expected, const char* what) {
  if (size != expected) {
    throw std::invalid_argument(std::string(what) + " holds " + std::to_string(size) +
                                " values; expected one per window (" + std::to_string(expected) +
                                ")");
  }
}

// Median of the first n values of a (reordered in place).
double median(std::array<double, 8>& a, int n) {
  std::sort(a.begin(), a.begin() + n);
  return n % 2 == 1 ? a[n / 2] : 0.5 * (a[n / 2 - 1] + a[n / 2]);
}

// r0 of one component from the window's value and its n neighbours' values.
double residual(double x0, std::array<double, 8> x, int n, double epsilon) {
  const double um = median(x, n);
  std::array<double, 8> r;
  for (int k = 0; k < n; ++k) {
    r[k] = std::abs(x[k] - um);
  }
  const double rm = median(r, n);
  return std::abs(x0 - um) / (rm + epsilon);
}

// The valid 3 x 3 neighbours of window (i, j): their count, and their u and v in nu, nv.
int validNeighbours(const FieldView& f, std::span<const Status> status, std::size_t i,
                    std::size_t j, std::array<double, 8>& nu, std::array<double, 8>& nv) {
  int n = 0;
  f.grid.forEachNeighbour(i, j, [&](std::size_t, std::size_t, std::size_t k) {
    if (status[k] == Status::valid) {
      nu[n] = f.u[k];
      nv[n] = f.v[k];
      ++n;
    }
  });
  return n;
}

// r0 of u and of v of window k0 against its n valid neighbours' nu and nv.
std::pair<double, double> windowResiduals(const FieldView& f, std::size_t k0,
                                          const std::array<double, 8>& nu,
                                          const std::array<double, 8>& nv, int n, double epsilon) {
  return {residual(f.u[k0], nu, n, epsilon), residual(f.v[k0], nv, n, epsilon)};
}

void stdTest(const FieldView& f, std::vector<Status>& status, double k) {
  double n = 0, su = 0, sv = 0;
  for (std::size_t w = 0; w < status.size(); ++w) {
    if (status[w] == Status::valid) {
      ++n;
      su += f.u[w];
      sv += f.v[w];
    }
  }
  if (n < 2) {
    return;
  }
  const double mu = su / n, mv = sv / n;
  double qu = 0, qv = 0;
  for (std::size_t w = 0; w < status.size(); ++w) {
    if (status[w] == Status::valid) {
      qu += (f.u[w] - mu) * (f.u[w] - mu);
      qv += (f.v[w] - mv) * (f.v[w] - mv);
    }
  }
  const double du = k * std::sqrt(qu / (n - 1)), dv = k * std::sqrt(qv / (n - 1));
  for (std::size_t w = 0; w < status.size(); ++w) {
    if (status[w] == Status::valid && (std::abs(f.u[w] - mu) > du || std::abs(f.v[w] - mv) > dv)) {
      status[w] = Status::outsideLimits;
    }
  }
}

// Whether x lies more than epsilon below or above every one of the n values.
bool outsideRange(double x, const std::array<double, 8>& values, int n, double epsilon) {
  const auto [lo, hi] = std::minmax_element(values.begin(), values.begin() + n);
  return x < *lo - epsilon || x > *hi + epsilon;
}

// Whether window (i, j) lies in the first or last row or column of a grid that extends along
// that axis.
bool onGridEdge(const WindowGrid& g, std::size_t i, std::size_t j) {
  return (g.rows() > 1 && (i == 0 || i + 1 == g.rows())) ||
         (g.cols() > 1 && (j == 0 || j + 1 == g.cols()));
}

// Whether window (i, j) has a valid neighbour on both sides along every axis on which the grid
// extends both ways from it.
bool twoSided(const FieldView& f, std::span<const Status> status, std::size_t i, std::size_t j) {
  const WindowGrid& g = f.grid;
  bool above = false, below = false, left = false, right = false;
  g.forEachNeighbour(i, j, [&](std::size_t ii, std::size_t jj, std::size_t k) {
    if (status[k] != Status::valid)
      return;
    above = above || ii < i;
    below = below || ii > i;
    left = left || jj < j;
    right = right || jj > j;
  });
  const bool rowsBothWays = i > 0 && i + 1 < g.rows();
  const bool colsBothWays = j > 0 && j + 1 < g.cols();
  return (!rowsBothWays || (above && below)) && (!colsBothWays || (left && right));
}

void medianTest(const FieldView& f, std::vector<Status>& status, double epsilon, double threshold) {
  const WindowGrid& g = f.grid;
  std::array<double, 8> nu, nv;
  // Which windows the test can judge from the start; one that loses that support to the test
  // itself is left among outliers and is judged an outlier too.
  std::vector<std::uint8_t> supported(g.size(), 0);
  for (std::size_t j = 0; j < g.cols(); ++j) {
    for (std::size_t i = 0; i < g.rows(); ++i) {
      supported[g.index(i, j)] = validNeighbours(f, status, i, j, nu, nv) >= kMedianMinNeighbours;
    }
  }
  std::vector<std::size_t> found;
  bool firstPass = true;
  do {
    found.clear();
    for (std::size_t j = 0; j < g.cols(); ++j) {
      for (std::size_t i = 0; i < g.rows(); ++i) {
        const std::size_t k = g.index(i, j);
        if (status[k] != Status::valid || supported[k] == 0) {
          continue;
        }
        const int n = validNeighbours(f, status, i, j, nu, nv);
        if (n < kMedianMinNeighbours) {
          found.push_back(k);
          continue;
        }
        // A repeat pass may leave a window whose neighbours on one side were just found to be
        // outliers with a one-sided neighbourhood. In a smooth gradient its own value then lies
        // at the end of its neighbours' range, the test fails it, and the next pass fails the
        // window behind it: the field would be eaten row by row from any edge. Such a window is
        // an outlier only if its value also lies outside its neighbours' range by more than
        // epsilon, as a spurious vector does and a value on a gradient does not.
        // A window on the grid's edge has its neighbours on one side from the start, and the
        // same rule holds for it in every pass: a border row on a gradient of more than twice
        // epsilon per grid step fails the plain test, since most of its neighbours lie one step
        // inwards.
        const bool judgedAsInside =
            !onGridEdge(g, i, j) && (firstPass || twoSided(f, status, i, j));
        const auto [ru, rv] = windowResiduals(f, k, nu, nv, n, epsilon);
        const bool failsU =
            ru > threshold && (judgedAsInside || outsideRange(f.u[k], nu, n, epsilon));
        const bool failsV =
            rv > threshold && (judgedAsInside || outsideRange(f.v[k], nv, n, epsilon));
        if (failsU || failsV) {
          found.push_back(k);
        }
      }
    }
    for (std::size_t k : found) {
      status[k] = Status::medianOutlier;
    }
    firstPass = false;
  } while (!found.empty());
}

} // namespace

void checkOptions(const ValidationOptions& o) {
  if (o.minCorrelation && !(*o.minCorrelation >= -1 && *o.minCorrelation <= 1)) {
    throw OptionError(option::minCorrelation,
                      "the minimum correlation coefficient must lie in [-1, 1], got " +
                          num(*o.minCorrelation));
  }
  if (o.minPeakRatio && !(std::isfinite(*o.minPeakRatio) && *o.minPeakRatio >= 1)) {
    throw OptionError(option::minPeakRatio,
                      "the minimum peak ratio must be a number of at least 1 (a best peak is "
                      "never below the second), got " +
                          num(*o.minPeakRatio));
  }
  if (o.limits) {
    const Limits& l = *o.limits;
    for (double x : {l.umin, l.umax, l.vmin, l.vmax}) {
      if (std::isnan(x)) {
        throw OptionError(option::limits, "expected umin,umax,vmin,vmax as numbers, got NaN");
      }
    }
    if (l.umin > l.umax || l.vmin > l.vmax) {
      throw OptionError(option::limits, "expected umin <= umax and vmin <= vmax, got " +
                                            num(l.umin) + "," + num(l.umax) + "," + num(l.vmin) +
                                            "," + num(l.vmax));
    }
  }
  if (o.stdThreshold) {
    requirePositive(option::stdThreshold, *o.stdThreshold, "the number of standard deviations");
  }
  if (o.medianTest) {
    requirePositive(option::medianEpsilon, o.medianEpsilon, "the median test's epsilon");
    requirePositive(option::medianThreshold, o.medianThreshold, "the median test's threshold");
  }
}

std::vector<Status> validate(const ValidationInput& in, const ValidationOptions& o) {
  checkOptions(o);
  const FieldView& f = in.field;
  checkField(f);
  const std::size_t n = f.grid.size();
  if (o.needsCorrelation()) {
    checkSpan(in.correlation.size(), n, "the correlation coefficients");
  }
  if (o.needsPeakRatio()) {
    checkSpan(in.peakRatio.size(), n, "the peak ratios");
  }
  if (!in.masked.empty()) {
    checkSpan(in.masked.size(), n, "the window mask");
  }
  if (!in.initial.empty()) {
    checkSpan(in.initial.size(), n, "the initial statuses");
  }

  std::vector<Status> status(n, Status::valid);
  for (std::size_t k = 0; k < n; ++k) {
    Status& s = status[k];
    if (!in.initial.empty() && in.initial[k] == Status::notComputed) {
      s = Status::notComputed;
    } else if (std::isnan(f.u[k]) || std::isnan(f.v[k])) {
      s = Status::rejected;
    } else if (!in.masked.empty() && in.masked[k] != 0) {
      s = Status::masked;
    } else if (o.minCorrelation && !(in.correlation[k] >= *o.minCorrelation)) {
      s = Status::lowCorrelation;
    } else if (o.minPeakRatio && !(in.peakRatio[k] >= *o.minPeakRatio)) {
      s = Status::lowPeakRatio;
    } else if (o.limits && !(f.u[k] >= o.limits->umin && f.u[k] <= o.limits->umax &&
                             f.v[k] >= o.limits->vmin && f.v[k] <= o.limits->vmax)) {
      s = Status::outsideLimits;
    }
  }
  if (o.stdThreshold) {
    stdTest(f, status, *o.stdThreshold);
  }
  if (o.medianTest) {
    medianTest(f, status, o.medianEpsilon, o.medianThreshold);
  }
  return status;
}

MedianResiduals normalizedMedianResiduals(const FieldView& f, std::span<const Status> status,
                                          double epsilon) {
  checkField(f);
  checkSpan(status.size(), f.grid.size(), "the statuses");
  requirePositive(option::medianEpsilon, epsilon, "the median test's epsilon");
  const WindowGrid& g = f.grid;
  MedianResiduals r{std::vector<double>(g.size(), kNaN), std::vector<double>(g.size(), kNaN)};
  for (std::size_t j = 0; j < g.cols(); ++j) {
    for (std::size_t i = 0; i < g.rows(); ++i) {
      const std::size_t k = g.index(i, j);
      std::array<double, 8> nu, nv;
      const int n = status[k] == Status::valid ? validNeighbours(f, status, i, j, nu, nv) : 0;
      if (n >= kMedianMinNeighbours) {
        std::tie(r.ru[k], r.rv[k]) = windowResiduals(f, k, nu, nv, n, epsilon);
      }
    }
  }
  return r;
}

} // namespace tavlo
