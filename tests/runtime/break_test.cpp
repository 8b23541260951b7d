// The interrupt check point: the host's reporter is asked only when the flag byte is set. The
// reporter is interposed at link time (-Wl,--wrap) to count the calls made to it.
#include <gtest/gtest.h>

#include "runtime/checks.h"
#include "tests/support/module_harness.hpp"

// With --wrap the linker sends calls for the plain name to the __wrap_ function and binds __real_
// to the runtime's own. C linkage keeps both names unmangled so that they match.
extern "C" void __real_zelrtBreakCheckR2012b(const zelrtStack* sp);

namespace {
// The count is shared by all tests here, so each one resets it before running a body.
int reporterCalls = 0;
}

extern "C" void __wrap_zelrtBreakCheckR2012b(const zelrtStack* sp) {
  // Counted before forwarding, because the real reporter does not return when it raises the
  // interrupt.
  ++reporterCalls;
  __real_zelrtBreakCheckR2012b(sp);
}

namespace {

using tavlo::test::matchesError;
using tavlo::test::runModule;

const zelrtRSInfo kLoop = {118, "Tavlo", "analysis/Tavlo.cpp"};

TEST(BreakCheck, WithTheFlagClearTheReporterIsNeverCalled) {
  tavlo::test::ModuleInstance inst;
  reporterCalls = 0;
  int passes = 0;
  auto body = [&](const zelrtStack* sp) {
    for (int k = 0; k < 1000; ++k) {
      zelBreakCheck(inst.table(), sp);
      ++passes;
    }
  };
  EXPECT_FALSE(runModule(body));
  EXPECT_EQ(passes, 1000);
  EXPECT_EQ(reporterCalls, 0);
}

TEST(BreakCheck, ARequestedInterruptEndsTheCallOnceAndIsCleared) {
  tavlo::test::ModuleInstance inst;
  tavlo::test::BlockCount blocks;
  reporterCalls = 0;
  int passes = 0;
  bool interrupt = true;
  zexArray_real_T* work = nullptr;
  const zelrtRTEInfo site = {100, 3, "Tavlo", "analysis/Tavlo.cpp"};
  auto body = [&](const zelrtStack* sp) {
    // The child frame carries the site, which is how Tavlo:118 gets into the reported chain.
    zelrtStack st = zelChildFrame(sp);
    st.site = &kLoop;
    zelrtHeapReferenceStackEnterFcnR2012b(sp);
    zexInit_real_T(sp, &work, 2, &site, 1);
    for (int k = 0; k < 10; ++k) {
      // Passes 0, 1 and 2 complete. At k == 3 the check raises before ++passes, so the count stays
      // at 3.
      if (interrupt && k == 3) {
        zelrt::requestInterrupt();
      }
      zelBreakCheck(inst.table(), &st);
      ++passes;
    }
    zexFree_real_T(sp, &work);
    zelrtHeapReferenceStackLeaveFcnR2012b(sp);
  };
  std::optional<zelrt::PendingError> e = runModule(body);
  EXPECT_TRUE(matchesError(e, {"ZELRT:runTime:Interrupted", "", 0, 0, {"Tavlo:118"}}));
  EXPECT_EQ(passes, 3);
  EXPECT_EQ(reporterCalls, 1);
  // A flag left set would interrupt the next call as well.
  EXPECT_EQ(*zelrtGetBreakCheckFlagAddressR2012b(), 0);
  // The body never reached its zexFree, so the null handle shows that unwinding released the
  // registered array.
  EXPECT_EQ(work, nullptr);
  EXPECT_TRUE(blocks.unchanged());

  passes = 0;
  interrupt = false;
  EXPECT_FALSE(runModule(body)) << "the next call runs to its end";
  EXPECT_EQ(passes, 10);
  EXPECT_EQ(reporterCalls, 1);
}

TEST(BreakCheck, AnInstanceWithoutAFlagAddressNeverAsks) {
  tavlo::test::ModuleInstance inst;
  *static_cast<uint8_t**>(inst.table()[ZEL_ENTRY_BREAK]) = nullptr;
  reporterCalls = 0;
  // The request still sets the runtime's flag; this instance just has no address through which to
  // see it.
  zelrt::requestInterrupt();
  auto body = [&](const zelrtStack* sp) { zelBreakCheck(inst.table(), sp); };
  EXPECT_FALSE(runModule(body));
  EXPECT_EQ(reporterCalls, 0);
  // Clear the request through the reporter so that later tests start from a clear flag.
  auto clear = [](const zelrtStack* sp) { zelrtBreakCheckR2012b(sp); };
  EXPECT_TRUE(runModule(clear));
}

} // namespace
