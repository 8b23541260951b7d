// The analysis of single windows on a whole image, from the module's own per-window functions:
// the template and the search region cut from the whole image (the region clipped to it), the
// normalized correlation, the peak fit and the driver's displacement formula. The reference for
// every tiled analysis; and the particle motion that puts correlation peaks next to the edges
// of their search regions, where a region cut differently shows.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/findpeak32.h"
#include "correlation/xcorr2_norm.h"
#include "libtavlo/tiling/tiling.hpp"
#include "tests/support/grid_rule.hpp"
#include "tests/support/module_harness.hpp"
#include "tests/support/particles.hpp"

namespace tavlo::test {

using tavlo::GridSettings;

struct Displacement {
  double u, v;
};

// Rows first..last (1-based, inclusive) and the same for columns of a column-major image.
inline zexArray_real_T* cut(const std::vector<double>& im, int rows, double r0, double r1,
                            double c0, double c1) {
  const int nr = static_cast<int>(r1 - r0) + 1, nc = static_cast<int>(c1 - c0) + 1;
  std::vector<double> block;
  block.reserve(static_cast<std::size_t>(nr) * nc);
  for (int c = 0; c < nc; ++c) {
    for (int r = 0; r < nr; ++r) {
      block.push_back(im[(static_cast<int>(r0) - 1 + r) +
                         static_cast<std::size_t>(rows) * (static_cast<int>(c0) - 1 + c)]);
    }
  }
  return makeRealArray(nr, nc, block);
}

// The analysis of the window centred at (xc, yc) on the whole rows x cols image.
inline Displacement referenceWindow(const ModuleInstance& inst, const ImagePair& im, int rows,
                                    int cols, const GridSettings& s, double xc, double yc) {
  const double nx = s.nx_pixel, ny = s.ny_pixel;
  const double dxc = nx * 0.5 + 0.5, dyc = ny * 0.5 + 0.5, wn = nx * 0.25;
  const double ix1 = xc - dxc, ix2 = (ix1 + nx) - 1.0;
  const double iy1 = yc - dyc, iy2 = (iy1 + ny) - 1.0;
  const double ix11 = std::max(1.0, (xc - dxc) - wn);
  const double ix22 = std::min(static_cast<double>(rows), wn + ((ix1 + nx) - 1.0));
  const double iy11 = std::max(1.0, (yc - dyc) - wn);
  const double iy22 = std::min(static_cast<double>(cols), wn + ((iy1 + ny) - 1.0));
  zexArray_real_T* templ = cut(im.im1, rows, ix1, ix2, iy1, iy2);
  zexArray_real_T* search = cut(im.im2, rows, ix11, ix22, iy11, iy22);
  zexArray_real_T* c3 = makeRealArray(0, 0, {});
  double xpeak = 0, ypeak = 0, maxf = 0;
  auto body = [&](const zelrtStack* sp) {
    xcorr2_norm(inst.table(), sp, templ, search, c3);
    findpeak32(inst.table(), sp, c3, &xpeak, &ypeak, &maxf);
  };
  const std::optional<zelrt::PendingError> err = runModule(body);
  freeArray(templ);
  freeArray(search);
  freeArray(c3);
  if (err) {
    throw std::runtime_error("reference window at " + std::to_string(xc) + ", " +
                             std::to_string(yc) + ": " + describe(err));
  }
  double u = 0.0 - (ypeak - ((ix1 - ix11) + nx));
  double v = xpeak - ((iy1 - iy11) + ny);
  if (std::fabs(u) > nx * 0.3333333333333333 || std::fabs(v) > ny * 0.3333333333333333) {
    u = __builtin_nan("");
    v = __builtin_nan("");
  }
  return {0.0 - u, v};
}

inline bool sameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Windows to compare along one axis: both ends of the grid, both sides of every change of
// owning tile, those whose search region an image edge cuts, and a few drawn at random.
inline std::vector<int> sampleAxis(const tavlo::AxisPlan& a, double window, double margin,
                                   std::mt19937& rng) {
  const int n = static_cast<int>(a.centres.size());
  std::set<int> k{0, 1, n - 2, n - 1};
  for (const tavlo::AxisTile& t : a.tiles) {
    for (int d = -2; d <= 1; ++d) {
      k.insert(t.first + d);
      k.insert(t.last + d);
    }
  }
  for (int i = 0; i < n; ++i) {
    const double start = a.centres[i] - (window * 0.5 + 0.5);
    if (start - margin < 1 || start + window - 1 + margin > a.extent) {
      k.insert(i);
    }
  }
  std::uniform_int_distribution<int> any(0, n - 1);
  for (int i = 0; i < 3; ++i) {
    k.insert(any(rng));
  }
  std::vector<int> out;
  for (int i : k) {
    if (i >= 0 && i < n) {
      out.push_back(i);
    }
  }
  return out;
}

// Particles that move, along rows, by +a and -a in alternate bands of 100 columns and, along
// columns, by +b and -b in alternate bands of 100 rows, a and b half a pixel inside the search
// margin and the displacement limit: many correlation peaks then lie next to an edge of their
// search region, so that a region cut short or grown into the fill changes their fit.
inline ImagePair edgeReachingPair(int rows, int cols, double nx, double ny, unsigned seed) {
  const double margin = nx * 0.25;
  const double a = std::min(margin, nx / 3) - 0.5;
  const double b = std::min(margin, ny / 3) - 0.5;
  auto band = [](double x) {
    return (static_cast<long>(std::floor(x / 100)) % 2 + 2) % 2 == 0 ? 1.0 : -1.0;
  };
  return particlePairMoved(
      rows, cols,
      [=](double r, double col) {
        return std::pair{a * band(col), b * band(r)};
      },
      seed);
}

} // namespace tavlo::test
