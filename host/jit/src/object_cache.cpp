/*
 * Stores compiled objects as files in one private directory, each behind a fixed header that lets
 * a later load prove the file intact and meant for its key. open picks the directory from the
 * environment, creates what is missing, checks it and keeps its descriptor; load, store and remove
 * then work relative to that descriptor. When the directory cannot be used the descriptor is -1,
 * and these three do nothing or report no result, so callers need no separate path for a disabled
 * cache. A damaged entry counts as absent.
 */
#include "object_cache.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <random>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <llvm/ADT/ArrayRef.h>
#include <llvm/Support/SHA1.h>

namespace jit {

namespace {

// Entry layout: header, then the object bytes.
constexpr char kMagic[8] = {'T', 'V', 'L', 'O', 'J', 'I', 'T', 'O'};
// load refuses any other number, so changing this retires every entry already on disk.
constexpr uint32_t kFormat = 1;
// Two hex digits for each of the 20 bytes of a SHA-1 digest, as hexDigest writes them.
constexpr size_t kKeyChars = 40;

// Written and read as raw memory, so field order, sizes and the machine's byte order are the file
// format. The explicit padding fills the tail that the 8-byte alignment of objectSize would
// otherwise add unnamed.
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

// Where the cache goes: an existing base directory, and the directories below it that are
// the cache's own (created 0700 when missing; nothing above them ever is).
struct Location {
  bool off = false;
  std::string base;
  std::vector<std::string> below;
  // Adds a slash only where one is needed: "/" and "x" give "/x", "/a" and "x" give "/a/x".
  std::string path() const {
    std::string p = base;
    for (const std::string& c : below) {
      p += (p.empty() || p.back() == '/' ? "" : "/") + c;
    }
    return p;
  }
};

Location chooseLocation() {
  Location l;
  if (const char* v = std::getenv("TAVLO_JIT_CACHE"); v != nullptr && *v != '\0') {
    if (std::strcmp(v, "off") == 0) {
      l.off = true;
      return l;
    }
    std::string dir = v;
    // Trailing slashes would leave an empty last component after the split below; the size test
    // keeps a lone "/" intact.
    while (dir.size() > 1 && dir.back() == '/') {
      dir.pop_back();
    }
    const size_t slash = dir.rfind('/');
    // Only the last component may be created, so the rest becomes the base: "/a/b" gives "/a" and
    // "b", "/b" gives "/" and "b", and a bare "b" gives "." and "b".
    l.base = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    l.below = {slash == std::string::npos ? dir : dir.substr(slash + 1)};
    return l;
  }
  // A relative value is ignored and the choice falls through to the home directory.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
    l.base = xdg;
    l.below = {"tavlo"};
    return l;
  }
  const char* home = std::getenv("HOME");
  // Without an absolute HOME the user database is asked; if that gives no absolute path either,
  // the cache is off.
  if (home == nullptr || home[0] != '/') {
    const passwd* pw = getpwuid(geteuid());
    home = pw != nullptr ? pw->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] != '/') {
    l.off = true;
    return l;
  }
  l.base = home;
  l.below = {".cache", "tavlo"};
  return l;
}

// Says once per directory and process why the cache is not used, and what to do about it:
// without the cache every run compiles the module again, which costs seconds.
void reportOnce(const std::string& path, const std::string& why) {
  static std::mutex mutex;
  static std::set<std::string> reported;
  std::lock_guard lock(mutex);
  // insert yields false for a path already in the set, which keeps the warning to one per path;
  // the lock covers the printing too.
  if (!reported.insert(path).second) {
    return;
  }
  std::fprintf(stderr,
               "tavlo: warning: the JIT cache '%s' is not used: %s; every run compiles the module "
               "again. Make the directory yours and private (chmod 700), or set TAVLO_JIT_CACHE "
               "to a private directory (or to 'off' to silence this).\n",
               path.c_str(), why.c_str());
}

std::string unsafeReason(const struct stat& st) {
  if (!S_ISDIR(st.st_mode)) {
    return "it is not a directory";
  }
  if (st.st_uid != geteuid()) {
    return "it belongs to user " + std::to_string(st.st_uid);
  }
  // Prints the permission bits as three octal digits: mode 0775 reads "775".
  return "others may write to it (mode " + std::to_string((st.st_mode >> 6) & 7) +
         std::to_string((st.st_mode >> 3) & 7) + std::to_string(st.st_mode & 7) + ")";
}

