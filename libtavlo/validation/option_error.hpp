// The one error type of the validation unit: a bad option value or bad input, named by the
// command-line option it belongs to, so that either face can point the user at what to change.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tavlo {

// Command-line spellings of the options the validation unit checks; messages start with them.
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

class OptionError : public std::invalid_argument {
public:
  // what() is "<option>: <message>".
  OptionError(std::string_view option, const std::string& message)
      : std::invalid_argument(std::string(option) + ": " + message), option_(option) {}
  const std::string& option() const { return option_; }

private:
  std::string option_;
};

} // namespace tavlo
