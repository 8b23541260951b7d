// Coverage registration: the points of the four instrumented files, built from their tables
// (<source>.coverage.def), registered on the instance's coverage record by Tavlo_once.
#pragma once

#include "runtime/coverage_points.h"

struct zelCovFunction {
  const char* name;
  int32_T start;
  int32_T end;
};

struct zelCovBlock {
  int32_T start;
  int32_T end;
};

struct zelCovIf {
  int32_T ifPos;
  int32_T condEnd;
  int32_T elsePos; // -1: no else
  int32_T end;
};

// A condition set: its conditions are numbered consecutively across the file from firstCond;
// the expression is postfix over condition references (0 = the set's first) and operators.
struct zelCovCondSet {
  int32_T start;
  int32_T end;
  int32_T nCond;
  int32_T firstCond;
  int32_T condStarts[kZelCovMaxConds];
  int32_T condEnds[kZelCovMaxConds];
  int32_T exprLen;
  int32_T expr[kZelCovMaxExpr];
};

struct zelCovLoop {
  int32_T forPos;
  int32_T headerEnd;
  int32_T end;
};

struct zelCovFile {
  int32_T file;
  const char* path; // below the source root, as registered
  const zelCovFunction* functions;
  int32_T nFcn;
  const zelCovBlock* blocks;
  int32_T nBlock;
  const zelCovIf* ifs;
  int32_T nIf;
  const zelCovCondSet* sets;
  int32_T nSet;
  const zelCovLoop* loops;
  int32_T nLoop;
  int32_T nCond; // conditions of all sets together
};

// The instrumented files in file-number order: Tavlo, tesqwindowsize32, xcorr2_norm, findpeak32.
constexpr int32_T kZelCovFileCount = 4;
const zelCovFile* zelCoverageFile(int32_T file);

// Registers every point of the four files on the instance's coverage record, file by file.
void zelRegisterCoverage(void** ptr_gvar_instance);