bool readAll(int fd, uint8_t* out, size_t n) {
  while (n > 0) {
    ssize_t r = ::read(fd, out, n);
    if (r < 0 && errno == EINTR) {
      continue;
    }
    // read may return less than asked, hence the loop. Zero means the file ended before n bytes
    // came, which counts as failure.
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
    // High half first: 0xa7 becomes "a7".
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

ObjectCache ObjectCache::open() {
  const Location where = chooseLocation();
  if (where.off) {
    return ObjectCache(-1, {}, CGIR_CACHE_DISABLED);
  }
  const std::string path = where.path();
  struct stat st {};
  // lstat does not follow links, so a dangling link at the path is not mistaken for a missing
  // directory. Only ENOENT leads to creation.
  if (lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      reportOnce(path, std::strerror(errno));
      return ObjectCache(-1, path, CGIR_CACHE_DISABLED);
    }
    struct stat base {};
    if (stat(where.base.c_str(), &base) != 0 || !S_ISDIR(base.st_mode)) {
      reportOnce(path, "'" + where.base + "' does not exist");
      return ObjectCache(-1, path, CGIR_CACHE_DISABLED);
    }
    std::string prefix = where.base;
    for (const std::string& c : where.below) {
      prefix += (prefix.back() == '/' ? "" : "/") + c;
      // EEXIST is no error: an upper directory such as .cache often exists, and another process
      // may create the same one at this moment. What is really there gets checked after the open.
      if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
        reportOnce(path, "it cannot be created (" + std::string(std::strerror(errno)) + ")");
        return ObjectCache(-1, path, CGIR_CACHE_DISABLED);
      }
    }
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Taken from errno before reportOnce, whose own calls may change it.
    const bool unsafe = errno == ELOOP || errno == ENOTDIR;
    reportOnce(path, unsafe ? "it is a symbolic link or not a directory" : std::strerror(errno));
    return ObjectCache(-1, path, unsafe ? CGIR_CACHE_UNSAFE : CGIR_CACHE_DISABLED);
  }
  // Checks the opened descriptor rather than the path, so the directory examined is the one used
  // from here on.
  if (fstat(fd, &st) != 0 || !isPrivateDirectory(st)) {
    reportOnce(path, unsafeReason(st));
    ::close(fd);
    return ObjectCache(-1, path, CGIR_CACHE_UNSAFE);
  }
  return ObjectCache(fd, path, CGIR_CACHE_MISS);
}

ObjectCache::ObjectCache(ObjectCache&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), state_(other.state_) {
  // Leaves the source unusable, so that its destructor does not close the descriptor now held
  // here.
  other.fd_ = -1;
}

ObjectCache::~ObjectCache() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

std::optional<std::vector<uint8_t>> ObjectCache::load(const std::string& key) const {
  // The key is compared as exactly kKeyChars raw bytes further down, so another length must stop
  // here.
  if (fd_ < 0 || key.size() != kKeyChars) {
    return std::nullopt;
  }
  // Without blocking: a FIFO at the entry's name must not stall the load (fstat refuses it).
  int fd = ::openat(fd_, entryName(key).c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  std::optional<std::vector<uint8_t>> result;
  struct stat st {};
  EntryHeader h{};
  // The order matters: the size test comes before the subtraction, which would wrap on a short
  // file, and objectSize is matched with the real size before it sets the buffer's size. A file of
  // 1088 bytes must state 1000.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
      (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && st.st_size >= off_t(sizeof h) &&
      readAll(fd, reinterpret_cast<uint8_t*>(&h), sizeof h) &&
      std::memcmp(h.magic, kMagic, sizeof kMagic) == 0 && h.format == kFormat &&
      std::memcmp(h.key, key.data(), kKeyChars) == 0 &&
      h.objectSize == uint64_t(st.st_size) - sizeof h) {
    std::vector<uint8_t> object(h.objectSize);
    if (readAll(fd, object.data(), object.size())) {
      Digest d = sha1(object);
      // The header checks do not cover the object's contents; this finds bytes changed inside a
      // file of the right length.
      if (std::memcmp(d.data(), h.checksum, d.size()) == 0) {
        result = std::move(object);
      }
    }
  }
  ::close(fd);
  return result;
}

void ObjectCache::remove(const std::string& key) const {
  if (fd_ >= 0 && key.size() == kKeyChars) {
    ::unlinkat(fd_, entryName(key).c_str(), 0);
  }
}

bool ObjectCache::store(const std::string& key, std::span<const uint8_t> object) const {
  if (fd_ < 0 || key.size() != kKeyChars) {
    return false;
  }
  // Zeroing also sets the reserved and padding bytes, which go to disk with the rest.
  EntryHeader h{};
  std::memcpy(h.magic, kMagic, sizeof kMagic);
  h.format = kFormat;
  h.objectSize = object.size();
  std::memcpy(h.key, key.data(), kKeyChars);
  Digest d = sha1(object);
  std::memcpy(h.checksum, d.data(), d.size());

  std::random_device rd;
  // The process id and a random number keep concurrent writers of one key apart; O_EXCL fails the
  // store rather than share a file.
  std::string tmp =
      entryName(key) + ".tmp." + std::to_string(getpid()) + "." + std::to_string(rd());
  int fd = ::openat(fd_, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return false;
  }
  bool ok = writeAll(fd, reinterpret_cast<const uint8_t*>(&h), sizeof h) &&
            writeAll(fd, object.data(), object.size());
  // close stands first so that it runs even after a failed write; its own failure also spoils the
  // entry.
  ok = (::close(fd) == 0) && ok;
  // The rename replaces an older entry in one step, so a reader opening the name finds the old
  // file or the complete new one.
  if (ok && ::renameat(fd_, tmp.c_str(), fd_, entryName(key).c_str()) == 0) {
    return true;
  }
  ::unlinkat(fd_, tmp.c_str(), 0);
  return false;
}

} // namespace jit
