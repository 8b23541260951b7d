// Names of the location records of the correlation subsystem (declared in correlation/records.def).
#pragma once

#include "runtime/location_records.h"

#define ZEL_RECORD_LAYER correlation
#define ZEL_RECORD_DEF "correlation/records.def"
#include "runtime/layer_records.inc"
#undef ZEL_RECORD_DEF
#undef ZEL_RECORD_LAYER
