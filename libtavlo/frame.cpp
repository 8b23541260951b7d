/*
 * Cuts the region to analyse out of an image. loadFrame reads the image, or one page of it, and
 * passes it to cropImage when a crop is enabled; cropImage has checkCrop confirm the region before
 * copying pixels.
 */
#include "libtavlo/frame.hpp"

#include <string>

#include "libtavlo/errors.hpp"

namespace tavlo {

void checkCrop(const FrameCrop& crop, int rows, int cols, const std::string& name) {
  if (!crop.enabled)
    return;
  auto fits = [](int first, int extent, int size) {
    // The last row is first + extent - 1: 480 rows from row 33 end at 512 and fit a 512-row image,
    // from row 34 they do not. long long keeps the sum from overflowing int.
    return first >= 1 && extent >= 1 && static_cast<long long>(first) + extent - 1 <= size;
  };
  if (!fits(crop.row, crop.rows, rows) || !fits(crop.col, crop.cols, cols))
    throw IoError("cannot crop '" + name + "': the " + std::to_string(crop.rows) + " x " +
                      std::to_string(crop.cols) + " region at row " + std::to_string(crop.row) +
                      ", column " + std::to_string(crop.col) + " does not fit",
                  {"the image is " + std::to_string(rows) + " x " + std::to_string(cols) +
                   " (rows x columns)"});
}

Image cropImage(const Image& image, const FrameCrop& crop, const std::string& name) {
  if (!crop.enabled)
    return image;
  // Image::at checks no bounds, so the region is verified before the copy.
  checkCrop(crop, image.rows, image.cols, name);
  Image out;
  out.rows = crop.rows;
  out.cols = crop.cols;
  out.damage = image.damage;
  out.pixels.resize(static_cast<std::size_t>(crop.rows) * crop.cols);
  for (int r = 0; r < crop.rows; ++r)
    for (int c = 0; c < crop.cols; ++c)
      out.pixels[static_cast<std::size_t>(r) * crop.cols + c] =
          image.at(crop.row - 1 + r, crop.col - 1 + c);
  return out;
}

Image loadFrame(const std::filesystem::path& path, const FrameCrop& crop, const NoteSink& note,
                const ReadOptions& options, int page) {
  // Any negative page, not just -1, takes the readImage path.
  Image im = page < 0 ? readImage(path, note, options) : readImagePage(path, page, note, options);
  if (crop.enabled)
    im = cropImage(im, crop, path.string());
  return im;
}

} // namespace tavlo
