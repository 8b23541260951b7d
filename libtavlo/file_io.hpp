// Reading whole files.
#pragma once

#include <filesystem>
#include <vector>

namespace tavlo {

// The bytes of a whole file, read in one piece. Throws IoError naming the file when it cannot
// be opened or read.
std::vector<char> readFileBytes(const std::filesystem::path& path);

} // namespace tavlo
