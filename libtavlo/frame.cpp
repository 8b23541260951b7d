#include "libtavlo/frame.hpp"

#include <string>

#include "libtavlo/errors.hpp"

namespace tavlo {

Image cropFrame(const Image& image, int row, int col, const std::string& name) {
  auto fits = [](int first, int extent, int size) {
    return first >= 1 && static_cast<long long>(first) + extent - 1 <= size;
  };
  if (!fits(row, kFrameRows, image.rows) || !fits(col, kFrameCols, image.cols))
    throw IoError("cannot crop '" + name + "': the " + std::to_string(kFrameRows) + " x " +
                      std::to_string(kFrameCols) + " region at row " + std::to_string(row) +
                      ", column " + std::to_string(col) + " does not fit",
                  {"the image is " + std::to_string(image.rows) + " x " +
                   std::to_string(image.cols) + " (rows x columns)"});
  Image out;
  out.rows = kFrameRows;
  out.cols = kFrameCols;
  out.pixels.resize(static_cast<std::size_t>(kFrameRows) * kFrameCols);
  for (int r = 0; r < kFrameRows; ++r)
    for (int c = 0; c < kFrameCols; ++c)
      out.pixels[static_cast<std::size_t>(r) * kFrameCols + c] = image.at(row - 1 + r, col - 1 + c);
  return out;
}

Image loadFrame(const std::filesystem::path& path, const FrameCrop& crop, const NoteSink& note,
                const ReadOptions& options) {
  Image im = readImage(path, note, options);
  if (crop.enabled) {
    std::string damage = std::move(im.damage);
    im = cropFrame(im, crop.row, crop.col, path.string());
    im.damage = std::move(damage);
  }
  return im;
}

} // namespace tavlo
