#include "libtavlo/image_library.hpp"

#include <dlfcn.h>
#include <system_error>
#include <vector>

#include "libtavlo/errors.hpp"
#include "libtavlo/oiio_reader.hpp"

namespace tavlo {
namespace {

struct Reader {
  OiioReadFn read = nullptr;
  std::string failure; // why it could not be loaded
};

// The reader library: next to the program first, else where the build put it. A library that
// exists but cannot be loaded (no descriptor left, a missing dependency) is reported with the
// loader's reason, and the next image tries again.
Reader oiioReader() {
  static OiioReadFn loaded = nullptr;
  if (loaded)
    return {loaded, {}};
  std::vector<std::filesystem::path> candidates;
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec)
    candidates.push_back(self.parent_path() / kOiioReaderFile);
#ifdef TAVLO_OIIO_READER_PATH
  candidates.emplace_back(TAVLO_OIIO_READER_PATH);
#endif
  std::string failure;
  for (const auto& c : candidates) {
    if (!std::filesystem::exists(c, ec))
      continue;
    if (void* h = ::dlopen(c.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      if (void* f = ::dlsym(h, kOiioReadSymbol))
        return {loaded = reinterpret_cast<OiioReadFn>(f), {}};
      failure = c.string() + " does not export " + kOiioReadSymbol;
    } else if (failure.empty()) {
      const char* why = ::dlerror();
      failure = why ? why : "the loader gave no reason";
    }
  }
  return {nullptr, failure};
}

} // namespace

Image readWithImageLibrary(const InputFile& file, const NoteSink& note,
                           const ReadOptions& options) {
  Reader reader = oiioReader();
  if (!reader.read) {
    if (reader.failure.empty())
      throw IoError("cannot read '" + file.name() + "': the image reader library " +
                        kOiioReaderFile + " is missing",
                    {"it belongs next to the program"});
    throw IoError("cannot read '" + file.name() + "': the image reader library " + kOiioReaderFile +
                      " cannot be loaded",
                  {reader.failure});
  }
  OiioReadResult r;
  const OiioReadOptions o{options.maxPixels, options.allowDamaged, file.size()};
  reader.read(file.name().c_str(), file.descriptor(), &o, &r);
  for (const std::string& n : r.notes)
    note(n);
  if (!r.ok)
    throw IoError(r.error, r.detail);
  return std::move(r.image);
}

} // namespace tavlo
