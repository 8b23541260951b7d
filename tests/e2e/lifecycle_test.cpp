// The life of the environment behind Tavlo.plgl64, watched through the runtime's counts and
// the loader's teardown registrations, and the entry points other than the call.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "jit/testing.h"
#include "tests/e2e/e2e_support.hpp"

namespace {

using e2e::Params;

// The runtime's counts run on from test to test, so the tests below take a snapshot first and
// check the difference from it.
cgirVmStats stats() {
  cgirVmStats s{};
  cgirVmGetStats(&s);
  return s;
}

// Built once and shared, so that two calls in a test have identical inputs and their outcomes can
// be compared bit for bit.
const std::vector<vy::Value>& smallCall() {
  static const std::vector<vy::Value> in = [] {
    Params p;
    p.nx = 40;
    p.ny = 40;
    p.ox = 0;
    p.oy = 0;
    return e2e::inputs(e2e::particlePair(1.25, -0.5), p);
  }();
  return in;
}

// Every test loads the extension through an Extension of its own, whose count of teardown
// registrations starts at 0.
class Lifecycle : public ::testing::Test {
protected:
  void SetUp() override {
    // Set before the library is loaded, so that the runtime finds the test cache directory
    // whenever it first looks for it.
    e2e::useTestCache();
    ext_ = std::make_unique<plg::Extension>(e2e::extensionPath());
  }
  e2e::Outcome call(int32_t nlhs = 4) { return e2e::viaExtension(*ext_, nlhs, smallCall()); }
  // Nothing checks T against the exported function, so the caller has to give its exact signature.
  template <class T> T entry(const char* name) { return reinterpret_cast<T>(ext_->symbol(name)); }
  std::unique_ptr<plg::Extension> ext_;
};

TEST_F(Lifecycle, RequiredApiVersion) {
  uint32_t a = 0, b = 0;
  entry<plgRequiredApiVersionFcn>("plgfilerequiredapiversion")(&a, &b);
  EXPECT_EQ(a, 131466u);
  EXPECT_EQ(b, 134217728u);
}

TEST_F(Lifecycle, NothingIsCompiledUntilAnEntryPointNeedsIt) {
  const cgirVmStats before = stats();
  // The fixture has loaded the library already; this second load must not create an environment
  // either.
  plg::Extension another(e2e::extensionPath());
  EXPECT_EQ(stats().environmentsCreated, before.environmentsCreated);
}

TEST_F(Lifecycle, PropertiesFirstRegistersNoTeardownAndTheCallRegistersNoneEither) {
  const cgirVmStats before = stats();
  // The properties entry point creates the environment and the instance but registers no teardown.
  // The call that follows finds the environment in place and registers none. In the next test the
  // call comes first, and there one registration is made.
  vy::Value props = ext_->properties();
  EXPECT_EQ(stats().environmentsCreated, before.environmentsCreated + 1);
  EXPECT_EQ(stats().instancesCreated, before.instancesCreated + 1);
  EXPECT_EQ(ext_->teardownRegistrations(), 0);
  ASSERT_FALSE(call().err);
  EXPECT_EQ(ext_->teardownRegistrations(), 0);
  EXPECT_EQ(stats().environmentsCreated, before.environmentsCreated + 1);
}

TEST_F(Lifecycle, AfterTheTeardownTheNextCallRegistersAgainWithAFreshEnvironment) {
  const cgirVmStats start = stats();
  const e2e::Outcome first = call();
  ASSERT_FALSE(first.err) << tavlo::test::describe(first.err);
  // The second call reuses the environment of the first, so one registration and one environment
  // are expected after two calls.
  ASSERT_FALSE(call().err);
  EXPECT_EQ(ext_->teardownRegistrations(), 1);
  EXPECT_EQ(stats().environmentsCreated, start.environmentsCreated + 1);

  ASSERT_TRUE(ext_->runTeardown());
  EXPECT_EQ(stats().atExitCalls, start.atExitCalls + 1);
  EXPECT_EQ(stats().instancesFreed, start.instancesFreed + 1);
  // The live count is back at its starting value, while the created count keeps the environment
  // that has gone.
  EXPECT_EQ(stats().environmentsLive, start.environmentsLive);

  const e2e::Outcome again = call();
  EXPECT_EQ(ext_->teardownRegistrations(), 2);
  EXPECT_EQ(stats().environmentsCreated, start.environmentsCreated + 2);
  EXPECT_EQ(stats().instancesCreated, start.instancesCreated + 2);
  // The new environment must give the same bits as the one torn down.
  EXPECT_TRUE(e2e::sameOutcome(first, again));
}

TEST_F(Lifecycle, AnAnalysisErrorReachesTheHostAndTheNextCallWorks) {
  const e2e::Outcome good = call();
  ASSERT_FALSE(good.err);
  std::vector<vy::Value> bad = e2e::inputs(e2e::particlePair(1.25, -0.5), [] {
    Params p;
    p.ox = 1; // no window centre along rows
    return p;
  }());
  // This goes to the extension directly and not through call(), so that the thrown host error
  // itself is examined. FAIL returns from the test if nothing is thrown.
  try {
    ext_->call(4, bad);
    FAIL() << "no error";
  } catch (const zelrt::Error& e) {
    EXPECT_EQ(e.identifier(), "ZELRT:runTime:IndexOutOfBounds");
    EXPECT_EQ(e.pending().location.function, "Tavlo");
    EXPECT_EQ(e.pending().location.line, 42);
  }
  // good was taken before the failure, so equality shows that the failed call left nothing behind
  // that alters a later result.
  EXPECT_TRUE(e2e::sameOutcome(call(), good));
}

TEST_F(Lifecycle, ANullRootHandleStopsTheCallBeforeTheModuleRuns) {
  // A first successful call puts the environment in place, so that the failure armed below hits
  // only the root handle of the next call.
  ASSERT_FALSE(call().err);
  const cgirVmStats before = stats();
  // Arms a single failure: the call in the try block gets it, and the last call of the test
  // succeeds again.
  cgirVmTestFailRootTLS(1);
  try {
    ext_->call(4, smallCall());
    FAIL() << "no error";
  } catch (const zelrt::Error& e) {
    EXPECT_EQ(e.identifier(), "plg:error");
    EXPECT_STREQ(e.what(), "Failed to get root TLS.");
  }
  // An unchanged count shows that the module was never entered.
  EXPECT_EQ(stats().calls, before.calls);
  EXPECT_FALSE(call().err);
}

TEST_F(Lifecycle, TheAccessorForwardsThenRefusesANullFirstArgument) {
  auto accessor = entry<void* (*)(void*, void*)>("zelrtLocationLoggingAccessor");
  ASSERT_NE(accessor, nullptr);
  try {
    // The accessor is called inside within, so that the error it raises arrives here as a C++
    // exception.
    ext_->within([&] { return accessor(nullptr, nullptr); });
    FAIL() << "no error";
  } catch (const zelrt::Error& e) {
    EXPECT_EQ(e.identifier(), "plg:error");
    EXPECT_STREQ(e.what(), "No accessor function found.");
  }
  // The accessor sets up the environment before it looks at its argument, so the refused call has
  // still registered the teardown.
  EXPECT_EQ(ext_->teardownRegistrations(), 1);
  int x = 0;
  EXPECT_EQ(ext_->within([&] { return accessor(&x, nullptr); }), nullptr);
  auto version = entry<int32_t (*)()>("zelrtLocationLoggingGetVersion");
  EXPECT_EQ(version(), CGIR_LOCATION_LOGGING_VERSION);
}

TEST_F(Lifecycle, FullPathIsThisLibrary) {
  char resolved[PATH_MAX];
  // The library reports a resolved path, so the expected one has symbolic links and relative parts
  // removed before the comparison.
  ASSERT_NE(realpath(e2e::extensionPath().c_str(), resolved), nullptr);
  EXPECT_EQ(std::string(entry<const char* (*)()>("plgJITGetFullPath")()), resolved);
}

TEST_F(Lifecycle, ThePropertiesRecordHasItsFieldsInOrder) {
  ASSERT_FALSE(call().err);
  vy::Value props = ext_->properties();
  ASSERT_EQ(props.describe(), "struct 1 x 1");
  EXPECT_EQ(props.fieldNames(), (std::vector<std::string>{"Version", "ResolvedFunctions",
                                                          "EntryPoints", "CoverageInfo"}));
  vy::View entryPoints = props.field(0, "EntryPoints");
  EXPECT_EQ(entryPoints.fieldNames(),
            (std::vector<std::string>{"Name", "NumberOfInputs", "NumberOfOutputs", "ConstantInputs",
                                      "FullPath", "TimeStamp"}));
  EXPECT_EQ(entryPoints.field(0, "Name").text(), "Tavlo");
  EXPECT_EQ(entryPoints.field(0, "NumberOfInputs").asDouble(), 9.0);
  EXPECT_EQ(entryPoints.field(0, "NumberOfOutputs").asDouble(), 4.0);
  // One flag for each of the nine inputs.
  EXPECT_EQ(entryPoints.field(0, "ConstantInputs").describe(), "real logical 1 x 9");
  // Compared exactly: the stamp is a fixed value in the module and does not follow the time of the
  // build.
  EXPECT_EQ(entryPoints.field(0, "TimeStamp").asDouble(), 737273.7182175926);
}

} // namespace
