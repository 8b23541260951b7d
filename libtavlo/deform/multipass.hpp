// Multi-pass analysis with symmetric image deformation.
//
// Pass 1 correlates the images as they are. Every later pass takes the field of the pass
// before, validated, filled and smoothed by the binomial filter [1 2 1] / 4 along each grid
// axis (the predictor; linear fields pass the filter unchanged), interpolates it to every pixel
// (FieldInterpolant), deforms both images towards each other by half of it (deformPair),
// correlates the deformed pair with its own window settings and adds the residual it measures
// to the predictor interpolated at the new window centres. The residual is what the predictor
// missed, found with the peak near zero, where the sub-pixel fit is least biased, and with
// in-window gradients taken out by the deformation. Every field is placed in the image at the
// middles of its windows, one pixel before their reported centres (types.hpp): placed at the
// reported centres, a predictor with gradient G would be G x 1 px off wherever the pass
// measures, and the sum of predictor and residual carries that error.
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
// Deformed fields are measured midway along each displacement. With `reference` = firstImage
// (the default, and what a single pass reports) the result is moved back to the displacement
// of the first image's content at each window centre, g(x) = f(x + g(x) / 2).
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
  DeformOptions deform;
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
