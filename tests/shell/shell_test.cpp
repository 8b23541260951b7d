// The extension library shell around the stand-in module: its exports and section, the life of
// the environment, the error trap, and images that cannot be loaded.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "jit/testing.h"
#include "plg/plg.hpp"
#include "tests/shell/elf_reader.hpp"
#include "zelrt/runtime.hpp"
#include "zelrt/testing.hpp"

namespace {

const std::string kExt = TAVLO_TEST_EXTENSIONS;
const std::string kImages = TAVLO_TEST_IMAGES;
const std::string kStandin = kExt + "/Standin.plgl64";

// A file that cannot be opened gives an empty vector and no error, so a caller that depends on the
// contents has to check the size.
std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A snapshot of counters that the whole process shares and that earlier tests have already moved.
// Tests therefore compare against a snapshot taken beforehand, never against absolute values.
cgirVmStats stats() {
  cgirVmStats s{};
  cgirVmGetStats(&s);
  return s;
}

std::vector<vy::Value> args(double x) {
  std::vector<vy::Value> v;
  v.push_back(vy::Value::scalar(x));
  return v;
}

// The identifier and text of the host error that fn raises ("" when none).
template <class F> std::pair<std::string, std::string> errorOf(F&& fn) {
  // Only zelrt::Error is turned into a pair. Another exception type escapes and fails the test, so
  // it cannot pass for "no error".
  try {
    fn();
  } catch (const zelrt::Error& e) {
    return {e.identifier(), e.what()};
  }
  return {"", ""};
}

class Shell : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("TAVLO_JIT_CACHE", TAVLO_TEST_CACHE "/shell", 1);
    unsetenv("TAVLO_STANDIN_PROPERTIES");
    ext_ = std::make_unique<plg::Extension>(kStandin);
  }
  void TearDown() override {
    // Harmless when the test has already unloaded the library itself: resetting an empty pointer
    // does nothing.
    ext_.reset();
    unsetenv("TAVLO_STANDIN_PROPERTIES");
  }
  // The returned pointer is valid only while ext_ keeps the library loaded. A function that
  // returns a value cannot use ASSERT, so a missing symbol is reported here and the null is still
  // returned.
  template <class T> T entry(const char* name) {
    auto f = reinterpret_cast<T>(ext_->symbol(name));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  // A full call through plgFunction. When it is the first request it also creates the environment
  // and registers the teardown, and some tests call it only for that effect.
  double twice(double x) { return ext_->call(1, args(x))[0].asDouble(); }
  std::unique_ptr<plg::Extension> ext_;
};

TEST_F(Shell, RequiredApiVersionIsAlwaysTheSame) {
  auto f = entry<plgRequiredApiVersionFcn>("plgfilerequiredapiversion");
  // Different starting contents show that both outputs are overwritten, whatever they held before.
  for (uint32_t garbage : {0u, 1u, 0xFFFFFFFFu}) {
    uint32_t a = garbage, b = garbage;
    f(&a, &b);
    EXPECT_EQ(a, 131466u);
    EXPECT_EQ(b, 134217728u);
  }
  // The same numbers in hexadecimal, as recorded by the Extension: 0x2018A is 131466 and
  // 0x08000000 is 134217728.
  EXPECT_EQ(ext_->requiredVersion(), 0x2018Au);
  EXPECT_EQ(ext_->requiredRelease(), 0x08000000u);
}

TEST_F(Shell, LoadingTheLibraryCreatesNothing) {
  const cgirVmStats before = stats();
  // The image in this variant is unusable, yet the load succeeds, because the image is not looked
  // at until something needs the environment.
  plg::Extension other(kExt + "/Standin_letters.plgl64");
  EXPECT_EQ(stats().environmentsCreated, before.environmentsCreated);
  EXPECT_EQ(other.teardownRegistrations(), 0);
}

// The teardown is registered only by a request that finds no environment and is of a kind that
// registers one. Properties create the environment without registering, so the later call has no
// reason to.
TEST_F(Shell, PropertiesFirstCreatesTheEnvironmentButRegistersNoTeardown) {
  const cgirVmStats before = stats();
  vy::Value props = ext_->properties();
  EXPECT_EQ(props.field(0, "Name").text(), "Standin");
  EXPECT_EQ(stats().environmentsCreated, before.environmentsCreated + 1);
  EXPECT_EQ(stats().instancesCreated, before.instancesCreated + 1);
  EXPECT_EQ(ext_->teardownRegistrations(), 0);
  // plgFunction finds the environment present: no teardown, no new environment.
  EXPECT_EQ(twice(1.5), 3.0);
  EXPECT_EQ(ext_->teardownRegistrations(), 0);
  EXPECT_EQ(stats().environmentsCreated, before.environmentsCreated + 1);
}

