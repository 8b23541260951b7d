// The interface of the OpenImageIO reader library (see oiio_reader.cpp): two C entry points,
// looked up by name after dlopen. Nothing is thrown across them.
#pragma once

#include <string>
#include <vector>

#include "libtavlo/image.hpp"

namespace tavlo {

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
// page: 0-based, or -1 for the first image of the file with a note when it holds more.
using OiioReadFn = void (*)(const char* path, int page, OiioReadResult* out);
using OiioCountFn = void (*)(const char* path, OiioCountResult* out);

} // namespace tavlo

extern "C" void tavloOiioRead(const char* path, int page, tavlo::OiioReadResult* out);
extern "C" void tavloOiioCount(const char* path, tavlo::OiioCountResult* out);
