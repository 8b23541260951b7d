// C++ side of the generated-code runtime: the pending error, the host error type, the trap
// that runs module code under a jump buffer, and the hooks that tests and host libraries use.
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
class Error : public std::runtime_error {
public:
  explicit Error(PendingError e);
  const PendingError& pending() const { return error_; }
  const std::string& identifier() const { return error_.identifier; }
  // "message", then "  at F (line L, column C)" and "  called from F (line L)" lines.
  std::string describe() const;

private:
  PendingError error_;
};

// Raises a host error with a plain text (no location record).
[[noreturn]] void raiseHostError(const std::string& identifier, const std::string& message);

// Builds and raises the pending error from outside the module (host value checks and the like).
[[noreturn]] void raise(const zelrtStack* sp, const std::string& identifier,
                        const std::string& message, Location loc = {},
                        std::vector<MessageArg> args = {});

// raise() jumps out of its caller's frame, so objects with destructors alive there (temporaries
// of the call included, e.g. a std::string built for the message) are never destroyed. Callers
// that build texts use the two-phase form: prepareRaise, from a helper that returns (its strings
// are destroyed), stores the pending error with the frames of sp; leave() then unwinds and jumps.
void prepareRaise(const zelrtStack* sp, const std::string& identifier, const std::string& message,
                  Location loc = {}, std::vector<MessageArg> args = {});
[[noreturn]] void leave();

// The message table: text for an identifier with its arguments filled in.
std::string formatMessage(const std::string& messageId, const std::vector<MessageArg>& args);

// ---- per-call accounting ----
// Marks the start and end of one call: a block allocated within it that is neither freed nor
// detached is freed at the end. Calls nest only as a whole (inner ones are ignored).
void beginCall();
void endCall();
// Hands a block over to a host value: the call no longer reclaims it; free with freeDetached.
void detachBlock(void* block);
void freeDetached(void* block);
// Blocks of the current call still live.
std::size_t liveBlocks();
// Total blocks live in the process through this allocator (test accounting).
std::size_t liveBlocksTotal();
// Allocations on this thread since zelrtClearAllocCountR2012b last ran.
std::size_t allocationsSinceClear();
// Test hook: the n-th allocation from now (1-based) fails; 0 disables.
void failAllocationAfter(std::size_t n);

// ---- the trap ----
// Runs body(root) with a jump buffer registered. Returns the pending error when the call ended
// by error. The body must not own anything with a destructor: errors leave it by longjmp.
using TrapBody = void (*)(zelrtStack* root, void* context);
std::optional<PendingError> runTrapped(TrapBody body, void* context, void* tls = nullptr);

template <class F> std::optional<PendingError> trap(F& fn, void* tls = nullptr) {
  return runTrapped([](zelrtStack* root, void* ctx) { (*static_cast<F*>(ctx))(root); }, &fn, tls);
}

// Whether the shell marked the current call as running through the just-in-time runtime.
bool simulatedThroughJit();

// The jump target currently registered on this thread (null when none).
jmp_buf* currentJumpBuffer();
void setCurrentJumpBuffer(jmp_buf* buffer);

// Takes the pending error of this thread (after a jump).
std::optional<PendingError> takePending();

// The transforms behind the FFT entry points: FFTW 3 plans, or the vector transforms built for
// AVX-512, AVX2 or any processor (all three give the same bits). TAVLO_FFT chooses, once: unset,
// empty or "auto" (the widest this processor runs), "avx512", "avx2", "portable" or "fftw".
enum class FftPath : int32_t { Fftw, Avx512, Avx2, Portable };
// "fftw", "avx512", "avx2", "portable": the names TAVLO_FFT takes.
const char* fftPathName(FftPath path);
bool fftPathSupported(FftPath path);
// The path the next transform takes; none when TAVLO_FFT names no path this processor runs
// (every transform then fails, saying why).
std::optional<FftPath> fftActivePath();
// Test and benchmark hook: use this path in place of TAVLO_FFT's choice (nullopt: back to it).
// Returns false, changing nothing, when this processor cannot run the path.
bool fftUsePath(std::optional<FftPath> path);

// Plan caches of the entry points (both paths): plans made so far, and dropping them. Dropping
// is safe while other threads transform: a plan a batch is running lives until it is done.
std::size_t fftPlanCount();
void fftClearPlans();
// Test hook: the n-th FFT plan made from now (1-based) is refused as if FFTW could not make it,
// so the entry point records a failure; 0 disables. Cached plans are not made again: clear
// them first to make a batch plan.
void fftFailPlanAfter(std::size_t n);

// The break-check flag byte: set by a host's signal handler; reading it is the module's job.
void requestInterrupt();

} // namespace zelrt
