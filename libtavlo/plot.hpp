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
  // Screen pixels of arrow per pixel of displacement; 0: the median arrow is 0.8 of the
  // spacing of the arrows drawn.
  double arrowScale = 0;
  // Draw the arrow of every k-th window along rows and along columns; 0: the smallest k that
  // keeps arrows about 8 screen pixels or more apart.
  int every = 0;
  // The image's first row and column in the image as read (0-based): the offset of a crop, so
  // that axes and arrows are in the coordinates of the image as read.
  int rowOffset = 0, colOffset = 0;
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

// The size in pixels (PNG) or points (SVG, PDF) of the picture drawn for an image: the image
// drawn at most 960 wide and 1100 high (and at most 4 times enlarged), plus the margins.
PlotSize plotSize(const Image& image);

// How a field is drawn on an image's picture.
struct PlotLayout {
  double scale = 1;        // screen pixels per image pixel
  int every = 1;           // windows between drawn arrows, along each axis
  double arrowScale = 1;   // screen pixels of arrow per pixel of displacement
  double arrowSpacing = 0; // screen pixels between drawn arrows (the closer axis)
};
PlotLayout plotLayout(const Image& image, const Results& results, const PlotOptions& options = {});

// The picture in the given plot format (PNG, SVG or PDF), as the bytes of its file. Throws
// IoError when the format is not a picture format or drawing fails, OptionError for an unknown
// field.
std::string renderPlot(const Image& image, const Results& results, const std::string& title,
                       Format format, const PlotOptions& options = {});

} // namespace tavlo
