// Binary PGM (P5) and PPM (P6), read here rather than by the image library: its reader does
// not return 16-bit samples exactly (65535 comes back as 65534).
#pragma once

#include <filesystem>

#include "libtavlo/image.hpp"

namespace tavlo {

// Whether the file starts with the P5 or P6 signature.
bool isBinaryPnm(const std::filesystem::path& path);

// Samples keep their integer values; a PPM becomes grey with the luma weights (and a note).
// Throws IoError for a malformed header or truncated samples.
Image readPnm(const std::filesystem::path& path, const NoteSink& note);

} // namespace tavlo
