// Names of the coverage points of the analysis subsystem's three instrumented files.
#pragma once

#include "runtime/coverage_points.h"

#define ZEL_COV_TABLE "analysis/Tavlo.coverage.def"
#include "runtime/coverage_names.inc"
#undef ZEL_COV_TABLE
#define ZEL_COV_TABLE "analysis/grid.coverage.def"
#include "runtime/coverage_names.inc"
#undef ZEL_COV_TABLE
#define ZEL_COV_TABLE "analysis/findpeak32.coverage.def"
#include "runtime/coverage_names.inc"
#undef ZEL_COV_TABLE
