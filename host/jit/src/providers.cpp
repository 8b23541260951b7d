#include "providers.hpp"

#include <cmath>
#include <cstdlib>
#include <dlfcn.h>
#include <link.h>
#include <optional>

#include "covrt/covrt.h"
#include "vy/vy.h"
#include "zelrt/zelrt.h"

#ifndef TAVLO_BLAS64_LIBRARY
#error "TAVLO_BLAS64_LIBRARY must name the BLAS with 64-bit integers"
#endif

namespace jit {

namespace {

// Each host library is found through a function it defines, so the module binds to exactly
// the copy that this process (and the extension library) already uses.
struct Anchor {
  const char* what;
  const void* address;
};

std::optional<std::string> pathOf(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] != '/') {
    return std::nullopt;
  }
  return std::string(info.dli_fname);
}

// A function of a system library already loaded, through the library's own handle. Not `&fn`:
// in an executable built without position-independent code (Debian's python3, for one), the
// address of a library function is the executable's own PLT entry, which would make the
// executable pass for that library.
const void* loadedSymbol(const char* soname, const char* name) {
  void* handle = dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) {
    return nullptr;
  }
  const void* address = dlsym(handle, name);
  dlclose(handle);
  return address;
}

const void* linkMapOf(void* handle) {
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) {
    return nullptr;
  }
  return map;
}

} // namespace

std::unique_ptr<ProviderSet> ProviderSet::open(std::string& error) {
  // Search order: the BLAS first, so that its names can never come from anywhere else.
  const Anchor anchors[] = {
      {"zelrt", reinterpret_cast<const void*>(&zelrtMallocPlg)},
      {"vy", reinterpret_cast<const void*>(&zelrtCreateNumericArray)},
      {"covrt", reinterpret_cast<const void*>(&covrtLogIf)},
      {"libm", loadedSymbol("libm.so.6", "cos")},
      {"libc", loadedSymbol("libc.so.6", "abort")},
  };
  std::vector<std::string> paths{TAVLO_BLAS64_LIBRARY};
  for (const Anchor& a : anchors) {
    std::optional<std::string> p =
        a.address != nullptr ? pathOf(a.address) : std::optional<std::string>();
    if (!p) {
      error = std::string("cannot find the file of the ") + a.what + " library";
      return nullptr;
    }
    paths.push_back(*p);
  }

  auto set = std::make_unique<ProviderSet>();
  for (const std::string& path : paths) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      error = "cannot open " + path + ": " + (why != nullptr ? why : "unknown error");
      return nullptr;
    }
    set->providers_.push_back(Provider{path, handle, linkMapOf(handle)});
  }
  return set;
}

ProviderSet::~ProviderSet() {
  for (auto it = providers_.rbegin(); it != providers_.rend(); ++it) {
    dlclose(it->handle);
  }
}

void* ProviderSet::find(const char* name) const {
  for (const Provider& p : providers_) {
    void* address = dlsym(p.handle, name);
    if (address == nullptr) {
      continue;
    }
    // dlsym also searches the provider's own dependencies; accept only a definition in the
    // provider file itself.
    Dl_info info{};
    void* extra = nullptr;
    if (dladdr1(address, &info, &extra, RTLD_DL_LINKMAP) != 0 && extra == p.linkMap) {
      return address;
    }
  }
  return nullptr;
}

llvm::Error ProviderGenerator::tryToGenerate(llvm::orc::LookupState&, llvm::orc::LookupKind,
                                             llvm::orc::JITDylib& jd,
                                             llvm::orc::JITDylibLookupFlags,
                                             const llvm::orc::SymbolLookupSet& symbols) {
  llvm::orc::SymbolMap found;
  for (const auto& [name, flags] : symbols) {
    std::string text = (*name).str();
    if (void* address = set_.find(text.c_str())) {
      found[name] = llvm::JITEvaluatedSymbol(llvm::pointerToJITTargetAddress(address),
                                             llvm::JITSymbolFlags::Exported);
    }
  }
  if (found.empty()) {
    return llvm::Error::success();
  }
  return jd.define(llvm::orc::absoluteSymbols(std::move(found)));
}

} // namespace jit