// With no teardown, nothing frees the environment of a properties request or a version query
// before the library is unloaded; the runtime releases it, with its instance, when it is
// unloaded in turn (here it stays loaded with the test, so its hook does the same).
TEST_F(Shell, AnEnvironmentWithoutTeardownIsReleasedByTheRuntime) {
  for (const char* first : {"properties", "version"}) {
    SCOPED_TRACE(first);
    // The previous round ended by unloading, and each round needs a library that has had no
    // request yet.
    ext_ = std::make_unique<plg::Extension>(kStandin);
    cgirVmTestReleaseForgotten(); // what earlier tests of this process left
    // Taken after the release above, so environments left by earlier tests do not blur the
    // differences checked below.
    const cgirVmStats before = stats();
    if (std::string(first) == "properties")
      ext_->properties();
    else
      entry<int32_t (*)()>("zelrtLocationLoggingGetVersion")();
    EXPECT_EQ(twice(2), 4.0);
    ext_.reset();
    // The environment outlives the library, which shows that unloading ran no teardown for it.
    EXPECT_EQ(stats().environmentsLive, before.environmentsLive + 1);
    cgirVmTestReleaseForgotten();
    const cgirVmStats after = stats();
    EXPECT_EQ(after.environmentsLive, before.environmentsLive);
    EXPECT_EQ(after.instancesFreed, before.instancesFreed + 1);
    // The runtime frees the instance directly and does not count this as an exit call, unlike a
    // registered teardown.
    EXPECT_EQ(after.atExitCalls, before.atExitCalls);
  }
}

TEST_F(Shell, VersionQueryFirstCreatesTheEnvironmentButRegistersNoTeardown) {
  const cgirVmStats before = stats();
  EXPECT_EQ(entry<int32_t (*)()>("zelrtLocationLoggingGetVersion")(),
            CGIR_LOCATION_LOGGING_VERSION);
  EXPECT_EQ(stats().environmentsCreated, before.environmentsCreated + 1);
  EXPECT_EQ(ext_->teardownRegistrations(), 0);
  // The result does not matter: the call is made to see whether it registers a teardown now that
  // the environment exists.
  twice(1);
  EXPECT_EQ(ext_->teardownRegistrations(), 0);
}

// Follows two lives of the environment. teardownRegistrations counts up over the life of the
// Extension and is not lowered by running a teardown, so it reads 1 in the first life and 2 in the
// second, while environmentsLive returns to its starting value after each.
TEST_F(Shell, CallFirstRegistersTheTeardownOnceAndItRebuildsAfterwards) {
  const cgirVmStats start = stats();
  EXPECT_EQ(twice(2), 4.0);
  EXPECT_EQ(twice(3), 6.0);
  EXPECT_EQ(ext_->teardownRegistrations(), 1);
  EXPECT_EQ(stats().environmentsCreated, start.environmentsCreated + 1);
  EXPECT_EQ(stats().environmentsLive, start.environmentsLive + 1);

  // Stops the test when nothing ran, since the checks after it all depend on a teardown having
  // taken place.
  ASSERT_TRUE(ext_->runTeardown());
  const cgirVmStats down = stats();
  EXPECT_EQ(down.atExitCalls, start.atExitCalls + 1);
  EXPECT_EQ(down.instancesFreed, start.instancesFreed + 1);
  EXPECT_EQ(down.environmentsLive, start.environmentsLive);

  // A fresh environment and instance, and the teardown registered again.
  EXPECT_EQ(twice(5), 10.0);
  EXPECT_EQ(ext_->teardownRegistrations(), 2);
  EXPECT_EQ(stats().environmentsCreated, start.environmentsCreated + 2);
  EXPECT_EQ(stats().instancesCreated, start.instancesCreated + 2);
  ASSERT_TRUE(ext_->runTeardown());
  EXPECT_EQ(stats().environmentsLive, start.environmentsLive);
}

TEST_F(Shell, UnloadingRunsTheRegisteredTeardown) {
  const cgirVmStats start = stats();
  twice(1);
  // Destroying the Extension is what triggers the teardown; the counters can still be read because
  // they belong to the runtime and not to the unloaded library.
  ext_.reset();
  EXPECT_EQ(stats().atExitCalls, start.atExitCalls + 1);
  EXPECT_EQ(stats().environmentsLive, start.environmentsLive);
}

