// Reading an image file: the file type decides which reader gets it.
#include "libtavlo/image.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <system_error>

#include "libtavlo/errors.hpp"
#include "libtavlo/image_library.hpp"
#include "libtavlo/npy.hpp"
#include "libtavlo/pnm.hpp"

namespace tavlo {
namespace {

std::string lowerExtension(const std::filesystem::path& p) {
  std::string e = p.extension().string();
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::tolower(c); });
  return e;
}

void requireReadableFile(const std::filesystem::path& path) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status))
    throw IoError("cannot read '" + path.string() + "': no such file");
  if (std::filesystem::is_directory(status))
    throw IoError("cannot read '" + path.string() + "': it is a directory");
}

Image fromNpy(const std::filesystem::path& path) {
  NpyArray a = readNpy(path);
  if (a.shape.size() != 2) {
    std::string shape;
    for (std::size_t d = 0; d < a.shape.size(); ++d)
      shape += (d ? " x " : "") + std::to_string(a.shape[d]);
    throw IoError("cannot read '" + path.string() +
                  "': an image must be a 2-D array; this one is " + std::to_string(a.shape.size()) +
                  "-D" + (a.shape.empty() ? std::string() : " (" + shape + ")"));
  }
  if (a.shape[0] > INT32_MAX || a.shape[1] > INT32_MAX)
    throw IoError("cannot read '" + path.string() + "': the array is too large");
  Image im;
  im.rows = static_cast<int>(a.shape[0]);
  im.cols = static_cast<int>(a.shape[1]);
  im.pixels = std::move(a.data);
  return im;
}

// Read by the image library, and holding more than one image at times.
bool mayHoldSeveral(const std::filesystem::path& path) {
  static const char* const kSeveral[] = {".tif", ".tiff", ".avi", ".mov",
                                         ".mp4", ".m4v",  ".mpg", ".mpeg"};
  const std::string e = lowerExtension(path);
  return std::find(std::begin(kSeveral), std::end(kSeveral), e) != std::end(kSeveral);
}

// page: 0-based, or -1 for the first image with a note when the file holds more.
Image readAny(const std::filesystem::path& path, int page, const NoteSink& note) {
  requireReadableFile(path);
  const bool own = lowerExtension(path) == ".npy" || isBinaryPnm(path);
  if (own && page > 0)
    throw IoError("cannot read page " + std::to_string(page + 1) + " of '" + path.string() +
                  "': it holds one image");
  if (lowerExtension(path) == ".npy")
    return fromNpy(path);
  if (isBinaryPnm(path))
    return readPnm(path, note);
  return readWithImageLibrary(path, note, page);
}

} // namespace

Image readImage(const std::filesystem::path& path, const NoteSink& note) {
  return readAny(path, -1, note);
}

Image readImagePage(const std::filesystem::path& path, int page, const NoteSink& note) {
  if (page < 0)
    throw IoError("cannot read '" + path.string() + "': page numbers start at 1");
  return readAny(path, page, note);
}

ImageCount countImages(const std::filesystem::path& path) {
  requireReadableFile(path);
  if (!mayHoldSeveral(path))
    return {};
  return countWithImageLibrary(path);
}

} // namespace tavlo
