// Frame sequences: which frames a batch pairs, and the names of each pair's outputs.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavlo {

enum class Pairing { Sequential, Consecutive };

// Sequential: 1-2, 2-3, ...; consecutive: 1-2, 3-4, ... (an odd last frame is left over).
std::vector<std::pair<std::size_t, std::size_t>> makePairs(std::size_t frames, Pairing pairing);

// A frame list: one path a line; blank lines and lines starting with '#' are skipped;
// relative paths are taken from the list file's directory. Only a regular file is read.
// Throws IoError.
std::vector<std::filesystem::path> readFrameList(const std::filesystem::path& list);
// The list's text, with relative paths taken from `base`.
std::vector<std::filesystem::path> parseFrameList(std::string_view text,
                                                  const std::filesystem::path& base);

struct FramePair {
  std::filesystem::path first, second;
  std::string stem; // names the pair's outputs: the first frame's file name without extension
};

// "a.tif + b.tif"
std::string pairLabel(const FramePair& p);

// The pairs of a sequence. Throws UsageError when there are fewer than two frames, or when two
// pairs would write outputs of the same name.
std::vector<FramePair> pairFrames(const std::vector<std::filesystem::path>& frames,
                                  Pairing pairing);

} // namespace tavlo
