// A picture of a displacement field: the first image in grey, one arrow per window coloured by
// magnitude, rejected windows marked, a colour bar, a reference arrow and pixel axes.
#pragma once

#include <filesystem>
#include <string>

#include "app/field.hpp"
#include "app/image.hpp"
#include "app/outputs.hpp"

namespace tavlo {

struct PlotSize {
  int width = 0, height = 0;
};

// The size in pixels (PNG) or points (SVG, PDF) of the picture drawn for an image.
PlotSize plotSize(const Image& image);

// Draws the picture into `path` (which may be a temporary name) in the given plot format.
// Throws IoError when the file cannot be written.
void drawPlot(const Image& image, const Field& field, const std::string& title, Format format,
              const std::filesystem::path& path);

} // namespace tavlo
