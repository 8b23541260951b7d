/*
 * Keeps the call log that the module entry tests compare against, and drives one module call or
 * one teardown for them. The __wrap_ functions log through note or noteFrame and, except for the
 * gateway's, hand their arguments to the matching __real_ function. The log, the recording switch
 * and the captured name entries are file-wide globals, so a test brackets its calls with
 * startRecording and stopRecording and reads the log afterwards.
 */
#include "tests/api/entry_hooks.hpp"

#include <initializer_list>
#include <ostream>

#include "api/entry.h"
#include "tests/support/module_harness.hpp"

namespace tavlo::test {
namespace {

bool gRecording = false;
std::vector<HostCall> gCalls;
std::vector<std::string> gEntries;

// While the switch is off this does nothing, so set-up and clean-up calls that pass through the
// same wrappers stay out of the log.
void note(const char* op, std::initializer_list<intptr_t> args) {
  if (gRecording) {
    gCalls.push_back(HostCall{op, std::vector<intptr_t>(args)});
  }
}

// The frame is read before the switch is tested, so sp must point to a valid frame even when
// nothing is recorded. A frame {0, root, 0} with extras 0, 0, 0 is logged as {0, root, 0, 0, 0,
// 0}.
void noteFrame(const char* op, const zelrtStack* sp, std::initializer_list<intptr_t> more = {}) {
  std::vector<intptr_t> args{word(sp->site), word(sp->tls), word(sp->prev)};
  args.insert(args.end(), more.begin(), more.end());
  if (gRecording) {
    gCalls.push_back(HostCall{op, std::move(args)});
  }
}

} // namespace

void startRecording() {
  gCalls.clear();
  gRecording = true;
}
void stopRecording() {
  gRecording = false;
}
// Refers to the live log: the next startRecording empties what the caller sees.
const std::vector<HostCall>& recordedCalls() {
  return gCalls;
}
const std::vector<std::string>& lastNameCaptureEntries() {
  return gEntries;
}

// A failed assertion returns from this helper only, and the calling test goes on. The root handle
// is created anew each time because the call ends by destroying it.
void callModule(void** t, int32_T nlhs) {
  vyArray* plhs[4] = {};
  const vyArray* prhs[9] = {};
  ASSERT_NE(plgFunctionCreateRootTLS(t), nullptr);
  auto body = [&](const zelrtStack*) { plgFunction(t, nlhs, plhs, 9, prhs); };
  std::optional<zelrt::PendingError> err = runModule(body);
  ASSERT_FALSE(err) << describe(err);
}

void atExit(void** t) {
  ASSERT_NE(plgFunctionCreateRootTLS(t), nullptr);
  auto body = [&](const zelrtStack*) { plgFunctionAtExit(t); };
  std::optional<zelrt::PendingError> err = runModule(body);
  ASSERT_FALSE(err) << describe(err);
}

// GoogleTest finds this through the namespace of HostCall, so op "f" with args 5 and 1 shows as
// f(5, 1) in a failed comparison.
void PrintTo(const HostCall& c, std::ostream* os) {
  *os << c.op << "(";
  for (size_t i = 0; i < c.args.size(); ++i) {
    *os << (i ? ", " : "") << c.args[i];
  }
  *os << ")";
}

} // namespace tavlo::test

using tavlo::test::note;
using tavlo::test::noteFrame;
using tavlo::test::word;

