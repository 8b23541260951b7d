#include "libtavlo/image_library.hpp"

#include <dlfcn.h>
#include <system_error>
#include <vector>

#include "libtavlo/errors.hpp"
#include "libtavlo/locations.hpp"
#include "libtavlo/oiio_reader.hpp"

namespace tavlo {
namespace {

// The reader library: among the companion files first, else where the build put it.
OiioReadFn oiioReader() {
  static OiioReadFn fn = [] {
    std::vector<std::filesystem::path> candidates{companionFile(kOiioReaderFile)};
#ifdef TAVLO_OIIO_READER_PATH
    candidates.emplace_back(TAVLO_OIIO_READER_PATH);
#endif
    for (const auto& c : candidates)
      if (void* h = ::dlopen(c.c_str(), RTLD_NOW | RTLD_LOCAL))
        if (void* f = ::dlsym(h, kOiioReadSymbol))
          return reinterpret_cast<OiioReadFn>(f);
    return OiioReadFn{nullptr};
  }();
  return fn;
}

} // namespace

Image readWithImageLibrary(const std::filesystem::path& path, const NoteSink& note) {
  OiioReadFn read = oiioReader();
  if (!read)
    throw IoError("cannot read '" + path.string() + "': the image reader library " +
                      kOiioReaderFile + " is missing",
                  {"it belongs next to the program"});
  OiioReadResult r;
  read(path.c_str(), &r);
  for (const std::string& n : r.notes)
    note(n);
  if (!r.ok)
    throw IoError(r.error, r.detail);
  return std::move(r.image);
}

} // namespace tavlo
