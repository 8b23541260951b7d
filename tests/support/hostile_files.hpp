// Files built by hand that declare far more than they hold: a header alone, or a sparse file.
// A reader that trusts the declared size, or reads the file first, allocates gigabytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace tavlo::testing {

inline std::string le16(unsigned v) {
  return {char(v & 0xff), char((v >> 8) & 0xff)};
}
inline std::string le32(uint32_t v) {
  return le16(v & 0xffff) + le16(v >> 16);
}
inline std::string be32(uint32_t v) {
  return {char(v >> 24), char((v >> 16) & 0xff), char((v >> 8) & 0xff), char(v & 0xff)};
}

inline uint32_t crc32(const std::string& bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k)
      c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// A little-endian TIFF of one uncompressed 8-bit strip (142 bytes), with the pixels left out.
inline std::string tiffHeaderOnly(uint32_t width, uint32_t height) {
  struct Entry {
    unsigned tag, type;
    uint32_t value;
  } entries[] = {{256, 4, width}, {257, 4, height}, {258, 3, 8},
                 {259, 3, 1},     {262, 3, 1},      {273, 4, 134},
                 {277, 3, 1},     {278, 4, height}, {279, 4, width * height},
                 {284, 3, 1}};
  std::string t = std::string("II*\0", 4) + le32(8) + le16(10);
  for (const Entry& e : entries)
    t += le16(e.tag) + le16(e.type) + le32(1) +
         (e.type == 3 ? le16(e.value) + le16(0) : le32(e.value));
  return t + le32(0) + std::string(8, '\0');
}

// A PNG signature and header chunk declaring the size, and the start of a pixel stream.
inline std::string pngHeaderOnly(uint32_t width, uint32_t height) {
  const std::string ihdr = "IHDR" + be32(width) + be32(height) + std::string("\x08\0\0\0\0", 5);
  const std::string idat = "IDAT\x78\x9c";
  return "\x89PNG\r\n\x1a\n" + be32(13) + ihdr + be32(crc32(ihdr)) + be32(2) + idat +
         be32(crc32(idat)) + be32(0) + "IEND" + be32(crc32("IEND"));
}

// A version 1.0 .npy header and no data.
inline std::string npyHeaderOnly(const std::string& descr, const std::string& shape) {
  std::string dict = "{'descr': '" + descr + "', 'fortran_order': False, 'shape': " + shape + "}";
  dict.append(118 - dict.size(), ' ');
  dict += '\n';
  return std::string("\x93NUMPY\x01\x00", 8) + le16(static_cast<unsigned>(dict.size())) + dict;
}

// The bombs by name: header-only files, and a sparse 3 GB .npy of 20000 x 20000 doubles.
inline void writeBombs(const std::filesystem::path& dir) {
  auto write = [&](const char* name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
  };
  write("huge.tif", tiffHeaderOnly(100000, 100000));
  write("short.tif", tiffHeaderOnly(15000, 15000));
  write("huge.png", pngHeaderOnly(20000, 20000));
  write("huge.npy", npyHeaderOnly("<f8", "(100000, 100000)"));
  write("short.npy", npyHeaderOnly("|u1", "(15000, 15000)"));
  write("huge.pgm", "P5\n100000 100000\n255\n");
  write("short.pgm", "P5\n15000 15000\n65535\n" + std::string(100, '\0'));
  write("sparse.npy", npyHeaderOnly("<f8", "(20000, 20000)"));
  std::filesystem::resize_file(dir / "sparse.npy", 3'000'000'000);
}

struct BombCase {
  const char* name;
  const char* expected; // part of the refusal
};
inline constexpr BombCase kBombs[] = {
    {"huge.tif", "limit of 250000000 pixels"},
    {"short.tif", "the file holds 142 bytes"},
    {"huge.png", "limit of 250000000 pixels"},
    {"huge.npy", "limit of 250000000 pixels"},
    {"short.npy", "truncated: 0 bytes of data, 225000000 expected"},
    {"huge.pgm", "limit of 250000000 pixels"},
    {"short.pgm", "truncated: 100 bytes of data, 450000000 expected"},
    {"sparse.npy", "limit of 250000000 pixels"},
};

} // namespace tavlo::testing