TEST_F(Shell, TheAccessorRegistersTheTeardownAndRefusesANullFirstArgument) {
  auto accessor = entry<void* (*)(void*, void*)>("zelrtLocationLoggingAccessor");
  const cgirVmStats before = stats();
  // The accessor is reached by its raw address and not through call, so within wraps it to make
  // ext_ the extension being called. The teardown it registers is then counted for ext_.
  auto [id, text] = errorOf([&] { ext_->within([&] { accessor(nullptr, nullptr); }); });
  EXPECT_EQ(id, "plg:error");
  EXPECT_EQ(text, "No accessor function found.");
  // The request was forwarded first: the environment exists and the teardown is registered.
  EXPECT_EQ(stats().environmentsCreated, before.environmentsCreated + 1);
  EXPECT_EQ(ext_->teardownRegistrations(), 1);
  // Any address that is not null will do. The accessor then returns null without an error, and the
  // environment already exists, so the count stays at 1.
  int something = 0;
  EXPECT_EQ(ext_->within([&] { return accessor(&something, &something); }), nullptr);
  EXPECT_EQ(ext_->teardownRegistrations(), 1);
}

TEST_F(Shell, FullPathIsTheLibraryFile) {
  // realpath makes the expected path absolute and free of symbolic links and ".." parts, and it
  // needs a buffer of PATH_MAX bytes.
  char resolved[PATH_MAX];
  ASSERT_NE(realpath(kStandin.c_str(), resolved), nullptr);
  EXPECT_EQ(std::string(entry<const char* (*)()>("plgJITGetFullPath")()), resolved);
}

struct FailingCall {
  const char* name;
  // A function and not a ready vector, so the values are made while the test runs and not when the
  // cases are registered at program start.
  std::vector<vy::Value> (*inputs)();
  int32_t nlhs;
  const char* identifier;
};

class ShellErrors : public Shell, public ::testing::WithParamInterface<FailingCall> {};

TEST_P(ShellErrors, ReachTheHostAndTheNextCallWorks) {
  const FailingCall& c = GetParam();
  // A good call first, so that what the environment allocates once is already in the block count
  // taken next. Without it that setup would look like a leak of the failing call.
  EXPECT_EQ(twice(0.25), 0.5);
  const size_t blocks = zelrt::liveBlocksTotal();
  auto in = c.inputs();
  auto [id, text] = errorOf([&] { ext_->call(c.nlhs, in); });
  EXPECT_EQ(id, c.identifier) << text;
  EXPECT_EQ(zelrt::liveBlocksTotal(), blocks);
  EXPECT_EQ(twice(4), 8.0);
  // Still 1: the error did not tear down the environment, so the next call had no reason to create
  // another and register again.
  EXPECT_EQ(ext_->teardownRegistrations(), 1);
}

