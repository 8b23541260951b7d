/*
 * Keeps one process-wide list of directories, created on first use, which setCompanionDirectories
 * replaces and companionFile searches in order.
 */
#include "libtavlo/locations.hpp"

#include <system_error>

namespace tavlo {
namespace {

std::vector<std::filesystem::path>& directories() {
  static std::vector<std::filesystem::path> dirs{programDirectory()};
  return dirs;
}

} // namespace

std::filesystem::path programDirectory() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : self.parent_path();
}

void setCompanionDirectories(std::vector<std::filesystem::path> dirs) {
  // The list is never left empty, because companionFile falls back on its first entry.
  if (dirs.empty())
    dirs.push_back(programDirectory());
  for (auto& d : dirs)
    d = d.lexically_normal();
  directories() = std::move(dirs);
}

const std::vector<std::filesystem::path>& companionDirectories() {
  return directories();
}

std::filesystem::path companionFile(std::string_view name) {
  const auto& dirs = directories();
  for (const auto& d : dirs) {
    // With an error code, a directory that cannot be examined counts as not holding the file
    // instead of throwing.
    std::error_code ec;
    std::filesystem::path p = d / name;
    if (std::filesystem::exists(p, ec))
      return p;
  }
  return dirs.front() / name;
}

} // namespace tavlo
