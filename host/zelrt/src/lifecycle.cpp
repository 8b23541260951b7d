// Lifecycle of a call and of the module's root handle, the break-check flag, library paths.
#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

#include "internal.hpp"

namespace zelrt {
namespace {

// The root thread-local record: what the module handed over when it created its handle.
struct RootRecord {
  zelrtContext* context = nullptr;
  void* errorHandler = nullptr;
  int32_t count = 0;
};

// Roots are looked up before use, so a handle that was already released (for instance by the
// report of a failed call) is recognised instead of being dereferenced.
std::mutex gRootMutex;
std::unordered_map<void*, std::unique_ptr<RootRecord>>& roots() {
  static detail::Immortal<std::unordered_map<void*, std::unique_ptr<RootRecord>>> r;
  return r.get();
}

// Written by a host's signal handler, read by the module through its address.
uint8_t gBreakFlag = 0;

} // namespace

void requestInterrupt() {
  __atomic_store_n(&gBreakFlag, 1, __ATOMIC_RELAXED);
}

namespace detail {

void releaseRoot(void* root) {
  if (root == nullptr) {
    return;
  }
  std::lock_guard lock(gRootMutex);
  roots().erase(root);
}

} // namespace detail
} // namespace zelrt

using namespace zelrt;

extern "C" {

uint8_t* zelrtGetBreakCheckFlagAddressR2012b(void) {
  return &gBreakFlag;
}

void zelrtCreateRootTLS(void** root, zelrtContext* context, void* errorHandler, int32_t count) {
  if (root == nullptr) {
    return;
  }
  auto record = std::make_unique<RootRecord>();
  record->context = context;
  record->errorHandler = errorHandler;
  record->count = count;
  std::lock_guard lock(gRootMutex);
  *root = record.get();
  roots().emplace(record.get(), std::move(record));
}

void zelrtDestroyRootTLS(void** root) {
  if (root == nullptr) {
    return;
  }
  detail::releaseRoot(*root);
  *root = nullptr;
}

boolean_T zelrtFirstTimeR2012b(void* root) {
  std::lock_guard lock(gRootMutex);
  auto it = roots().find(root);
  if (it == roots().end() || it->second->context == nullptr) {
    return 0;
  }
  zelrtContext* context = it->second->context;
  const boolean_T first = context->bFirstTime != 0 ? 1 : 0;
  context->bFirstTime = 0;
  return first;
}

void zelrtClearAllocCountR2012b(const zelrtStack* sp, boolean_T flag, int32_t a, int32_t b) {
  (void)sp;
  (void)flag;
  (void)a;
  (void)b;
  detail::clearAllocationCount();
}

void zelrtEnterRtStackR2012b(const zelrtStack* sp) {
  (void)sp;
  beginCall();
}

void zelrtLeaveRtStackR2012b(const zelrtStack* sp) {
  (void)sp;
  endCall();
}

const char* zelrtGetLibraryPath(const void* codeAddress) {
  static std::mutex mutex;
  // Node-based and never destroyed: the returned texts stay valid for the life of the process.
  static detail::Immortal<std::set<std::string>> paths;
  Dl_info info{};
  if (codeAddress == nullptr || dladdr(codeAddress, &info) == 0 || info.dli_fname == nullptr) {
    return "";
  }
  std::string path = info.dli_fname;
  if (char* resolved = realpath(info.dli_fname, nullptr)) {
    path = resolved;
    std::free(resolved);
  }
  std::lock_guard lock(mutex);
  return paths.get().insert(std::move(path)).first->c_str();
}

} // extern "C"
