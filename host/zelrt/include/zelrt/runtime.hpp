// C++ side of the generated-code runtime: the pending error, the host error type, the trap
// that runs module code under a jump buffer, the per-call accounting that host libraries use,
// and the allocator tuning a host program asks for.
//
// Failure channel: errors reach C++ callers as zelrt::Error exceptions (raiseHostError, and
// zelrtReportParallelRunTimeError of the C ABI). The exceptions are raise() and leave(), which
// leave module frames by longjmp exactly like the C reporters and may only be called under an
// armed trap, and runTrapped()/trap(), which return the pending error instead of throwing.
// Misuse of the accounting (detaching a block the runtime does not hold) aborts.
// Exported: what is declared here (ZELRT_API); hooks for tests live in zelrt/testing.hpp.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "zelrt/zelrt.h"

namespace zelrt {

// One argument word group of a report, decoded.
struct MessageArg {
  int32_t classCode = 0; // ZELRT_CLASS_CHAR or ZELRT_CLASS_INT32
  std::string text;      // character argument
  int64_t value = 0;     // int32 argument
};

// The location record a report was raised with, flattened.
struct Location {
  enum class Kind { None, RTE, BC, DC, EC, MC };
  Kind kind = Kind::None;
  std::string function;
  std::string path;
  std::string arrayName; // BC only
  int32_t line = 0;
  int32_t column = 0;
  int32_t first = 0, last = 0; // BC fixed bounds (-1, -1 for dynamic arrays)
  int32_t checkKind = 0;       // BC/DC
  int32_t nDims = 0;           // EC
};

// A call-site frame of the chain, innermost first.
struct Frame {
  std::string function;
  std::string path;
  int32_t line = 0;
};

struct PendingError {
  std::string identifier;       // reported identifier
  std::string messageId;        // the identifier that selected the text
  std::string message;          // formatted text
  std::vector<MessageArg> args; // decoded argument words
  Location location;
  std::vector<Frame> frames; // innermost first
};

// The host error raised when a call ends by error.
class ZELRT_API Error : public std::runtime_error {
public:
  explicit Error(PendingError e);
  ~Error() override;
  const PendingError& pending() const { return error_; }
  const std::string& identifier() const { return error_.identifier; }
  // "message", then "  at F (line L, column C)" and "  called from F (line L)" lines.
  std::string describe() const;

private:
  PendingError error_;
};

// Raises a host error with a plain text (no location record).
[[noreturn]] ZELRT_API void raiseHostError(const std::string& identifier,
                                           const std::string& message);

// Builds and raises the pending error from outside the module (host value checks and the like).
[[noreturn]] ZELRT_API void raise(const zelrtStack* sp, const std::string& identifier,
                                  const std::string& message, Location loc = {},
                                  std::vector<MessageArg> args = {});

// raise() jumps out of its caller's frame, so objects with destructors alive there (temporaries
// of the call included, e.g. a std::string built for the message) are never destroyed. Callers
// that build texts use the two-phase form: prepareRaise, from a helper that returns (its strings
// are destroyed), stores the pending error with the frames of sp; leave() then unwinds and jumps.
ZELRT_API void prepareRaise(const zelrtStack* sp, const std::string& identifier,
                            const std::string& message, Location loc = {},
                            std::vector<MessageArg> args = {});
[[noreturn]] ZELRT_API void leave();

// The message table: text for an identifier with its arguments filled in.
ZELRT_API std::string formatMessage(const std::string& messageId,
                                    const std::vector<MessageArg>& args);

// ---- per-call accounting ----
// Marks the start and end of one call: a block allocated within it that is neither freed nor
// detached is freed at the end. Calls nest only as a whole (inner ones are ignored).
ZELRT_API void beginCall();
ZELRT_API void endCall();
// Hands a block over to a host value: the call no longer reclaims it; free with freeDetached.
ZELRT_API void detachBlock(void* block);
ZELRT_API void freeDetached(void* block);

// Tunes the C allocator for the work arrays of a correlation (surfaces and spectra of a few
// hundred kilobytes, allocated and freed for every window): with the C library's defaults
// each is an mmap/munmap pair and a free at the top of the heap is trimmed back to the system,
// so the next window faults the pages in again. After this call such blocks stay in the heap,
// which takes about a third off a correlation. Process-wide, so it is the program's choice:
// call it once at start-up, before other threads exist. Returns false when the C library
// refused a setting.
ZELRT_API bool tuneAllocator();

// ---- the trap ----
// Runs body(root) with a jump buffer registered. Returns the pending error when the call ended
// by error. The body must not own anything with a destructor: errors leave it by longjmp.
using TrapBody = void (*)(zelrtStack* root, void* context);
ZELRT_API std::optional<PendingError> runTrapped(TrapBody body, void* context, void* tls = nullptr);

template <class F> std::optional<PendingError> trap(F& fn, void* tls = nullptr) {
  return runTrapped([](zelrtStack* root, void* ctx) { (*static_cast<F*>(ctx))(root); }, &fn, tls);
}

// Takes the pending error of this thread (after a jump).
ZELRT_API std::optional<PendingError> takePending();

// The break-check flag byte: set by a host's signal handler; reading it is the module's job.
ZELRT_API void requestInterrupt();

} // namespace zelrt
