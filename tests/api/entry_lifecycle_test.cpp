// Module entry and lifecycle: the host calls of each entry function, in order, and what they
// leave in the instance table.
#include <vector>

#include <gtest/gtest.h>

#include "api/coverage.h"
#include "api/entry.h"
#include "api/record_table.h"
#include "covrt/covrt.hpp"
#include "tests/api/entry_hooks.hpp"
#include "tests/support/module_harness.hpp"

namespace {

using tavlo::test::HostCall;
using tavlo::test::word;

// Entry 0 holds the address of the root slot, not the handle itself, hence the second dereference.
// The result is null once the handle is destroyed.
void* rootOf(void** t) {
  return *static_cast<void**>(t[ZEL_ENTRY_ROOT]);
}
uint8_t* breakOf(void** t) {
  return *static_cast<uint8_t**>(t[ZEL_ENTRY_BREAK]);
}
// Gives the address of the coverage word, so a test can both read the data pointer and overwrite
// it.
covrtInstance* coverageOf(void** t) {
  return static_cast<covrtInstance*>(t[ZEL_ENTRY_COVERAGE]);
}

TEST(EntryRootTLS, CreatesTheHandleInEntryZeroFromTheContext) {
  tavlo::test::ModuleInstance inst;
  void** t = inst.table();
  tavlo::test::startRecording();
  // The expected log entry below spells out the arguments: the slot from entry 0, the context from
  // entry 3, a null handler and a count of 1.
  void* root = plgFunctionCreateRootTLS(t);
  tavlo::test::stopRecording();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(rootOf(t), root);
  EXPECT_EQ(tavlo::test::recordedCalls(),
            (std::vector<HostCall>{{"zelrtCreateRootTLS", {word(t[0]), word(t[3]), 0, 1}}}));
  // No entry function ran that would release the handle, so the test does it by hand.
  zelrtDestroyRootTLS(static_cast<void**>(t[ZEL_ENTRY_ROOT]));
}

// Both passes share one instance, because the first-time state lives in its context. A new
// instance per pass would answer 1 twice and hide a repeated once step.
TEST(EntryLifecycle, TwoCallsRunTheOnceStepOnlyForTheFirst) {
  tavlo::test::ModuleInstance inst;
  void** t = inst.table();
  // Fetched before recording starts, since this call also goes through a recording wrapper and
  // would add an entry to the log.
  uint8_t* const flag = zelrtGetBreakCheckFlagAddressR2012b();
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    // A stale entry 1: every call must refresh it.
    *static_cast<uint8_t**>(t[ZEL_ENTRY_BREAK]) = nullptr;
    tavlo::test::startRecording();
    // The steps of callModule are written out here because the expected log needs the addresses of
    // plhs and prhs and the value of root.
    vyArray* plhs[4] = {};
    const vyArray* prhs[9] = {};
    void* root = plgFunctionCreateRootTLS(t);
    auto body = [&](const zelrtStack*) { plgFunction(t, 3, plhs, 9, prhs); };
    std::optional<zelrt::PendingError> err = tavlo::test::runModule(body);
    tavlo::test::stopRecording();
    ASSERT_FALSE(err) << tavlo::test::describe(err);

    // Order matters in this comparison. FirstTime answers 1 on pass 0 and 0 on pass 1, and that
    // answer decides whether allocations follow.
    std::vector<HostCall> want = {{"zelrtCreateRootTLS", {word(t[0]), word(t[3]), 0, 1}},
                                  {"zelrtGetBreakCheckFlagAddressR2012b", {}},
                                  {"zelrtClearAllocCountR2012b", {0, word(root), 0, 0, 0, 0}},
                                  {"zelrtEnterRtStackR2012b", {0, word(root), 0}},
                                  {"zelrtFirstTimeR2012b", {word(root), call == 0 ? 1 : 0}}};
    // Each file allocates on the same coverage word, so the entries are identical and only their
    // number shows that every file was registered.
    if (call == 0) {
      for (int file = 0; file < kZelCovFileCount; ++file) {
        want.push_back({"covrtAllocateInstanceData", {word(t[2])}});
      }
    }
    want.push_back({"Tavlo_plgFunction", {word(t), 3, word(plhs), 9, word(prhs)}});
    want.push_back({"zelrtLeaveRtStackR2012b", {0, word(root), 0}});
    // The second argument is the handle as it stood before destruction; the slot itself is checked
    // to be null further down.
    want.push_back({"zelrtDestroyRootTLS", {word(t[0]), word(root)}});
    EXPECT_EQ(tavlo::test::recordedCalls(), want);

    EXPECT_EQ(breakOf(t), flag);
    EXPECT_EQ(rootOf(t), nullptr);
    // Coverage outlives the call: still four files after pass 1, so the second call neither
    // dropped nor doubled them.
    EXPECT_EQ(covrt::snapshot(coverageOf(t)).size(), 4u);
    EXPECT_EQ(inst.context()->bFirstTime, 0);
  }
  tavlo::test::atExit(t);
}

