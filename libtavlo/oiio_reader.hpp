// The interface of the OpenImageIO reader library (see oiio_reader.cpp): one C entry point,
// looked up by name after dlopen. Nothing is thrown across it.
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

inline constexpr const char* kOiioReaderFile = "tavlo-oiio.so";
inline constexpr const char* kOiioReadSymbol = "tavloOiioRead";
// Reads the image from the open descriptor `fd` (a regular file); `path` names it and chooses
// the format the library tries first.
using OiioReadFn = void (*)(const char* path, int fd, const OiioReadOptions* options,
                            OiioReadResult* out);

} // namespace tavlo

extern "C" void tavloOiioRead(const char* path, int fd, const tavlo::OiioReadOptions* options,
                              tavlo::OiioReadResult* out);
