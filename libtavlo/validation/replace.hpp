// Replacement of outliers by an iterative distance-weighted local mean.
//
// Targets: the windows whose status is an outlier (isOutlier in status.hpp: rejected, low
// correlation, low peak ratio, outside limits, median outlier) and that are not masked.
// Masked and not-computed windows are never filled and never sources.
// Sources: valid windows, and windows filled in an earlier round.
// Each round, every target not yet filled that has at least one source among its 3 x 3
// neighbours gets
//     u = sum(w_k u_k) / sum(w_k),  v likewise,  w_k = 1 / d_k,
// over those sources, d_k the distance in pixels between the two window centres
// (sqrt(dxr^2 + dyc^2): on a square grid of step s, 1/s for the 4 edge neighbours and
// 1/(s sqrt 2) for the 4 diagonal ones). All windows of a round are filled from the state at its
// start (so the result does not depend on the order of the windows), then become sources for
// the next round. Rounds stop when one fills nothing or after maxIterations rounds: a hole of
// up to 2 * maxIterations windows across is filled. Filled windows get the status replaced;
// targets left unfilled keep their status.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "libtavlo/validation/field_view.hpp"
#include "libtavlo/validation/status.hpp"

namespace tavlo {

inline constexpr int kDefaultReplaceIterations = 5;
inline constexpr int kMaxReplaceIterations = 1000;

struct ReplaceOptions {
  int maxIterations = kDefaultReplaceIterations; // 1 .. kMaxReplaceIterations
};

// Throws OptionError (--replace-iterations) for an iteration count outside its range.
void checkOptions(const ReplaceOptions& options);

struct ReplacedField {
  // Valid windows keep their vectors, replaced ones carry the filled vectors, every other
  // window is NaN.
  std::vector<double> u, v;
  std::vector<Status> status; // the input statuses with filled windows set to replaced
  int rounds = 0;             // rounds that filled at least one window
};

// masked: per window, non-zero = masked (may be empty). A masked window that is also rejected
// keeps its status but is still never filled. Throws std::invalid_argument for mismatched
// sizes or two neighbouring centres at the same position.
ReplacedField replaceOutliers(const FieldView& field, std::span<const Status> status,
                              std::span<const std::uint8_t> masked, const ReplaceOptions& options);

} // namespace tavlo
