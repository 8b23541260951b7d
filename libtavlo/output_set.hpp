// A set of output files that appears complete or not at all.
#pragma once

#include <filesystem>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace tavlo {

// Files are written into a hidden staging directory beside their targets (".tavlo-PID-XXXXXX",
// one per target directory, so the final rename stays on the same file system and a target's
// own name, however long, is the staged file's name) and flushed to disk. commit() renames them
// all into place; when a rename fails it puts back every file it had already replaced (or
// removes it where there was none), so the set is whole or absent. Whatever is not committed
// is removed when the set is discarded or destroyed.
class OutputSet {
public:
  OutputSet() = default;
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;
  ~OutputSet();

  // Throws IoError when the target's directory does not exist or is not writable, or the
  // target is a directory.
  static void checkTarget(const std::filesystem::path& target);

  // Writes the bytes under the staging name of `target` and flushes them; staging a target
  // again replaces its content. Throws IoError naming the target; a target that failed is no
  // longer part of the set.
  void stageContent(const std::filesystem::path& target, std::string_view bytes);
  // Throws IoError naming the target that could not be put in place.
  void commit();
  void discard();

  // Removes the staging directories that process `pid` left in `dir`: what remains of a
  // worker that was killed while writing.
  static void removeLeftovers(const std::filesystem::path& dir, pid_t pid);

private:
  struct Area {
    std::filesystem::path dir;   // the targets' directory, as given
    std::filesystem::path stage; // its staging directory
  };
  struct Staged {
    std::filesystem::path target;
    std::size_t area;
  };
  std::size_t areaFor(const std::filesystem::path& target);
  std::filesystem::path stagedPath(const Staged& s) const;
  std::filesystem::path backupPath(const Staged& s) const;

  std::vector<Area> areas_;
  std::vector<Staged> staged_;
};

} // namespace tavlo
