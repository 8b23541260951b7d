// Coverage registration. The points of each instrumented file come from its table, the same
// one from which the file's code takes the names it logs with.
#include "api/coverage.h"

#include "analysis/coverage.h"
#include "correlation/coverage.h"
#include "runtime/checks.h"

namespace {

// A condition row: the number of its set, and its source positions.
struct zelCovCondRow {
  int32_T set;
  int32_T start;
  int32_T end;
};

// A condition set's expression as written in its row, ended by kZelCovExprEnd; a longer
// expression than a set can hold does not compile.
constexpr int32_T kZelCovExprEnd = -1000;
struct zelCovExprList {
  int32_T terms[kZelCovMaxExpr + 1];
};

// The rows of an array, without its spare last element.
template <class T, int32_T N> constexpr int32_T zelCovCount(const T (&)[N]) {
  return N - 1;
}

// Set `set` with the conditions that name it; more than kZelCovMaxConds does not compile.
constexpr zelCovCondSet zelCovMakeSet(const zelCovCondRow* conditions, int32_T nCond, int32_T set,
                                      int32_T start, int32_T end, zelCovExprList expr) {
  zelCovCondSet s{start, end, 0, -1, {}, {}, 0, {}};
  for (int32_T i = 0; i < nCond; ++i) {
    if (conditions[i].set == set) {
      if (s.firstCond < 0) {
        s.firstCond = i;
      }
      s.condStarts[s.nCond] = conditions[i].start;
      s.condEnds[s.nCond] = conditions[i].end;
      ++s.nCond;
    }
  }
  while (expr.terms[s.exprLen] != kZelCovExprEnd) {
    s.expr[s.exprLen] = expr.terms[s.exprLen];
    ++s.exprLen;
  }
  return s;
}

// Every set has conditions, numbered consecutively set after set and together all of the
// file's; every reference of an expression is one of the set's own conditions.
constexpr bool zelCovSetsWellFormed(const zelCovCondSet* sets, int32_T nSet, int32_T nCond) {
  int32_T next = 0;
  for (int32_T i = 0; i < nSet; ++i) {
    if (sets[i].nCond < 1 || sets[i].firstCond != next) {
      return false;
    }
    for (int32_T k = 0; k < sets[i].exprLen; ++k) {
      if (sets[i].expr[k] >= sets[i].nCond || sets[i].expr[k] < ZEL_COV_AND) {
        return false;
      }
    }
    next += sets[i].nCond;
  }
  return next == nCond;
}

#define ZEL_COV_TABLE "analysis/Tavlo.coverage.def"
#define ZEL_COV_ID Tavlo
#include "api/coverage_file.inc"
#undef ZEL_COV_ID
#undef ZEL_COV_TABLE
#define ZEL_COV_TABLE "analysis/grid.coverage.def"
#define ZEL_COV_ID tesqwindowsize32
#include "api/coverage_file.inc"
#undef ZEL_COV_ID
#undef ZEL_COV_TABLE
#define ZEL_COV_TABLE "correlation/xcorr2_norm.coverage.def"
#define ZEL_COV_ID xcorr2_norm
#include "api/coverage_file.inc"
#undef ZEL_COV_ID
#undef ZEL_COV_TABLE
#define ZEL_COV_TABLE "analysis/findpeak32.coverage.def"
#define ZEL_COV_ID findpeak32
#include "api/coverage_file.inc"
#undef ZEL_COV_ID
#undef ZEL_COV_TABLE

// In registration order, which is the order of the file numbers.
constexpr const zelCovFile* kFiles[kZelCovFileCount] = {
    &zcovrows_Tavlo::file, &zcovrows_tesqwindowsize32::file, &zcovrows_xcorr2_norm::file,
    &zcovrows_findpeak32::file};

constexpr bool numberedInOrder() {
  for (int32_T i = 0; i < kZelCovFileCount; ++i) {
    if (kFiles[i]->file != i) {
      return false;
    }
  }
  return true;
}
static_assert(numberedInOrder(), "the files are listed by their numbers");

void registerFile(covrtInstance* rec, const zelCovFile* f) {
  const int32_T file = f->file;
  covrtAllocateInstanceData(rec);
  // The four zero counts are kinds of point these files do not have (switch, while, case, and
  // parallel loops).
  covrtScriptInit(rec, f->path, file, f->nFcn, f->nBlock, f->nIf, 0, 0, 0, f->nLoop, 0, f->nCond,
                  f->nSet);
  for (int32_T i = 0; i < f->nFcn; ++i) {
    covrtFcnInit(rec, file, i, f->functions[i].name, f->functions[i].start, -1,
                 f->functions[i].end);
  }
  for (int32_T i = 0; i < f->nBlock; ++i) {
    covrtBasicBlockInit(rec, file, i, f->blocks[i].start, -1, f->blocks[i].end);
  }
  for (int32_T i = 0; i < f->nIf; ++i) {
    const zelCovIf* p = &f->ifs[i];
    covrtIfInit(rec, file, i, p->ifPos, p->condEnd, p->elsePos, p->end);
  }
  for (int32_T i = 0; i < f->nSet; ++i) {
    const zelCovCondSet* s = &f->sets[i];
    covrtMcdcInit(rec, file, i, s->start, s->end, s->nCond, s->firstCond, s->condStarts,
                  s->condEnds, s->exprLen, s->expr);
  }
  for (int32_T i = 0; i < f->nLoop; ++i) {
    const zelCovLoop* p = &f->loops[i];
    covrtForInit(rec, file, i, p->forPos, p->headerEnd, p->end);
  }
  covrtScriptStart(rec, file);
}

} // namespace

const zelCovFile* zelCoverageFile(int32_T file) {
  return file >= 0 && file < kZelCovFileCount ? kFiles[file] : nullptr;
}

void zelRegisterCoverage(void** ptr_gvar_instance) {
  covrtInstance* rec = zelCoverage(ptr_gvar_instance);
  for (int32_T i = 0; i < kZelCovFileCount; ++i) {
    registerFile(rec, kFiles[i]);
  }
}
