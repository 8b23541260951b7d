// How much an image reader may take on: every reader learns an image's size from its header
// and refuses it before allocating anything when the size is above the limit or more than the
// file can hold.
#pragma once

#include <cstdint>
#include <string>

#include "libtavlo/errors.hpp"

namespace tavlo {

// Enough for the largest lab cameras (a 250-megapixel frame is 2 GB as doubles), and a bound
// on what a damaged or hostile header can make the program allocate.
inline constexpr std::uint64_t kDefaultMaxPixels = 250'000'000;

struct ReadOptions {
  std::uint64_t maxPixels = kDefaultMaxPixels;
  // Keep what the decoder made of a damaged file (a truncated JPEG, a short TIFF strip)
  // instead of refusing it; the image then carries a description of the damage.
  bool allowDamaged = false;
};

// What a report of the pixel limit or of a damaged image adds: how to go on, in the program
// and in the Python package.
inline constexpr const char* kPixelLimitHint =
    "--max-pixels (max_pixels= in Python) raises the limit, which keeps a damaged or hostile "
    "file from exhausting the memory";
inline constexpr const char* kAllowDamagedHint =
    "--allow-damaged (allow_damaged=True in Python) reads what the decoder could make of it";

// Throws IoError naming the file, its size and the limit when rows x cols pixels are more
// than maxPixels.
inline void checkPixelLimit(const std::string& name, std::uint64_t rows, std::uint64_t cols,
                            std::uint64_t maxPixels) {
  if (cols != 0 && rows > maxPixels / cols)
    throw IoError("cannot read '" + name + "': the image is " + std::to_string(rows) + " x " +
                      std::to_string(cols) + " pixels, more than the limit of " +
                      std::to_string(maxPixels) + " pixels",
                  {kPixelLimitHint});
}

// Throws IoError when the file is shorter than the data its header declares.
inline void checkFileHolds(const std::string& name, std::uint64_t available, std::uint64_t need,
                           const std::string& what) {
  if (available < need)
    throw IoError("cannot read '" + name + "': the " + what +
                  " is truncated: " + std::to_string(available) + " bytes of data, " +
                  std::to_string(need) + " expected");
}

} // namespace tavlo
