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

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char gives for non-ASCII bytes. "Scan.TIF" yields ".tif", and a name without an extension an
// empty string.
std::string lowerExtension(const std::filesystem::path& p) {
  std::string e = p.extension().string();
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::tolower(c); });
  return e;
}

// Works from the header alone until the shape is accepted; readNpyData, which allocates the
// pixels, comes last.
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
  // Image keeps its extents as int, so both must fit before the casts below.
  if (h.shape[0] > INT32_MAX || h.shape[1] > INT32_MAX)
    throw IoError("cannot read '" + name + "': the array is too large");
  checkPixelLimit(name, static_cast<std::uint64_t>(h.shape[0]),
                  static_cast<std::uint64_t>(h.shape[1]), options.maxPixels);
  Image im;
  im.rows = static_cast<int>(h.shape[0]);
  im.cols = static_cast<int>(h.shape[1]);
  // The pixels arrive row by row even from a Fortran-order file, since readNpyData reorders them.
  im.pixels = readNpyData(file, h);
  return im;
}

// Read by the image library, and holding more than one image at times.
bool mayHoldSeveral(const std::filesystem::path& path) {
  static const char* const kSeveral[] = {".tif", ".tiff", ".avi", ".mov",
                                         ".mp4", ".m4v",  ".mpg", ".mpeg"};
  // Judged by the extension alone, without looking at the contents.
  const std::string e = lowerExtension(path);
  return std::find(std::begin(kSeveral), std::end(kSeveral), e) != std::end(kSeveral);
}

// page: 0-based, or -1 for the first image with a note when the file holds more.
Image readAny(const std::filesystem::path& path, int page, const NoteSink& note,
              const ReadOptions& options) {
  InputFile file(path);
  // A .npy file is known by its extension, a binary PNM by its first two bytes whatever its
  // extension; the image library gets the rest.
  const bool npy = lowerExtension(path) == ".npy";
  const bool pnm = !npy && isBinaryPnm(file.readPrefix(2));
  // Both formats hold one image, so -1 and 0 pass and page 1 is refused as "page 2", the message
  // counting from 1.
  if ((npy || pnm) && page > 0)
    throw IoError("cannot read page " + std::to_string(page + 1) + " of '" + path.string() +
                  "': it holds one image");
  if (npy)
    return fromNpy(file, options);
  if (pnm)
    return readPnm(file, note, options);
  return readWithImageLibrary(file, note, options, page);
}

} // namespace

Image readImage(const std::filesystem::path& path, const NoteSink& note,
                const ReadOptions& options) {
  return readAny(path, -1, note, options);
}

Image readImagePage(const std::filesystem::path& path, int page, const NoteSink& note,
                    const ReadOptions& options) {
  // Here page is 0-based, so a page number of 0 counted from 1 arrives as -1. Passed on, it would
  // silently select readImage's first-image mode.
  if (page < 0)
    throw IoError("cannot read '" + path.string() + "': page numbers start at 1");
  return readAny(path, page, note, options);
}

ImageCount countImages(const std::filesystem::path& path) {
  InputFile file(path);
  // Other types get a default ImageCount, without asking the image library.
  if (!mayHoldSeveral(path))
    return {};
  return countWithImageLibrary(file);
}

} // namespace tavlo
