// The error of a command-line value that cannot be used. The message names the option, says
// what was wrong and what was expected, so that the program can print it as it is.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace tavlo {

class OptionError : public std::invalid_argument {
public:
  OptionError(std::string option, const std::string& problem)
      : std::invalid_argument(option + ": " + problem), option_(std::move(option)) {}
  const std::string& option() const { return option_; }

private:
  std::string option_;
};

} // namespace tavlo
