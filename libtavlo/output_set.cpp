/*
 * Stages files beside their targets and later moves them into place together. stageContent checks
 * a target, finds or creates the staging area of its directory, writes the bytes there and records
 * the entry; commit then links each old file aside, renames the new one over it, and undoes its
 * renames if one fails. An entry refers to its area by index, so the two lists belong together and
 * discard empties both.
 */
#include "libtavlo/output_set.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "libtavlo/errors.hpp"

namespace tavlo {
namespace {

namespace fs = std::filesystem;

// Staged files live in "new/" and the targets they replace are kept (hard-linked) in "old/"
// until the commit is over, so a staged name can never meet a kept one.
constexpr const char* kNew = "new";
constexpr const char* kOld = "old";

std::string leftoverPrefix(pid_t pid) {
  // The closing dash keeps pid 12 from matching the directories of pid 123.
  return ".tavlo-" + std::to_string(pid) + "-";
}

fs::path directoryOf(const fs::path& target) {
  fs::path dir = target.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

[[noreturn]] void cannotWrite(const fs::path& target, int err) {
  throw IoError("cannot write '" + target.string() + "': " + std::strerror(err));
}

bool writeAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take only part of the bytes; done lets the next attempt carry on from there.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Flushes a directory's entries, so that renames in it survive a crash.
void syncDirectory(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

} // namespace

OutputSet::~OutputSet() {
  discard();
}

void OutputSet::checkTarget(const fs::path& target) {
  fs::path dir = directoryOf(target);
  std::error_code ec;
  if (!fs::is_directory(dir, ec))
    throw IoError("cannot write '" + target.string() + "': the directory '" + dir.string() +
                  "' does not exist");
  if (fs::is_directory(target, ec))
    throw IoError("cannot write '" + target.string() + "': it is a directory");
  if (::access(dir.c_str(), W_OK) != 0)
    throw IoError("cannot write '" + target.string() + "': the directory '" + dir.string() +
                  "' is not writable");
}

std::size_t OutputSet::areaFor(const fs::path& target) {
  const fs::path dir = directoryOf(target);
  for (std::size_t k = 0; k < areas_.size(); ++k)
    if (areas_[k].dir == dir)
      return k;
  // For pid 123 and target out/a.npy this is out/.tavlo-123-XXXXXX; mkdtemp replaces the X's in
  // place, so pattern then holds the real name.
  std::string pattern = (dir / (leftoverPrefix(::getpid()) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data()))
    cannotWrite(target, errno);
  Area area{dir, pattern};
  // Listed before its subdirectories exist, so that discard removes the stage even if a mkdir
  // below fails.
  areas_.push_back(area);
  for (const char* sub : {kNew, kOld})
    if (::mkdir((area.stage / sub).c_str(), 0700) != 0)
      cannotWrite(target, errno);
  return areas_.size() - 1;
}

fs::path OutputSet::stagedPath(const Staged& s) const {
  return areas_[s.area].stage / kNew / s.target.filename();
}

fs::path OutputSet::backupPath(const Staged& s) const {
  return areas_[s.area].stage / kOld / s.target.filename();
}

void OutputSet::stageContent(const fs::path& target, std::string_view bytes) {
  checkTarget(target);
  if (target.filename().empty())
    throw IoError("cannot write '" + target.string() + "': it names no file");
  const Staged s{target, areaFor(target)};
  // Compares what decides the staged path. The earlier entry goes even when the write succeeds:
  // with two entries for one staged file, the second rename in commit would find it gone and fail.
  auto same = [&](const Staged& t) {
    return t.area == s.area && t.target.filename() == target.filename();
  };
  const fs::path temp = stagedPath(s);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0)
    cannotWrite(target, errno);
  bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
  // Saved now because close and unlink may change errno.
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  // A half-written file must never be committed, nor the content it replaced.
  std::erase_if(staged_, same);
  if (!ok) {
    ::unlink(temp.c_str());
    cannotWrite(target, err);
  }
  staged_.push_back(s);
}

void OutputSet::commit() {
  // Keep what each target replaces, then rename every staged file into place.
  std::vector<bool> kept(staged_.size(), false);
  std::size_t placed = 0;
  int err = 0;
  for (; placed < staged_.size(); ++placed) {
    const Staged& s = staged_[placed];
    // A hard link leaves the target in place until rename replaces it in one step.
    kept[placed] = ::link(s.target.c_str(), backupPath(s).c_str()) == 0;
    if (::rename(stagedPath(s).c_str(), s.target.c_str()) != 0) {
      err = errno;
      break;
    }
  }
  // If the third of three renames fails, placed is 2 and entries 1 and 0 are undone; the failed
  // target itself was never replaced.
  if (placed < staged_.size()) {
    // Undo, newest first: the old file back where there was one, else no file.
    for (std::size_t k = placed; k-- > 0;) {
      const Staged& s = staged_[k];
      if (kept[k])
        ::rename(backupPath(s).c_str(), s.target.c_str());
      else
        ::unlink(s.target.c_str());
    }
    // A copy, because discard clears staged_.
    const fs::path failed = staged_[placed].target;
    discard();
    cannotWrite(failed, err);
  }
  for (const Area& a : areas_)
    syncDirectory(a.dir);
  staged_.clear();
  discard();
}

// Filesystem errors are ignored, as the destructor calls this too; a repeated call finds empty
// lists and does nothing.
void OutputSet::discard() {
  for (const Area& a : areas_) {
    std::error_code ec;
    fs::remove_all(a.stage, ec);
  }
  areas_.clear();
  staged_.clear();
}

void OutputSet::removeLeftovers(const fs::path& dir, pid_t pid) {
  const std::string prefix = leftoverPrefix(pid);
  std::error_code ec;
  // Collected first, since it is unspecified whether a directory iterator still reports entries
  // removed during the walk.
  std::vector<fs::path> found;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    if (it->path().filename().string().rfind(prefix, 0) == 0)
      found.push_back(it->path());
  for (const fs::path& p : found)
    fs::remove_all(p, ec);
}

} // namespace tavlo
