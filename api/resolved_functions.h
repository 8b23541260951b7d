// The resolved-functions data: fixed-size hexadecimal text entries that the host decodes into
// the list of the module's functions with their source files (generated from the sources).
#pragma once

#include "runtime/host_interface.h"

// 339 entries of 256 digits, one of 76 and a final empty entry.
constexpr int32_T kZelResolvedEntryCount = 341;
// The count that accompanies the entries; the host alone interprets it.
constexpr int32_T kZelResolvedCount = 1041648;

const char* zelResolvedFunctionsEntry(int32_T index);
