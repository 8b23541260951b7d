// The covering of an image by analysis frames: per axis, the candidate tiles, the windows each
// holds exactly, and the cheapest choice among them (see tiling.hpp for the rule).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>
#include <optional>
#include <queue>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include "libtavlo/tiling/tiling.hpp"

namespace tavlo {
namespace {

std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

// One image axis, its window grid, and the driver's window geometry along it.
struct Axis {
  int extent = 0;
  int frame = 0;
  double window = 0;
  double overlap = 0;
  double step = 0;
  // The search margin: a quarter of the window height, along both axes.
  double margin = 0;
  // From a centre to the window's first row or column.
  double centreOffset = 0;
  std::vector<double> centres;
};

// The driver's bounds of one window along one axis, for a centre in coordinates of the given
// extent (the whole image or the frame), in its order of operations.
struct Bounds {
  double first, last, searchFirst, searchLast, peakOffset;
};

Bounds driverBounds(const Axis& ax, double centre, double extent) {
  Bounds b;
  b.first = centre - ax.centreOffset;
  b.last = (b.first + ax.window) - 1.0;
  b.searchFirst = (centre - ax.centreOffset) - ax.margin;
  if (b.searchFirst < 1.0) {
    b.searchFirst = 1.0;
  }
  b.searchLast = ax.margin + ((b.first + ax.window) - 1.0);
  if (b.searchLast > extent) {
    b.searchLast = extent;
  }
  // Where the zero-displacement peak sits in the correlation surface.
  b.peakOffset = (b.first - b.searchFirst) + ax.window;
  return b;
}

// A tile along one axis: its offset and its own grid.
struct Placement {
  int offset = 0;
  double step = 0;
  double overlap = 0;
  const std::vector<double>* centres = nullptr;
};

// The 0-based centre of the tile's grid at window k's position, if it has one.
std::optional<int> localIndex(const Axis& ax, int k, const Placement& p) {
  const double q = static_cast<double>(k) * ax.step - static_cast<double>(p.offset);
  if (q < 0.0 || std::fmod(q, p.step) != 0.0) {
    return std::nullopt;
  }
  const double j = q / p.step;
  if (j >= static_cast<double>(p.centres->size())) {
    return std::nullopt;
  }
  const int local = static_cast<int>(j);
  if ((*p.centres)[local] + p.offset != ax.centres[k]) {
    return std::nullopt;
  }
  return local;
}

// Window k gets, in the tile, the template and search region it has in the whole image, and
// both lie inside the image.
bool exactIn(const Axis& ax, int k, const Placement& p) {
  const std::optional<int> j = localIndex(ax, k, p);
  if (!j) {
    return false;
  }
  const double t = p.offset;
  const Bounds w = driverBounds(ax, ax.centres[k], ax.extent);
  const Bounds f = driverBounds(ax, (*p.centres)[*j], ax.frame);
  return w.first >= 1.0 && w.last <= ax.extent && f.first >= 1.0 && f.last <= ax.frame &&
         f.first + t == w.first && f.last + t == w.last && f.searchFirst + t == w.searchFirst &&
         f.searchLast + t == w.searchLast && f.peakOffset == w.peakOffset;
}

// An overlap for which the grid rule gives the step s with this window.
std::optional<double> overlapForStep(double window, double s) {
  double o = 1.0 - (s - 0.5) / window;
  for (int tries = 0; tries < 8; ++tries) {
    const double d = std::ceil((1.0 - o) * window);
    if (d == s) {
      return o;
    }
    o = d < s ? std::nextafter(o, -INFINITY) : std::nextafter(o, INFINITY);
  }
  return std::nullopt;
}

// gcd(d, |t|) of a whole step d >= 1 and an offset; d itself for t = 0.
double stepGcd(double d, long long t) {
  if (t == 0) {
    return d;
  }
  const long long at = t < 0 ? -t : t;
  const auto r = static_cast<long long>(std::fmod(d, static_cast<double>(at)));
  return static_cast<double>(std::gcd(at, r));
}

struct Candidate {
  Placement placement;
  int l = 0, r = 0; // the windows it holds exactly, inclusive
};

class AxisCovering {
public:
  explicit AxisCovering(const Axis& ax) : ax_(ax) {}

