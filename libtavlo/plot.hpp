// A picture of a displacement field: the first image in grey, one arrow per window coloured by
// magnitude, rejected windows marked, a colour bar, a reference arrow and pixel axes.
#pragma once

#include <string>

#include "libtavlo/field.hpp"
#include "libtavlo/formats.hpp"
#include "libtavlo/image.hpp"

namespace tavlo {

struct PlotSize {
  int width = 0, height = 0;
};

// The size in pixels (PNG) or points (SVG, PDF) of the picture drawn for an image.
PlotSize plotSize(const Image& image);

// The picture in the given plot format (PNG, SVG or PDF), as the bytes of its file. Throws
// IoError when the format is not a picture format or drawing fails.
std::string renderPlot(const Image& image, const Field& field, const std::string& title,
                       Format format);

} // namespace tavlo
