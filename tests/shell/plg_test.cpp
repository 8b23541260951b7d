// The extension loader: refusing what is not an extension of this interface version, calls,
// errors, and when teardowns run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "plg/plg.hpp"
#include "zelrt/runtime.hpp"

namespace {

// The macro must expand to a string, and kExt has to stay first: kCounting and kWrongVersion are
// built from it, and namespace-scope objects in one file are initialised in the order they are
// defined.
const std::string kExt = TAVLO_TEST_EXTENSIONS;
const std::string kCounting = kExt + "/libplg_fixture_counting.so";
const std::string kWrongVersion = kExt + "/libplg_fixture_wrong_version.so";

// The log that callbacks write and tests compare. It is global because the callbacks are plain
// function pointers and cannot capture anything. Unloading can append to it too, so tests that
// check that step keep the extension in an inner block and read the log after it.
std::vector<std::string> gEvents;
void record(const char* event) {
  gEvents.emplace_back(event);
}
void foreignTeardown() {
  gEvents.emplace_back("foreign teardown");
}
// Used in place of record where the code runs in the child process of EXPECT_EXIT: the parent
// cannot see the child's gEvents, only its exit code and stderr.
void announceAtExit(const char* event) {
  std::fprintf(stderr, "event: %s\n", event);
}

using SetObserver = void (*)(void (*)(const char*));
using RegisterForeign = void (*)(void (*)(void));

// Call this before the first e.call, or the events of that call go unrecorded. The ASSERT leaves
// only this helper, which must return void for it to compile.
void observe(plg::Extension& e, void (*observer)(const char*) = &record) {
  auto set = reinterpret_cast<SetObserver>(e.symbol("counting_set_observer"));
  ASSERT_NE(set, nullptr);
  set(observer);
}

// Loads the library and unloads it at once. An empty result means that it loaded, which is what
// the sameVersion case expects; exceptions other than zelrt::Error pass through to the test.
std::string identifierOf(const std::string& path) {
  try {
    plg::Extension e(path);
  } catch (const zelrt::Error& err) {
    return err.identifier();
  }
  return "";
}

class Loader : public ::testing::Test {
protected:
  // The tests set these variables without restoring them, so a version chosen by one test would
  // otherwise carry over to the next in the same process.
  void SetUp() override {
    gEvents.clear();
    unsetenv("TAVLO_FIXTURE_VERSION");
    unsetenv("TAVLO_FIXTURE_RELEASE");
  }
};

struct RefusalCase {
  const char* name;
  std::string path;
  // A null version or release leaves that variable unset.
  const char* version;
  const char* release;
  const char* identifier;
};

class Refusal : public Loader, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, RaisesAHostErrorNamingWhy) {
  const RefusalCase& c = GetParam();
  // The variables have to be in place before identifierOf, since loading and refusal both happen
  // inside it.
  if (c.version != nullptr) {
    setenv("TAVLO_FIXTURE_VERSION", c.version, 1);
  }
  if (c.release != nullptr) {
    setenv("TAVLO_FIXTURE_RELEASE", c.release, 1);
  }
  EXPECT_EQ(identifierOf(c.path), c.identifier);
}

