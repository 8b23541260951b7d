// Names of the location records of the top layer: the call gateway (declared in api/records.def).
#pragma once

#include "runtime/location_records.h"

#define ZEL_RECORD_LAYER api
#define ZEL_RECORD_DEF "api/records.def"
#include "runtime/layer_records.inc"
#undef ZEL_RECORD_DEF
#undef ZEL_RECORD_LAYER
