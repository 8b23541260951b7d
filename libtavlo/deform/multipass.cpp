/*
 * Runs a measurement over a schedule of passes: deform the pair by the current predictor, let the
 * caller's analysis measure what is left, add that to the predictor, then validate and fill the
 * sum. The filled field, smoothed if asked, becomes the next pass's predictor. Fields keep their
 * reported window centres between steps and are shifted to the window middles when they are
 * interpolated or sampled. Results from the two callbacks are checked before later steps index or
 * interpolate them. After the last pass the field may be moved from the deformed position back to
 * the first image.
 */
#include "libtavlo/deform/multipass.hpp"

#include <chrono>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

#include "libtavlo/deform/field_interp.hpp"
#include "libtavlo/deform/image_interp.hpp"

namespace tavlo {

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

std::string passName(int p) {
  return "pass " + std::to_string(p + 1);
}

// NaN displacements pass here, since validation fills them later. Sizes and centres must hold at
// once: the following loops index u and v by window, and the interpolant needs strictly increasing
// nodes.
void checkAnalysis(const GridField& f, int p) {
  const auto fail = [&](const std::string& what) {
    throw std::runtime_error(passName(p) + ": the analysis returned " + what);
  };
  if (f.xi.empty() || f.yi.empty()) {
    fail("no windows");
  }
  if (f.u.size() != f.windows() || f.v.size() != f.windows()) {
    fail(std::to_string(f.u.size()) + " and " + std::to_string(f.v.size()) + " displacements for " +
         std::to_string(f.nx()) + " x " + std::to_string(f.ny()) + " windows");
  }
  for (const std::vector<double>* axis : {&f.xi, &f.yi}) {
    for (std::size_t k = 0; k < axis->size(); ++k) {
      if (!std::isfinite((*axis)[k]) || (k > 0 && !((*axis)[k] > (*axis)[k - 1]))) {
        fail("window centres that are not finite and increasing");
      }
    }
  }
}

void checkFilled(const FilledField& filled, const GridField& field, int p) {
  const auto fail = [&](const std::string& what) {
    throw std::runtime_error(passName(p) + ": validation " + what);
  };
  const GridField& f = filled.field;
  // The centres are compared exactly because the raw and filled fields are later indexed with the
  // same k.
  if (f.xi != field.xi || f.yi != field.yi || f.u.size() != field.windows() ||
      f.v.size() != field.windows()) {
    fail("returned a field on another grid than the one it was given");
  }
  if (filled.status.size() != field.windows()) {
    fail("returned " + std::to_string(filled.status.size()) + " statuses for " +
         std::to_string(field.windows()) + " windows");
  }
  std::size_t left = 0;
  for (std::size_t k = 0; k < f.windows(); ++k) {
    // The bool adds 0 or 1, so a window lacking both components counts once.
    left += !std::isfinite(f.u[k]) || !std::isfinite(f.v[k]);
  }
  if (left > 0) {
    fail("left " + std::to_string(left) + " of " + std::to_string(f.windows()) +
         " windows without a displacement; the next pass needs a complete predictor");
  }
}

std::size_t missing(const GridField& f) {
  std::size_t n = 0;
  for (std::size_t k = 0; k < f.windows(); ++k) {
    n += std::isnan(f.u[k]) || std::isnan(f.v[k]);
  }
  return n;
}

// sqrt(mean(du^2 + dv^2)) of a - b (b absent: of a).
double rmsChange(const GridField& a, const GridField* b) {
  double s = 0;
  for (std::size_t k = 0; k < a.windows(); ++k) {
    const double du = a.u[k] - (b ? b->u[k] : 0.0), dv = a.v[k] - (b ? b->v[k] : 0.0);
    s += du * du + dv * dv;
  }
  // The division is defined because checkAnalysis refuses a field without windows.
  return std::sqrt(s / static_cast<double>(a.windows()));
}

// The binomial filter [1 2 1] / 4 along one grid axis of n nodes (node k of line l at
// x[l * laneStride + k * stride]), the line continued linearly past its ends so that a linear
// field passes unchanged.
void smoothAxis(std::vector<double>& x, std::size_t n, std::size_t stride, std::size_t lanes,
                std::size_t laneStride) {
  // Two nodes would come back unchanged under the linear continuation, and one node has no
  // neighbour to continue from.
  if (n < 3) {
    return;
  }
  // The line is copied because the loop overwrites it in place while each node still needs its
  // neighbours' unsmoothed values.
  std::vector<double> line(n);
  for (std::size_t l = 0; l < lanes; ++l) {
    double* p = &x[l * laneStride];
    for (std::size_t k = 0; k < n; ++k) {
      line[k] = p[k * stride];
    }
    for (std::size_t k = 0; k < n; ++k) {
      // With values 1, 5, 3 the node before the first is 2 * 1 - 5 = -3, giving 0.25 * -3 + 0.5 *
      // 1 + 0.25 * 5 = 1. End nodes thus keep their value, while the middle one becomes 3.5.
      const double before = k > 0 ? line[k - 1] : 2 * line[0] - line[1];
      const double after = k + 1 < n ? line[k + 1] : 2 * line[n - 1] - line[n - 2];
      p[k * stride] = 0.25 * before + 0.5 * line[k] + 0.25 * after;
    }
  }
}

// The middles of the pixels each window correlated, from the reported centres.
std::vector<double> middles(const std::vector<double>& reported) {
  std::vector<double> m(reported);
  for (double& x : m) {
    x -= kReportedCentreOffset;
  }
  return m;
}

// The field placed at its windows' middles, where its displacements belong in the image.
GridField atMiddles(const GridField& f) {
  // Works on a copy, so the stored field keeps its reported centres and the offset is not
  // subtracted twice.
  GridField g = f;
  g.xi = middles(f.xi);
  g.yi = middles(f.yi);
  return g;
}

// Window-to-window noise left in a predictor would deform the images by a pattern finer than
// the next pass's windows can follow, and that pattern would come back in its result.
GridField smoothed(const GridField& f) {
  GridField g = f;
  for (std::vector<double>* c : {&g.u, &g.v}) {
    smoothAxis(*c, f.nx(), 1, f.ny(), f.nx());
    smoothAxis(*c, f.ny(), f.nx(), f.nx(), 1);
  }
  return g;
}

// g(x) = f(x + g(x) / 2) by fixed-point iteration; it contracts while half the field's
// gradient is below 1, so a few steps reach double precision for fields a correlation sees.
// The same correction moves the raw field, whose NaN stay.
void toFirstImage(MultipassResult& r, double share) {
  // The interpolant holds its own values, so overwriting the filled field below does not disturb
  // later evaluations.
  const FieldInterpolant f(atMiddles(r.filled.field));
  GridField& filled = r.filled.field;
  const std::vector<double> rows = middles(filled.xi), cols = middles(filled.yi);
  constexpr int kSteps = 6;
  for (std::size_t j = 0; j < filled.ny(); ++j) {
    for (std::size_t i = 0; i < filled.nx(); ++i) {
      const std::size_t k = i + filled.nx() * j;
      const double x = rows[i], y = cols[j];
      double gu = filled.u[k], gv = filled.v[k];
      for (int s = 0; s < kSteps; ++s) {
        // Both coordinates are passed by value before gu and gv are overwritten, so each step uses
        // one consistent old pair. For f(x) = 4 + 0.1 x at x = 0 with share 0.5, the steps give 4,
        // 4.2, 4.21, 4.2105.
        f.at(x + share * gu, y + share * gv, gu, gv);
      }
      // The correction is the difference from the old filled value, so it must be added before
      // that value is replaced.
      r.field.u[k] += gu - filled.u[k];
      r.field.v[k] += gv - filled.v[k];
      filled.u[k] = gu;
      filled.v[k] = gv;
    }
  }
}

} // namespace
MultipassResult multipass(ColumnView im1, ColumnView im2, const PassSchedule& schedule,
                          const AnalyzePass& analyzePass, const ValidateAndFill& validateAndFill,
                          const MultipassOptions& options) {
  checkSchedule(schedule);
  if (im1.rows <= 0 || im1.cols <= 0 || im1.rows != im2.rows || im1.cols != im2.cols ||
      im1.data.size() != static_cast<std::size_t>(im1.rows) * im1.cols ||
      im2.data.size() != im1.data.size()) {
    throw std::invalid_argument("the images must be non-empty and of one size; got " +
                                std::to_string(im1.rows) + " x " + std::to_string(im1.cols) +
                                " and " + std::to_string(im2.rows) + " x " +
                                std::to_string(im2.cols));
  }
  // Written as a negated range so that NaN is rejected too.
  if (!(options.intermediateGain > 0 && options.intermediateGain < 2)) {
    throw std::invalid_argument("the gain of intermediate passes must lie between 0 and 2");
  }
  if (!(options.convergence >= 0)) {
    throw std::invalid_argument("the convergence threshold must be 0 or more pixels");
  }
  const int n = static_cast<int>(schedule.passes.size());
  MultipassResult r;
  // Kept apart from the predictor so that the reported change compares unsmoothed fields.
  std::optional<GridField> previous;  // the filled field of the pass before
  std::optional<GridField> predictor; // the same, smoothed
  for (int p = 0; p < n; ++p) {
    const WindowSettings& window = schedule.passes[p];
    PassReport report;
    report.pass = p + 1;
    report.passes = n;
    report.window = window;

    const Clock::time_point t0 = Clock::now();
    std::optional<FieldInterpolant> interpolant;
    // Declared outside the branch because a and b may view its images until the analysis returns.
    DeformedPair deformed;
    ColumnView a = im1, b = im2;
    if (predictor) {
      interpolant.emplace(atMiddles(*predictor));
      // Each pass deforms the original images by the whole predictor, so interpolation errors do
      // not build up from pass to pass.
      deformed = deformPair(im1, im2, *interpolant, options.deform);
      a = deformed.im1.view();
      b = deformed.im2.view();
    }
    const Clock::time_point t1 = Clock::now();
    GridField field = analyzePass(a, b, window);
    const Clock::time_point t2 = Clock::now();
    checkAnalysis(field, p);
    report.windows = field.windows();
    report.missing = missing(field);

    std::optional<GridField> atCentres;
    // With a predictor of 5.0, a measured remainder of 0.4 and a gain of 0.5, the sum is 5.2; the
    // last scheduled pass takes the remainder whole, 5.4.
    const double gain = p + 1 < n ? options.intermediateGain : 1.0;
    if (interpolant) {
      atCentres = interpolant->sample(middles(field.xi), middles(field.yi));
      for (std::size_t k = 0; k < field.windows(); ++k) {
        field.u[k] = atCentres->u[k] + gain * field.u[k];
        field.v[k] = atCentres->v[k] + gain * field.v[k];
      }
    }
    // Validation sees total displacements, not remainders; a NaN remainder is still NaN after the
    // addition.
    FilledField filled = validateAndFill(field);
    const Clock::time_point t3 = Clock::now();
    checkFilled(filled, field, p);

    if (previous) {
      // The previous field is resampled because this pass may use another grid.
      const GridField before =
          FieldInterpolant(atMiddles(*previous)).sample(middles(field.xi), middles(field.yi));
      report.rmsChange = rmsChange(filled.field, &before);
    } else {
      report.rmsChange = rmsChange(filled.field, nullptr);
    }
    report.deformSeconds = seconds(t0, t1);
    report.analysisSeconds = seconds(t1, t2);
    // This interval also covers checking the analysis and adding the predictor.
    report.validationSeconds = seconds(t2, t3);
    r.reports.push_back(report);
    if (options.onPass) {
      options.onPass(report);
    }

    // Both copies must be taken before filled is moved into the result below.
    predictor = options.smoothPredictor ? smoothed(filled.field) : filled.field;
    previous = filled.field;
    r.field = std::move(field);
    r.filled = std::move(filled);
    r.passes = p + 1;
    // The first pass is excluded because its rmsChange is the size of the field itself. For
    // windows A, B, B, B the loop can stop from the second pass on; a threshold of 0 never stops
    // it.
    if (p > 0 && window == schedule.passes.back() && report.rmsChange < options.convergence) {
      r.converged = true;
      break;
    }
  }
  // After a single pass the images were never deformed, and with a share of 0 the field already
  // belongs to the first image, so neither needs moving.
  if (r.passes > 1 && options.reference == FieldReference::firstImage &&
      options.deform.firstShare > 0) {
    toFirstImage(r, options.deform.firstShare);
  }
  return r;
}

} // namespace tavlo
