// Error reports: the pending error of a call, the trap that receives it, the check reporters and
// the raisers of the module, and the host error type.
//
// A reporter never leaves with an object that owns memory alive in its own frame: it stores the
// pending error from a helper that has returned, then calls leaveCall, which runs the registered
// releases and jumps (errors leave module code by longjmp, which runs no destructors).
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "internal.hpp"

namespace zelrt {
namespace detail {
namespace {

thread_local TrapState tTrap;
// Lives in thread storage, not in a frame, so it survives the longjmp; takePending moves it out on
// the other side.
thread_local std::optional<PendingError> tPending;
thread_local bool tViaJit = false;

// The failure of the last host entry point called on this thread.
struct HostCallFailure {
  std::string function;
  std::string reason;
};
// Kept apart from tPending because a failed host call returns normally: nothing is raised until
// zelrtCheckHostCallR2018a turns this record into the pending error.
thread_local std::optional<HostCallFailure> tHostCallFailure;

std::string textOf(const char* s) {
  return s != nullptr ? std::string(s) : std::string();
}

} // namespace

TrapState& trapState() {
  return tTrap;
}

// Records the present depths along with the buffer. They are the limits of a later unwind:
// registrations, marks and calls that exist already belong to outer code and are left alone. A
// null buffer records them too.
void armTrap(jmp_buf* buffer) {
  tTrap.buffer = buffer;
  tTrap.cleanupDepth = cleanupDepth();
  tTrap.markDepth = markDepth();
  tTrap.callDepth = callDepth();
}

MessageArg intArg(int64_t v) {
  MessageArg a;
  a.classCode = ZELRT_CLASS_INT32;
  a.value = v;
  return a;
}

// The value word carries the raw bits of the double, not a converted number: 1.0 is stored as
// 0x3FF0000000000000. Readers must cast the bits back; the readable form is in text.
MessageArg doubleArg(double v) {
  MessageArg a;
  a.classCode = ZELRT_CLASS_DOUBLE;
  a.text = formatNumber(v);
  a.value = std::bit_cast<int64_t>(v);
  return a;
}

MessageArg textArg(std::string s) {
  MessageArg a;
  a.classCode = ZELRT_CLASS_CHAR;
  a.text = std::move(s);
  return a;
}

// Walks from the innermost record outwards and copies the names, so the result does not depend on
// stack records that the jump discards. A record without a site, such as the root made by
// runTrapped, adds no frame.
std::vector<Frame> framesFrom(const zelrtStack* sp) {
  std::vector<Frame> frames;
  // The chain is finite by construction; the bound only stops a corrupted one.
  for (int guard = 0; sp != nullptr && guard < 100000; sp = sp->prev, ++guard) {
    if (sp->site != nullptr) {
      frames.push_back(
          Frame{textOf(sp->site->fcnName), textOf(sp->site->pathName), sp->site->lineNo});
    }
  }
  return frames;
}

// Like the other overloads, copies the texts out of the info record and answers a default Location
// for null, so reporters can pass info on unchecked.
Location locationOf(const zelrtRTEInfo* info) {
  Location l;
  if (info != nullptr) {
    l.kind = Location::Kind::RTE;
    l.line = info->lineNo;
    l.column = info->colNo;
    l.function = textOf(info->fName);
    l.path = textOf(info->pName);
  }
  return l;
}

Location locationOf(const zelrtBCInfo* info) {
  Location l;
  if (info != nullptr) {
    l.kind = Location::Kind::BC;
    l.first = info->iFirst;
    l.last = info->iLast;
    l.line = info->lineNo;
    l.column = info->colNo;
    l.arrayName = textOf(info->aName);
    l.function = textOf(info->fName);
    l.path = textOf(info->pName);
    l.checkKind = info->checkKind;
  }
  return l;
}

Location locationOf(const zelrtDCInfo* info) {
  Location l;
  if (info != nullptr) {
    l.kind = Location::Kind::DC;
    l.line = info->lineNo;
    l.column = info->colNo;
    l.function = textOf(info->fName);
    l.path = textOf(info->pName);
    l.checkKind = info->checkKind;
  }
  return l;
}

Location locationOf(const zelrtECInfo* info) {
  Location l;
  if (info != nullptr) {
    l.kind = Location::Kind::EC;
    l.nDims = info->nDims;
    l.line = info->lineNo;
    l.column = info->colNo;
    l.function = textOf(info->fName);
    l.path = textOf(info->pName);
  }
  return l;
}

Location locationOf(const zelrtMCInfo* info) {
  Location l;
  if (info != nullptr) {
    l.kind = Location::Kind::MC;
    l.line = info->lineNo;
    l.column = info->colNo;
    l.function = textOf(info->fName);
    l.path = textOf(info->pName);
  }
  return l;
}

// Each argument is a class code followed by its payload: count and address for characters, one
// value word for numbers. With nWords 5 and the words CHAR, 3, address, INT32, 7, left runs 5, 4,
// 2, 1, 0 and two arguments result. Malformed input aborts, since the start of the next argument
// would be unknown.
std::vector<MessageArg> decodeWords(int32_t nWords, va_list ap) {
  std::vector<MessageArg> args;
  int32_t left = nWords;
  while (left > 0) {
    const zelrtWord cls = va_arg(ap, zelrtWord);
    --left;
    if (cls == ZELRT_CLASS_CHAR) {
      // Tested before reading on, because va_arg past the last word passed is undefined behaviour.
      if (left < 2) {
        abortWith("zelrt: a character argument needs a count and an address");
      }
      const zelrtWord count = va_arg(ap, zelrtWord);
      const char* chars = reinterpret_cast<const char*>(va_arg(ap, zelrtWord));
      left -= 2;
      // The count governs: the characters need not be NUL-terminated.
      args.push_back(textArg(count > 0 && chars != nullptr
                                 ? std::string(chars, static_cast<std::size_t>(count))
                                 : std::string()));
    } else if (cls == ZELRT_CLASS_INT32 || cls == ZELRT_CLASS_DOUBLE) {
      if (left < 1) {
        abortWith("zelrt: a numeric argument needs a value word");
      }
      const zelrtWord w = va_arg(ap, zelrtWord);
      --left;
      args.push_back(cls == ZELRT_CLASS_INT32
                         ? intArg(static_cast<int32_t>(w))
                         : doubleArg(std::bit_cast<double>(static_cast<int64_t>(w))));
    } else {
      abortWith("zelrt: unknown class code in the argument words of an error report");
    }
  }
  return args;
}

void setPending(PendingError e) {
  tPending = std::move(e);
}

// Builds the whole report in its own frame and returns, so its strings are destroyed before the
// caller goes on to leaveCall.
void setHostPending(const zelrtStack* sp, const char* identifier, Location loc,
                    std::vector<MessageArg> args) {
  PendingError e;
  e.identifier = identifier;
  e.messageId = identifier;
  // Has to precede the next line, which moves args away.
  e.message = formatMessage(identifier, args);
  e.args = std::move(args);
  e.location = std::move(loc);
  e.frames = framesFrom(sp);
  setPending(std::move(e));
}

void clearHostCallFailure() {
  tHostCallFailure.reset();
}

void recordHostCallFailure(const char* function, std::string reason) {
  tHostCallFailure = HostCallFailure{function != nullptr ? function : "", std::move(reason)};
}

bool hostCallFailed() {
  return tHostCallFailure.has_value();
}

namespace {

// Stores the recorded failure as the pending error of the call and clears it. Returns, so that
// the strings it builds are destroyed before the caller leaves the call.
void storeHostCallFailure(const zelrtMCInfo* info, const zelrtStack* sp) {
  // Requires a recorded failure; the caller has tested hostCallFailed. Moving out of an optional
  // leaves it engaged, so without the reset the next check would report again.
  const HostCallFailure f = std::move(*tHostCallFailure);
  tHostCallFailure.reset();
  setHostPending(sp, "ZELRT:runTime:HostCallFailed", locationOf(info),
                 {textArg(info != nullptr ? textOf(info->fName) : std::string()),
                  textArg(f.function), textArg(f.reason)});
}

} // namespace

void abortWith(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

void abortUntrapped(const PendingError& e) {
  const std::string text = Error(e).describe();
  std::fprintf(stderr, "zelrt: error raised outside any trapped call (%s):\n%s\n",
               e.identifier.c_str(), text.c_str());
  std::abort();
}

// Expects the pending error to be stored already. The trap stays armed across the jump; whoever
// receives it restores or disarms it.
void leaveCall() {
  if (tTrap.buffer == nullptr) {
    abortUntrapped(tPending ? *tPending : PendingError{});
  }
  // Comes before the jump because a registered handle address may lie in a frame that the jump
  // discards.
  unwindCleanupTo(tTrap.cleanupDepth, tTrap.markDepth);
  std::longjmp(*tTrap.buffer, 1);
}

} // namespace detail

// The base class is initialised first and copies the message, so moving e into error_ afterwards
// is in order.
Error::Error(PendingError e) : std::runtime_error(e.message), error_(std::move(e)) {}

Error::~Error() = default;

std::string Error::describe() const {
  std::string s = error_.message;
  const Location& l = error_.location;
  if (l.kind != Location::Kind::None) {
    s += "\n  at " + l.function + " (line " + std::to_string(l.line) + ", column " +
         std::to_string(l.column) + ")";
  }
  for (const Frame& f : error_.frames) {
    s += "\n  called from " + f.function + " (line " + std::to_string(f.line) + ")";
  }
  return s;
}

// Throws a C++ exception instead of jumping, and leaves the pending error and the trap as they
// are. The error has no arguments, location or frames.
void raiseHostError(const std::string& identifier, const std::string& message) {
  PendingError e;
  e.identifier = identifier;
  e.messageId = identifier;
  e.message = message;
  throw Error(std::move(e));
}

// First half of a raise in two steps: the caller stores the error, lets its own strings and
// vectors be destroyed, then calls leave. The message is taken as given, not looked up or
// formatted.
void prepareRaise(const zelrtStack* sp, const std::string& identifier, const std::string& message,
                  Location loc, std::vector<MessageArg> args) {
  PendingError e;
  e.identifier = identifier;
  e.messageId = identifier;
  e.message = message;
  e.args = std::move(args);
  e.location = std::move(loc);
  e.frames = detail::framesFrom(sp);
  detail::setPending(std::move(e));
}

void leave() {
  detail::leaveCall();
}

void raise(const zelrtStack* sp, const std::string& identifier, const std::string& message,
           Location loc, std::vector<MessageArg> args) {
  // Moving the by-value parameters out leaves nothing owned in them when the jump skips their
  // destruction; the caller's own objects are its affair (see prepareRaise).
  prepareRaise(sp, identifier, message, std::move(loc), std::move(args));
  detail::leaveCall();
}

// Runs the body under a trap of its own and answers nullopt on a normal return, or the pending
// error after a jump. Calls can nest, since the outer trap is saved here and put back on both
// paths. That must happen before returning, as the buffer dies with this frame.
std::optional<PendingError> runTrapped(TrapBody body, void* context, void* tls) {
  const detail::TrapState saved = detail::trapState();
  // Taken before beginCall, so unwinding to it closes this call and those the body left open. From
  // depth 0 that frees the blocks still owned; nested at depth 1, they stay with the outermost
  // call until it ends.
  const int depth = detail::callDepth();
  zelrtStack root{nullptr, tls, nullptr};
  jmp_buf buffer;
  detail::tPending.reset();
  detail::armTrap(&buffer);
  beginCall();
  // Answers 0 when first called and 1 when leaveCall jumps back. The locals used after the jump
  // (saved, depth) are set before this line and not changed later, as longjmp requires for their
  // values to be defined.
  if (setjmp(buffer) == 0) {
    body(&root, context);
    // Registrations a body left behind (a missing Leave) must not outlive its frames.
    detail::discardCleanupTo(detail::trapState().cleanupDepth, detail::trapState().markDepth);
    detail::unwindCallsTo(depth);
    detail::trapState() = saved;
    return std::nullopt;
  }
  // The releases have already been run by leaveCall, so only the open calls and the trap remain to
  // be restored.
  detail::unwindCallsTo(depth);
  detail::trapState() = saved;
  return takePending();
}

bool simulatedThroughJit() {
  return detail::tViaJit;
}

jmp_buf* currentJumpBuffer() {
  return detail::trapState().buffer;
}

// Arms anew rather than just swapping the pointer: the depths at this moment become the unwind
// limits of the given buffer.
void setCurrentJumpBuffer(jmp_buf* buffer) {
  detail::armTrap(buffer);
}

std::optional<PendingError> takePending() {
  std::optional<PendingError> p = std::move(detail::tPending);
  // A moved-from optional still holds a value, so without this a second take would answer an
  // emptied error instead of none.
  detail::tPending.reset();
  return p;
}

} // namespace zelrt

using namespace zelrt;
using namespace zelrt::detail;

extern "C" {

void zelrtDynamicBoundsCheckR2012b(int32_t index, int32_t low, int32_t high,
                                   const zelrtBCInfo* info, const zelrtStack* sp) {
  // Both bounds are inclusive. Index 5 with low 1 and high 4 is reported with the arguments 5, 1,
  // 4 and the array name, in that order.
  if (index >= low && index <= high) {
    return;
  }
  setHostPending(sp, "ZELRT:runTime:IndexOutOfBounds", locationOf(info),
                 {intArg(index), intArg(low), intArg(high),
                  textArg(info != nullptr && info->aName != nullptr ? info->aName : "")});
  leaveCall();
}

void zelrtIntegerCheckR2012b(double value, const zelrtDCInfo* info, const zelrtStack* sp) {
  // NaN is unequal to itself and is therefore reported; an infinity equals its own floor and
  // passes.
  if (std::floor(value) == value) {
    return;
  }
  setHostPending(sp, "ZELRT:runTime:NonIntegerIndex", locationOf(info), {doubleArg(value)});
  leaveCall();
}

void zelrtNonNegativeCheckR2012b(double value, const zelrtDCInfo* info, const zelrtStack* sp) {
  // Written so that NaN fails the comparison and is reported, while negative zero passes.
  if (value >= 0.0) {
    return;
  }
  setHostPending(sp, "ZELRT:runTime:NegativeValue", locationOf(info), {doubleArg(value)});
  leaveCall();
}

void zelrtSizeEqCheckNDR2012b(const int32_t* size1, const int32_t* size2, const zelrtECInfo* info,
                              const zelrtStack* sp) {
  // Reads two elements from each array. Equal element counts are not enough: 3 by 1 against 1 by 3
  // is a mismatch.
  if (size1[0] == size2[0] && size1[1] == size2[1]) {
    return;
  }
  setHostPending(sp, "ZELRT:runTime:SizeMismatch", locationOf(info),
                 {intArg(size1[0]), intArg(size1[1]), intArg(size2[0]), intArg(size2[1])});
  leaveCall();
}

void zelrtSubAssignSizeCheck1dR2017a(int32_t targetCount, int32_t sourceCount,
                                     const zelrtECInfo* info, const zelrtStack* sp) {
  if (targetCount == sourceCount) {
    return;
  }
  setHostPending(sp, "ZELRT:runTime:SubAssignSizeMismatch", locationOf(info),
                 {intArg(targetCount), intArg(sourceCount)});
  leaveCall();
}

void zelrtDivisionByZeroErrorR2012b(const zelrtRTEInfo* info, const zelrtStack* sp) {
  setHostPending(sp, "ZELRT:runTime:DivideByZero", locationOf(info), {});
  leaveCall();
}

void zelrtCheckHostCallR2018a(const zelrtMCInfo* info, const zelrtStack* sp) {
  if (!hostCallFailed()) {
    return;
  }
  storeHostCallFailure(info, sp);
  leaveCall();
}

void zelrtBreakCheckR2012b(const zelrtStack* sp) {
  uint8_t* flag = zelrtGetBreakCheckFlagAddressR2012b();
  // Reads and clears the flag in one step, so a request is raised once and one that arrives
  // between a separate read and write could not be lost.
  if (__atomic_exchange_n(flag, 0, __ATOMIC_RELAXED) == 0) {
    return;
  }
  setHostPending(sp, "ZELRT:runTime:Interrupted", Location{}, {});
  leaveCall();
}

namespace {
// Shared by the two variadic raisers. It returns before they leave, so the strings and vectors
// built here are destroyed and va_end can still run.
void storeWithWords(const zelrtStack* sp, Location loc, const char* msgId, const char* reportId,
                    int32_t nWords, va_list ap) {
  PendingError e;
  e.messageId = msgId != nullptr ? msgId : "";
  // The message is formatted from messageId, while identifier is what the error is reported as; a
  // null reportId makes both the same.
  e.identifier = reportId != nullptr ? reportId : e.messageId;
  e.args = decodeWords(nWords, ap);
  e.message = formatMessage(e.messageId, e.args);
  e.location = std::move(loc);
  e.frames = framesFrom(sp);
  setPending(std::move(e));
}
} // namespace

void zelrtErrorWithMessageIdR2018a(const zelrtStack* sp, const zelrtRTEInfo* info,
                                   const char* msgId, const char* reportId, int32_t nWords, ...) {
  va_list ap;
  va_start(ap, nWords);
  storeWithWords(sp, locationOf(info), msgId, reportId, nWords, ap);
  // Must stand before leaveCall, which does not return.
  va_end(ap);
  leaveCall();
}

void zelrtErrMsgIdAndTxt(const zelrtStack* sp, const char* msgId, int32_t nWords, ...) {
  va_list ap;
  va_start(ap, nWords);
  storeWithWords(sp, Location{}, msgId, msgId, nWords, ap);
  va_end(ap);
  leaveCall();
}

void zelrtSetSimThruJIT(zelrtStack* record, int32_t viaJit) {
  (void)record;
  tViaJit = viaJit != 0;
}

// Drops any earlier pending error, so that a stale one is not reported for the new call; disarming
// with null drops it as well. No call is opened here: the depth recorded is the one to which
// zelrtReportParallelRunTimeError later unwinds.
void zelrtSetJmpBuf(zelrtStack* record, jmp_buf* buffer) {
  (void)record;
  tPending.reset();
  armTrap(buffer);
}

void zelrtReportParallelRunTimeError(zelrtStack* record) {
  std::optional<PendingError> p = takePending();
  // The call ended by error: reclaim what it still owns and its root handle, which the module's
  // terminate would have destroyed, and disarm the trap, whose frame is being left.
  unwindCallsTo(trapState().callDepth);
  // A null record is accepted and just leaves no root to release.
  if (record != nullptr) {
    releaseRoot(record->tls);
  }
  trapState().buffer = nullptr;
  // Reached without a stored error, the function still has to throw, so a substitute with its own
  // identifier is built.
  if (!p) {
    PendingError e;
    e.identifier = e.messageId = "ZELRT:runTime:NoPendingError";
    e.message = formatMessage(e.messageId, {});
    p = std::move(e);
  }
  throw Error(std::move(*p));
}

} // extern "C"
