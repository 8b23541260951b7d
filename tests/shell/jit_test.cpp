// The just-in-time runtime on images of its own: what it refuses and why, which libraries the
// module binds to, the code generator's floating-point setting, and the object cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "jit/testing.h"
#include "vy/value.hpp"
#include "zelrt/runtime.hpp"

namespace fs = std::filesystem;

// Feeds bitcode images to the just-in-time runtime through its C interface and checks answers,
// error texts, counters and cache files. Typically an Env creates an environment, load gives it an
// image, callJITInitGlobal makes an instance, entry points run on it, and the instance is freed
// before the Env goes. The Jit fixture sets a fresh cache path before each test, so a first load
// is a miss and a repeat a hit. The marker function is exported from the test program so that a
// global lookup finds it, while a module that needs it must still be refused.
extern "C" __attribute__((visibility("default"), used)) int jit_test_global_marker(void) {
  return 42;
}

namespace {

// This path and the next come from macros that the build has to define.
const std::string kImages = TAVLO_TEST_IMAGES;
const fs::path kCacheRoot = TAVLO_TEST_CACHE;

std::vector<uint8_t> readFile(const std::string& path) {
  // A file that cannot be opened gives an empty vector, not an error; the tests then fail on the
  // load or on the reason text.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A file's digest by the coreutils tool (sha1sum, sha256sum), as bytes: independent of the
// runtime's own hashing.
std::vector<uint8_t> digestOf(const std::string& tool, const fs::path& file) {
  std::FILE* out = ::popen((tool + " '" + file.string() + "'").c_str(), "r");
  char hex[65] = {};
  const size_t n = out ? std::fread(hex, 1, 64, out) : 0;
  if (out) {
    ::pclose(out);
  }
  std::vector<uint8_t> digest;
  // Stops at the first pair that is not hexadecimal: sha256sum's 64 digits give 32 bytes, and
  // sha1sum's 40 digits end at a space and give 20. If the tool cannot be run, n is 0 and the
  // digest stays empty, which the callers catch by checking its size.
  for (size_t k = 0; k + 1 < n && std::isxdigit(hex[k]) && std::isxdigit(hex[k + 1]); k += 2) {
    digest.push_back(uint8_t(std::stoi(std::string(hex + k, 2), nullptr, 16)));
  }
  return digest;
}

std::vector<uint8_t> bytesOf(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

cgirVmStats stats() {
  cgirVmStats s{};
  cgirVmGetStats(&s);
  return s;
}

// An environment, freed at the end of the scope.
struct Env {
  // Because the destructor frees it, the environment goes even when an ASSERT leaves the test
  // early. Instances made from it are to be freed before that.
  cgirVmEnv* env = initJITEnv();
  ~Env() { freeJITEnv(env); }
  // Returns the runtime's status, 0 for success. After a failure, error() gives the reason.
  int32_t load(const std::vector<uint8_t>& image) {
    return loadModuleAndGenerateFunctionTensorsFromMemory(env, image.data(),
                                                          uint32_t(image.size()));
  }
  std::string error() const { return cgirVmLastError(env); }
};

// Each test gets an empty cache directory of its own.
class Jit : public ::testing::Test {
protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
      // Parameterised names contain slashes, which would create nested directories.
      // Cases/RejectedImage.FailsWithAReasonAndRunsNothing/empty becomes one name with
      // underscores.
      c = (c == '/') ? '_' : c;
    }
    cache_ = kCacheRoot / name;
    // An entry left by an earlier run would turn an expected miss into a hit.
    fs::remove_all(cache_);
    // Only the parent is made. The cache directory itself is left to the runtime, because tests
    // check the mode it is created with, or that it is not created at all.
    fs::create_directories(cache_.parent_path());
    setenv("TAVLO_JIT_CACHE", cache_.c_str(), 1);
  }
  void TearDown() override { unsetenv("TAVLO_JIT_CACHE"); }

  std::vector<fs::path> entries() const {
    std::vector<fs::path> found;
    // The runtime may not have created the directory, and iterating over a missing one throws, so
    // absence counts as empty.
    if (fs::exists(cache_)) {
      for (const auto& e : fs::directory_iterator(cache_)) {
        found.push_back(e.path());
      }
    }
    return found;
  }
  fs::path cache_;
};

struct RejectedCase {
  const char* name;
  std::vector<uint8_t> image;
  // A part of the expected error text; it is searched for, not compared whole.
  const char* reason;
};

class RejectedImage : public Jit, public ::testing::WithParamInterface<RejectedCase> {};

TEST_P(RejectedImage, FailsWithAReasonAndRunsNothing) {
  const RejectedCase& c = GetParam();
  Env e;
  ASSERT_NE(e.env, nullptr);
  EXPECT_NE(e.load(c.image), 0);
  EXPECT_NE(e.error().find(c.reason), std::string::npos) << e.error();
  // With no module loaded, the entry points have to answer null instead of jumping into code that
  // is not there.
  EXPECT_EQ(callJITInitGlobal(e.env), nullptr);
  EXPECT_EQ(callJITIntrospecFcn(e.env, nullptr), nullptr);
  EXPECT_EQ(cgirVmCacheStateOf(e.env), CGIR_CACHE_NOT_LOADED);
  EXPECT_TRUE(entries().empty());
}

std::vector<uint8_t> magicThenZeros() {
  // These four bytes get past the magic test, so the refusal has to come from the parser, which
  // finds only 60 zeros after them.
  std::vector<uint8_t> v{0x42, 0x43, 0xC0, 0xDE};
  v.resize(64, 0);
  return v;
}

// The reasons follow the order of the checks: empty, wrong magic, not parsable, entry point
// missing, symbol not resolved. An image file missing from the directory would be read as empty
// and fail its case with the wrong reason.
INSTANTIATE_TEST_SUITE_P(
    Cases, RejectedImage,
    ::testing::Values(
        RejectedCase{"empty", {}, "the image is empty"},
        RejectedCase{"text", bytesOf("not a module at all"), "not LLVM bitcode"},
        RejectedCase{"badMagic", readFile(kImages + "/badmagic.bc"), "not LLVM bitcode"},
        RejectedCase{"magicOnly", magicThenZeros(), "does not parse"},
        RejectedCase{"truncated", readFile(kImages + "/truncated.bc"), "does not parse"},
        RejectedCase{"noEntryPoints", readFile(kImages + "/noentry.bc"),
                     "does not define the entry point JIT_init_mem_fcn"},
        RejectedCase{"unresolvedSymbol", readFile(kImages + "/unresolved.bc"),
                     "jit_test_global_marker"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Jit, TheGlobalScopeMarkerReallyIsThere) {
  // Otherwise the unresolved-symbol case would prove nothing.
  EXPECT_NE(dlsym(RTLD_DEFAULT, "jit_test_global_marker"), nullptr);
}

TEST_F(Jit, RunsTheEntryPointsOfALoadedModule) {
  Env e;
  ASSERT_EQ(e.load(readFile(kImages + "/standin.bc")), 0) << e.error();
  EXPECT_EQ(e.error(), "");
  void** instance = callJITInitGlobal(e.env);
  ASSERT_NE(instance, nullptr);

  vy::Value props = vy::Value::adopt(callJITIntrospecFcn(e.env, instance));
  ASSERT_TRUE(props);
  EXPECT_EQ(props.field(0, "Name").text(), "Standin");
  EXPECT_EQ(props.field(0, "Version").asDouble(), 131466.0);

  // The trapped function below has no captures and gets one context pointer, so its arguments and
  // its result travel in this struct.
  struct Call {
    cgirVmEnv* env;
    void** instance;
    const vyArray* in;
    vyArray* out;
  } call{e.env, instance, nullptr, nullptr};
  vy::Value x = vy::Value::scalar(21.0);
  // The struct only borrows the input pointer; x has to stay alive until the call is over.
  call.in = x.get();
  ASSERT_NE(callJITGetRootTLSFcn(e.env, instance), nullptr);
  // An error raised inside the module comes back as a value here, so the test can print its
  // message.
  auto error = zelrt::runTrapped(
      [](zelrtStack*, void* ctx) {
        auto* c = static_cast<Call*>(ctx);
        callJITDovFcn(c->env, c->instance, 1, &c->out, 1, &c->in);
      },
      &call);
  ASSERT_FALSE(error) << error->message;
  vy::Value y = vy::Value::adopt(call.out);
  // The module was given 21 and has to answer with twice that.
  EXPECT_EQ(y.asDouble(), 42.0);

  ASSERT_NE(callJITGetRootTLSFcn(e.env, instance), nullptr);
  callJITAtExitFcn(e.env, instance);
  callJITFreeGlobalFcn(e.env, instance);
}

using DaxpyProbe = void (*)(int64_t n, double alpha, const double* x, double* y);

// Leaves exactly one free page where the kernel places the next mapping, with an 8 GiB wall
// of reserved address space right below it and every other gap above the wall filled, as a
// process holding a few large mappings may find itself: the next small mapping takes that
// page, and every later one lies at least 8 GiB away from it.
void fragmentAddressSpace() {
  const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  constexpr size_t kWall = size_t(8) << 30;
  // Without access rights or reserved swap, the mappings take up addresses but no memory, so 8 GiB
  // costs next to nothing.
  constexpr int kReserve = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
  auto* wall = static_cast<char*>(::mmap(nullptr, kWall, PROT_NONE, kReserve, -1, 0));
  // An ASSERT only returns from this function; the caller has to ask whether a fatal failure
  // occurred.
  ASSERT_NE(wall, MAP_FAILED);
  const uintptr_t wallEnd = reinterpret_cast<uintptr_t>(wall) + kWall;
  std::vector<std::pair<uintptr_t, uintptr_t>> mapped;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find("[stack]") != std::string::npos) {
      break; // the gap below the stack is its room to grow; the kernel maps nothing there
    }
    const size_t dash = line.find('-');
    // A line begins with start and end in hexadecimal, such as 7f10000-7f31000 r-xp. Conversion
    // stops at the first character that is no digit, so the rest of the line needs no cutting off.
    mapped.emplace_back(std::stoull(line.substr(0, dash), nullptr, 16),
                        std::stoull(line.substr(dash + 1), nullptr, 16));
  }
  for (size_t k = 1; k < mapped.size(); ++k) {
    const uintptr_t from = mapped[k - 1].second, to = mapped[k].first;
    // Neighbouring mappings that touch leave no gap, and gaps below the wall are left open because
    // later mappings are meant to land there.
    if (from >= wallEnd && to > from) {
      // The no-replace flag makes the call fail if something was mapped into the gap after the
      // list was read, instead of overwriting it.
      ASSERT_NE(::mmap(reinterpret_cast<void*>(from), to - from, PROT_NONE,
                       kReserve | MAP_FIXED_NOREPLACE, -1, 0),
                MAP_FAILED);
    }
  }
  // Done last, since an allocation during the steps above could otherwise take the one free page.
  ASSERT_EQ(::munmap(wall + kWall - page, page), 0);
}

// Loads the stand-in into a fragmented address space and runs code that reaches its
// constants, its data and the host functions it calls: 0 when every answer is right.
int runInFragmentedAddressSpace() {
  Env e;
  // Read before the address space is filled, so that the file buffers do not use up the free page.
  const auto image = readFile(kImages + "/standin.bc");
  fragmentAddressSpace();
  if (::testing::Test::HasFatalFailure()) {
    // Each stage that can fail returns its own code, so the child's exit status tells how far it
    // came.
    return 2;
  }
  if (e.load(image) != 0) {
    std::fprintf(stderr, "load failed: %s\n", e.error().c_str());
    return 3;
  }
  void** instance = callJITInitGlobal(e.env);
  vy::Value props = vy::Value::adopt(callJITIntrospecFcn(e.env, instance));
  if (!props || props.field(0, "Name").text() != "Standin") {
    std::fprintf(stderr, "the properties record is wrong\n");
    return 4;
  }
  auto daxpy = reinterpret_cast<DaxpyProbe>(cgirVmLookup(e.env, "probe_daxpy"));
  const double x[2] = {1, 2};
  double y[2] = {10, 20};
  daxpy(2, 3.0, x, y);
  // 3 x 1 + 10 is 13 and 3 x 2 + 20 is 26.
  if (y[0] != 13 || y[1] != 26) {
    std::fprintf(stderr, "daxpy through the module gave %g %g\n", y[0], y[1]);
    return 5;
  }
  callJITFreeGlobalFcn(e.env, instance);
  return 0;
}

TEST_F(Jit, AModuleRunsWhereverTheKernelPlacesItsMappings) {
  // In a child process: the address space stays filled until it exits, and a module whose
  // parts were placed out of each other's reach crashes there, not here.
  EXPECT_EXIT(std::exit(runInFragmentedAddressSpace()), ::testing::ExitedWithCode(0), "");
}

TEST_F(Jit, AModuleIsLoadedOnceIntoAnEnvironment) {
  Env e;
  const auto image = readFile(kImages + "/standin.bc");
  ASSERT_EQ(e.load(image), 0) << e.error();
  // The second load has to fail even though the image is the same and sound.
  EXPECT_NE(e.load(image), 0);
  EXPECT_NE(e.error().find("already loaded"), std::string::npos) << e.error();
  // The first module still runs.
  void** instance = callJITInitGlobal(e.env);
  ASSERT_NE(instance, nullptr);
  callJITFreeGlobalFcn(e.env, instance);
}

TEST_F(Jit, AnEnvironmentWhoseModuleDidNotLinkTakesNoOther) {
  Env e;
  // This image parses, so the failure comes at the link step and leaves the environment used up
  // for good.
  EXPECT_NE(e.load(readFile(kImages + "/unresolved.bc")), 0);
  EXPECT_NE(e.load(readFile(kImages + "/standin.bc")), 0);
  EXPECT_NE(e.error().find("failed while linking"), std::string::npos) << e.error();
  // A new environment is clean.
  Env fresh;
  EXPECT_EQ(fresh.load(readFile(kImages + "/standin.bc")), 0) << fresh.error();
}

TEST_F(Jit, AnImageThatDidNotParseLeavesTheEnvironmentUsable) {
  Env e;
  // Unlike a failed link, a failed parse must not use up the environment: the same one takes the
  // next image.
  EXPECT_NE(e.load(readFile(kImages + "/truncated.bc")), 0);
  EXPECT_EQ(e.load(readFile(kImages + "/standin.bc")), 0) << e.error();
  void** instance = callJITInitGlobal(e.env);
  ASSERT_NE(instance, nullptr);
  callJITFreeGlobalFcn(e.env, instance);
}

TEST_F(Jit, EveryOperationAcceptsANullEnvironment) {
  EXPECT_NE(loadModuleAndGenerateFunctionTensorsFromMemory(nullptr, nullptr, 0), 0);
  EXPECT_EQ(callJITInitGlobal(nullptr), nullptr);
  EXPECT_EQ(callJITIntrospecFcn(nullptr, nullptr), nullptr);
  EXPECT_EQ(cgirVmLookup(nullptr, "plgFunction"), nullptr);
  // These calls return nothing to check; the test is that they come back without a crash.
  callJITDovFcn(nullptr, nullptr, 0, nullptr, 0, nullptr);
  callJITAtExitFcn(nullptr, nullptr);
  callJITFreeGlobalFcn(nullptr, nullptr);
  freeJITEnv(nullptr);
}

TEST_F(Jit, LocationLoggingAnswersNothingAndAFixedVersion) {
  Env e;
  int dummy = 0;
  EXPECT_EQ(callJITLocationLogAccFcn(e.env, nullptr, &dummy, &dummy), nullptr);
  EXPECT_EQ(callJITLocationLogAccFcn(e.env, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(callJITLocationLogVerFcn(e.env), CGIR_LOCATION_LOGGING_VERSION);
  // The version does not depend on an environment, so null gets the same answer.
  EXPECT_EQ(callJITLocationLogVerFcn(nullptr), CGIR_LOCATION_LOGGING_VERSION);
}

TEST_F(Jit, TheRootHandleHookFailsExactlyTheRequestedCount) {
  Env e;
  ASSERT_EQ(e.load(readFile(kImages + "/standin.bc")), 0) << e.error();
  void** instance = callJITInitGlobal(e.env);
  // The next two requests fail and the third succeeds, which uses the count up and leaves nothing
  // for later tests.
  cgirVmTestFailRootTLS(2);
  EXPECT_EQ(callJITGetRootTLSFcn(e.env, instance), nullptr);
  EXPECT_EQ(callJITGetRootTLSFcn(e.env, instance), nullptr);
  void* root = callJITGetRootTLSFcn(e.env, instance);
  EXPECT_NE(root, nullptr);
  // No callJITAtExitFcn follows here, so the root handle is destroyed directly, through the first
  // slot of the instance, while the instance still exists.
  zelrtDestroyRootTLS(static_cast<void**>(instance[0]));
  callJITFreeGlobalFcn(e.env, instance);
}

TEST_F(Jit, StatsFollowEnvironmentsAndInstances) {
  cgirVmStats before{};
  cgirVmGetStats(&before);
  cgirVmStats during{};
  {
    Env e;
    ASSERT_EQ(e.load(readFile(kImages + "/standin.bc")), 0) << e.error();
    void** instance = callJITInitGlobal(e.env);
    // Only the counter matters here; the temporary value is gone at the end of the statement.
    vy::Value::adopt(callJITIntrospecFcn(e.env, instance));
    callJITFreeGlobalFcn(e.env, instance);
    // Taken after the instance is freed but while the environment still lives, so both changes
    // show in one snapshot. The counters cover the whole process, so the test compares differences
    // and not absolute values.
    cgirVmGetStats(&during);
  }
  cgirVmStats after{};
  cgirVmGetStats(&after);
  EXPECT_EQ(during.environmentsLive, before.environmentsLive + 1);
  EXPECT_EQ(during.environmentsCreated, before.environmentsCreated + 1);
  EXPECT_EQ(during.instancesCreated, before.instancesCreated + 1);
  EXPECT_EQ(during.instancesFreed, before.instancesFreed + 1);
  EXPECT_EQ(during.introspections, before.introspections + 1);
  EXPECT_EQ(after.environmentsLive, before.environmentsLive);
}

// What the runtime releases at unload: the environments nobody freed and their instances, and
// nothing that was freed already.
TEST_F(Jit, ForgottenEnvironmentsAreReleasedWithTheirInstances) {
  const std::vector<uint8_t> image = readFile(kImages + "/standin.bc");
  cgirVmTestReleaseForgotten(); // what earlier tests of this process left
  const cgirVmStats before = stats();
  // A raw handle is used because an Env would free it at the end of its scope and leave nothing
  // for the sweep.
  cgirVmEnv* forgotten = initJITEnv();
  ASSERT_EQ(loadModuleAndGenerateFunctionTensorsFromMemory(forgotten, image.data(),
                                                           uint32_t(image.size())),
            0)
      << cgirVmLastError(forgotten);
  ASSERT_NE(callJITInitGlobal(forgotten), nullptr);
  void** second = callJITInitGlobal(forgotten);
  // This instance is freed by hand, so the sweep has to leave it alone and release only the first
  // one.
  callJITFreeGlobalFcn(forgotten, second);
  ASSERT_NE(initJITEnv(), nullptr); // never loaded
  {
    Env freed;
    ASSERT_EQ(freed.load(image), 0) << freed.error();
  }
  // The two are the loaded environment and the one never loaded; the third was freed with its
  // scope.
  EXPECT_EQ(stats().environmentsLive, before.environmentsLive + 2);
  cgirVmTestReleaseForgotten();
  const cgirVmStats after = stats();
  EXPECT_EQ(after.environmentsLive, before.environmentsLive);
  // One instance was freed by hand and one by the sweep. Freeing the second again would make it
  // three.
  EXPECT_EQ(after.instancesFreed, before.instancesFreed + 2);
  // Released once: a second sweep finds nothing.
  cgirVmTestReleaseForgotten();
  EXPECT_EQ(stats().environmentsLive, before.environmentsLive);
  EXPECT_EQ(stats().instancesFreed, after.instancesFreed);
}

TEST_F(Jit, TheModuleBindsTheBlasWith64BitIntegers) {
  // The 32-bit-integer BLAS exports the same names; put it in the global scope first.
  void* blas32 = dlopen("/usr/lib/x86_64-linux-gnu/libblas.so.3", RTLD_NOW | RTLD_GLOBAL);
  if (blas32 == nullptr) {
    GTEST_SKIP() << "no 32-bit-integer BLAS to compete with";
  }
  Env e;
  ASSERT_EQ(e.load(readFile(kImages + "/standin.bc")), 0) << e.error();
  auto daxpy = reinterpret_cast<DaxpyProbe>(cgirVmLookup(e.env, "probe_daxpy"));
  ASSERT_NE(daxpy, nullptr);
  const double x[3] = {1, 1, 1};
  double y[3] = {1, 2, 3};
  // 3 - 2^32: negative for a 64-bit count (nothing happens), 3 in its low 32 bits.
  daxpy(3 - (int64_t(1) << 32), 1.0, x, y);
  EXPECT_EQ(std::vector<double>(y, y + 3), (std::vector<double>{1, 2, 3}));
  // A normal count shows that the probe does work; otherwise the unchanged y above could just mean
  // that nothing was called.
  daxpy(3, 1.0, x, y);
  EXPECT_EQ(std::vector<double>(y, y + 3), (std::vector<double>{2, 3, 4}));
  dlclose(blas32);
}

using MulAddProbe = double (*)(double, double, double);

TEST_F(Jit, MultiplyAndAddAreNeverFused) {
  // Without the instruction there is no fused result to tell apart, so a pass would say little.
  if (!__builtin_cpu_supports("fma")) {
    GTEST_SKIP() << "no fused multiply-add on this machine";
  }
  const double a = 1 + 0x1p-30, b = 1 - 0x1p-30, c = -1;
  // a * b = 1 - 2^-60 rounds to 1 on its own; rounded once with the add it survives.
  ASSERT_EQ(std::fma(a, b, c), -0x1p-60);
  Env e;
  ASSERT_EQ(e.load(readFile(kImages + "/standin.bc")), 0) << e.error();
  auto mulAdd = reinterpret_cast<MulAddProbe>(cgirVmLookup(e.env, "probe_mul_add"));
  ASSERT_NE(mulAdd, nullptr);
  // Rounded separately, the product is exactly 1, and 1 + -1 is 0.
  EXPECT_EQ(mulAdd(a, b, c), 0.0);
}

TEST_F(Jit, LookupFindsOnlyWhatTheModuleDefines) {
  Env e;
  ASSERT_EQ(e.load(readFile(kImages + "/standin.bc")), 0) << e.error();
  // The positive case comes first; a lookup that finds nothing at all would otherwise pass.
  EXPECT_NE(cgirVmLookup(e.env, "plgFunction"), nullptr);
  EXPECT_EQ(cgirVmLookup(e.env, "no_such_function"), nullptr);
}

// ---- the object cache ----

void loadAndCheck(cgirVmCacheState expected, const std::string& image = kImages + "/standin.bc") {
  // Each call has its own environment, so a hit has to come from the cache and not from a module
  // already loaded. A failed ASSERT leaves only this helper, not the calling test.
  Env e;
  ASSERT_EQ(e.load(readFile(image)), 0) << e.error();
  EXPECT_EQ(cgirVmCacheStateOf(e.env), expected);
  void** instance = callJITInitGlobal(e.env);
  ASSERT_NE(instance, nullptr);
  vy::Value props = vy::Value::adopt(callJITIntrospecFcn(e.env, instance));
  EXPECT_EQ(props.field(0, "Name").text(), "Standin");
  callJITFreeGlobalFcn(e.env, instance);
}

TEST_F(Jit, ASecondLoadOfTheSameImageComesFromTheCache) {
  cgirVmStats s0{}, s1{}, s2{};
  cgirVmGetStats(&s0);
  loadAndCheck(CGIR_CACHE_MISS);
  cgirVmGetStats(&s1);
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(entries()[0].extension(), ".tjo");
  loadAndCheck(CGIR_CACHE_HIT);
  cgirVmGetStats(&s2);
  EXPECT_EQ(entries().size(), 1u);
  // A miss adds one store and no hit; a hit adds one hit and no store.
  EXPECT_EQ(s1.cacheStores, s0.cacheStores + 1);
  EXPECT_EQ(s1.cacheHits, s0.cacheHits);
  EXPECT_EQ(s2.cacheStores, s1.cacheStores);
  EXPECT_EQ(s2.cacheHits, s1.cacheHits + 1);
}

TEST_F(Jit, NoMemoryForTheModuleFailsTheLoadAndKeepsTheCacheEntry) {
  loadAndCheck(CGIR_CACHE_MISS);
  ASSERT_EQ(entries().size(), 1u);
  // Loading from the entry now fails for lack of memory, which must not be mistaken for a damaged
  // entry.
  cgirVmTestRefuseModuleMemory(1);
  {
    Env e;
    EXPECT_NE(e.load(readFile(kImages + "/standin.bc")), 0);
    // Searching backwards from position 0 can only match there, so this tests that the text begins
    // with the prefix.
    EXPECT_EQ(e.error().rfind("out of memory: ", 0), 0u) << e.error();
    EXPECT_NE(e.error().find("the compiled module"), std::string::npos) << e.error();
    EXPECT_EQ(callJITInitGlobal(e.env), nullptr);
  }
  // The setting belongs to no environment, so it has to be turned off before the next load.
  cgirVmTestRefuseModuleMemory(0);
  // The entry was sound: it stays, and the next load takes it.
  EXPECT_EQ(entries().size(), 1u);
  loadAndCheck(CGIR_CACHE_HIT);
}

TEST_F(Jit, TheCacheDirectoryIsCreatedPrivate) {
  loadAndCheck(CGIR_CACHE_MISS);
  struct stat st {};
  ASSERT_EQ(stat(cache_.c_str(), &st), 0);
  // The mask drops the file type bits, which st_mode carries next to the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(entries().size(), 1u);
}

// Only the cache's own directory is made: under a base that does not exist nothing is
// created, and the run says so once.
TEST_F(Jit, AMissingBaseCreatesNothingAndIsSaidOnce) {
  // The fixture has not created cache_ either, so a directory made anywhere along this path would
  // show up as cache_ existing.
  const fs::path missing = cache_ / "no" / "such" / "base";
  setenv("TAVLO_JIT_CACHE", (missing / "tavlo").c_str(), 1);
  ::testing::internal::CaptureStderr();
  loadAndCheck(CGIR_CACHE_DISABLED);
  loadAndCheck(CGIR_CACHE_DISABLED);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(fs::exists(cache_));
  EXPECT_NE(said.find("'" + missing.string() + "' does not exist"), std::string::npos) << said;
  // First and last occurrence are the same, so two loads said it no more than once.
  EXPECT_EQ(said.find("JIT cache"), said.rfind("JIT cache")) << said;
}

TEST_F(Jit, OffDisablesTheCache) {
  // The word is a setting and not a path; loads still succeed, they just compile each time.
  setenv("TAVLO_JIT_CACHE", "off", 1);
  loadAndCheck(CGIR_CACHE_DISABLED);
  loadAndCheck(CGIR_CACHE_DISABLED);
  EXPECT_FALSE(fs::exists(cache_));
}

TEST_F(Jit, TheDefaultDirectoryFollowsXdgThenHome) {
  // The fixture's variable takes precedence over both defaults, so it has to go first.
  unsetenv("TAVLO_JIT_CACHE");
  const char* savedXdg = std::getenv("XDG_CACHE_HOME");
  const char* savedHome = std::getenv("HOME");
  // The values are copied because setenv may invalidate what getenv returned. The pointers are
  // used later only to tell set from unset.
  const std::string xdg = savedXdg ? savedXdg : "", home = savedHome ? savedHome : "";
  // Both bases must exist, since a missing one turns the cache off, as the last part of this test
  // shows.
  fs::create_directories(cache_ / "xdg");
  fs::create_directories(cache_ / "home");
  setenv("XDG_CACHE_HOME", (cache_ / "xdg").c_str(), 1);
  {
    Env e;
    ASSERT_EQ(e.load(readFile(kImages + "/standin.bc")), 0) << e.error();
    EXPECT_EQ(std::string(cgirVmCacheDirectory(e.env)), (cache_ / "xdg/tavlo").string());
  }
  // As long as this variable is set, HOME is not consulted.
  unsetenv("XDG_CACHE_HOME");
  setenv("HOME", (cache_ / "home").c_str(), 1);
  {
    Env e;
    ASSERT_EQ(e.load(readFile(kImages + "/standin.bc")), 0) << e.error();
    EXPECT_EQ(std::string(cgirVmCacheDirectory(e.env)), (cache_ / "home/.cache/tavlo").string());
  }
  // A home that does not exist is not created.
  setenv("HOME", (cache_ / "gone").c_str(), 1);
  ::testing::internal::CaptureStderr();
  {
    Env e;
    ASSERT_EQ(e.load(readFile(kImages + "/standin.bc")), 0) << e.error();
    EXPECT_EQ(cgirVmCacheStateOf(e.env), CGIR_CACHE_DISABLED);
  }
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(fs::exists(cache_ / "gone"));
  // Later tests run in the same process. A variable that was unset is removed again, not left as
  // an empty string.
  savedXdg ? setenv("XDG_CACHE_HOME", xdg.c_str(), 1) : unsetenv("XDG_CACHE_HOME");
  savedHome ? setenv("HOME", home.c_str(), 1) : unsetenv("HOME");
}

struct Corruption {
  const char* name;
  // A plain function pointer, so the lambdas given below cannot capture anything.
  void (*apply)(const fs::path& entry);
};

// The offset counts back from the end and starts at 1, which is the last byte.
void flipByte(const fs::path& p, std::streamoff offsetFromEnd) {
  std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(-offsetFromEnd, std::ios::end);
  char c = 0;
  f.read(&c, 1);
  // Exclusive-or with a non-zero value changes the byte whatever it held, so the corruption cannot
  // be a no-op.
  c = char(c ^ 0x5A);
  f.seekp(-offsetFromEnd, std::ios::end);
  f.write(&c, 1);
}

void flipAt(const fs::path& p, std::streamoff offset) {
  std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(offset);
  char c = 0;
  f.read(&c, 1);
  c = char(c ^ 0x5A);
  // Reading moved the position on by one, and a stream opened for both needs a seek between
  // reading and writing.
  f.seekp(offset);
  f.write(&c, 1);
}

// An entry whose header and checksum are right but whose object does not link: one import's
// name is changed and the checksum computed again over the changed object.
void renameAnImport(const fs::path& p) {
  std::vector<uint8_t> entry = readFile(p.string());
  const std::string name = "zelrtVyCreateString";
  // The object begins at byte 88, behind the header, so the search starts there.
  auto at = std::search(entry.begin() + 88, entry.end(), name.begin(), name.end());
  ASSERT_NE(at, entry.end());
  // One letter is swapped for another, which keeps the length and so every offset inside the
  // object.
  at[long(name.size()) - 1] = 'q';
  const fs::path object = p.string() + ".object";
  // The changed object goes into a file so that the external tool can hash it. The temporary
  // stream closes at the end of the statement, so the bytes are on disk before the tool reads
  // them.
  std::ofstream(object, std::ios::binary)
      .write(reinterpret_cast<const char*>(entry.data() + 88), long(entry.size() - 88));
  const std::vector<uint8_t> sum = digestOf("sha1sum", object);
  // It lies next to the entry and would be counted as a cache entry if it stayed.
  fs::remove(object);
  ASSERT_EQ(sum.size(), 20u);
  // The 20 bytes of the checksum take up bytes 64 to 83 of the header.
  std::copy(sum.begin(), sum.end(), entry.begin() + 64);
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(entry.data()), long(entry.size()));
}

class CorruptEntry : public Jit, public ::testing::WithParamInterface<Corruption> {};

// Each corruption is found (none hangs on a FIFO; the alarm only ends a hang), the entry is
// rebuilt from the image, and the rebuilt entry is used next time.
TEST_P(CorruptEntry, IsIgnoredAndRebuilt) {
  struct HangGuard {
    // The default action of the alarm signal ends the process. The destructor cancels it, even
    // when an ASSERT leaves the test early.
    HangGuard() { ::alarm(120); }
    ~HangGuard() { ::alarm(0); }
  } guard;
  loadAndCheck(CGIR_CACHE_MISS);
  ASSERT_EQ(entries().size(), 1u);
  const fs::path entry = entries()[0];
  const auto good = readFile(entry.string());
  GetParam().apply(entry);
  // Damage costs a compilation, not the load: the call has to succeed and report a miss.
  loadAndCheck(CGIR_CACHE_MISS);
  // This comparison relies on the same image compiling to the same bytes each time.
  EXPECT_EQ(readFile(entry.string()), good);
  // This also has to hold after the worldWritable case, where the old file had a wider mode.
  EXPECT_EQ(fs::status(entry).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  loadAndCheck(CGIR_CACHE_HIT);
}

// Offsets from the start fall into the 88-byte header, those from the end into the object. A file
// cut to 40 bytes ends inside the header, so even its fixed fields are incomplete.
INSTANTIATE_TEST_SUITE_P(
    Cases, CorruptEntry,
    ::testing::Values(Corruption{"objectByte", [](const fs::path& p) { flipByte(p, 100); }},
                      Corruption{"lastByte", [](const fs::path& p) { flipByte(p, 1); }},
                      Corruption{"magic", [](const fs::path& p) { flipAt(p, 0); }},
                      Corruption{"format", [](const fs::path& p) { flipAt(p, 8); }},
                      Corruption{"size", [](const fs::path& p) { flipAt(p, 16); }},
                      Corruption{"key", [](const fs::path& p) { flipAt(p, 30); }},
                      Corruption{"checksum", [](const fs::path& p) { flipAt(p, 70); }},
                      Corruption{
                          "truncated",
                          [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 2); }},
                      Corruption{"headerOnly", [](const fs::path& p) { fs::resize_file(p, 40); }},
                      Corruption{"appended",
                                 [](const fs::path& p) {
                                   // Header and object stay intact; only the length of the file no
                                   // longer fits.
                                   std::ofstream(p, std::ios::app | std::ios::binary) << "trailing";
                                 }},
                      Corruption{"doesNotLink", &renameAnImport},
                      Corruption{"fifo",
                                 [](const fs::path& p) {
                                   // The FIFO takes the entry's name. Opening one for reading
                                   // normally blocks until a writer comes, which is why the test
                                   // needs its alarm.
                                   fs::remove(p);
                                   ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
                                 }},
                      Corruption{"worldWritable",
                                 [](const fs::path& p) {
                                   // The contents stay correct, so the entry has to be turned down
                                   // for its mode alone.
                                   fs::permissions(p, fs::perms::others_write,
                                                   fs::perm_options::add);
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

struct UnsafeDirectory {
  const char* name;
  // Puts something at the cache path before the first load. The fixture has removed whatever was
  // there, so the path is free.
  void (*make)(const fs::path& dir);
};

class UnsafeCache : public Jit, public ::testing::WithParamInterface<UnsafeDirectory> {};

// Neither read nor written, and said once on stderr with what to do.
TEST_P(UnsafeCache, IsNeitherReadNorWrittenAndSaidOnce) {
  if (std::string(GetParam().name) == "otherOwner" && geteuid() != 0) {
    GTEST_SKIP() << "changing the owner needs root";
  }
  GetParam().make(cache_);
  // Entries can only be listed in a directory, and one case puts a regular file here. For the
  // symbolic link the check follows the link to its target.
  const auto before = fs::is_directory(cache_) ? entries().size() : 0;
  ::testing::internal::CaptureStderr();
  // The second round shows that the notice is not repeated, and both show that modules load
  // without the cache.
  for (int k = 0; k < 2; ++k) {
    Env e;
    ASSERT_EQ(e.load(readFile(kImages + "/standin.bc")), 0) << e.error();
    EXPECT_EQ(cgirVmCacheStateOf(e.env), CGIR_CACHE_UNSAFE);
    EXPECT_EQ(std::string(cgirVmCacheDirectory(e.env)), "");
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  if (fs::is_directory(cache_)) {
    EXPECT_EQ(entries().size(), before);
  }
  EXPECT_NE(said.find("the JIT cache '" + cache_.string() + "' is not used"), std::string::npos)
      << said;
  EXPECT_NE(said.find("chmod 700"), std::string::npos) << said;
  EXPECT_NE(said.find("TAVLO_JIT_CACHE"), std::string::npos) << said;
  EXPECT_EQ(said.find("JIT cache"), said.rfind("JIT cache")) << said;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnsafeCache,
    ::testing::Values(UnsafeDirectory{"worldWritable",
                                      [](const fs::path& d) {
                                        fs::create_directory(d);
                                        // A separate chmod sets the exact mode, since the
                                        // process's umask limits the one given at creation.
                                        chmod(d.c_str(), 0777);
                                      }},
                      UnsafeDirectory{"groupWritable",
                                      [](const fs::path& d) {
                                        fs::create_directory(d);
                                        chmod(d.c_str(), 0770);
                                      }},
                      UnsafeDirectory{"symbolicLink",
                                      [](const fs::path& d) {
                                        fs::path target = d.string() + ".target";
                                        // The fixture removes only the link, so a target left by
                                        // an earlier run is cleared here.
                                        fs::remove_all(target);
                                        fs::create_directory(target);
                                        // The target is private, which leaves the link itself as
                                        // the only reason to refuse.
                                        chmod(target.c_str(), 0700);
                                        fs::create_directory_symlink(target, d);
                                      }},
                      UnsafeDirectory{"regularFile",
                                      [](const fs::path& d) { std::ofstream(d) << "x"; }},
                      UnsafeDirectory{"otherOwner",
                                      [](const fs::path& d) {
                                        fs::create_directory(d);
                                        // The mode is the accepted one, so the refusal has to come
                                        // from the owner.
                                        chmod(d.c_str(), 0700);
                                        if (chown(d.c_str(), 65534, 65534) != 0) {
                                          ADD_FAILURE() << "chown failed";
                                        }
                                      }}),
    [](const auto& info) { return std::string(info.param.name); });

// The image must be the one whose digest the caller expects; any other is refused before it
// is parsed or looked up, and nothing is cached for it.
TEST_F(Jit, AnImageWithAnotherDigestIsNeverParsedOrRun) {
  const std::vector<uint8_t> image = readFile(kImages + "/standin.bc");
  std::vector<uint8_t> flipped = image;
  // Flips a single bit in the middle and keeps the length, so only the digest gives the change
  // away.
  flipped[image.size() / 2] ^= 0x10;
  const std::vector<uint8_t> digest = digestOf("sha256sum", kImages + "/standin.bc");
  ASSERT_EQ(digest.size(), 32u);
  {
    Env e;
    // The digest has to be set before the load, which is where the comparison is made.
    ASSERT_EQ(cgirVmExpectImageSha256(e.env, digest.data()), 0);
    EXPECT_NE(e.load(flipped), 0);
    EXPECT_NE(e.error().find("the image is damaged: its SHA-256 checksum"), std::string::npos)
        << e.error();
    EXPECT_EQ(callJITInitGlobal(e.env), nullptr);
    EXPECT_TRUE(entries().empty());
  }
  Env e;
  ASSERT_EQ(cgirVmExpectImageSha256(e.env, digest.data()), 0);
  // The intact image passes with the same digest, so the refusal above was due to the changed bit.
  EXPECT_EQ(e.load(image), 0) << e.error();
}

// Whatever the compiler does with an image (an error that would end the process by default,
// a crash), the load fails with the reason, the image never runs, and the process and the
// next environment carry on.
struct CompilerFailure {
  const char* name;
  const char* image;
  int crash; // a signal the compiling process raises, 0 for none
  const char* reason;
};

class CompilerFailures : public Jit, public ::testing::WithParamInterface<CompilerFailure> {};

TEST_P(CompilerFailures, FailTheLoadAndLeaveTheProcessRunning) {
  const CompilerFailure& c = GetParam();
  // This setting is not tied to an environment, so it is made before the environment exists and
  // affects the load below.
  cgirVmTestCrashCompiler(c.crash);
  {
    Env e;
    EXPECT_NE(e.load(readFile(kImages + "/" + c.image)), 0);
    EXPECT_NE(e.error().find(c.reason), std::string::npos) << e.error();
    EXPECT_EQ(callJITInitGlobal(e.env), nullptr);
    EXPECT_TRUE(entries().empty());
  }
  // Nothing in the block above returns early, so this reset is reached even when an expectation
  // fails; otherwise the next load would crash its compiler too.
  cgirVmTestCrashCompiler(0);
  // A miss shows both that the failed attempt stored nothing and that this process can still
  // compile.
  loadAndCheck(CGIR_CACHE_MISS);
}

// The first image stops the compiler by itself and needs no signal. The other two use the sound
// image and differ only in the signal raised, 11 for SIGSEGV and 6 for SIGABRT on Linux.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompilerFailures,
    ::testing::Values(
        CompilerFailure{"fatalError", "badasm.bc", 0,
                        "the compiler stopped: Inline asm not supported"},
        CompilerFailure{"segfault", "standin.bc", SIGSEGV, "crashed the compiler (signal 11"},
        CompilerFailure{"abort", "standin.bc", SIGABRT, "crashed the compiler (signal 6"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
