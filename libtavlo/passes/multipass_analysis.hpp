// The multi-pass analysis of a pair of any size, as the program runs it.
//
// Each pass is the tiled analysis of the (deformed) pair (tiled_pass.hpp) with a frame
// analyzer; between passes the field is validated with the user's tests and its outliers
// replaced (libtavlo/validation), which also gives the last pass's statuses. The pass loop,
// the deformation, the schedule and the convergence rule are the deformation unit's
// (libtavlo/deform/multipass.hpp).
//
// Validation of a pass. The tests see the pass's full displacement (predictor plus residual):
// limits, the standard-deviation and the median test judge the motion, not the correction.
// The correlation coefficient and the peak ratio are taken on the pair the pass correlated,
// the deformed one, at the residual the pass measured there: that is the match the pass made,
// with the in-window gradients already taken out. Outliers are replaced as replacement does
// (distance-weighted mean of the 3 x 3 neighbours, a limited number of rounds).
//
// The predictor must have a displacement at every window, but some windows have none after
// replacement: masked ones, ones no frame can compute, and the middle of a hole wider than the
// replacement rounds reach. Those are filled for the predictor only, by the same
// distance-weighted mean of the 3 x 3 neighbours, round after round with no limit, so that a
// hole fills from its rim inwards. A pass that finds nothing at all leaves the zero predictor:
// the next pass then correlates the images as they are. None of these fills is ever reported:
// the output carries only valid windows and, when asked, replaced ones, with the last pass's
// status of every window.
#pragma once

#include <optional>
#include <vector>

#include "libtavlo/deform/multipass.hpp"
#include "libtavlo/passes/tiled_pass.hpp"
#include "libtavlo/validation/mask.hpp"
#include "libtavlo/validation/replace.hpp"
#include "libtavlo/validation/status.hpp"
#include "libtavlo/validation/validate.hpp"

namespace tavlo {

struct PassValidation {
  ValidationOptions tests;
  ReplaceOptions replace;
  // Pixels to leave out, the size of the images; windows are masked on each pass's grid.
  std::optional<PixelMask> mask;
  double maskFraction = kDefaultMaskFraction;
  int threads = 1; // for the correlation coefficient and the peak ratio
};

struct MultipassAnalysisOptions {
  PassValidation validation;
  // Whether replaced windows carry their filled vectors in the result (else NaN there).
  bool reportReplaced = true;
  MultipassOptions loop;
};

struct MultipassAnalysis {
  // The last pass's grid and displacements: measured at valid windows, filled at replaced
  // ones (when reported), NaN at every other window.
  GridField field;
  std::vector<Status> status; // the last pass's, per window
  std::vector<Status> tested; // the same before replacement: an outlier's test, not "replaced"
  WindowSettings window;      // the last pass's windows
  int passes = 0;             // passes done
  bool converged = false;
  std::vector<PassReport> reports;
};

// Checks the schedule (ScheduleError) and the validation options (OptionError) before any
// work; images of different sizes or a mask of another size are std::invalid_argument.
// Whatever the frame analyzer throws passes through.
MultipassAnalysis analyzeMultipass(ColumnView im1, ColumnView im2, const PassSchedule& schedule,
                                   const FrameAnalyzer& analyzeFrame,
                                   const MultipassAnalysisOptions& options = {});

} // namespace tavlo
