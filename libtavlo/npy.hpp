// The .npy array format: a reader for the element types that image data comes in and writers
// for float64, uint8 and uint16 arrays. The header is read as numpy reads it (a Python literal
// dict with exactly the keys 'descr', 'fortran_order' and 'shape', evaluated like
// ast.literal_eval, at most 10000 characters); a file is read by its header's size, never whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "libtavlo/file_io.hpp"

namespace tavlo {

struct NpyArray {
  std::vector<int64_t> shape;
  std::string elementType;  // "float64", "float32", "uint8" or "uint16"
  std::vector<double> data; // C order (last index fastest), converted to double
};

struct NpyHeader {
  std::vector<int64_t> shape;
  std::string elementType;
  std::size_t itemSize = 0;
  char kind = 'f'; // 'f' or 'u'
  bool swap = false;
  bool fortranOrder = false;
  std::size_t dataOffset = 0; // where the data starts in the file
  std::uint64_t count = 1;    // elements
  std::uint64_t dataBytes() const { return count * itemSize; }
};

// The most of a file's start that can hold its header: magic, version, length and 10000
// characters of at most 4 bytes each.
inline constexpr std::size_t kNpyHeaderLimit = 12 + 4 * 10000;

// Parses the header at the start of `prefix` (which may hold more). Throws IoError naming
// `name` for anything numpy would refuse, and for element types this reader does not convert.
NpyHeader parseNpyHeader(std::span<const std::byte> prefix, const std::string& name);
NpyHeader readNpyHeader(const InputFile& file);
// The data the header describes, converted to double in C order. Throws IoError when the file
// is shorter than that, before anything is allocated.
std::vector<double> readNpyData(const InputFile& file, const NpyHeader& header);

// Decodes a whole .npy file held in memory; `name` appears in error messages. Throws IoError.
NpyArray decodeNpy(std::span<const std::byte> bytes, const std::string& name);
NpyArray readNpy(const std::filesystem::path& path);

// A version 1.0 .npy file of little-endian float64 in C order.
std::string encodeNpy(std::span<const int64_t> shape, std::span<const double> data);
// The same for 8- and 16-bit unsigned samples, as cameras record them.
std::string encodeNpy(std::span<const int64_t> shape, std::span<const uint8_t> data);
std::string encodeNpy(std::span<const int64_t> shape, std::span<const uint16_t> data);

} // namespace tavlo
