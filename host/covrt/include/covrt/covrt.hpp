// C++ side of the coverage runtime: a copy of the collected data, and the hooks that tests use
// to watch registration and logging or to turn logging into pass-through no-ops.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "covrt/covrt.h"

namespace covrt {

struct FunctionPoint {
  std::string name;
  int32_t start = -1;
  int32_t bodyStart = -1;
  int32_t end = -1;
  uint64_t entries = 0;
};

struct BlockPoint {
  int32_t start = -1;
  int32_t middle = -1;
  int32_t end = -1;
  uint64_t entries = 0;
};

struct IfPoint {
  int32_t ifPos = -1;
  int32_t condEnd = -1;
  int32_t elsePos = -1;
  int32_t end = -1;
  uint64_t trueCount = 0;
  uint64_t falseCount = 0;
};

struct ConditionPoint {
  int32_t start = -1;
  int32_t end = -1;
  uint64_t trueCount = 0;
  uint64_t falseCount = 0;
};

struct McdcPoint {
  int32_t start = -1;
  int32_t end = -1;
  int32_t firstCondition = -1;
  int32_t conditionCount = 0;
  std::vector<int32_t> expression; // postfix: condition references, -1 NOT, -2 OR, -3 AND
  uint64_t trueCount = 0;
  uint64_t falseCount = 0;
};

struct LoopPoint {
  int32_t forPos = -1;
  int32_t headerEnd = -1;
  int32_t end = -1;
  uint64_t passes = 0;
  uint64_t exits = 0;
};

struct FileCoverage {
  int32_t file = -1;
  std::string path;
  std::string name;
  bool started = false;
  // Counts of kinds this runtime registers no points for, kept as given.
  int32_t switches = 0, whiles = 0, cases = 0, parfors = 0;
  std::vector<FunctionPoint> functions;
  std::vector<BlockPoint> blocks;
  std::vector<IfPoint> ifs;
  std::vector<ConditionPoint> conditions;
  std::vector<McdcPoint> mcdc;
  std::vector<LoopPoint> loops;
};

// The registered files of a record, in file-number order (empty for a zero record).
std::vector<FileCoverage> snapshot(const covrtInstance* inst);

// ---- test hooks (set and cleared while no module call runs; not thread-safe) ----

// Normal counts points; PassThrough turns every logging operation into one that only returns
// its last argument.
enum class LoggingMode { Normal, PassThrough };
void setLoggingMode(LoggingMode mode);
LoggingMode loggingMode();

enum class LogOp { Fcn, BasicBlock, If, Cond, Mcdc, For };
struct LogEvent {
  LogOp op;
  int32_t file;
  int32_t point;
  int32_t value; // outcome, condition value or loop start flag; 0 for Fcn and BasicBlock
  bool operator==(const LogEvent&) const = default;
};
// Called for every logging operation in Normal mode, registered record or not.
void setLogObserver(std::function<void(const LogEvent&)> observer);

// One registration call as passed: the operation's name, its text argument (path or function
// name, empty when none) and every integer argument in order, arrays expanded in place.
struct RegistrationCall {
  std::string op;
  std::string text;
  std::vector<int32_t> ints;
  bool operator==(const RegistrationCall&) const = default;
};
void setRegistrationObserver(std::function<void(const RegistrationCall&)> observer);

// Scoped helpers over the hooks above.
class ScopedLogTrace {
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

class ScopedRegistrationLog {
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