  AxisPlan plan() {
    addAlignedCandidates();
    addPlacedCandidates();
    return choose();
  }

private:
  const std::vector<double>* grid(double step, double overlap) {
    auto it = grids_.find(step);
    if (it == grids_.end()) {
      it = grids_.emplace(step, windowCentres(ax_.frame, ax_.window, overlap)).first;
    }
    return &it->second;
  }

  std::optional<Placement> placement(long long offset) {
    const double s = stepGcd(ax_.step, offset);
    const std::optional<double> o =
        s == ax_.step ? std::optional<double>(ax_.overlap) : overlapForStep(ax_.window, s);
    if (!o) {
      return std::nullopt;
    }
    const std::vector<double>* centres = grid(s, *o);
    if (centres->empty()) {
      return std::nullopt;
    }
    return Placement{static_cast<int>(offset), s, *o, centres};
  }

  // The run of windows exact in p that starts in from .. lastStart, if any.
  void addRun(const Placement& p, int from, int lastStart) {
    const int n = static_cast<int>(ax_.centres.size());
    int k = std::max(from, 0);
    lastStart = std::min(lastStart, n - 1);
    while (k <= lastStart && !exactIn(ax_, k, p)) {
      ++k;
    }
    if (k > lastStart) {
      return;
    }
    const int l = k;
    while (k + 1 < n && exactIn(ax_, k + 1, p)) {
      ++k;
    }
    candidates_.push_back({p, l, k});
  }

  // Tiles at multiples of the step: up to the last one not beyond the far edge, and the next
  // one, which reaches past it into the fill.
  void addAlignedCandidates() {
    const std::optional<Placement> base = placement(0);
    if (!base) {
      return;
    }
    const double d = ax_.step;
    const int reach = std::max(0, ax_.extent - ax_.frame);
    const double last = std::floor(reach / d);
    auto add = [&](double m) {
      Placement p = *base;
      p.offset = static_cast<int>(m * d);
      const int firstOnGrid = static_cast<int>(m);
      addRun(p, firstOnGrid, firstOnGrid + static_cast<int>(p.centres->size()) - 1);
    };
    for (double m = 0; m <= last; m += 1.0) {
      add(m);
    }
    if (reach > 0 && std::fmod(reach, d) != 0.0 && (last + 1.0) * d < ax_.extent) {
      add(last + 1.0);
    }
  }

  std::vector<bool> covered() const {
    std::vector<bool> c(ax_.centres.size(), false);
    for (const Candidate& cand : candidates_) {
      for (int k = cand.l; k <= cand.r; ++k) {
        c[k] = true;
      }
    }
    return c;
  }

  // The offsets at which window k can be exact: its search region inside the tile, the tile
  // border only where the image border is, and its centre within the reach of a tile grid.
  std::optional<std::pair<long long, long long>> offsetRange(int k) const {
    const double c = ax_.centres[k];
    const double lo = (c - ax_.centreOffset) - ax_.margin;
    const double hi = ax_.margin + (((c - ax_.centreOffset) + ax_.window) - 1.0);
    const double h = ax_.window * 0.5 + ax_.window * 0.25;
    const double firstCentre = std::floor(h) + 0.5;
    const double lastBound = (ax_.frame - std::ceil(h)) + 1.0;
    double tMin = std::ceil(c - lastBound);
    double tMax = std::floor(c - firstCentre);
    if (lo >= 1.0) {
      tMax = std::min(tMax, std::floor(lo - 1.0));
    } else {
      tMin = std::max(tMin, 0.0);
      tMax = std::min(tMax, 0.0);
    }
    if (hi <= ax_.extent) {
      tMin = std::max(tMin, std::ceil(hi - ax_.frame));
    } else {
      tMin = std::max(tMin, static_cast<double>(ax_.extent - ax_.frame));
      tMax = std::min(tMax, static_cast<double>(ax_.extent - ax_.frame));
    }
    if (!(tMin <= tMax) || tMax - tMin > 4.0 * ax_.frame) {
      return std::nullopt;
    }
    return std::make_pair(static_cast<long long>(tMin), static_cast<long long>(tMax));
  }

