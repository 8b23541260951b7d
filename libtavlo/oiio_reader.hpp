// The interface of the OpenImageIO reader library (see oiio_reader.cpp): one C entry point,
// looked up by name after dlopen. Nothing is thrown across it.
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

inline constexpr const char* kOiioReaderFile = "tavlo-oiio.so";
inline constexpr const char* kOiioReadSymbol = "tavloOiioRead";
using OiioReadFn = void (*)(const char* path, OiioReadResult* out);

} // namespace tavlo

extern "C" void tavloOiioRead(const char* path, tavlo::OiioReadResult* out);
