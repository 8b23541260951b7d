#include "libtavlo/image_library.hpp"

#include <dlfcn.h>
#include <system_error>
#include <vector>

#include "libtavlo/errors.hpp"
#include "libtavlo/locations.hpp"
#include "libtavlo/oiio_reader.hpp"

namespace tavlo {
namespace {

struct ReaderLibrary {
  OiioReadFn read = nullptr;
  OiioCountFn count = nullptr;
};

// The reader library: among the companion files first, else where the build put it.
const ReaderLibrary& readerLibrary() {
  static const ReaderLibrary lib = [] {
    std::vector<std::filesystem::path> candidates{companionFile(kOiioReaderFile)};
#ifdef TAVLO_OIIO_READER_PATH
    candidates.emplace_back(TAVLO_OIIO_READER_PATH);
#endif
    for (const auto& c : candidates)
      if (void* h = ::dlopen(c.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        void* read = ::dlsym(h, kOiioReadSymbol);
        void* count = ::dlsym(h, kOiioCountSymbol);
        if (read && count)
          return ReaderLibrary{reinterpret_cast<OiioReadFn>(read),
                               reinterpret_cast<OiioCountFn>(count)};
      }
    return ReaderLibrary{};
  }();
  if (!lib.read)
    throw IoError(std::string("the image reader library ") + kOiioReaderFile + " is missing",
                  {"it belongs next to the program"});
  return lib;
}

// The reader library, or an error that names the file that needed it.
const ReaderLibrary& readerFor(const std::filesystem::path& path) {
  try {
    return readerLibrary();
  } catch (const IoError& e) {
    throw IoError("cannot read '" + path.string() + "': " + e.what(), e.detail());
  }
}

} // namespace

Image readWithImageLibrary(const std::filesystem::path& path, const NoteSink& note, int page) {
  OiioReadResult r;
  readerFor(path).read(path.c_str(), page, &r);
  for (const std::string& n : r.notes)
    note(n);
  if (!r.ok)
    throw IoError(r.error, r.detail);
  return std::move(r.image);
}

ImageCount countWithImageLibrary(const std::filesystem::path& path) {
  OiioCountResult r;
  readerFor(path).count(path.c_str(), &r);
  if (!r.ok)
    throw IoError(r.error);
  return r.count;
}

} // namespace tavlo
