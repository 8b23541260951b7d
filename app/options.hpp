// Parsing of the option values that CLI11 hands over as text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "libtavlo/deform/schedule.hpp"
#include "libtavlo/formats.hpp"
#include "libtavlo/frame.hpp"
#include "libtavlo/parameters.hpp"
#include "libtavlo/plot.hpp"
#include "libtavlo/results.hpp"
#include "libtavlo/sequence.hpp"

namespace tavlo {

// "A" sets both values, "AxB" sets them in turn. Any double the C++ library reads is
// accepted ("nan" and "inf" included): the analysis judges the values. Throws UsageError.
std::array<double, 2> parseValuePair(const std::string& text, const std::string& option);
double parseValue(const std::string& text, const std::string& option);

// "ROW,COL" (a 480 x 640 region) or "ROW,COL,HEIGHT,WIDTH", whole numbers from 1. Throws
// UsageError.
FrameCrop parseCrop(const std::string& text);

// --plot-scale (a positive number) and --plot-every (a whole number from 1); empty strings
// keep the automatic choice. Throws UsageError.
PlotOptions parsePlotOptions(const std::string& scale, const std::string& every);

// --jobs: a whole number from 0 (0: one per core). Throws UsageError.
int resolveJobs(int jobs);

// "250000000", "250M", "1.5G": a number of pixels, whole, from 1 to 2^48, with an optional
// k, M or G (thousand, million, billion). Throws UsageError.
std::uint64_t parseMaxPixels(const std::string& text);

// The analysis options as typed; empty strings keep the defaults.
struct AnalysisOptions {
  std::string window, overlap, maxDisp, crop, passes, passTolerance, maxPixels;
  bool allowDamaged = false;
};
struct AnalysisSettings {
  Parameters parameters;
  FrameCrop crop;
  // Set by --passes: the window schedule (its first window from --window when a count is
  // given) and --pass-tolerance in px.
  std::optional<PassSchedule> schedule;
  double passTolerance = 0.01;
  ReadOptions read;
};
AnalysisSettings parseAnalysisOptions(const AnalysisOptions& options);

// The options of validation, masks, units, derived fields and pictures as typed; empty strings
// keep the defaults.
struct ResultCliOptions {
  bool noValidate = false;
  std::string minCorr, minPeakRatio, limits, stdThreshold, medianEps, medianThreshold;
  bool replace = false;
  std::string replaceIterations;
  std::string mask, maskFraction;
  std::string scale, dt, units;
  bool yUp = false;
  std::string derive;
  bool raw = false;
  std::string plotField, plotRange, plotHide, plotScale, plotEvery;
};
struct ResultSettings {
  ResultOptions options;
  std::string mask; // the mask file; read once the run starts
  PlotOptions plot;
};
// Throws OptionError naming the option for a value that cannot be used or options that
// contradict each other (a threshold with --no-validate, --replace-iterations without
// --replace, --mask-fraction without --mask).
ResultSettings parseResultOptions(const ResultCliOptions& options);

// sequential, consecutive, reference[:FRAME] or pattern. Throws UsageError.
Pairing parsePairing(const std::string& text);
// "A,B": two different page numbers from 1; the result counts from 0. Throws UsageError.
std::array<int, 2> parsePages(const std::string& text);

// "csv,json,png". Throws UsageError.
std::vector<Format> parseFormats(const std::string& text);

} // namespace tavlo
