// The whole image-reading path on arbitrary files: opening, the header of each format (.npy,
// PNM, and the image library's TIFF, PNG, JPEG and BMP), the limits checked before anything
// is allocated, and the decoding of what passes. The first byte chooses the file's extension;
// the pixel limit is small, so that only tiny images are decoded.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "libtavlo/errors.hpp"
#include "libtavlo/image.hpp"

namespace {

const std::filesystem::path& scratch() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("tavlo-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* kExtensions[] = {".npy", ".pgm", ".tif", ".png", ".jpg", ".bmp"};
  if (size == 0)
    return 0;
  const std::filesystem::path file = scratch() / (std::string("in") + kExtensions[data[0] % 6]);
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  tavlo::ReadOptions options;
  options.maxPixels = 4096;
  options.allowDamaged = (data[0] & 0x80) != 0;
  try {
    tavlo::Image im = tavlo::readImage(
        file, [](const std::string&) {}, options);
    if (im.pixels.size() != static_cast<std::size_t>(im.rows) * im.cols ||
        im.pixels.size() > options.maxPixels)
      __builtin_trap(); // the limit must hold for whatever was read
  } catch (const tavlo::IoError&) {
  }
  std::filesystem::remove(file);
  return 0;
}
