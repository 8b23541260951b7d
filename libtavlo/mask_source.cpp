/*
 * Holds either polygons or an image, with polygonFile_ telling which, and builds the pixel mask
 * only in forImages, once the frames' size is known.
 */
#include "libtavlo/mask_source.hpp"

#include <algorithm>
#include <cctype>

#include "libtavlo/errors.hpp"
#include "libtavlo/option_error.hpp"

namespace tavlo {

MaskSource MaskSource::read(const std::filesystem::path& path, const NoteSink& note) {
  MaskSource m;
  m.path_ = path.string();
  m.polygonFile_ = isPolygonPath(path);
  if (m.polygonFile_) {
    m.polygons_ = readPolygonFile(path);
    return m;
  }
  // A failed image read is reported again as an error of the mask option, with the reader's
  // details joined to the message. Errors from readPolygonFile pass through unchanged, being
  // raised outside this try.
  try {
    m.image_ = readImage(path, note);
  } catch (const IoError& e) {
    std::string detail;
    for (const std::string& d : e.detail())
      detail += "; " + d.substr(d.find_first_not_of(' '));
    throw OptionError(option::mask, std::string("cannot use it as a mask image: ") + e.what() +
                                        detail +
                                        " (a mask is an image of the frames' size, or polygons "
                                        "in a .json file)");
  }
  return m;
}

// polygonFile_ stays false, so forImages takes the image branch. The path must not be empty, or
// empty() would report that there is no mask.
MaskSource MaskSource::ofImage(std::string path, Image image) {
  MaskSource m;
  m.path_ = std::move(path);
  m.image_ = std::move(image);
  return m;
}

bool MaskSource::isPolygonPath(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".json";
}

PixelMask MaskSource::forImages(int rows, int cols) const {
  if (polygonFile_)
    return maskFromPolygons(polygons_, rows, cols);
  // The stored image is row by row, while maskFromImage is given its pixels column by column.
  return maskFromImage(columnMajor(image_), image_.rows, image_.cols, rows, cols);
}

} // namespace tavlo
