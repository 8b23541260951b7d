// Loading and calling extension libraries.
//
// Failure channel: every failure, the loader's own and the errors an extension raises during
// a call, is thrown as zelrt::Error; a teardown that fails at unload or exit is reported on
// stderr, since nothing is left to throw to.
// Exported: the class Extension (PLG_API).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "plg/plg.h"
#include "vy/value.hpp"

namespace plg {

// One loaded extension. Opening checks that the file is a complete shared library (its headers,
// segments and sections within the file) before mapping it, and that it is an extension of
// this host's interface version; every failure raises zelrt::Error ("plg:loadFailed",
// "plg:notAnExtension", "plg:damaged", "plg:apiVersion"). Errors raised by the extension during a
// call arrive as zelrt::Error too.
//
// The teardown an extension registers with plgAtExit_800 runs when the Extension is destroyed
// (the library is then unloaded), or at host exit for one still loaded.
class PLG_API Extension {
public:
  explicit Extension(const std::string& path);
  ~Extension();
  Extension(const Extension&) = delete;
  Extension& operator=(const Extension&) = delete;

  // Calls plgFunction with nlhs requested outputs; returns max(nlhs, 1) slots, a slot the
  // extension left unset as an empty Value.
  std::vector<vy::Value> call(int32_t nlhs, std::span<const vy::Value> inputs);
  // The extension's properties record (zelrtPlgFcnProperties).
  vy::Value properties();

  // Runs the registered teardown now, as a host does when it clears the extension's state;
  // the library stays loaded. False when none was registered.
  bool runTeardown();
  bool hasTeardown() const { return teardown_ != nullptr; }
  // How many times the extension has registered a teardown since it was loaded.
  int32_t teardownRegistrations() const { return registrations_; }

  // Runs fn with this extension marked as the one being called, so that a teardown it
  // registers is attributed here; for calling other exports directly.
  template <class F> decltype(auto) within(F&& fn) {
    Calling mark(this);
    return fn();
  }
  // An export of the library, or null.
  void* symbol(const char* name) const;
  const std::string& path() const { return path_; }
  uint32_t requiredVersion() const { return version_; }
  uint32_t requiredRelease() const { return release_; }

private:
  // Marks the extension being called for the lifetime of the object.
  class Calling {
  public:
    explicit Calling(Extension* e);
    ~Calling();
    Calling(const Calling&) = delete;
    Calling& operator=(const Calling&) = delete;

  private:
    Extension* previous_;
  };
  friend void registerTeardown(void (*teardown)(void));
  friend void runAllTeardowns();

  std::string path_;
  void* handle_ = nullptr;
  const void* linkMap_ = nullptr;
  plgFunctionFcn function_ = nullptr;
  plgPropertiesFcn properties_ = nullptr;
  uint32_t version_ = 0;
  uint32_t release_ = 0;
  void (*teardown_)(void) = nullptr;
  int32_t registrations_ = 0;
};

} // namespace plg