// Each case breaks one thing: the argument's value, the number of inputs, the number of outputs or
// the class. NaN needs its own case because a plain x < 0 is false for it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShellErrors,
    ::testing::Values(FailingCall{"negative", [] { return args(-1); }, 1,
                                  "Genix:toolbox:ElFunDomainError"},
                      FailingCall{"nanAfterAllocating", [] { return args(NAN); }, 1,
                                  "Genix:toolbox:ElFunDomainError"},
                      FailingCall{"noInputs", [] { return std::vector<vy::Value>{}; }, 1,
                                  "ZELRT:runTime:WrongNumberOfInputs"},
                      FailingCall{"tooManyOutputs", [] { return args(1); }, 2,
                                  "ZELRT:runTime:TooManyOutputArguments"},
                      FailingCall{"notADouble",
                                  [] {
                                    std::vector<vy::Value> v;
                                    v.push_back(vy::Value::string("x"));
                                    return v;
                                  },
                                  1, "ZELRT:runTime:WrongClass"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Shell, ANullRootHandleFailsBeforeTheBodyRuns) {
  // Creates the environment beforehand, so that the forced failure meets an ordinary call and not
  // the first one.
  twice(1);
  const cgirVmStats before = stats();
  cgirVmTestFailRootTLS(1);
  auto [id, text] = errorOf([&] { ext_->call(1, args(2)); });
  EXPECT_EQ(id, "plg:error");
  EXPECT_EQ(text, "Failed to get root TLS.");
  // The runtime's call count has not moved, so the error came before the module's code was
  // entered. The call after this succeeds, so the forced failure affects just one request.
  EXPECT_EQ(stats().calls, before.calls);
  EXPECT_EQ(twice(2), 4.0);
}

struct PropertiesCase {
  const char* name;
  const char* mode;
};

class ShellProperties : public Shell, public ::testing::WithParamInterface<PropertiesCase> {};

TEST_P(ShellProperties, AFailingRequestGivesTheEmptyStructure) {
  // Set before the request, which is the point at which the chosen failure has to happen.
  setenv("TAVLO_STANDIN_PROPERTIES", GetParam().mode, 1);
  vy::Value props = ext_->properties();
  ASSERT_TRUE(props);
  EXPECT_EQ(props.classId(), vy::ClassId::Struct);
  // One row and no columns: a structure array without elements, which is still a valid value and
  // not a null one.
  EXPECT_EQ(props.dims(), (std::vector<size_t>{1, 0}));
  EXPECT_TRUE(props.fieldNames().empty());
  // Nothing is left over: the next request and call work.
  unsetenv("TAVLO_STANDIN_PROPERTIES");
  EXPECT_EQ(ext_->properties().field(0, "Name").text(), "Standin");
  EXPECT_EQ(twice(3), 6.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShellProperties,
                         ::testing::Values(PropertiesCase{"hostException", "throw"},
                                           PropertiesCase{"moduleError", "raise"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- images that cannot be loaded ----

struct BadImage {
  const char* variant;
  const char* reason;
};

// Not derived from Shell, because the library to load depends on the parameter and is opened in
// the test itself.
class ShellBadImage : public ::testing::TestWithParam<BadImage> {};

TEST_P(ShellBadImage, EveryEntryPointRaisesTheReasonAndNothingIsKept) {
  setenv("TAVLO_JIT_CACHE", TAVLO_TEST_CACHE "/shell", 1);
  plg::Extension ext(kExt + "/Standin_" + GetParam().variant + ".plgl64");
  // Only the start of the message is compared, since some reasons go on with details such as the
  // size of the section. A message shorter than the prefix simply fails the comparison.
  const std::string expected =
      std::string("the embedded module image could not be loaded: ") + GetParam().reason;
  const cgirVmStats before = stats();
  // The second round shows that a failure is not remembered: environmentsCreated is then 2 above
  // the start, while environmentsLive is back where it was.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    auto [id, text] = errorOf([&] { ext.call(1, args(1)); });
    EXPECT_EQ(id, "plg:error");
    EXPECT_EQ(text.substr(0, expected.size()), expected) << text;
    // Each attempt tries again from nothing and keeps nothing.
    EXPECT_EQ(stats().environmentsCreated, before.environmentsCreated + attempt);
    EXPECT_EQ(stats().environmentsLive, before.environmentsLive);
  }
  EXPECT_EQ(errorOf([&] { ext.properties(); }).first, "plg:error");
  auto version = reinterpret_cast<int32_t (*)()>(ext.symbol("zelrtLocationLoggingGetVersion"));
  EXPECT_EQ(errorOf([&] { version(); }).first, "plg:error");
  EXPECT_EQ(stats().environmentsLive, before.environmentsLive);
  // The image is refused before an instance is made from it, so there is also none for the
  // teardown to free.
  EXPECT_EQ(stats().instancesCreated, before.instancesCreated);

  // The teardown that the call registered finds no instance: it only frees the (null)
  // environment and runs no module code.
  EXPECT_TRUE(ext.hasTeardown());
  ASSERT_TRUE(ext.runTeardown());
  EXPECT_EQ(stats().atExitCalls, before.atExitCalls);
  EXPECT_EQ(stats().instancesFreed, before.instancesFreed);
}

// The numbers lie on both sides of the 32-bit limit: 99999999999 is above 4294967295 and fails as
// a number, while 4294967295 itself is accepted as a number and is refused only because the
// section is smaller.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShellBadImage,
    ::testing::Values(
        BadImage{"letters", "the length header is not a NUL-padded decimal number"},
        BadImage{"nodigits", "the length header is not a NUL-padded decimal number"},
        BadImage{"huge", "the length header 99999999999 does not fit in 32 bits"},
        BadImage{"huge16", "the length header 9999999999999999 does not fit in 32 bits"},
        BadImage{"lead0max", "the length header gives 4294967295 bytes but the section holds "},
        BadImage{"beyond", "the length header gives 99999999 bytes but the section holds "},
        BadImage{"zero", "the image is empty"},
        BadImage{"badmagic", "the image is not LLVM bitcode"},
        BadImage{"truncated", "the bitcode does not parse"},
        BadImage{"noentry", "the module does not define the entry point JIT_init_mem_fcn"}),
    [](const auto& info) { return std::string(info.param.variant); });

// A header whose digits fill all sixteen bytes, the length behind leading zeros and no NUL
// after it, states the same length as the short form.
TEST(ShellHeader, LeadingZerosOverAllSixteenBytesGiveTheLength) {
  setenv("TAVLO_JIT_CACHE", TAVLO_TEST_CACHE "/shell", 1);
  const std::string path = kExt + "/Standin_zerofill.plgl64";
  elftest::ElfFile f(path);
  auto s = f.section(".LLVMBC");
  ASSERT_TRUE(s);
  const std::vector<uint8_t> bytes = f.contents(*s);
  const std::string header(bytes.begin(), bytes.begin() + 16);
  const std::string length = std::to_string(readFile(kImages + "/standin.bc").size());
  // The expected header is the length padded on the left to 16 characters: a length of 12345 would
  // give eleven zeros and then 12345. With no NUL to stop at, the reader has to end at the
  // sixteenth byte or run on into the image.
  EXPECT_EQ(header, std::string(16 - length.size(), '0') + length);

  plg::Extension ext(path);
  // A correct result shows that the length was read as decimal despite the leading zeros.
  EXPECT_EQ(ext.call(1, args(1.5))[0].asDouble(), 3.0);
}

// ---- the library file ----

TEST(ShellFile, ExportsExactlyTheSixEntryPoints) {
  elftest::ElfFile f(kStandin);
  EXPECT_EQ(f.machine(), EM_X86_64);
  EXPECT_EQ(f.type(), ET_DYN);
  std::vector<std::string> exported = f.exported();
  // The order of a symbol table carries no meaning, so the names are sorted to match the sorted
  // list. Comparing whole vectors catches an extra export as well as a missing one.
  std::sort(exported.begin(), exported.end());
  EXPECT_EQ(exported,
            (std::vector<std::string>{"plgFunction", "plgJITGetFullPath",
                                      "plgfilerequiredapiversion", "zelrtLocationLoggingAccessor",
                                      "zelrtLocationLoggingGetVersion", "zelrtPlgFcnProperties"}));
}

TEST(ShellFile, TheSectionHoldsTheHeaderAndTheImage) {
  elftest::ElfFile f(kStandin);
  const std::vector<uint8_t> image = readFile(kImages + "/standin.bc");
  // Rules out a missing or unreadable image file, which readFile returns as empty, before the
  // contents are compared.
  ASSERT_GT(image.size(), 4u);
  auto s = f.section(".LLVMBC");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->type, uint32_t(SHT_PROGBITS));
  // The mask leaves other flags out of the comparison. Of these three, the section must be loaded
  // and writable but not executable.
  EXPECT_EQ(s->flags & (SHF_ALLOC | SHF_WRITE | SHF_EXECINSTR), uint64_t(SHF_ALLOC | SHF_WRITE));
  EXPECT_EQ(s->size, 16 + image.size());
  EXPECT_EQ(s->alignment, 32u);
  EXPECT_EQ(s->address % 32, 0u);
  const std::vector<uint8_t> bytes = f.contents(*s);
  const std::string digits = std::to_string(image.size());
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + long(digits.size())), digits);
  // In the short form, the bytes between the last digit and the start of the image at offset 16
  // must all be NUL.
  for (size_t i = digits.size(); i < 16; ++i) {
    EXPECT_EQ(bytes[i], 0) << "header byte " << i;
  }
  EXPECT_TRUE(std::equal(image.begin(), image.end(), bytes.begin() + 16));
  // These four bytes, "BC" followed by C0 DE, open every raw LLVM bitcode file, so the image
  // begins directly after the header with no gap.
  EXPECT_EQ((std::vector<uint8_t>(bytes.begin() + 16, bytes.begin() + 20)),
            (std::vector<uint8_t>{0x42, 0x43, 0xC0, 0xDE}));
  // Nothing else starts before the next 32-byte boundary.
  auto next = f.nextAllocated(*s);
  ASSERT_TRUE(next);
  // Adding 31 and dividing by 32 rounds the end of the section up to a multiple of 32: at address
  // 64 with size 100 it ends at 164, and the next section may start at 192 or later.
  EXPECT_GE(next->address, (s->address + s->size + 31) / 32 * 32) << next->name;
}

} // namespace
