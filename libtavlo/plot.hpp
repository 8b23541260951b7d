// A picture of a displacement field over the first image: one arrow per window, outliers,
// replaced, rejected and masked windows drawn each in their own way with a legend, optionally a
// scalar field as coloured cells behind the arrows, a colour bar and axes in the outputs'
// coordinates and units.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libtavlo/formats.hpp"
#include "libtavlo/image.hpp"
#include "libtavlo/results.hpp"

namespace tavlo {

struct ColourRange {
  double lo = 0, hi = 1;
};

struct PlotOptions {
  // Empty: the arrows are coloured by their magnitude. Otherwise the scalar that colours the
  // windows behind the arrows (plotFieldNames()).
  std::string field;
  std::optional<ColourRange> range; // fixed colours; otherwise from the field (plotColourRange)
  bool hideOutliers = false;        // the measured vectors of outliers and rejected windows
  bool hideReplaced = false;
  bool hideMasked = false;
};

// The scalars a picture can be coloured by: magnitude, u, v, corr, peak_ratio and the derived
// fields (computed for the picture when the outputs do not hold them).
const std::vector<std::string>& plotFieldNames();
// Throws OptionError (--plot-field) for a name that is not one of them.
void checkPlotField(std::string_view name);
// Signed fields get a diverging colour map centred on zero; the others a sequential one.
bool isSignedField(std::string_view name);

// The range the colours of the picture span: options.range when given; else for magnitude 0 to
// its largest value, for a signed field -m to m with m its largest magnitude, for the others
// its smallest to its largest value; over the windows with a reported vector.
ColourRange plotColourRange(const Results& results, const PlotOptions& options);

struct PlotSize {
  int width = 0, height = 0;
};

// The size in pixels (PNG) or points (SVG, PDF) of the picture drawn for an image.
PlotSize plotSize(const Image& image);

// The picture in the given plot format (PNG, SVG or PDF), as the bytes of its file. Throws
// IoError when the format is not a picture format or drawing fails, OptionError for an unknown
// field.
std::string renderPlot(const Image& image, const Results& results, const std::string& title,
                       Format format, const PlotOptions& options = {});

} // namespace tavlo
