// Names of the location records of the runtime frame: error helpers and the loop guard (declared in
// runtime/records.def).
#pragma once

#include "runtime/location_records.h"

#define ZEL_RECORD_LAYER runtime
#define ZEL_RECORD_DEF "runtime/records.def"
#include "runtime/layer_records.inc"
#undef ZEL_RECORD_DEF
#undef ZEL_RECORD_LAYER
