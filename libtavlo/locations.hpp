// Where the files that come with the program are found: the analysis extension and the image
// reader library. They sit in one directory whose place depends on how the program was laid out
// (beside it in a build tree, in a library directory once installed), so each face names its
// candidates relative to its own file, and nothing depends on the working directory.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace tavlo {

// The directory of the running executable (of the interpreter, in the Python module).
std::filesystem::path programDirectory();

// The directories searched, in order, for companion files. Set once at start, before any
// other thread runs; until then the search list is the program's directory alone.
void setCompanionDirectories(std::vector<std::filesystem::path> dirs);
const std::vector<std::filesystem::path>& companionDirectories();

// `name` in the first searched directory that holds it, else in the first directory.
std::filesystem::path companionFile(std::string_view name);

} // namespace tavlo
