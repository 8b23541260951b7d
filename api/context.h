// The module's constant context record, copied into the instance table when it is created.
#pragma once

#include "api/build_settings.h"
#include "runtime/host_interface.h"

// Signature by which the host runtime identifies this generated module: the first 128 bits of a
// hash over the module's sources, computed by the build (api/resolved_functions.cmake), so
// every build of the same sources carries the same four words.
inline constexpr uint32_t kTavloSignature[4] = {TAVLO_SIGNATURE_WORDS};

inline constexpr zelrtContext kTavloContext = {
    1,       // bFirstTime
    0,       // bInitialized
    131466u, // fVersionInfo: the release the shell reports as required
    nullptr, // fErrorFunction
    "Tavlo", // fFunctionName
    nullptr, // fRTCallStack
    0,       // bDebugMode
    {kTavloSignature[0], kTavloSignature[1], kTavloSignature[2], kTavloSignature[3]}, // fSigWrd
    nullptr};                                                                         // fSigMem
