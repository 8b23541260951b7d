// Extension loading: open, check the interface version, call, and run teardowns at unload or
// host exit.
#include "plg/plg.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <link.h>
#include <mutex>

#include "elf_check.hpp"
#include "zelrt/runtime.hpp"

namespace plg {

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<Extension*> live; // in the order they were opened
  // Teardowns registered from code that belongs to no loaded Extension (a library opened by
  // other means): they run at host exit.
  std::vector<void (*)(void)> unattributed;
  bool exiting = false;
};

Registry& registry() {
  // Never destroyed: the exit handler may run after static destructors.
  [[clang::no_destroy]] static Registry r;
  return r;
}

thread_local Extension* tCalling = nullptr;

const void* linkMapOfHandle(void* handle) {
  link_map* map = nullptr;
  return dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 ? map : nullptr;
}

const void* linkMapOfAddress(const void* address) {
  Dl_info info{};
  void* map = nullptr;
  return dladdr1(address, &info, &map, RTLD_DL_LINKMAP) != 0 ? map : nullptr;
}

void runReporting(void (*teardown)(void), const std::string& owner) {
  try {
    teardown();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "plg: the teardown of %s failed: %s\n", owner.c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "plg: the teardown of %s failed\n", owner.c_str());
  }
}

} // namespace

void registerTeardown(void (*teardown)(void));
void runAllTeardowns();

namespace {
// Arranges a run of the teardowns at exit that comes before the static destructors of every
// library loaded so far; called after each open and each registration that no extension owns.
void armExitRun() {
  std::atexit(&runAllTeardowns);
}
} // namespace

// Registered with atexit again and again (armExitRun), so that one run comes before the static
// destructors of every library loaded so far (the runtime's compiler among them). The first
// run does all the work; later runs find nothing left.
void runAllTeardowns() {
  Registry& r = registry();
  std::vector<std::pair<void (*)(void), Extension*>> work;
  std::vector<void (*)(void)> loose;
  {
    std::lock_guard lock(r.mutex);
    r.exiting = true;
    for (auto it = r.live.rbegin(); it != r.live.rend(); ++it) {
      if ((*it)->teardown_ != nullptr) {
        work.emplace_back((*it)->teardown_, *it);
        (*it)->teardown_ = nullptr;
      }
    }
    loose.assign(r.unattributed.rbegin(), r.unattributed.rend());
    r.unattributed.clear();
  }
  for (auto& [teardown, ext] : work) {
    Extension::Calling mark(ext);
    runReporting(teardown, ext->path());
  }
  for (auto teardown : loose) {
    runReporting(teardown, "an extension");
  }
}

void registerTeardown(void (*teardown)(void)) {
  if (teardown == nullptr) {
    return;
  }
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // The extension whose code the teardown is; else the one being called or loaded.
  Extension* owner = nullptr;
  const void* map = linkMapOfAddress(reinterpret_cast<const void*>(teardown));
  for (Extension* e : r.live) {
    if (map != nullptr && e->linkMap_ == map) {
      owner = e;
    }
  }
  if (owner == nullptr && tCalling != nullptr &&
      std::find(r.live.begin(), r.live.end(), tCalling) != r.live.end()) {
    owner = tCalling;
  }
  if (owner != nullptr) {
    owner->teardown_ = teardown;
    ++owner->registrations_;
  } else if (std::find(r.unattributed.begin(), r.unattributed.end(), teardown) ==
             r.unattributed.end()) {
    r.unattributed.push_back(teardown);
    armExitRun();
  }
}

Extension::Calling::Calling(Extension* e) : previous_(tCalling) {
  tCalling = e;
}
Extension::Calling::~Calling() {
  tCalling = previous_;
}

namespace {

void unlist(Extension* e) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.live.erase(std::remove(r.live.begin(), r.live.end(), e), r.live.end());
}

} // namespace

