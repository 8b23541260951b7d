// Hooks of the coverage runtime for tests and benchmarks: watching registration and logging, or
// turning logging into pass-through no-ops. Not part of the API that host programs use: only
// targets that link covrt_testing see this header. Set and clear the hooks while no module
// call runs; they are not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "covrt/covrt.hpp"

namespace covrt {

// Normal counts points; PassThrough turns every logging operation into one that only returns
// its last argument.
enum class LoggingMode { Normal, PassThrough };
COVRT_API void setLoggingMode(LoggingMode mode);
COVRT_API LoggingMode loggingMode();

enum class LogOp { Fcn, BasicBlock, If, Cond, Mcdc, For };
struct LogEvent {
  LogOp op;
  int32_t file;
  int32_t point;
  int32_t value; // outcome, condition value or loop start flag; 0 for Fcn and BasicBlock
  bool operator==(const LogEvent&) const = default;
};
// Called for every logging operation in Normal mode, registered record or not.
COVRT_API void setLogObserver(std::function<void(const LogEvent&)> observer);

// One registration call as passed: the operation's name, its text argument (path or function
// name, empty when none) and every integer argument in order, arrays expanded in place.
struct RegistrationCall {
  std::string op;
  std::string text;
  std::vector<int32_t> ints;
  bool operator==(const RegistrationCall&) const = default;
};
COVRT_API void setRegistrationObserver(std::function<void(const RegistrationCall&)> observer);

// Scoped helpers over the hooks above.
class COVRT_API ScopedLogTrace {
public:
  ScopedLogTrace();
  ~ScopedLogTrace();
  ScopedLogTrace(const ScopedLogTrace&) = delete;
  ScopedLogTrace& operator=(const ScopedLogTrace&) = delete;
  const std::vector<LogEvent>& events() const { return events_; }
  void clear() { events_.clear(); }

private:
  std::vector<LogEvent> events_;
};

class COVRT_API ScopedRegistrationLog {
public:
  ScopedRegistrationLog();
  ~ScopedRegistrationLog();
  ScopedRegistrationLog(const ScopedRegistrationLog&) = delete;
  ScopedRegistrationLog& operator=(const ScopedRegistrationLog&) = delete;
  const std::vector<RegistrationCall>& calls() const { return calls_; }

private:
  std::vector<RegistrationCall> calls_;
};

class ScopedPassThrough {
public:
  ScopedPassThrough() { setLoggingMode(LoggingMode::PassThrough); }
  ~ScopedPassThrough() { setLoggingMode(LoggingMode::Normal); }
  ScopedPassThrough(const ScopedPassThrough&) = delete;
  ScopedPassThrough& operator=(const ScopedPassThrough&) = delete;
};

} // namespace covrt
