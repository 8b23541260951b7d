// Shared by the multi-pass tests and benchmarks: particle pairs moved by any field, the real
// analysis run natively as a pass, a median-based validate-and-fill, and error statistics.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <vector>

#include "analysis/Tavlo.h"
#include "libtavlo/deform/types.hpp"
#include "tests/support/module_harness.hpp"
#include "tests/support/particles.hpp"

namespace tavlo::test {

// The displacement of first-image content at (row, col), 1-based pixel coordinates.
using DisplacementFn = std::function<void(double row, double col, double& u, double& v)>;

// Particle diameter as the width at which a Gaussian particle image falls to e^-2 of its
// peak: four standard deviations.
inline double sigmaOfDiameter(double d) {
  return d / 4;
}

// Particles at seeded positions over the frame and a 30 px margin around it, drawn at p in the
// first image and at p + d(p) in the second by the program's renderer, which integrates each
// particle over every pixel's area as a camera records it; both images are rendered, never
// interpolated.
inline ImagePair movedParticlePair(const DisplacementFn& d, double sigma, uint64_t seed = 7,
                                   double density = 0.03, int rows = kFrameRows,
                                   int cols = kFrameCols) {
  ParticleSettings s = testParticleSettings(seed, sigma, density);
  s.margin = 30;
  const tavlo::ImagePair p = renderParticlePair(d, s, rows, cols);
  return {columnMajor(p.first), columnMajor(p.second)};
}

inline DisplacementFn uniformShift(double u0, double v0) {
  return [u0, v0](double, double, double& u, double& v) {
    u = u0;
    v = v0;
  };
}

// A Lamb-Oseen vortex centred in the frame: tangential displacement peaking at `peak` px at
// 1.12 core radii, the core turning almost as a solid body (gradient about peak / core).
inline DisplacementFn vortexField(double peak = 4, double core = 60) {
  return [peak, core](double r, double c, double& u, double& v) {
    const double dr = r - 240.5, dc = c - 320.5;
    const double rho2 = dr * dr + dc * dc;
    // (1 - exp(-x^2)) / x peaks at 0.6381726863388828; divided by rho once more to scale (dr, dc).
    const double k =
        rho2 > 0 ? peak * core * (1 - std::exp(-rho2 / (core * core))) / (0.6381726863388828 * rho2)
                 : 0;
    u = -k * dc;
    v = k * dr;
  };
}

// Simple shear: v grows linearly down the rows (gamma px per px), with a small uniform u.
inline DisplacementFn shearField(double gamma = 0.025, double u0 = 0.3) {
  return [gamma, u0](double r, double, double& u, double& v) {
    u = u0;
    v = gamma * (r - 240.5);
  };
}

inline ColumnView frameView(const std::vector<double>& im) {
  return {im, kFrameRows, kFrameCols};
}

// One pass of the real analysis on a 480 x 640 pair.
inline GridField analyzeFrame(const ModuleInstance& inst, ColumnView im1, ColumnView im2,
                              const WindowSettings& w) {
  if (im1.rows != kFrameRows || im1.cols != kFrameCols || im2.rows != kFrameRows ||
      im2.cols != kFrameCols) {
    throw std::invalid_argument("the analysis takes 480 x 640 frames");
  }
  zexArray_real_T* xi = makeRealArray(0, 0, {});
  zexArray_real_T* yi = makeRealArray(0, 0, {});
  zexArray_real_T* iu = makeRealArray(0, 0, {});
  zexArray_real_T* iv = makeRealArray(0, 0, {});
  auto body = [&](const zelrtStack* sp) {
    Tavlo(inst.table(), sp, im1.data.data(), im2.data.data(), w.rows, w.cols, w.overlapRows,
          w.overlapCols, w.maxU, w.maxV, 0.0, xi, yi, iu, iv);
    keepArray(xi);
    keepArray(yi);
    keepArray(iu);
    keepArray(iv);
  };
  const std::optional<zelrt::PendingError> err = runModule(body);
  GridField f;
  if (!err) {
    f.xi = readRealArray(xi).data;
    f.yi = readRealArray(yi).data;
    f.u = readRealArray(iu).data;
    f.v = readRealArray(iv).data;
  }
  freeArray(xi);
  freeArray(yi);
  freeArray(iu);
  freeArray(iv);
  if (err) {
    throw std::runtime_error("the analysis failed: " + describe(err));
  }
  return f;
}

// Status codes of the test's own validation.
constexpr WindowStatus kValid = 0, kReplaced = 1;

// A window whose displacement is NaN, or departs from the median of its valid neighbours by
// more than 3 times their median departure plus 0.5 px, takes that median; repeated until
// every window has a value (a window with no valid neighbour waits for one to be filled).
inline FilledField medianFill(const GridField& f) {
  const int nx = static_cast<int>(f.nx()), ny = static_cast<int>(f.ny());
  FilledField out{f, std::vector<WindowStatus>(f.windows(), kValid), {}};
  std::vector<bool> good(f.windows());
  auto median = [](std::vector<double>& x) {
    const std::size_t m = x.size() / 2;
    std::nth_element(x.begin(), x.begin() + m, x.end());
    const double hi = x[m];
    if (x.size() % 2 == 1) {
      return hi;
    }
    return 0.5 * (hi + *std::max_element(x.begin(), x.begin() + m));
  };
  for (std::size_t k = 0; k < f.windows(); ++k) {
    good[k] = std::isfinite(f.u[k]) && std::isfinite(f.v[k]);
  }
  // Outliers among the finite windows, judged against the original neighbours.
  std::vector<bool> outlier(f.windows(), false);
  for (int j = 0; j < ny; ++j) {
    for (int i = 0; i < nx; ++i) {
      const int k = i + nx * j;
      if (!good[k]) {
        continue;
      }
      for (const std::vector<double>* comp : {&f.u, &f.v}) {
        std::vector<double> nb;
        for (int b = std::max(0, j - 1); b <= std::min(ny - 1, j + 1); ++b) {
          for (int a = std::max(0, i - 1); a <= std::min(nx - 1, i + 1); ++a) {
            if ((a != i || b != j) && good[a + nx * b]) {
              nb.push_back((*comp)[a + nx * b]);
            }
          }
        }
        if (nb.size() < 2) {
          continue;
        }
        const double med = median(nb);
        for (double& x : nb) {
          x = std::fabs(x - med);
        }
        if (std::fabs((*comp)[k] - med) > 3 * median(nb) + 0.5) {
          outlier[k] = true;
        }
      }
    }
  }
  for (std::size_t k = 0; k < f.windows(); ++k) {
    if (outlier[k]) {
      good[k] = false;
    }
  }
  for (bool progress = true; progress;) {
    progress = false;
    std::vector<bool> next = good;
    for (int j = 0; j < ny; ++j) {
      for (int i = 0; i < nx; ++i) {
        const int k = i + nx * j;
        if (good[k]) {
          continue;
        }
        std::vector<double> nu, nv;
        for (int b = std::max(0, j - 1); b <= std::min(ny - 1, j + 1); ++b) {
          for (int a = std::max(0, i - 1); a <= std::min(nx - 1, i + 1); ++a) {
            if (good[a + nx * b]) {
              nu.push_back(out.field.u[a + nx * b]);
              nv.push_back(out.field.v[a + nx * b]);
            }
          }
        }
        if (nu.empty()) {
          continue;
        }
        out.field.u[k] = median(nu);
        out.field.v[k] = median(nv);
        out.status[k] = kReplaced;
        next[k] = true;
        progress = true;
      }
    }
    good = next;
  }
  return out;
}

struct ErrorStats {
  double mean = 0; // mean of the errors of both components
  double rms = 0;  // RMS of the errors of both components
  std::size_t missing = 0;
};

// Errors of a field against d at the middles of its windows (one pixel before the reported
// centres, where each displacement was measured); NaN windows are counted, not averaged.
inline ErrorStats fieldErrors(const GridField& f, const DisplacementFn& d) {
  ErrorStats s;
  double sum = 0, sq = 0;
  std::size_t n = 0;
  for (std::size_t j = 0; j < f.ny(); ++j) {
    for (std::size_t i = 0; i < f.nx(); ++i) {
      const std::size_t k = i + f.nx() * j;
      if (std::isnan(f.u[k]) || std::isnan(f.v[k])) {
        ++s.missing;
        continue;
      }
      double u, v;
      d(f.xi[i] - kReportedCentreOffset, f.yi[j] - kReportedCentreOffset, u, v);
      for (const double e : {f.u[k] - u, f.v[k] - v}) {
        sum += e;
        sq += e * e;
        ++n;
      }
    }
  }
  s.mean = n ? sum / n : NAN;
  s.rms = n ? std::sqrt(sq / n) : NAN;
  return s;
}

} // namespace tavlo::test