TEST(EntryLifecycle, OnceStartsFromAZeroRecord) {
  tavlo::test::ModuleInstance inst;
  void** t = inst.table();
  // Data already behind entry 2 must not receive the registration: the once step zeroes the
  // word first and registers into fresh data.
  covrtInstance earlier = nullptr;
  covrtAllocateInstanceData(&earlier);
  // The made-up path marks this data, so it can be told from what the once step registers.
  covrtScriptInit(&earlier, "/elsewhere.cpp", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  *coverageOf(t) = earlier;
  Tavlo_once(t);
  EXPECT_NE(*coverageOf(t), earlier);
  const std::vector<covrt::FileCoverage> fresh = covrt::snapshot(coverageOf(t));
  ASSERT_EQ(fresh.size(), 4u);
  EXPECT_NE(fresh[0].path, "/elsewhere.cpp");
  // The old data must still hold its single file, which shows that nothing was registered into it.
  const std::vector<covrt::FileCoverage> old = covrt::snapshot(&earlier);
  ASSERT_EQ(old.size(), 1u);
  EXPECT_EQ(old[0].path, "/elsewhere.cpp");
  // The once step overwrote the table's pointer to this data, so the local variable is the only
  // way left to free it. One allocation needs one free, while the fresh data needs one per file.
  covrtFreeInstanceData(&earlier);
  for (int file = 0; file < kZelCovFileCount; ++file) {
    covrtFreeInstanceData(coverageOf(t));
  }
}

TEST(EntryAtExit, ReleasesTheCoverageOncePerFileAndTheRoot) {
  tavlo::test::ModuleInstance inst;
  void** t = inst.table();
  tavlo::test::callModule(t, 1);
  // Saved now because the word is null after teardown, yet the expected log needs the old pointer.
  covrtInstance data = *coverageOf(t);
  ASSERT_NE(data, nullptr);

  tavlo::test::startRecording();
  void* root = plgFunctionCreateRootTLS(t);
  auto body = [&](const zelrtStack*) { plgFunctionAtExit(t); };
  std::optional<zelrt::PendingError> err = tavlo::test::runModule(body);
  tavlo::test::stopRecording();
  ASSERT_FALSE(err) << tavlo::test::describe(err);

  std::vector<HostCall> want = {{"zelrtCreateRootTLS", {word(t[0]), word(t[3]), 0, 1}},
                                {"zelrtEnterRtStackR2012b", {0, word(root), 0}}};
  // Every release is expected to see the same data pointer, so the word may be cleared only by the
  // last one.
  for (int file = 0; file < kZelCovFileCount; ++file) {
    want.push_back({"covrtFreeInstanceData", {word(t[2]), word(data)}});
  }
  want.push_back({"zelrtLeaveRtStackR2012b", {0, word(root), 0}});
  want.push_back({"zelrtDestroyRootTLS", {word(t[0]), word(root)}});
  EXPECT_EQ(tavlo::test::recordedCalls(), want);
  EXPECT_EQ(*coverageOf(t), nullptr);
  EXPECT_EQ(rootOf(t), nullptr);
}

// The coverage word is null throughout, so teardown has to cope with a module that was loaded but
// never called. An error raised on the way would fail inside atExit.
TEST(EntryAtExit, WithoutAnyCallReleasesNothingButTheRoot) {
  tavlo::test::ModuleInstance inst;
  void** t = inst.table();
  tavlo::test::atExit(t);
  EXPECT_EQ(*coverageOf(t), nullptr);
  EXPECT_EQ(rootOf(t), nullptr);
}

} // namespace
