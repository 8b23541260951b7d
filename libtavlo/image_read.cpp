// Reading an image file: the file type decides which reader gets it.
#include "libtavlo/image.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "libtavlo/errors.hpp"
#include "libtavlo/file_io.hpp"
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

Image fromNpy(const InputFile& file, const ReadOptions& options) {
  const std::string name = file.name();
  NpyHeader h = readNpyHeader(file);
  if (h.shape.size() != 2) {
    std::string shape;
    for (std::size_t d = 0; d < h.shape.size(); ++d)
      shape += (d ? " x " : "") + std::to_string(h.shape[d]);
    throw IoError("cannot read '" + name + "': an image must be a 2-D array; this one is " +
                  std::to_string(h.shape.size()) + "-D" +
                  (h.shape.empty() ? std::string() : " (" + shape + ")"));
  }
  if (h.shape[0] > INT32_MAX || h.shape[1] > INT32_MAX)
    throw IoError("cannot read '" + name + "': the array is too large");
  checkPixelLimit(name, static_cast<std::uint64_t>(h.shape[0]),
                  static_cast<std::uint64_t>(h.shape[1]), options.maxPixels);
  Image im;
  im.rows = static_cast<int>(h.shape[0]);
  im.cols = static_cast<int>(h.shape[1]);
  im.pixels = readNpyData(file, h);
  return im;
}

} // namespace

Image readImage(const std::filesystem::path& path, const NoteSink& note,
                const ReadOptions& options) {
  InputFile file(path);
  if (lowerExtension(path) == ".npy")
    return fromNpy(file, options);
  if (isBinaryPnm(file.readPrefix(2)))
    return readPnm(file, note, options);
  return readWithImageLibrary(file, note, options);
}

} // namespace tavlo
