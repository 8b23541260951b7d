/*
 * Drives the pass loop with two callbacks, one that analyses a pass by tiles and one that
 * validates and fills its field, and turns the loop's last field into the result. The callbacks
 * share one PassRecord: the first stores the pair, window and residual of its pass, the second
 * reads them, so each validation must follow its own pass directly. The schedule and the
 * validation options are checked before the first pass. Fills made for the predictor stay out of
 * the result because windows are blanked by status, not by value.
 */
#include "libtavlo/passes/multipass_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "libtavlo/validation/quality.hpp"

namespace tavlo {

namespace {

// What the pass before validation correlated: the pair as it was handed to the analysis and
// the residual it measured there. The loop validates a pass right after analysing it, while
// the deformed pair it was given is still alive.
struct PassRecord {
  ColumnView im1, im2;
  WindowSettings window;
  GridField residual;
  std::vector<std::uint8_t> notComputed;
};

// Fills every NaN window from its finite 3 x 3 neighbours, distance-weighted (w = 1 / d), all
// windows of a round from the state at its start, until none is left; zeros when no window
// has a displacement.
void completePredictor(GridField& f) {
  const std::size_t nx = f.nx(), ny = f.ny(), n = f.windows();
  std::vector<bool> known(n);
  std::size_t left = 0;
  for (std::size_t k = 0; k < n; ++k) {
    known[k] = std::isfinite(f.u[k]) && std::isfinite(f.v[k]);
    left += !known[k];
  }
  // With no known window, no round could fill anything and the loop below would not end.
  if (left == n) {
    std::fill(f.u.begin(), f.u.end(), 0.0);
    std::fill(f.v.begin(), f.v.end(), 0.0);
    return;
  }
  while (left > 0) {
    // Fills are marked in next while known stays fixed, so a window filled in this round does not
    // feed its neighbours until the following one, and the result does not depend on the scan
    // order.
    std::vector<bool> next = known;
    for (std::size_t j = 0; j < ny; ++j) {
      for (std::size_t i = 0; i < nx; ++i) {
        const std::size_t k = i + nx * j;
        if (known[k]) {
          continue;
        }
        double su = 0, sv = 0, sw = 0;
        for (std::size_t b = j > 0 ? j - 1 : 0; b <= j + 1 && b < ny; ++b) {
          for (std::size_t a = i > 0 ? i - 1 : 0; a <= i + 1 && a < nx; ++a) {
            const std::size_t m = a + nx * b;
            if (known[m]) {
              // On a grid 16 pixels apart a side neighbour weighs 1/16 and a diagonal one 1/22.6;
              // u = 2 at the side and u = 4 at the corner give about 2.83. The window itself is
              // not known yet, so it does not enter with distance zero.
              const double w = 1 / std::hypot(f.xi[a] - f.xi[i], f.yi[b] - f.yi[j]);
              su += w * f.u[m];
              sv += w * f.v[m];
              sw += w;
            }
          }
        }
        if (sw > 0) {
          f.u[k] = su / sw;
          f.v[k] = sv / sw;
          next[k] = true;
          --left;
        }
      }
    }
    known = std::move(next);
  }
}

FilledField validateAndFill(const GridField& total, const PassRecord& pass,
                            const PassValidation& options) {
  // total includes the predictor while the record holds the residual alone. Index k must mean the
  // same window in both, so their grids have to be equal.
  if (total.xi != pass.residual.xi || total.yi != pass.residual.yi) {
    throw std::logic_error("validation was handed a field of another pass");
  }
  const std::size_t n = total.windows();
  const WindowGrid grid{total.xi, total.yi, static_cast<int>(pass.window.rows),
                        static_cast<int>(pass.window.cols)};
  const FieldView field{grid, total.u, total.v};
  std::vector<Status> initial(n, Status::valid);
  for (std::size_t k = 0; k < n; ++k) {
    if (pass.notComputed[k] != 0) {
      initial[k] = Status::notComputed;
    }
  }
  std::vector<std::uint8_t> masked;
  if (options.mask) {
    masked = maskWindows(*options.mask, grid, options.maskFraction);
  }
  const ImageView a{pass.im1.data, pass.im1.rows, pass.im1.cols};
  const ImageView b{pass.im2.data, pass.im2.rows, pass.im2.cols};
  std::vector<double> corr, ratio;
  // Correlation and peak ratio are computed only when a test asks for them; otherwise their
  // vectors stay empty.
  if (options.tests.needsCorrelation()) {
    corr = correlationField({grid, pass.residual.u, pass.residual.v}, a, b, options.threads);
  }
  if (options.tests.needsPeakRatio()) {
    ratio = peakRatioField(grid, a, b, analysisSearchMargin(grid.nrow), options.threads);
  }
  const std::vector<Status> status = validate({field, corr, ratio, masked, initial}, options.tests);
  ReplacedField replaced = replaceOutliers(field, status, masked, options.replace);

  FilledField out;
  out.field.xi = total.xi;
  out.field.yi = total.yi;
  out.field.u = std::move(replaced.u);
  out.field.v = std::move(replaced.v);
  out.status.resize(n);
  out.tested.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    out.status[k] = static_cast<WindowStatus>(replaced.status[k]);
    out.tested[k] = static_cast<WindowStatus>(status[k]);
  }
  // Changes displacements only: a window filled here keeps the status stored above, by which
  // analyzeMultipass later blanks it.
  completePredictor(out.field);
  return out;
}

bool reported(Status s, bool replaced) {
  return s == Status::valid || (replaced && s == Status::replaced);
}

} // namespace

