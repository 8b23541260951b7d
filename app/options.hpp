// Parsing of the option values that CLI11 hands over as text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "libtavlo/formats.hpp"
#include "libtavlo/frame.hpp"
#include "libtavlo/parameters.hpp"
#include "libtavlo/sequence.hpp"

namespace tavlo {

// "A" sets both values, "AxB" sets them in turn. Any double the C++ library reads is
// accepted ("nan" and "inf" included): the analysis judges the values. Throws UsageError.
std::array<double, 2> parseValuePair(const std::string& text, const std::string& option);
double parseValue(const std::string& text, const std::string& option);

// "ROW,COL", both whole numbers from 1. Throws UsageError.
std::pair<int, int> parseCrop(const std::string& text);

// "250000000", "250M", "1.5G": a number of pixels, whole, from 1 to 2^48, with an optional
// k, M or G (thousand, million, billion). Throws UsageError.
std::uint64_t parseMaxPixels(const std::string& text);

// The analysis options as typed; empty strings keep the defaults.
struct AnalysisOptions {
  std::string window, overlap, maxDisp, mode, crop, maxPixels;
  bool allowDamaged = false;
};
struct AnalysisSettings {
  Parameters parameters;
  FrameCrop crop;
  ReadOptions read;
};
AnalysisSettings parseAnalysisOptions(const AnalysisOptions& options);

Pairing parsePairing(const std::string& text);

// "csv,json,png". Throws UsageError.
std::vector<Format> parseFormats(const std::string& text);

} // namespace tavlo
