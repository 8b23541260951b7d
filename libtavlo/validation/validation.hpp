// The validation unit: window statuses, quality figures, validation, replacement and masks.
//
// A typical run over one measured field:
//   FieldView f{{xr, yc, nrow, ncol}, u, v};
//   ValidationOptions opt;                      // or ValidationOptions::none()
//   checkOptions(opt);                          // before any work: bad values are OptionError
//   std::vector<double> corr, ratio;
//   if (opt.needsCorrelation()) corr = correlationField(f, im1, im2);
//   if (opt.needsPeakRatio()) ratio = peakRatioField(f.grid, im1, im2,
//                                                    analysisSearchMargin(nrow));
//   auto masked = maskWindows(maskFromPolygons(readPolygonFile(path), H, W), f.grid);
//   auto status = validate({f, corr, ratio, masked, {}}, opt);
//   auto filled = replaceOutliers(f, status, masked, {});  // when replacement is asked for
#pragma once

#include "libtavlo/option_error.hpp"
#include "libtavlo/validation/field_view.hpp"
#include "libtavlo/validation/mask.hpp"
#include "libtavlo/validation/quality.hpp"
#include "libtavlo/validation/replace.hpp"
#include "libtavlo/validation/status.hpp"
#include "libtavlo/validation/validate.hpp"
