// Error kinds of the library and the program, each with the exit status the program ends with.
// The first line of a report is what(); the detail lines follow it, indented.
#pragma once

#include <csignal>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavlo {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
// A run stopped by a signal ends with 128 + the signal's number, as a shell reports it.
inline constexpr int kExitInterrupted = 130; // SIGINT
inline constexpr int exitStatusForSignal(int signal) {
  return 128 + signal;
}

class ProgramError : public std::runtime_error {
public:
  ProgramError(const std::string& line, std::vector<std::string> detail = {})
      : std::runtime_error(line), detail_(std::move(detail)) {}
  const std::vector<std::string>& detail() const { return detail_; }
  virtual int exitStatus() const { return kExitFailed; }

private:
  std::vector<std::string> detail_;
};

// A command line that cannot be acted on: bad syntax, an unknown output format.
class UsageError : public ProgramError {
public:
  using ProgramError::ProgramError;
  int exitStatus() const override { return kExitUsage; }
};

// An input that cannot be read, or an output that cannot be written.
class IoError : public ProgramError {
public:
  using ProgramError::ProgramError;
};

// A place in the analysis an error passed through; column 0 when the record has none.
struct ErrorFrame {
  std::string function;
  int line = 0;
  int column = 0;
};

// The analysis itself failed: what() is its message, detail() the frames as text lines and
// frames() the same places, innermost first.
class AnalysisError : public ProgramError {
public:
  AnalysisError(std::string identifier, const std::string& line, std::vector<std::string> detail,
                std::vector<ErrorFrame> frames = {})
      : ProgramError(line, std::move(detail)), identifier_(std::move(identifier)),
        frames_(std::move(frames)) {}
  const std::string& identifier() const { return identifier_; }
  const std::vector<ErrorFrame>& frames() const { return frames_; }

private:
  std::string identifier_;
  std::vector<ErrorFrame> frames_;
};

// The user or the system asked the program to stop: Ctrl-C (SIGINT), SIGTERM or SIGHUP.
class Interrupted : public ProgramError {
public:
  explicit Interrupted(int signal = SIGINT) : ProgramError("interrupted"), signal_(signal) {}
  int signal() const { return signal_; }
  int exitStatus() const override { return exitStatusForSignal(signal_); }

private:
  int signal_;
};

// "tavlo: error: ..." and the detail lines, each line newline-terminated. For the analysis:
// "tavlo: error: the analysis failed: <message>", then its identifier and the place it was
// raised.
std::string formatReport(const ProgramError& e);

} // namespace tavlo
