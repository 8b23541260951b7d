// Names of the location records of the analysis subsystem (declared in analysis/records.def).
#pragma once

#include "runtime/location_records.h"

#define ZEL_RECORD_LAYER analysis
#define ZEL_RECORD_DEF "analysis/records.def"
#include "runtime/layer_records.inc"
#undef ZEL_RECORD_DEF
#undef ZEL_RECORD_LAYER
