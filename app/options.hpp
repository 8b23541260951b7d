// Parsing of the option values that CLI11 hands over as text, and the pairing of frames.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/field.hpp"
#include "app/outputs.hpp"

namespace tavlo {

// "A" sets both values, "AxB" sets them in turn. Any double the C++ library reads is
// accepted ("nan" and "inf" included): the analysis judges the values. Throws UsageError.
std::array<double, 2> parseValuePair(const std::string& text, const std::string& option);
double parseValue(const std::string& text, const std::string& option);

// "ROW,COL", both whole numbers from 1. Throws UsageError.
std::pair<int, int> parseCrop(const std::string& text);

// The analysis options as typed; empty strings keep the defaults.
struct AnalysisOptions {
  std::string window, overlap, maxDisp, mode, crop;
};
struct AnalysisSettings {
  Parameters parameters;
  bool crop = false;
  int cropRow = 1, cropCol = 1;
};
AnalysisSettings parseAnalysisOptions(const AnalysisOptions& options);

enum class Pairing { Sequential, Consecutive };
Pairing parsePairing(const std::string& text);
// Sequential: 1-2, 2-3, ...; consecutive: 1-2, 3-4, ... (an odd last frame is left over).
std::vector<std::pair<std::size_t, std::size_t>> makePairs(std::size_t frames, Pairing pairing);

// A frame list: one path a line; blank lines and lines starting with '#' are skipped;
// relative paths are taken from the list file's directory. Throws IoError.
std::vector<std::filesystem::path> readFrameList(const std::filesystem::path& list);

// "csv,json,png". Throws UsageError.
std::vector<Format> parseFormats(const std::string& text);

} // namespace tavlo
