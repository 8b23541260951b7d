// Grey-level images as the analysis sees them: doubles with the pixel values unscaled.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "libtavlo/image_limits.hpp"

namespace tavlo {

struct Image {
  int rows = 0;
  int cols = 0;
  std::vector<double> pixels; // row-major: pixels[r * cols + c]
  // What the decoder reported about a damaged file that was read anyway (ReadOptions::
  // allowDamaged); empty for an intact one.
  std::string damage;
  double at(int r, int c) const { return pixels[static_cast<std::size_t>(r) * cols + c]; }
};

// Receives the notes a reader makes about what it did to the data (colour to grey, ...).
using NoteSink = std::function<void(const std::string&)>;

// Reads an image file (.npy, or anything OpenImageIO reads). Integer pixels keep their integer
// values; colour becomes grey with the BT.601 luma weights; only the first page of a multi-page
// file is read. Only a regular file is read; its header is read first and an image above
// options.maxPixels, or larger than the file can hold, is refused before its pixels are
// allocated. A file the decoder finds damaged is refused unless options.allowDamaged. Throws
// IoError.
Image readImage(const std::filesystem::path& path, const NoteSink& note,
                const ReadOptions& options = {});

// 0.299 R + 0.587 G + 0.114 B, summed left to right.
inline double lumaBT601(double r, double g, double b) {
  return 0.299 * r + 0.587 * g + 0.114 * b;
}

} // namespace tavlo
