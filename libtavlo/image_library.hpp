// Image files in the formats cameras write (TIFF, PNG, BMP, JPEG, ...), read by a reader library
// of its own (tavlo-oiio.so) opened on first use: the image library's dependencies take 0.3 s
// to load, which a run on .npy frames need not pay.
#pragma once

#include <filesystem>

#include "libtavlo/image.hpp"

namespace tavlo {

// Throws IoError when the reader library is missing or the file cannot be read.
Image readWithImageLibrary(const std::filesystem::path& path, const NoteSink& note);

} // namespace tavlo