  // A tile of its own placement for each window that no aligned tile holds: of the offsets
  // that hold it, the one with the coarsest grid, then the furthest on.
  void addPlacedCandidates() {
    std::vector<bool> done = covered();
    for (int k = 0; k < static_cast<int>(done.size()); ++k) {
      if (done[k]) {
        continue;
      }
      const auto range = offsetRange(k);
      if (!range) {
        continue;
      }
      std::vector<std::pair<double, long long>> offsets;
      for (long long t = range->second; t >= range->first; --t) {
        offsets.emplace_back(stepGcd(ax_.step, t), t);
      }
      std::stable_sort(offsets.begin(), offsets.end(),
                       [](const auto& a, const auto& b) { return a.first > b.first; });
      for (const auto& [g, t] : offsets) {
        const std::optional<Placement> p = placement(t);
        if (p && exactIn(ax_, k, *p)) {
          int l = k;
          while (l > 0 && exactIn(ax_, l - 1, *p)) {
            --l;
          }
          const std::size_t before = candidates_.size();
          addRun(*p, l, k);
          for (std::size_t c = before; c < candidates_.size(); ++c) {
            for (int w = candidates_[c].l; w <= candidates_[c].r; ++w) {
              done[w] = true;
            }
          }
          break;
        }
      }
    }
  }

  // The cheapest choice: fewest centres computed, then fewest tiles, then each tile reaching
  // as far as it can from the near end. best[p] covers windows p .. n-1; it never increases
  // with p, so a tile that holds windows l..r is best left at r. Windows that no tile holds
  // are skipped (not computed).
  AxisPlan choose() {
    // centres computed, tiles, then the reach (negated, so that the further one sorts first)
    using Cost = std::tuple<std::size_t, std::size_t, int>;
    const int n = static_cast<int>(ax_.centres.size());
    std::vector<Cost> best(n + 1, Cost{0, 0, 0});
    std::vector<int> via(n + 1, -1); // candidate index, or -1: window p not computed
    std::vector<int> order(candidates_.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return candidates_[a].r > candidates_[b].r; });
    using Entry = std::pair<Cost, int>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> active;
    std::size_t next = 0;
    for (int p = n - 1; p >= 0; --p) {
      while (next < order.size() && candidates_[order[next]].r == p) {
        const Candidate& c = candidates_[order[next]];
        const Cost& rest = best[c.r + 1];
        active.push({{std::get<0>(rest) + c.placement.centres->size(), std::get<1>(rest) + 1, -c.r},
                     order[next]});
        ++next;
      }
      while (!active.empty() && candidates_[active.top().second].l > p) {
        active.pop();
      }
      if (active.empty()) {
        best[p] = best[p + 1];
      } else {
        best[p] = active.top().first;
        via[p] = active.top().second;
      }
    }

    AxisPlan plan;
    plan.extent = ax_.extent;
    plan.frame = ax_.frame;
    plan.centres = ax_.centres;
    plan.owner.assign(n, -1);
    for (int p = 0; p < n;) {
      if (via[p] < 0) {
        ++p;
        continue;
      }
      const Candidate& c = candidates_[via[p]];
      for (int k = p; k <= c.r; ++k) {
        plan.owner[k] = static_cast<int>(plan.tiles.size());
      }
      AxisTile t;
      t.offset = c.placement.offset;
      t.overlap = c.placement.overlap;
      t.step = c.placement.step;
      t.gridSize = static_cast<int>(c.placement.centres->size());
      t.first = p;
      t.last = c.r + 1;
      t.localFirst = *localIndex(ax_, p, c.placement);
      t.stride = static_cast<int>(ax_.step / c.placement.step);
      plan.tiles.push_back(t);
      p = c.r + 1;
    }
    return plan;
  }

