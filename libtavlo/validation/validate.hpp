// Validation of a measured displacement field: every window gets a status.
//
// The tests run in this order, and a window keeps the status of the first test it fails; each
// later test sees only the windows that are still valid:
//  1. not computed: windows that initial marks not-computed stay so.
//  2. rejected: u or v is NaN (the analysis rejected the window).
//  3. masked: masked[k] != 0 (see mask.hpp for when a window is masked).
//  4. low correlation: corr < minCorrelation, or corr is NaN (see quality.hpp).
//  5. low peak ratio: peak ratio < minPeakRatio, or NaN.
//  6. outside limits: u < umin, u > umax, v < vmin or v > vmax.
//  7. outside limits, global standard-deviation test: with the mean and sample standard
//     deviation (n - 1) of u and of v over the windows still valid (at least 2 of them),
//     |u - mean u| > k std u or |v - mean v| > k std v. One pass.
//  8. median outlier: the normalised median test of Westerweel & Scarano (2005), below.
// Tests 4 to 8 run only when their option is set.
//
// Normalised median test. For a valid window 0 with valid 3 x 3 neighbours 1..n (not itself;
// fewer at the field's edges; neighbours of any other status do not count), and each
// component separately (shown for u):
//     um = median(u1 .. un)
//     ri = |ui - um|                      for i = 1..n
//     rm = median(r1 .. rn)
//     r0 = |u0 - um| / (rm + epsilon)
// (the median of an even count is the mean of the two middle values). The window is an outlier
// when r0 > threshold for u or for v. Every valid window is tested against the statuses at the
// start of a pass, the outliers found are marked all at once, and passes repeat until one finds
// none. A window with fewer than kMedianMinNeighbours valid neighbours when the test begins
// (at a masked border, say) is never judged by it; one that has enough at first but is left
// with fewer because the test found its neighbours to be outliers is itself an outlier (it sits
// inside a region of outliers, such as a noise strip, with nothing to confirm it). A window in
// the grid's first or last row or column, and in a repeat pass a window whose valid neighbours
// no longer surround it, is an outlier only if its value also lies outside its neighbours'
// range by more than epsilon: its neighbours lie mostly on one side, so on a gradient the plain
// test would fail it (and, in a repeat pass, eat the field from its edges), while a spurious
// vector lies outside that range.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "libtavlo/validation/field_view.hpp"
#include "libtavlo/validation/status.hpp"

namespace tavlo {

inline constexpr double kDefaultMinCorrelation = 0.5;
inline constexpr double kDefaultMinPeakRatio = 1.2;
inline constexpr double kDefaultStdThreshold = 3.0;
inline constexpr double kDefaultMedianEpsilon = 0.1; // pixels
inline constexpr double kDefaultMedianThreshold = 2.0;
inline constexpr int kMedianMinNeighbours = 2;

struct Limits {
  double umin, umax, vmin, vmax;
};

struct ValidationOptions {
  std::optional<double> minCorrelation = kDefaultMinCorrelation;
  std::optional<double> minPeakRatio;
  std::optional<Limits> limits;
  std::optional<double> stdThreshold; // k of the standard-deviation test
  bool medianTest = true;
  double medianEpsilon = kDefaultMedianEpsilon;
  double medianThreshold = kDefaultMedianThreshold;

  // Every test off: only rejection by the analysis and the mask remain.
  static ValidationOptions none() {
    ValidationOptions o;
    o.minCorrelation.reset();
    o.medianTest = false;
    return o;
  }
  bool needsCorrelation() const { return minCorrelation.has_value(); }
  bool needsPeakRatio() const { return minPeakRatio.has_value(); }
};

// Throws OptionError naming the option when a value makes no sense: minCorrelation outside
// [-1, 1]; minPeakRatio below 1 (no surface has a smaller ratio) or not finite; limits not
// numbers (infinite bounds are allowed) or with a minimum above its maximum; stdThreshold,
// medianEpsilon or medianThreshold not finite and positive.
void checkOptions(const ValidationOptions& options);

struct ValidationInput {
  FieldView field;
  std::span<const double> correlation;  // per window; needed when minCorrelation is set
  std::span<const double> peakRatio;    // per window; needed when minPeakRatio is set
  std::span<const std::uint8_t> masked; // per window, non-zero = masked; empty = no mask
  std::span<const Status> initial;      // per window, empty = all computed; only notComputed
                                        // is read
};

// The status of every window, in field order. Checks the options (OptionError) and the sizes
// of every span given (std::invalid_argument).
std::vector<Status> validate(const ValidationInput& input, const ValidationOptions& options);

// r0 of the normalised median test for u and v of every window, given the statuses that say
// which windows are valid; NaN where the window is not valid or has too few valid neighbours.
struct MedianResiduals {
  std::vector<double> ru, rv;
};
MedianResiduals normalizedMedianResiduals(const FieldView& field, std::span<const Status> status,
                                          double epsilon);

} // namespace tavlo
