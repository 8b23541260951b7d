/*
 * Finds outputs that name the same file as an input or another output. identify reduces a path to
 * its device and inode, when stat succeeds, plus a resolved path string. checkOutputsApart records
 * the inputs first, then looks up each output before recording it, so the first clash throws and
 * names both paths.
 */
#include "libtavlo/file_identity.hpp"

#include <map>
#include <sys/stat.h>
#include <system_error>
#include <utility>
#include <vector>

#include "libtavlo/errors.hpp"

namespace tavlo {
namespace {

struct Identity {
  bool exists = false;
  std::pair<dev_t, ino_t> inode{};
  std::string resolved;
};

Identity identify(const std::filesystem::path& path) {
  Identity id;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    id.exists = true;
    id.inode = {st.st_dev, st.st_ino};
  }
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  // weakly_canonical resolves links in the part of the path that exists and only normalises the
  // rest, so out/../a.csv and a.csv can match before the file exists.
  std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, ec);
  id.resolved = (ec ? absolute.lexically_normal() : resolved).string();
  return id;
}

std::string describe(const NamedPath& p) {
  return p.role + " '" + p.path.string() + "'";
}

} // namespace

void checkOutputsApart(std::span<const NamedPath> inputs, std::span<const NamedPath> outputs) {
  std::map<std::pair<dev_t, ino_t>, const NamedPath*> byInode;
  std::map<std::string, const NamedPath*> byPath;
  auto seen = [&](const Identity& id) -> const NamedPath* {
    // The inode goes first because hard links to one file have different resolved paths.
    if (id.exists)
      if (auto it = byInode.find(id.inode); it != byInode.end())
        return it->second;
    auto it = byPath.find(id.resolved);
    return it == byPath.end() ? nullptr : it->second;
  };
  // emplace keeps the first entry, so an input given twice is accepted and stays under its first
  // role.
  auto remember = [&](const Identity& id, const NamedPath& p) {
    if (id.exists)
      byInode.emplace(id.inode, &p);
    byPath.emplace(id.resolved, &p);
  };
  for (const NamedPath& in : inputs)
    remember(identify(in.path), in);
  for (const NamedPath& out : outputs) {
    const Identity id = identify(out.path);
    const NamedPath* other = seen(id);
    if (other == nullptr) {
      remember(id, out);
      continue;
    }
    const bool isInput = other >= inputs.data() && other < inputs.data() + inputs.size();
    if (isInput)
      throw UsageError("the output " + describe(out) + " would overwrite the input " +
                           describe(*other),
                       {"nothing was written; choose another name or directory for the output"});
    throw UsageError("the outputs " + describe(*other) + " and " + describe(out) +
                         " are the same file",
                     {"nothing was written; give each output a name of its own"});
  }
}

} // namespace tavlo
