/*
 * Replaces outlier vectors by the inverse-distance weighted mean of their usable neighbours, in
 * rounds, so that values filled in one round feed the next and gaps close from their rim inwards.
 * The input field is left untouched: results, statuses and the number of rounds go into a separate
 * output. The source flags say which output values may be read, and the target list holds the
 * outliers still waiting.
 */
#include "libtavlo/validation/replace.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "libtavlo/option_error.hpp"

namespace tavlo {

namespace {

// Coinciding centres could put two neighbours at distance 0, which makes the weight 1 / distance
// infinite and the mean NaN.
void checkDistinct(std::span<const double> centres, const char* name) {
  for (std::size_t k = 1; k < centres.size(); ++k) {
    if (centres[k] == centres[k - 1]) {
      throw std::invalid_argument(std::string("window centres ") + name + "[" +
                                  std::to_string(k - 1) + "] and " + name + "[" +
                                  std::to_string(k) + "] coincide; expected distinct centres");
    }
  }
}

} // namespace

void checkOptions(const ReplaceOptions& o) {
  if (o.maxIterations < 1 || o.maxIterations > kMaxReplaceIterations) {
    throw OptionError(option::replaceIterations, "the number of replacement rounds must be 1 to " +
                                                     std::to_string(kMaxReplaceIterations) +
                                                     ", got " + std::to_string(o.maxIterations));
  }
}

ReplacedField replaceOutliers(const FieldView& f, std::span<const Status> status,
                              std::span<const std::uint8_t> masked, const ReplaceOptions& o) {
  checkOptions(o);
  checkField(f);
  const WindowGrid& g = f.grid;
  // An empty mask span means that no window is masked; otherwise it needs one flag per window, as
  // it is indexed alongside the statuses.
  if (status.size() != g.size() || (!masked.empty() && masked.size() != g.size())) {
    throw std::invalid_argument("replaceOutliers: " + std::to_string(status.size()) +
                                " statuses and " + std::to_string(masked.size()) +
                                " mask flags for " + std::to_string(g.size()) + " windows");
  }
  checkDistinct(g.xr, "xr");
  checkDistinct(g.yc, "yc");

  // NaN is the starting value, so a window that is neither valid nor filled later stays NaN and
  // keeps its status.
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  ReplacedField out{std::vector<double>(g.size(), nan), std::vector<double>(g.size(), nan),
                    std::vector<Status>(status.begin(), status.end()), 0};
  std::vector<std::uint8_t> source(g.size(), 0);
  std::vector<std::size_t> targets;
  for (std::size_t k = 0; k < g.size(); ++k) {
    if (status[k] == Status::valid) {
      out.u[k] = f.u[k];
      out.v[k] = f.v[k];
      source[k] = 1;
    } else if (isOutlier(status[k]) && (masked.empty() || masked[k] == 0)) {
      targets.push_back(k);
    }
  }

  struct Fill {
    std::size_t k;
    double u, v;
  };
  // Fills are held back until the whole round is computed, so the result does not depend on the
  // order in which targets are visited.
  std::vector<Fill> fills;
  for (int round = 0; round < o.maxIterations && !targets.empty(); ++round) {
    fills.clear();
    std::size_t kept = 0;
    for (std::size_t k : targets) {
      // Splits the field index into row and column: with 5 rows, k = 7 is i = 2, j = 1.
      const std::size_t i = k % g.rows(), j = k / g.rows();
      double sw = 0, su = 0, sv = 0;
      g.forEachNeighbour(i, j, [&](std::size_t ii, std::size_t jj, std::size_t n) {
        if (source[n] != 0) {
          // A neighbour of value 4 at distance 1 and one of value 1 at distance 2 give (4 + 0.5) /
          // 1.5 = 3.
          const double w = 1.0 / std::hypot(g.xr[ii] - g.xr[i], g.yc[jj] - g.yc[j]);
          sw += w;
          su += w * out.u[n];
          sv += w * out.v[n];
        }
      });
      if (sw > 0) {
        fills.push_back({k, su / sw, sv / sw});
      } else {
        // Targets without a usable neighbour are compacted in place for the next round; kept never
        // overtakes the element being read.
        targets[kept++] = k;
      }
    }
    targets.resize(kept);
    // With no new sources another round would find the same neighbours, so the remaining targets
    // cannot be filled. Leaving here also keeps the empty round out of the count.
    if (fills.empty()) {
      break;
    }
    for (const Fill& fill : fills) {
      out.u[fill.k] = fill.u;
      out.v[fill.k] = fill.v;
      out.status[fill.k] = Status::replaced;
      source[fill.k] = 1;
    }
    ++out.rounds;
  }
  return out;
}

} // namespace tavlo
