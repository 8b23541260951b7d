// C++ side of the coverage runtime: a copy of the collected data.
//
// Failure channel: snapshot throws std::bad_alloc when memory is exhausted, nothing else.
// Exported: snapshot (COVRT_API); the hooks for tests live in covrt/testing.hpp.
#pragma once

#include <cstdint>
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
COVRT_API std::vector<FileCoverage> snapshot(const covrtInstance* inst);

} // namespace covrt