// The accepted pair is 131466 (0x2018A) and 134217728 (0x08000000). The version cases miss it by
// one on either side, 131465 and 0x2018B, which is 131467, and otherRelease is one above. Each of
// the four refusals by version changes one variable, so neither number can go unchecked.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refusal,
    ::testing::Values(
        RefusalCase{"missing", kExt + "/no-such-extension.plgl64", nullptr, nullptr,
                    "plg:loadFailed"},
        RefusalCase{"notAnExtension", kExt + "/../../../host/jit/libjit.so", nullptr, nullptr,
                    "plg:notAnExtension"},
        RefusalCase{"olderVersion", kWrongVersion, "131465", nullptr, "plg:apiVersion"},
        RefusalCase{"newerVersion", kWrongVersion, "0x2018B", nullptr, "plg:apiVersion"},
        RefusalCase{"otherRelease", kWrongVersion, nullptr, "0x08000001", "plg:apiVersion"},
        RefusalCase{"zeroRelease", kWrongVersion, nullptr, "0", "plg:apiVersion"},
        RefusalCase{"sameVersion", kWrongVersion, "131466", "134217728", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// What is not a complete library file is refused before it is mapped, without blocking and
// without the crash a truncated library gives when it is mapped anyway.
TEST_F(Loader, SpecialAndTruncatedFilesAreRefusedBeforeLoading) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(TAVLO_TEST_SCRATCH) / "plg-refusals";
  // Leftovers of a run that ended early, for example by the alarm below, would make mkfifo fail
  // because the name exists.
  fs::remove_all(dir);
  fs::create_directories(dir);
  ASSERT_EQ(::mkfifo((dir / "fifo.plgl64").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero.plgl64");
  fs::create_directory(dir / "folder.plgl64");
  std::ifstream in(kCounting, std::ios::binary);
  const std::string library((std::istreambuf_iterator<char>(in)), {});
  // A 64-bit ELF header takes 64 bytes, so 40 cuts into it, while 100 keeps it whole but ends
  // inside the program header table. The last cut loses a single byte.
  for (size_t cut : {size_t{0}, size_t{40}, size_t{100}, library.size() / 2, library.size() - 1}) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // it is loaded.
    std::ofstream(dir / ("cut" + std::to_string(cut) + ".so"), std::ios::binary)
        << library.substr(0, cut);
  }
  std::ofstream(dir / "text.so") << "not a library at all\n";
  const struct {
    std::string name;
    const char* identifier;
    const char* says;
  } cases[] = {
      {"fifo.plgl64", "plg:loadFailed", "it is a FIFO, not a regular file"},
      {"zero.plgl64", "plg:loadFailed", "it is a device, not a regular file"},
      {"folder.plgl64", "plg:loadFailed", "it is a directory, not a regular file"},
      {"text.so", "plg:notAnExtension", "it is not an ELF file"},
      {"cut0.so", "plg:damaged", "0 bytes long"},
      {"cut40.so", "plg:damaged", "shorter than an ELF header"},
      {"cut100.so", "plg:damaged", "program header table is not within the file"},
      {"cut" + std::to_string(library.size() / 2) + ".so", "plg:damaged", "is damaged"},
      {"cut" + std::to_string(library.size() - 1) + ".so", "plg:damaged", "is damaged"},
  };
  ::alarm(120); // a load blocked on the FIFO would never return: end the test then
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      plg::Extension e((dir / c.name).string());
      // Not FAIL, which would leave the test and skip the remaining cases, the alarm reset and the
      // cleanup.
      ADD_FAILURE() << "loaded";
    } catch (const zelrt::Error& err) {
      EXPECT_EQ(err.identifier(), c.identifier);
      EXPECT_NE(std::string(err.what()).find(c.says), std::string::npos) << err.what();
      EXPECT_NE(std::string(err.what()).find(c.name), std::string::npos) << err.what();
    }
  }
  ::alarm(0);
  fs::remove_all(dir);
}

TEST_F(Loader, TheVersionRefusalStatesBothVersions) {
  // Only the version is changed, so the message must show 7 against 131466 with the same release
  // on both sides.
  setenv("TAVLO_FIXTURE_VERSION", "7", 1);
  try {
    plg::Extension e(kWrongVersion);
    FAIL() << "loaded";
  } catch (const zelrt::Error& err) {
    const std::string text = err.what();
    EXPECT_NE(text.find("requires interface version 7, release 134217728"), std::string::npos)
        << text;
    EXPECT_NE(text.find("provides version 131466, release 134217728"), std::string::npos) << text;
  }
}