MultipassAnalysis analyzeMultipass(ColumnView im1, ColumnView im2, const PassSchedule& schedule,
                                   const FrameAnalyzer& analyzeFrame,
                                   const MultipassAnalysisOptions& options) {
  checkSchedule(schedule);
  const PassValidation& validation = options.validation;
  checkOptions(validation.tests);
  checkOptions(validation.replace);
  checkMaskFraction(validation.maskFraction);
  if (validation.mask &&
      (validation.mask->rows() != im1.rows || validation.mask->cols() != im1.cols)) {
    throw std::invalid_argument("the mask is " + std::to_string(validation.mask->rows()) + " x " +
                                std::to_string(validation.mask->cols()) +
                                " pixels; the images are " + std::to_string(im1.rows) + " x " +
                                std::to_string(im1.cols));
  }
  if (validation.threads < 1) {
    throw std::invalid_argument("the validation needs at least one thread");
  }

  PassRecord record;
  const AnalyzePass pass = [&](ColumnView a, ColumnView b, const WindowSettings& window) {
    TiledPassField t = analyzeTiledPass(a, b, window, analyzeFrame);
    // The field is copied into the record because the original goes to the loop, while validation
    // still needs the plain residual to correlate the deformed pair.
    record = {a, b, window, t.field, std::move(t.notComputed)};
    return std::move(t.field);
  };
  const ValidateAndFill fill = [&](const GridField& total) {
    return validateAndFill(total, record, validation);
  };
  MultipassResult r = multipass(im1, im2, schedule, pass, fill, options.loop);

  MultipassAnalysis out;
  out.field = std::move(r.filled.field);
  out.status.resize(out.field.windows());
  out.tested.resize(out.field.windows());
  // tested may come back empty; the statuses then take its place, so that the loop below can read
  // an entry for each window.
  const std::vector<WindowStatus>& tested =
      r.filled.tested.empty() ? r.filled.status : r.filled.tested;
  for (std::size_t k = 0; k < out.status.size(); ++k) {
    out.tested[k] = static_cast<Status>(tested[k]);
    out.status[k] = static_cast<Status>(r.filled.status[k]);
    // The status decides, not the value: after completePredictor even a masked window holds finite
    // numbers.
    if (!reported(out.status[k], options.reportReplaced)) {
      out.field.u[k] = NAN;
      out.field.v[k] = NAN;
    }
  }
  // The loop can stop before the schedule ends: after 2 passes of a schedule of 4 this is the
  // window at index 1.
  out.window = schedule.passes[static_cast<std::size_t>(r.passes) - 1];
  out.passes = r.passes;
  out.converged = r.converged;
  out.reports = std::move(r.reports);
  return out;
}

} // namespace tavlo
