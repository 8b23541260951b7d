#include "object_cache.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include <llvm/ADT/ArrayRef.h>
#include <llvm/Support/SHA1.h>

namespace jit {

namespace {

// Entry layout: header, then the object bytes.
constexpr char kMagic[8] = {'T', 'V', 'L', 'O', 'J', 'I', 'T', 'O'};
constexpr uint32_t kFormat = 1;
constexpr size_t kKeyChars = 40;

struct EntryHeader {
  char magic[8];
  uint32_t format;
  uint32_t reserved;
  uint64_t objectSize;
  char key[kKeyChars];
  uint8_t checksum[20]; // SHA-1 of the object bytes
  uint8_t padding[4];
};
static_assert(sizeof(EntryHeader) == 88);

std::string entryName(const std::string& key) {
  return key + ".tjo";
}

// A directory that is ours alone: not a symbolic link, owned by us, writable only by us.
bool isPrivateDirectory(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// mkdir -p with mode 0700 for every component created here.
bool makeDirectories(const std::string& path) {
  if (path.empty()) {
    return false;
  }
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos == path.size() || path[pos] == '/') {
      std::string prefix = path.substr(0, pos);
      if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
      }
    }
  }
  return true;
}

std::string chooseDirectory(bool& disabled) {
  disabled = false;
  if (const char* v = std::getenv("TAVLO_JIT_CACHE"); v != nullptr && *v != '\0') {
    if (std::strcmp(v, "off") == 0) {
      disabled = true;
      return {};
    }
    return v;
  }
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::string(xdg) + "/tavlo";
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    const passwd* pw = getpwuid(geteuid());
    home = pw != nullptr ? pw->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] != '/') {
    disabled = true;
    return {};
  }
  return std::string(home) + "/.cache/tavlo";
}

bool readAll(int fd, uint8_t* out, size_t n) {
  while (n > 0) {
    ssize_t r = ::read(fd, out, n);
    if (r < 0 && errno == EINTR) {
      continue;
    }
    if (r <= 0) {
      return false;
    }
    out += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool writeAll(int fd, const uint8_t* in, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, in, n);
    if (w < 0 && errno == EINTR) {
      continue;
    }
    if (w <= 0) {
      return false;
    }
    in += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

} // namespace

Digest sha1(std::span<const uint8_t> bytes) {
  return llvm::SHA1::hash(llvm::ArrayRef<uint8_t>(bytes.data(), bytes.size()));
}

std::string hexDigest(const Digest& d) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : d) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

ObjectCache ObjectCache::open() {
  bool disabled = false;
  std::string path = chooseDirectory(disabled);
  if (disabled) {
    return ObjectCache(-1, {}, CGIR_CACHE_DISABLED);
  }
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT || !makeDirectories(path)) {
      return ObjectCache(-1, path, CGIR_CACHE_DISABLED);
    }
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return ObjectCache(
        -1, path, errno == ELOOP || errno == ENOTDIR ? CGIR_CACHE_UNSAFE : CGIR_CACHE_DISABLED);
  }
  if (fstat(fd, &st) != 0 || !isPrivateDirectory(st)) {
    ::close(fd);
    return ObjectCache(-1, path, CGIR_CACHE_UNSAFE);
  }
  return ObjectCache(fd, path, CGIR_CACHE_MISS);
}

ObjectCache::ObjectCache(ObjectCache&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), state_(other.state_) {
  other.fd_ = -1;
}

ObjectCache::~ObjectCache() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

std::optional<std::vector<uint8_t>> ObjectCache::load(const std::string& key) const {
  if (fd_ < 0 || key.size() != kKeyChars) {
    return std::nullopt;
  }
  int fd = ::openat(fd_, entryName(key).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  std::optional<std::vector<uint8_t>> result;
  struct stat st {};
  EntryHeader h{};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
      (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && st.st_size >= off_t(sizeof h) &&
      readAll(fd, reinterpret_cast<uint8_t*>(&h), sizeof h) &&
      std::memcmp(h.magic, kMagic, sizeof kMagic) == 0 && h.format == kFormat &&
      std::memcmp(h.key, key.data(), kKeyChars) == 0 &&
      h.objectSize == uint64_t(st.st_size) - sizeof h) {
    std::vector<uint8_t> object(h.objectSize);
    if (readAll(fd, object.data(), object.size())) {
      Digest d = sha1(object);
      if (std::memcmp(d.data(), h.checksum, d.size()) == 0) {
        result = std::move(object);
      }
    }
  }
  ::close(fd);
  return result;
}

bool ObjectCache::store(const std::string& key, std::span<const uint8_t> object) const {
  if (fd_ < 0 || key.size() != kKeyChars) {
    return false;
  }
  EntryHeader h{};
  std::memcpy(h.magic, kMagic, sizeof kMagic);
  h.format = kFormat;
  h.objectSize = object.size();
  std::memcpy(h.key, key.data(), kKeyChars);
  Digest d = sha1(object);
  std::memcpy(h.checksum, d.data(), d.size());

  std::random_device rd;
  std::string tmp =
      entryName(key) + ".tmp." + std::to_string(getpid()) + "." + std::to_string(rd());
  int fd = ::openat(fd_, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return false;
  }
  bool ok = writeAll(fd, reinterpret_cast<const uint8_t*>(&h), sizeof h) &&
            writeAll(fd, object.data(), object.size());
  ok = (::close(fd) == 0) && ok;
  if (ok && ::renameat(fd_, tmp.c_str(), fd_, entryName(key).c_str()) == 0) {
    return true;
  }
  ::unlinkat(fd_, tmp.c_str(), 0);
  return false;
}

} // namespace jit
