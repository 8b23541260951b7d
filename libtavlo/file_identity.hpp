// Whether two paths name the same file, so that no output of a run can replace one of its
// inputs or another of its outputs.
#pragma once

#include <filesystem>
#include <span>
#include <string>

namespace tavlo {

struct NamedPath {
  std::string role; // how the command line names it: "IM1", "-o", "--plot", "the frame"
  std::filesystem::path path;
};

// Throws UsageError when an output is the same file as an input, or as an earlier output:
// the same device and inode where the files exist (hard links and symbolic links included),
// else the same path once the directories on it are resolved (a file yet to be written).
// Nothing on disk is touched.
void checkOutputsApart(std::span<const NamedPath> inputs, std::span<const NamedPath> outputs);

} // namespace tavlo
