// Host calls of the module entry, recorded in order. The test executable links with
// -Wl,--wrap for each operation below, so the module's references reach the recorders here,
// which note the call and forward it to the real operation. The call gateway is replaced by a
// stand-in that notes its arguments and ends the call as the gateway does, with
// Tavlo_terminate.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "runtime/host_interface.h"

namespace tavlo::test {

struct HostCall {
  std::string op;
  std::vector<intptr_t> args;
  bool operator==(const HostCall&) const = default;
};
void PrintTo(const HostCall& c, std::ostream* os);

// Starts recording afresh; stop() ends it.
void startRecording();
void stopRecording();
const std::vector<HostCall>& recordedCalls();

// The entries handed to the last zelrtNameCaptureVyArrayR2016a, copied.
const std::vector<std::string>& lastNameCaptureEntries();

// One host call as the shell makes it: the root handle, then plgFunction under the trap, with
// no inputs (the stand-in gateway reads none).
void callModule(void** t, int32_T nlhs);
// The shell's teardown work: the at-exit function under the trap, with a fresh root handle.
void atExit(void** t);

inline intptr_t word(const void* p) {
  return reinterpret_cast<intptr_t>(p);
}

} // namespace tavlo::test
