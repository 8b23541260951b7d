// Binary PGM (P5) and PPM (P6), read here rather than by the image library: its reader does
// not return 16-bit samples exactly (65535 comes back as 65534).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "libtavlo/file_io.hpp"
#include "libtavlo/image.hpp"

namespace tavlo {

struct PnmHeader {
  int channels = 1; // 1 (P5) or 3 (P6)
  std::uint64_t width = 0, height = 0;
  unsigned maxval = 0;
  std::size_t dataOffset = 0; // where the samples start
  std::size_t sampleBytes() const { return maxval < 256 ? 1 : 2; }
  std::uint64_t dataBytes() const { return width * height * channels * sampleBytes(); }
};

// The most of a file's start that its header may take.
inline constexpr std::size_t kPnmHeaderLimit = std::size_t{1} << 20;

// Whether the bytes start with the P5 or P6 signature.
bool isBinaryPnm(std::span<const std::byte> start);

// Parses the header at the start of `bytes`. Throws IoError naming `name` for a malformed one.
PnmHeader parsePnmHeader(std::span<const std::byte> bytes, const std::string& name);

// Samples keep their integer values; a PPM becomes grey with the luma weights (and a note).
// The header is read first: an image above the pixel limit, or one whose samples the file
// cannot hold, is refused before anything is allocated. Throws IoError.
Image readPnm(const InputFile& file, const NoteSink& note, const ReadOptions& options = {});
Image decodePnm(std::span<const std::byte> bytes, const std::string& name, const NoteSink& note,
                const ReadOptions& options = {});

} // namespace tavlo
