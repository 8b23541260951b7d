// Multi-pass analysis with symmetric image deformation.
//
// Pass 1 correlates the images as they are. Every later pass takes the field of the pass
// before, validated, filled and smoothed by the binomial filter [1 2 1] / 4 along each grid
// axis (the predictor; linear fields pass the filter unchanged), interpolates it to every pixel
// (FieldInterpolant), deforms the second image back by it (deformPair with the first image's
// share 0), correlates the deformed pair with its own window settings and adds the residual it
// measures to the predictor interpolated at the new window centres.
//
// One-sided deformation: the B-spline's own error moves a resampled pattern by a fraction of
// a pixel that depends on the sub-pixel offset and grows as particles shrink towards 2 px.
// Moving both images by half the predictor puts both at that error's worst offsets (a quarter
// pixel for a half-pixel motion) and the errors add; leaving the first image as it is halves
// the bias this leaves after three passes for 2 px particles (0.0084 -> 0.0058 px, 32 px
// windows) at a lower random error, and deforms one image instead of two.
//
// Gain: the analysis's 3 x 3 peak fit returns a small residual shrunk by the factor
// a / (e^a - 1), a = 1 / (2 s^2), s^2 the variance of the correlation peak: about 0.67 for
// 2 px particles, 0.77 for 2.6 px, 0.89 for 4 px and 0.95 for 6 px; each pass then removes only
// that fraction of what the predictor missed. Scaling the residuals of the deformed passes
// before the last by 1.3 leaves at most a quarter of the error per pass over all those sizes (one
// third for 2 px without it); the last pass adds its residual unscaled, so its noise is not
// enlarged. Three passes, 2 px particles: worst bias 0.0058 -> 0.0026 px, RMS 0.0137 -> 0.0134 px.
// The residual is what the predictor missed, found with the peak near zero, where the sub-pixel fit
// is least biased, and with in-window gradients taken out by the deformation. Every field is placed
// in the image at the middles of its windows, one pixel before their reported centres (types.hpp):
// placed at the reported centres, a predictor with gradient G would be G x 1 px off wherever the
// pass measures, and the sum of predictor and residual carries that error.
//
// Reach: the first pass finds displacements up to its search margin, a quarter of its window
// height; later passes only refine. Larger motion needs larger first windows: "64,32,32"
// recovers a 12 px shift that 32 px windows alone lose entirely.
//
// Convergence: a pass at the schedule's final window settings ends the series early when the
// RMS change it made, sqrt(mean over windows of du^2 + dv^2) between its filled field and the
// filled field of the pass before (interpolated at its window centres), is below `convergence`
// (default 0.01 px; 0 runs every pass). The first pass never ends it, and a pass with coarser
// windows than the last cannot, so the output is always on the final window grid.
//
// Deformed fields are measured at the share s of each displacement that the first image was
// moved by (deform.firstShare; 0 by default, where the first image's content is). With
// `reference` = firstImage (the default, and what a single pass reports) a result measured at
// s > 0 is moved back to the displacement of the first image's content at each window centre,
// g(x) = f(x + s g(x)); midway leaves it as measured.
#pragma once

#include <functional>
#include <vector>

#include "libtavlo/deform/image_interp.hpp"
#include "libtavlo/deform/schedule.hpp"
#include "libtavlo/deform/types.hpp"

namespace tavlo {

// The analysis of one pass: a field on the grid of `window` for the (deformed) pair. NaN marks
// a window without a displacement.
using AnalyzePass =
    std::function<GridField(ColumnView im1, ColumnView im2, const WindowSettings& window)>;
// Validation and replacement: the same grid without NaN, with each window's status.
using ValidateAndFill = std::function<FilledField(const GridField& field)>;

enum class FieldReference { firstImage, midway };

struct PassReport {
  int pass = 0;   // 1-based
  int passes = 0; // in the schedule
  WindowSettings window;
  std::size_t windows = 0;
  std::size_t missing = 0; // windows the correlation gave no displacement
  double rmsChange = 0;    // px, as the convergence test sees it
  double deformSeconds = 0, analysisSeconds = 0, validationSeconds = 0;
};

struct MultipassOptions {
  double convergence = 0.01;
  FieldReference reference = FieldReference::firstImage;
  bool smoothPredictor = true;
  // Every deformed pass but the last adds this multiple of its residual to the predictor (see
  // above); the last adds the residual as measured. From 0 to 2 (exclusive).
  double intermediateGain = 1.3;
  // The second image takes the whole predictor and the first stays as it is (see above).
  DeformOptions deform{.degree = 7, .threads = 1, .firstShare = 0};
  std::function<void(const PassReport&)> onPass;
};

struct MultipassResult {
  // The last pass's field: predictor plus residual, NaN where the last pass's correlation
  // found nothing, whatever earlier passes found there.
  GridField field;
  // The last pass's validation of that field: filled values and each window's status.
  FilledField filled;
  int passes = 0; // passes done
  bool converged = false;
  std::vector<PassReport> reports;
};

// Throws ScheduleError for a schedule that cannot work, std::invalid_argument for images that
// are empty or differ in size, std::runtime_error when a callback returns a field that does not
// fit (a grid that is empty, does not increase or changes in validation; NaN left after
// validation); whatever the callbacks throw passes through.
MultipassResult multipass(ColumnView im1, ColumnView im2, const PassSchedule& schedule,
                          const AnalyzePass& analyzePass, const ValidateAndFill& validateAndFill,
                          const MultipassOptions& options = {});

} // namespace tavlo