Extension::Extension(const std::string& path) : path_(path) {
  // Listed, and marked as being loaded, before the library's own initialization runs, so a
  // teardown registered from there is attributed to it.
  {
    std::lock_guard lock(registry().mutex);
    registry().live.push_back(this);
  }
  auto refuse = [this](const std::string& id, const std::string& text) {
    if (handle_ != nullptr) {
      dlclose(handle_);
      handle_ = nullptr;
    }
    unlist(this);
    zelrt::raiseHostError(id, text);
  };
  Calling mark(this);
  // The file is checked before it is mapped: a truncated or otherwise damaged library is an
  // error of the load, never a crash of the host.
  const FileCheck check = checkExtensionFile(path);
  if (check.verdict == FileCheck::Verdict::NotAFile) {
    refuse("plg:loadFailed", "Cannot load the extension '" + path + "': " + check.reason);
  } else if (check.verdict == FileCheck::Verdict::NotAnExtension) {
    refuse("plg:notAnExtension", "'" + path + "' is not an extension: " + check.reason + ".");
  } else if (check.verdict == FileCheck::Verdict::Damaged) {
    refuse("plg:damaged", "The extension '" + path + "' is damaged: " + check.reason + ".");
  }
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    refuse("plg:loadFailed",
           "Cannot load the extension '" + path + "': " + (why != nullptr ? why : "unknown error"));
  }
  linkMap_ = linkMapOfHandle(handle_);
  auto versionFn =
      reinterpret_cast<plgRequiredApiVersionFcn>(dlsym(handle_, "plgfilerequiredapiversion"));
  function_ = reinterpret_cast<plgFunctionFcn>(dlsym(handle_, "plgFunction"));
  properties_ = reinterpret_cast<plgPropertiesFcn>(dlsym(handle_, "zelrtPlgFcnProperties"));
  if (versionFn == nullptr || function_ == nullptr) {
    refuse("plg:notAnExtension",
           "'" + path + "' is not an extension: it does not export " +
               (function_ == nullptr ? "plgFunction" : "plgfilerequiredapiversion") + ".");
  }
  versionFn(&version_, &release_);
  if (version_ != PLG_API_VERSION || release_ != PLG_API_RELEASE) {
    refuse("plg:apiVersion", "The extension '" + path + "' requires interface version " +
                                 std::to_string(version_) + ", release " +
                                 std::to_string(release_) + "; this host provides version " +
                                 std::to_string(PLG_API_VERSION) + ", release " +
                                 std::to_string(PLG_API_RELEASE) + ".");
  }
  armExitRun();
}

Extension::~Extension() {
  Registry& r = registry();
  bool exiting = false;
  {
    std::lock_guard lock(r.mutex);
    exiting = r.exiting;
  }
  if (!exiting) {
    if (void (*teardown)(void) = teardown_) {
      teardown_ = nullptr;
      Calling mark(this);
      runReporting(teardown, path_);
    }
  }
  unlist(this);
  // At exit the library stays mapped: its own finalization is the loader's business then.
  if (!exiting && handle_ != nullptr) {
    dlclose(handle_);
  }
}

std::vector<vy::Value> Extension::call(int32_t nlhs, std::span<const vy::Value> inputs) {
  std::vector<const vyArray*> in;
  in.reserve(inputs.size());
  for (const vy::Value& v : inputs) {
    in.push_back(v.get());
  }
  // The extension may treat the output slots as a fixed block of four.
  const size_t returned = size_t(std::max<int32_t>(nlhs, 1));
  std::vector<vyArray*> out(std::max<size_t>(returned, 4), nullptr);
  auto destroyFrom = [&out](size_t first) {
    for (size_t i = first; i < out.size(); ++i) {
      if (out[i] != nullptr) {
        vyDestroyArray(out[i]);
        out[i] = nullptr;
      }
    }
  };
  {
    Calling mark(this);
    try {
      function_(nlhs, out.data(), int32_t(in.size()), in.data());
    } catch (...) {
      destroyFrom(0);
      throw;
    }
  }
  destroyFrom(returned);
  std::vector<vy::Value> results;
  results.reserve(returned);
  for (size_t i = 0; i < returned; ++i) {
    results.push_back(vy::Value::adopt(out[i]));
  }
  return results;
}

vy::Value Extension::properties() {
  if (properties_ == nullptr) {
    zelrt::raiseHostError("plg:noProperties",
                          "The extension '" + path_ + "' does not export zelrtPlgFcnProperties.");
  }
  Calling mark(this);
  return vy::Value::adopt(properties_());
}

bool Extension::runTeardown() {
  void (*teardown)(void) = teardown_;
  if (teardown == nullptr) {
    return false;
  }
  teardown_ = nullptr;
  Calling mark(this);
  teardown();
  return true;
}

void* Extension::symbol(const char* name) const {
  return dlsym(handle_, name);
}

} // namespace plg

extern "C" {

void plgAtExit_800(void (*teardown)(void)) {
  plg::registerTeardown(teardown);
}

void plgErrMsgTxt_800(const char* text) {
  zelrt::raiseHostError("plg:error", text != nullptr ? text : "");
}

} // extern "C"