// The returned value counts calls: 1, then 2. The failing call uses up 3 although it returns
// nothing, so the last one gives 4.
TEST_F(Loader, CallReturnsTheExtensionsValuesAndPassesItsErrorsOn) {
  plg::Extension e(kCounting);
  observe(e);
  std::vector<vy::Value> first = e.call(1, {});
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].asDouble(), 1.0);
  // No output requested: still one slot.
  EXPECT_EQ(e.call(0, {})[0].asDouble(), 2.0);
  std::vector<vy::Value> in;
  in.push_back(vy::Value::string("fail"));
  try {
    e.call(1, in);
    FAIL() << "no error";
  } catch (const zelrt::Error& err) {
    EXPECT_EQ(err.identifier(), "plg:error");
    EXPECT_STREQ(err.what(), "counting: asked to fail");
  }
  EXPECT_EQ(e.call(1, {})[0].asDouble(), 4.0);
}

// Two calls leave one registration, and the closing brace of the block unloads the library, which
// adds the single "teardown" event.
TEST_F(Loader, TheTeardownRunsOnceWhenTheExtensionIsUnloaded) {
  {
    plg::Extension e(kCounting);
    observe(e);
    e.call(1, {});
    e.call(1, {});
    EXPECT_TRUE(e.hasTeardown());
    EXPECT_EQ(e.teardownRegistrations(), 1);
    EXPECT_EQ(gEvents, (std::vector<std::string>{"call", "call"}));
  }
  EXPECT_EQ(gEvents, (std::vector<std::string>{"call", "call", "teardown"}));
}

TEST_F(Loader, RunTeardownRunsItNowAndOnlyOnce) {
  plg::Extension e(kCounting);
  observe(e);
  // Nothing is registered until the first call, so there is nothing to run yet.
  EXPECT_FALSE(e.runTeardown());
  e.call(1, {});
  EXPECT_TRUE(e.runTeardown());
  EXPECT_FALSE(e.hasTeardown());
  EXPECT_FALSE(e.runTeardown());
  EXPECT_EQ(gEvents, (std::vector<std::string>{"call", "teardown"}));
}

TEST_F(Loader, ATeardownFromOutsideTheLibraryBelongsToTheExtensionBeingCalled) {
  {
    plg::Extension e(kCounting);
    observe(e);
    // foreignTeardown lives in the test program, so its address says nothing about which extension
    // it belongs to. The log shows it running at unload in place of the library's own teardown.
    reinterpret_cast<RegisterForeign>(e.symbol("counting_register_foreign"))(&foreignTeardown);
    e.call(1, {});
    EXPECT_TRUE(e.hasTeardown());
  }
  EXPECT_EQ(gEvents, (std::vector<std::string>{"call", "foreign teardown"}));
}

// Runs in a child process, where std::exit runs the exit handlers. Destroying the Extension first
// would run the teardown at unload and prove nothing about exit.
TEST_F(Loader, ATeardownStillRegisteredRunsAtHostExit) {
  EXPECT_EXIT(
      {
        // Left loaded on purpose: the host exits with the extension in use.
        plg::Extension* e = std::make_unique<plg::Extension>(kCounting).release();
        observe(*e, &announceAtExit);
        e->call(1, {});
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "event: call\nevent: teardown");
}

// No Extension exists here, so the callback has no owner whose unloading could run it.
TEST_F(Loader, ATeardownRegisteredOutsideAnyExtensionRunsAtHostExit) {
  EXPECT_EXIT(
      {
        plgAtExit_800([] { std::fprintf(stderr, "loose teardown\n"); });
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "loose teardown");
}

TEST_F(Loader, ErrMsgTxtRaisesTheTextAsAHostError) {
  try {
    plgErrMsgTxt_800("Something went wrong.");
  } catch (const zelrt::Error& err) {
    EXPECT_EQ(err.identifier(), "plg:error");
    EXPECT_STREQ(err.what(), "Something went wrong.");
    // Leaving from the handler is the passing path; the FAIL below is reached only when nothing
    // was thrown.
    return;
  }
  FAIL() << "plgErrMsgTxt_800 returned";
}

} // namespace
