// Grey-level images as the analysis sees them: doubles with the pixel values unscaled.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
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

// The pixels column-major (pixel (r, c) at r + c * rows), as the analysis and the validation
// unit take images.
inline std::vector<double> columnMajor(const Image& im) {
  std::vector<double> out(im.pixels.size());
  const auto rows = static_cast<std::size_t>(im.rows), cols = static_cast<std::size_t>(im.cols);
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < cols; ++c)
      out[r + c * rows] = im.pixels[r * cols + c];
  return out;
}

// Inputs read although damaged (ReadOptions::allowDamaged): "im1" or "im2", and what the
// decoder reported.
using Damage = std::vector<std::pair<std::string, std::string>>;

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

// Reads one image of a file that holds several: a page (0-based) of a multi-page TIFF or a frame
// of a video; page 0 of a file of one image is that image. The limits of readImage hold. Throws
// IoError, naming the page count when the file has no such page.
Image readImagePage(const std::filesystem::path& path, int page, const NoteSink& note,
                    const ReadOptions& options = {});

struct ImageCount {
  int images = 1;       // pages of a TIFF, frames of a video, else 1
  bool video = false;   // a video's frames rather than a document's pages
  bool sameSize = true; // every image has the first one's size (not so with a thumbnail page)
};

// How many images the file holds. Only TIFF files and videos are opened to find out; every
// other file holds one. Only a regular file is opened. Throws IoError when the file cannot be
// opened as an image.
ImageCount countImages(const std::filesystem::path& path);

// 0.299 R + 0.587 G + 0.114 B, summed left to right.
inline double lumaBT601(double r, double g, double b) {
  return 0.299 * r + 0.587 * g + 0.114 * b;
}

} // namespace tavlo
