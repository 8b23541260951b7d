// The error of an option value that cannot be used, or of an input named by an option (a mask
// file): the message names the option, says what was wrong and what was expected, so that either
// face can print it as it is and point the user at what to change. The program exits with
// status 2 on it.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tavlo {

class OptionError : public std::invalid_argument {
public:
  // what() is "<option>: <problem>".
  OptionError(std::string_view option, const std::string& problem)
      : std::invalid_argument(std::string(option) + ": " + problem), option_(option) {}
  const std::string& option() const { return option_; }

private:
  std::string option_;
};

// Command-line spellings of the options the library's units check; messages start with them.
namespace option {
inline constexpr std::string_view minCorrelation = "--min-corr";
inline constexpr std::string_view minPeakRatio = "--min-peak-ratio";
inline constexpr std::string_view limits = "--limits";
inline constexpr std::string_view stdThreshold = "--std-threshold";
inline constexpr std::string_view medianEpsilon = "--median-eps";
inline constexpr std::string_view medianThreshold = "--median-threshold";
inline constexpr std::string_view replaceIterations = "--replace-iterations";
inline constexpr std::string_view mask = "--mask";
inline constexpr std::string_view maskFraction = "--mask-fraction";
} // namespace option

} // namespace tavlo
