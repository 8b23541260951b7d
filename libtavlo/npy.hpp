// The .npy array format: a reader for the element types that image data comes in and writers
// for float64, uint8 and uint16 arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tavlo {

struct NpyArray {
  std::vector<int64_t> shape;
  std::string elementType;  // "float64", "float32", "uint8" or "uint16"
  std::vector<double> data; // C order (last index fastest), converted to double
};

// Decodes a whole .npy file held in memory; `name` appears in error messages. Throws IoError.
NpyArray decodeNpy(std::span<const std::byte> bytes, const std::string& name);
NpyArray readNpy(const std::filesystem::path& path);

// A version 1.0 .npy file of little-endian float64 in C order.
std::string encodeNpy(std::span<const int64_t> shape, std::span<const double> data);
// The same for 8- and 16-bit unsigned samples, as cameras record them.
std::string encodeNpy(std::span<const int64_t> shape, std::span<const uint8_t> data);
std::string encodeNpy(std::span<const int64_t> shape, std::span<const uint16_t> data);

} // namespace tavlo
