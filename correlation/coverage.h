// Names of the coverage points of the instrumented file xcorr2_norm, whose local functions
// are spread over the correlation subsystem's sources.
#pragma once

#include "runtime/coverage_points.h"

#define ZEL_COV_TABLE "correlation/xcorr2_norm.coverage.def"
#include "runtime/coverage_names.inc"
#undef ZEL_COV_TABLE
