// A picture of a displacement field: the first image in grey, an arrow per window (every k-th
// window in each direction when arrows would crowd) coloured by magnitude, rejected windows
// marked, a colour bar, a reference arrow and pixel axes.
#pragma once

#include <string>

#include "libtavlo/field.hpp"
#include "libtavlo/formats.hpp"
#include "libtavlo/image.hpp"

namespace tavlo {

struct PlotOptions {
  // Screen pixels of arrow per pixel of displacement; 0: the median arrow is 0.8 of the
  // spacing of the arrows drawn.
  double arrowScale = 0;
  // Draw the arrow of every k-th window along rows and along columns; 0: the smallest k that
  // keeps arrows about 8 screen pixels or more apart.
  int every = 0;
  // The image's first row and column in the coordinates of the field (0-based): the offset of a
  // crop, so that axes and arrows are in the coordinates of the image as read.
  int rowOffset = 0, colOffset = 0;
};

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
PlotLayout plotLayout(const Image& image, const Field& field, const PlotOptions& options = {});

// The picture in the given plot format (PNG, SVG or PDF), as the bytes of its file. Throws
// IoError when the format is not a picture format or drawing fails.
std::string renderPlot(const Image& image, const Field& field, const std::string& title,
                       Format format, const PlotOptions& options = {});

} // namespace tavlo