extern "C" {

void __real_zelrtCreateRootTLS(void** root, zelrtContext* context, void* handler, int32_t count);
void __wrap_zelrtCreateRootTLS(void** root, zelrtContext* context, void* handler, int32_t count) {
  note("zelrtCreateRootTLS", {word(root), word(context), word(handler), count});
  __real_zelrtCreateRootTLS(root, context, handler, count);
}

void __real_zelrtDestroyRootTLS(void** root);
void __wrap_zelrtDestroyRootTLS(void** root) {
  // Logged first, because the slot no longer holds the handle once the real operation returns.
  note("zelrtDestroyRootTLS", {word(root), word(*root)});
  __real_zelrtDestroyRootTLS(root);
}

uint8_t* __real_zelrtGetBreakCheckFlagAddressR2012b(void);
uint8_t* __wrap_zelrtGetBreakCheckFlagAddressR2012b(void) {
  note("zelrtGetBreakCheckFlagAddressR2012b", {});
  return __real_zelrtGetBreakCheckFlagAddressR2012b();
}

void __real_zelrtClearAllocCountR2012b(const zelrtStack* sp, boolean_T flag, int32_t a, int32_t b);
void __wrap_zelrtClearAllocCountR2012b(const zelrtStack* sp, boolean_T flag, int32_t a, int32_t b) {
  noteFrame("zelrtClearAllocCountR2012b", sp, {flag, a, b});
  __real_zelrtClearAllocCountR2012b(sp, flag, a, b);
}

void __real_zelrtEnterRtStackR2012b(const zelrtStack* sp);
void __wrap_zelrtEnterRtStackR2012b(const zelrtStack* sp) {
  noteFrame("zelrtEnterRtStackR2012b", sp);
  __real_zelrtEnterRtStackR2012b(sp);
}

void __real_zelrtLeaveRtStackR2012b(const zelrtStack* sp);
void __wrap_zelrtLeaveRtStackR2012b(const zelrtStack* sp) {
  noteFrame("zelrtLeaveRtStackR2012b", sp);
  __real_zelrtLeaveRtStackR2012b(sp);
}

boolean_T __real_zelrtFirstTimeR2012b(void* root);
boolean_T __wrap_zelrtFirstTimeR2012b(void* root) {
  // The answer is part of the log entry, so here the real operation has to run before the note.
  const boolean_T answer = __real_zelrtFirstTimeR2012b(root);
  note("zelrtFirstTimeR2012b", {word(root), answer});
  return answer;
}

void __real_covrtAllocateInstanceData(covrtInstance* inst);
void __wrap_covrtAllocateInstanceData(covrtInstance* inst) {
  note("covrtAllocateInstanceData", {word(inst)});
  __real_covrtAllocateInstanceData(inst);
}

void __real_covrtFreeInstanceData(covrtInstance* inst);
void __wrap_covrtFreeInstanceData(covrtInstance* inst) {
  note("covrtFreeInstanceData", {word(inst), word(*inst)});
  __real_covrtFreeInstanceData(inst);
}

void __real_zelrtNameCaptureVyArrayR2016a(const char** entries, int32_t count, vyArray** result);
void __wrap_zelrtNameCaptureVyArrayR2016a(const char** entries, int32_t count, vyArray** result) {
  note("zelrtNameCaptureVyArrayR2016a", {count, word(*result)});
  tavlo::test::gEntries.clear();
  // The bound is the table's 341 entries, not count, which is 1041648 for this module and would
  // run far past the table. Copying happens even when recording is off.
  for (int32_t i = 0; i < 341; ++i) {
    tavlo::test::gEntries.emplace_back(entries[i]);
  }
  __real_zelrtNameCaptureVyArrayR2016a(entries, count, result);
}

// Tavlo_plgFunction(void**, int32_T, vyArray**, int32_T, const vyArray**), by its linkage name.
void __wrap__Z17Tavlo_plgFunctionPPviPP7vyArrayiPPKS1_(void** ptr_gvar_instance, int32_T nlhs,
                                                       vyArray** plhs, int32_T nrhs,
                                                       const vyArray** prhs) {
  // The outputs are left untouched, so plhs keeps the nulls the caller put there.
  note("Tavlo_plgFunction", {word(ptr_gvar_instance), nlhs, word(plhs), nrhs, word(prhs)});
  Tavlo_terminate(ptr_gvar_instance);
}

} // extern "C"
