// The interface of the OpenImageIO reader library (see oiio_reader.cpp): two C entry points,
// looked up by name after dlopen. Nothing is thrown across them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libtavlo/image.hpp"

namespace tavlo {

struct OiioReadOptions {
  std::uint64_t maxPixels;
  bool allowDamaged;
  std::uint64_t fileSize; // of the open file, as checked when it was opened
};

struct OiioReadResult {
  bool ok = false;
  Image image;
  std::vector<std::string> notes;
  std::string error;               // the report's first line when !ok
  std::vector<std::string> detail; // and its detail
};

struct OiioCountResult {
  bool ok = false;
  ImageCount count;
  std::string error;
};

inline constexpr const char* kOiioReaderFile = "tavlo-oiio.so";
inline constexpr const char* kOiioReadSymbol = "tavloOiioRead";
inline constexpr const char* kOiioCountSymbol = "tavloOiioCount";
// Both read the open descriptor `fd` (a regular file); `path` names it and chooses the format
// the library tries first. page: 0-based, or -1 for the first image of the file with a note
// when it holds more.
using OiioReadFn = void (*)(const char* path, int fd, int page, const OiioReadOptions* options,
                            OiioReadResult* out);
using OiioCountFn = void (*)(const char* path, int fd, OiioCountResult* out);

} // namespace tavlo

extern "C" void tavloOiioRead(const char* path, int fd, int page,
                              const tavlo::OiioReadOptions* options, tavlo::OiioReadResult* out);
extern "C" void tavloOiioCount(const char* path, int fd, tavlo::OiioCountResult* out);
