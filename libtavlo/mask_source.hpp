// The file of --mask, read once per run: polygons in a small JSON file, or a mask image read
// like any other image (non-zero pixels are excluded). Either becomes the pixel mask of the
// images it is used with.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "libtavlo/image.hpp"
#include "libtavlo/validation/mask.hpp"

namespace tavlo {

class MaskSource {
public:
  MaskSource() = default; // no mask

  // A path ending in .json (any case) is a polygon file; anything else a mask image. Throws
  // OptionError (--mask) when the file cannot be read or holds no mask.
  static MaskSource read(const std::filesystem::path& path, const NoteSink& note);
  // Whether read takes the path for a polygon file.
  static bool isPolygonPath(const std::filesystem::path& path);

  // A mask image read elsewhere (in another process, say), under its file's name.
  static MaskSource ofImage(std::string path, Image image);

  bool empty() const { return path_.empty(); }
  bool isImage() const { return !path_.empty() && !polygonFile_; }
  const Image& image() const { return image_; }
  const std::string& path() const { return path_; }

  // The mask for images of rows x cols. Throws OptionError (--mask) for a mask image of another
  // size or a polygon reaching outside the images.
  PixelMask forImages(int rows, int cols) const;

private:
  std::string path_;
  bool polygonFile_ = false;
  std::vector<Polygon> polygons_;
  Image image_;
};

} // namespace tavlo
