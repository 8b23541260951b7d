// A minimal uncompressed AVI writer for the tests of video input: one video stream of 24-bit
// frames (grey, so the three channels are equal), every frame a key frame, with an index.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "libtavlo/image.hpp"
#include "tests/support/test_files.hpp"

namespace tavlo::testing {

namespace avi {

inline void put32(std::string& s, uint32_t v) {
  for (int b = 0; b < 4; ++b)
    s += static_cast<char>((v >> (8 * b)) & 0xff);
}
inline void put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>(v >> 8);
}
inline std::string chunk(const char* tag, const std::string& data) {
  std::string s(tag, 4);
  put32(s, static_cast<uint32_t>(data.size()));
  s += data;
  if (data.size() % 2)
    s += '\0';
  return s;
}
inline std::string list(const char* kind, const std::string& data) {
  std::string s = "LIST";
  put32(s, static_cast<uint32_t>(data.size() + 4));
  return s + std::string(kind, 4) + data;
}

} // namespace avi

// Pixel values are rounded to whole numbers in 0..255.
inline void writeGreyAvi(const std::filesystem::path& path, const std::vector<Image>& frames) {
  using namespace avi;
  const uint32_t w = static_cast<uint32_t>(frames.at(0).cols);
  const uint32_t h = static_cast<uint32_t>(frames.at(0).rows);
  const uint32_t row = (w * 3 + 3) & ~3u, size = row * h;
  const uint32_t n = static_cast<uint32_t>(frames.size());

  std::string avih;
  for (uint32_t v : {40000u, size * 25, 0u, 0x10u /* has index */, n, 0u, 1u, size, w, h})
    put32(avih, v);
  avih.append(16, '\0');
  std::string strh = "vids";
  strh.append(4, '\0'); // no codec: uncompressed
  for (uint32_t v : {0u, 0u /* priority, language */, 0u, 1u, 25u /* 25 frames/s */, 0u, n, size,
                     0xffffffffu, 0u})
    put32(strh, v);
  for (uint16_t v : {uint16_t{0}, uint16_t{0}, static_cast<uint16_t>(w), static_cast<uint16_t>(h)})
    put16(strh, v);
  std::string strf;
  put32(strf, 40);
  put32(strf, w);
  put32(strf, h); // positive: rows bottom-up
  put16(strf, 1);
  put16(strf, 24);
  for (uint32_t v : {0u, size, 0u, 0u, 0u, 0u})
    put32(strf, v);
  const std::string hdrl =
      list("hdrl", chunk("avih", avih) + list("strl", chunk("strh", strh) + chunk("strf", strf)));

  std::string movi, index;
  uint32_t offset = 4;
  for (const Image& im : frames) {
    std::string data;
    for (int r = im.rows - 1; r >= 0; --r) {
      for (int c = 0; c < im.cols; ++c)
        data.append(3, static_cast<char>(std::clamp(std::lround(im.at(r, c)), 0L, 255L)));
      data.append(row - w * 3, '\0');
    }
    const std::string c = chunk("00db", data);
    index += "00db";
    put32(index, 0x10); // key frame
    put32(index, offset);
    put32(index, size);
    offset += static_cast<uint32_t>(c.size());
    movi += c;
  }
  const std::string body = "AVI " + hdrl + list("movi", movi) + chunk("idx1", index);
  std::string file = "RIFF";
  put32(file, static_cast<uint32_t>(body.size()));
  writeFile(path, file + body);
}

} // namespace tavlo::testing
