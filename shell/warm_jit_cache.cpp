// Compiles the module image of an extension library into the runtime's object cache, so that
// the first call in a later process takes the compiled object from there:
//   tavlo_warm_jit_cache build/Tavlo.plgl64
// The cache directory is the one every host uses (TAVLO_JIT_CACHE, XDG_CACHE_HOME, HOME).
#include <cstdio>
#include <exception>

#include "jit/cgir_vm_rt.h"
#include "plg/plg.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <extension library>\n", argv[0]);
    return 2;
  }
  try {
    plg::Extension extension(argv[1]);
    auto version =
        reinterpret_cast<int32_t (*)()>(extension.symbol("zelrtLocationLoggingGetVersion"));
    if (version == nullptr) {
      std::fprintf(stderr, "%s: %s has no embedded module image\n", argv[0], argv[1]);
      return 1;
    }
    cgirVmStats before{};
    cgirVmGetStats(&before);
    // Creates the environment (and with it the compiled module) without running module code.
    version();
    cgirVmStats after{};
    cgirVmGetStats(&after);
    if (after.cacheStores > before.cacheStores) {
      std::printf("warm_jit_cache: compiled %s into the cache\n", argv[1]);
    } else if (after.cacheHits > before.cacheHits) {
      std::printf("warm_jit_cache: %s is already in the cache\n", argv[1]);
    } else {
      std::printf("warm_jit_cache: the cache is off or not usable; nothing stored\n");
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
}
