// Names of the location records of the kernels (declared in kernels/records.def).
#pragma once

#include "runtime/location_records.h"

#define ZEL_RECORD_LAYER kernels
#define ZEL_RECORD_DEF "kernels/records.def"
#include "runtime/layer_records.inc"
#undef ZEL_RECORD_DEF
#undef ZEL_RECORD_LAYER
