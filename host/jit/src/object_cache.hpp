// On-disk cache of compiled module objects, private to the user that runs the host.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "jit/cgir_vm_rt.h"

namespace jit {

using Digest = std::array<uint8_t, 20>;

Digest sha1(std::span<const uint8_t> bytes);
std::string hexDigest(const Digest& d);

// A directory of cache entries. The directory is opened once and every entry is reached
// through its descriptor, so a directory swapped out under the path after the checks is
// never used.
class ObjectCache {
public:
  // The directory chosen by the environment: TAVLO_JIT_CACHE ("off" disables the cache),
  // else $XDG_CACHE_HOME/tavlo, else ~/.cache/tavlo. Under an existing base (the parent of
  // TAVLO_JIT_CACHE, $XDG_CACHE_HOME, $HOME) only the cache's own directories are created,
  // 0700; a missing base disables the cache. A directory that is not this user's alone is
  // refused. Either is said once on stderr, with what to do.
  static ObjectCache open();

  ObjectCache(ObjectCache&& other) noexcept;
  ObjectCache& operator=(ObjectCache&&) = delete;
  ObjectCache(const ObjectCache&) = delete;
  ~ObjectCache();

  // CGIR_CACHE_MISS when usable (nothing looked up yet), CGIR_CACHE_DISABLED or
  // CGIR_CACHE_UNSAFE when not.
  cgirVmCacheState state() const { return state_; }
  bool usable() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

  // The object stored under key, after its header and checksum have been verified; nothing
  // when there is no entry or the entry fails any check (it is then rebuilt by the caller).
  std::optional<std::vector<uint8_t>> load(const std::string& key) const;
  // Removes the entry (one that passed its checks but does not link).
  void remove(const std::string& key) const;
  // Writes the entry under a temporary name, then renames it into place. False on failure.
  bool store(const std::string& key, std::span<const uint8_t> object) const;

private:
  ObjectCache(int fd, std::string path, cgirVmCacheState state)
      : fd_(fd), path_(std::move(path)), state_(state) {}
  int fd_ = -1;
  std::string path_;
  cgirVmCacheState state_ = CGIR_CACHE_DISABLED;
};

} // namespace jit
