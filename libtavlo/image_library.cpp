#include "libtavlo/image_library.hpp"

#include <dlfcn.h>
#include <mutex>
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

// The reader library: among the companion files first, else where the build put it. A library
// that exists but cannot be loaded (no descriptor left, a missing dependency) is reported with
// the loader's reason, and the next image tries again. `name` names the file that needed it.
ReaderLibrary readerFor(const std::string& name) {
  static std::mutex mutex;
  static ReaderLibrary loaded;
  std::lock_guard lock(mutex);
  if (loaded.read)
    return loaded;
  std::vector<std::filesystem::path> candidates{companionFile(kOiioReaderFile)};
#ifdef TAVLO_OIIO_READER_PATH
  candidates.emplace_back(TAVLO_OIIO_READER_PATH);
#endif
  std::string failure;
  std::error_code ec;
  for (const auto& c : candidates) {
    if (!std::filesystem::exists(c, ec))
      continue;
    if (void* h = ::dlopen(c.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      void* read = ::dlsym(h, kOiioReadSymbol);
      void* count = ::dlsym(h, kOiioCountSymbol);
      if (read && count) {
        loaded = {reinterpret_cast<OiioReadFn>(read), reinterpret_cast<OiioCountFn>(count)};
        return loaded;
      }
      failure = c.string() + " does not export " + kOiioReadSymbol + " and " + kOiioCountSymbol;
    } else if (failure.empty()) {
      const char* why = ::dlerror();
      failure = why ? why : "the loader gave no reason";
    }
  }
  if (failure.empty())
    throw IoError("cannot read '" + name + "': the image reader library " + kOiioReaderFile +
                      " is missing",
                  {"it belongs next to the program"});
  throw IoError("cannot read '" + name + "': the image reader library " + kOiioReaderFile +
                    " cannot be loaded",
                {failure});
}

} // namespace

Image readWithImageLibrary(const InputFile& file, const NoteSink& note, const ReadOptions& options,
                           int page) {
  const ReaderLibrary reader = readerFor(file.name());
  OiioReadResult r;
  const OiioReadOptions o{options.maxPixels, options.allowDamaged, file.size()};
  reader.read(file.name().c_str(), file.descriptor(), page, &o, &r);
  for (const std::string& n : r.notes)
    note(n);
  if (!r.ok)
    throw IoError(r.error, r.detail);
  return std::move(r.image);
}

ImageCount countWithImageLibrary(const InputFile& file) {
  const ReaderLibrary reader = readerFor(file.name());
  OiioCountResult r;
  reader.count(file.name().c_str(), file.descriptor(), &r);
  if (!r.ok)
    throw IoError(r.error);
  return r.count;
}

} // namespace tavlo