  const Axis& ax_;
  std::map<double, std::vector<double>> grids_;
  std::vector<Candidate> candidates_;
};

// The largest whole window extent whose grid has a centre in an axis of the given extent.
int largestWindow(int extent) {
  for (int n = extent; n > 0; --n) {
    if (!windowCentres(extent, n, 0.0).empty()) {
      return n;
    }
  }
  return 0;
}

// The smallest whole extent whose grid has a centre for this window.
int smallestExtent(double window) {
  const double h = window * 0.5 + window * 0.25;
  return static_cast<int>(std::ceil(std::floor(h) + std::ceil(h) - 0.5));
}

struct AxisNames {
  const char* extent;  // "rows"
  const char* window;  // "window height (nx_pixel)"
  const char* overlap; // "row overlap (overlap_x)"
};

Axis makeAxis(int extent, int frame, double window, double overlap, double margin,
              const AxisNames& names) {
  if (!std::isfinite(window) || window <= 0.0) {
    throw std::invalid_argument(std::string(names.window) +
                                " must be a positive number of pixels (got " + num(window) + ")");
  }
  if (!std::isfinite(overlap)) {
    throw std::invalid_argument(std::string(names.overlap) + " must be a finite fraction (got " +
                                num(overlap) + ")");
  }
  Axis ax;
  ax.extent = extent;
  ax.frame = frame;
  ax.window = window;
  ax.overlap = overlap;
  ax.step = std::ceil((1.0 - overlap) * window);
  ax.margin = margin;
  ax.centreOffset = window * 0.5 + 0.5;
  if (!(ax.step >= 1.0) || !std::isfinite(ax.step)) {
    throw std::invalid_argument(std::string(names.overlap) +
                                " must be below 1 and leave a finite step between windows (got " +
                                num(overlap) + " with a window of " + num(window) + ")");
  }
  if (windowCentres(frame, window, overlap).empty()) {
    throw std::invalid_argument("windows of " + num(window) + " " + names.extent +
                                " do not fit the analysis frame of " + std::to_string(frame) + " " +
                                names.extent + " (at most " + std::to_string(largestWindow(frame)) +
                                ")");
  }
  ax.centres = windowCentres(extent, window, overlap);
  return ax;
}

} // namespace

std::size_t TilePlan::tileWindows() const {
  std::size_t gx = 0, gy = 0;
  for (const AxisTile& t : x.tiles) {
    gx += static_cast<std::size_t>(t.gridSize);
  }
  for (const AxisTile& t : y.tiles) {
    gy += static_cast<std::size_t>(t.gridSize);
  }
  return gx * gy;
}

TilePlan planTiles(int rows, int cols, const GridSettings& settings) {
  if (rows < 1 || cols < 1) {
    throw std::invalid_argument("an image must have at least one row and one column (got " +
                                std::to_string(rows) + " x " + std::to_string(cols) + ")");
  }
  const double margin = settings.nx_pixel * 0.25;
  const Axis x = makeAxis(rows, kFrameRows, settings.nx_pixel, settings.overlap_x, margin,
                          {"rows", "window height (nx_pixel)", "row overlap (overlap_x)"});
  const Axis y = makeAxis(cols, kFrameCols, settings.ny_pixel, settings.overlap_y, margin,
                          {"columns", "window width (ny_pixel)", "column overlap (overlap_y)"});
  if (x.centres.empty() || y.centres.empty()) {
    throw std::invalid_argument("the image (" + std::to_string(rows) + " x " +
                                std::to_string(cols) + ") is too small for windows of " +
                                num(settings.nx_pixel) + " x " + num(settings.ny_pixel) +
                                ": one window and its search margin need at least " +
                                std::to_string(smallestExtent(settings.nx_pixel)) + " x " +
                                std::to_string(smallestExtent(settings.ny_pixel)) + " pixels");
  }

  TilePlan plan;
  plan.rows = rows;
  plan.cols = cols;
  plan.settings = settings;
  plan.x = AxisCovering(x).plan();
  plan.y = AxisCovering(y).plan();
  for (std::size_t j = 0; j < plan.y.tiles.size(); ++j) {
    for (std::size_t i = 0; i < plan.x.tiles.size(); ++i) {
      Tile t;
      t.index = plan.tiles.size();
      t.rowTile = static_cast<int>(i);
      t.colTile = static_cast<int>(j);
      t.row0 = plan.x.tiles[i].offset;
      t.col0 = plan.y.tiles[j].offset;
      t.settings = settings;
      t.settings.overlap_x = plan.x.tiles[i].overlap;
      t.settings.overlap_y = plan.y.tiles[j].overlap;
      plan.tiles.push_back(t);
    }
  }
  return plan;
}

} // namespace tavlo
