// The environment: one LLJIT instance holding one compiled module, and the C operations that
// run the module's entry points.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <llvm/Bitcode/BitcodeReader.h>
#include <llvm/Config/llvm-config.h>
#include <llvm/ExecutionEngine/Orc/CompileUtils.h>
#include <llvm/ExecutionEngine/Orc/JITTargetMachineBuilder.h>
#include <llvm/ExecutionEngine/Orc/LLJIT.h>
#include <llvm/ExecutionEngine/Orc/RTDyldObjectLinkingLayer.h>
#include <llvm/IR/DiagnosticInfo.h>
#include <llvm/IR/DiagnosticPrinter.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/ErrorHandling.h>
#include <llvm/Support/Host.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/SHA256.h>
#include <llvm/Support/TargetSelect.h>
#include <llvm/Support/raw_ostream.h>

#include "jit/cgir_vm_rt.h"
#include "jit/testing.h"
#include "module_memory.hpp"
#include "object_cache.hpp"
#include "providers.hpp"

namespace {

using InitFn = void** (*)();
using InstanceFn = void (*)(void**);
using RootTlsFn = void* (*)(void**);
using CallFn = void (*)(void**, int32_t, vyArray**, int32_t, const vyArray**);
using PropertiesFn = vyArray* (*)(void**);

// The entry points that the runtime runs, in one table so the single lookup covers them all.
constexpr const char* kEntryNames[] = {
    "JIT_init_mem_fcn", "JIT_release_mem_fcn", "plgFunctionCreateRootTLS",
    "plgFunction",      "plgFunctionAtExit",   "zelrtPlgFcnProperties",
};
constexpr size_t kEntryCount = std::size(kEntryNames);

struct EntryPoints {
  InitFn init = nullptr;
  InstanceFn release = nullptr;
  RootTlsFn rootTls = nullptr;
  CallFn call = nullptr;
  InstanceFn atExit = nullptr;
  PropertiesFn properties = nullptr;
};

// Bumped whenever the way objects are produced changes (target options, relocation model),
// so that entries compiled the old way are never taken.
constexpr const char* kCompileRecipe = "tavlo-jit/1 pic small fp-fusion=strict";

std::atomic<int32_t> gFailRootTls{0};
std::atomic<int32_t> gCrashCompiler{0};
std::atomic<int32_t> gRefuseModuleMemory{0};

// Takes one from a test hook's count; true while it was positive.
bool takeOne(std::atomic<int32_t>& count) {
  int32_t pending = count.load();
  while (pending > 0) {
    if (count.compare_exchange_weak(pending, pending - 1)) {
      return true;
    }
  }
  return false;
}
// One compile at a time in the process: the compiling child is forked while no other thread
// of this library is inside LLVM.
std::mutex gCompileMutex;

struct Counters {
  std::atomic<int64_t> environmentsLive{0}, environmentsCreated{0}, instancesCreated{0},
      instancesFreed{0}, rootTlsRequests{0}, calls{0}, atExitCalls{0}, introspections{0},
      cacheHits{0}, cacheStores{0};
};
Counters gCounters;

void initializeLlvmOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    llvm::InitializeNativeTarget();
    llvm::InitializeNativeTargetAsmPrinter();
  });
}

std::string describe(llvm::Error e) {
  std::string text;
  llvm::raw_string_ostream os(text);
  llvm::logAllUnhandledErrors(std::move(e), os);
  os.flush();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

// The target machine description: the host, position-independent code in the small code
// model (calls and data outside the module go through stubs and the GOT, so the providers may
// be mapped anywhere), optimization level Default, and no fusing of multiply and add.
llvm::Expected<llvm::orc::JITTargetMachineBuilder> hostMachine() {
  auto jtmb = llvm::orc::JITTargetMachineBuilder::detectHost();
  if (!jtmb) {
    return jtmb.takeError();
  }
  jtmb->setRelocationModel(llvm::Reloc::PIC_);
  jtmb->setCodeModel(llvm::CodeModel::Small);
  jtmb->setCodeGenOptLevel(llvm::CodeGenOpt::Default);
  jtmb->getOptions().AllowFPOpFusion = llvm::FPOpFusion::Strict;
  return jtmb;
}

// What makes a compiled object reusable: the image, the compiler, the recipe and the machine.
std::string cacheKey(std::span<const uint8_t> image, const llvm::orc::JITTargetMachineBuilder& m) {
  std::vector<std::string> features = m.getFeatures().getFeatures();
  std::sort(features.begin(), features.end());
  std::string text = std::string(kCompileRecipe) + '\n' + LLVM_VERSION_STRING + '\n' +
                     "codegen=Default\n" + m.getTargetTriple().str() + '\n' + m.getCPU() + '\n';
  for (const std::string& f : features) {
    text += f + ',';
  }
  text += '\n' + jit::hexDigest(jit::sha1(image));
  return jit::hexDigest(
      jit::sha1(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
}

bool hasBitcodeMagic(std::span<const uint8_t> image) {
  static constexpr uint8_t raw[4] = {0x42, 0x43, 0xC0, 0xDE};
  static constexpr uint8_t wrapper[4] = {0xDE, 0xC0, 0x17, 0x0B};
  return image.size() >= 4 &&
         (std::memcmp(image.data(), raw, 4) == 0 || std::memcmp(image.data(), wrapper, 4) == 0);
}

} // namespace

struct cgirVmEnv {
  std::unique_ptr<jit::ProviderSet> providers;
  std::unique_ptr<llvm::orc::LLJIT> jit;
  std::optional<llvm::orc::JITTargetMachineBuilder> machine;
  EntryPoints entry;
  bool loaded = false;
  bool linked = false; // an object was added to the JIT dylib (whether or not it linked)
  cgirVmCacheState cacheState = CGIR_CACHE_NOT_LOADED;
  std::string cacheDirectory;
  std::string lastError;
  std::string setupError; // why the environment cannot load anything
  std::optional<std::array<uint8_t, 32>> expectedSha256;
  std::vector<void**> instances; // created by callJITInitGlobal and not yet released
  jit::Reservation room;         // for the object being linked, until the linker takes it
  bool outOfRoom = false;        // the last link failed for want of address space or memory

  bool fail(std::string why) {
    lastError = std::move(why);
    return false;
  }

  bool setUp();
  bool createJit();
  bool load(std::span<const uint8_t> image);
  bool link(const std::vector<uint8_t>& object);
  std::optional<std::vector<uint8_t>> compile(std::span<const uint8_t> image);
  std::optional<std::vector<uint8_t>> compileIsolated(std::span<const uint8_t> image);
};

bool cgirVmEnv::setUp() {
  initializeLlvmOnce();
  std::string why;
  providers = jit::ProviderSet::open(why);
  if (!providers) {
    setupError = why;
    return false;
  }
  auto m = hostMachine();
  if (!m) {
    setupError = "no native target: " + describe(m.takeError());
    return false;
  }
  machine = *m;
  return createJit();
}

// A fresh JIT with nothing in it; the one before (if any) goes with everything added to it.
bool cgirVmEnv::createJit() {
  jit.reset();
  linked = false;
  auto built =
      llvm::orc::LLJITBuilder()
          .setJITTargetMachineBuilder(*machine)
          .setNumCompileThreads(0)
          // No platform: the module has no static constructors, destructors or TLS.
          .setPlatformSetUp([](llvm::orc::LLJIT&) { return llvm::Error::success(); })
          .setObjectLinkingLayerCreator(
              [this](llvm::orc::ExecutionSession& es, const llvm::Triple&) {
                auto layer = std::make_unique<llvm::orc::RTDyldObjectLinkingLayer>(es, [this] {
                  return std::make_unique<jit::ModuleMemory>(std::exchange(room, {}));
                });
                return llvm::Expected<std::unique_ptr<llvm::orc::ObjectLayer>>(std::move(layer));
              })
          .create();
  if (!built) {
    setupError = "cannot create the JIT: " + describe(built.takeError());
    return false;
  }
  jit = std::move(*built);
  // Materialization errors (an unresolved symbol, a relocation that does not fit) end up in
  // the environment's error text rather than on stderr; the failing lookup reports them.
  jit->getExecutionSession().setErrorReporter([this](llvm::Error e) {
    std::string text = describe(std::move(e));
    if (!text.empty()) {
      lastError = text;
    }
  });
  jit->getMainJITDylib().addGenerator(std::make_unique<jit::ProviderGenerator>(*providers));
  return true;
}

// Errors the code generator reports through the context (a bad inline assembly string, ...)
// are kept for the caller; left to the default handler they would end the process.
struct Diagnostics {
  std::string errors;
  static void handle(const llvm::DiagnosticInfo& info, void* self) {
    if (info.getSeverity() != llvm::DS_Error) {
      return;
    }
    std::string text;
    llvm::raw_string_ostream os(text);
    llvm::DiagnosticPrinterRawOStream printer(os);
    info.print(printer);
    os.flush();
    auto& d = *static_cast<Diagnostics*>(self);
    d.errors += (d.errors.empty() ? "" : "; ") + text;
  }
};

std::optional<std::vector<uint8_t>> cgirVmEnv::compile(std::span<const uint8_t> image) {
  llvm::LLVMContext context;
  Diagnostics diagnostics;
  context.setDiagnosticHandlerCallBack(&Diagnostics::handle, &diagnostics);
  llvm::MemoryBufferRef ref(
      llvm::StringRef(reinterpret_cast<const char*>(image.data()), image.size()), "tavlo-module");
  auto module = llvm::parseBitcodeFile(ref, context);
  if (!module) {
    fail("the bitcode does not parse: " + describe(module.takeError()));
    return std::nullopt;
  }
  llvm::Module& m = **module;
  for (const char* name : kEntryNames) {
    llvm::Function* f = m.getFunction(name);
    if (f == nullptr || f->isDeclaration()) {
      fail(std::string("the module does not define the entry point ") + name);
      return std::nullopt;
    }
  }
  std::string problems;
  llvm::raw_string_ostream os(problems);
  if (llvm::verifyModule(m, &os)) {
    os.flush();
    fail("the module is not valid: " + problems);
    return std::nullopt;
  }
  auto tm = machine->createTargetMachine();
  if (!tm) {
    fail("cannot create the target machine: " + describe(tm.takeError()));
    return std::nullopt;
  }
  m.setDataLayout((*tm)->createDataLayout());
  m.setTargetTriple((*tm)->getTargetTriple().str());
  llvm::orc::SimpleCompiler compiler(**tm);
  auto object = compiler(m);
  if (!object) {
    fail("code generation failed: " + describe(object.takeError()));
    return std::nullopt;
  }
  if (!diagnostics.errors.empty()) {
    fail("code generation failed: " + diagnostics.errors);
    return std::nullopt;
  }
  const llvm::MemoryBuffer& buffer = **object;
  return std::vector<uint8_t>(buffer.getBufferStart(), buffer.getBufferEnd());
}

namespace {

bool writeAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) {
      continue;
    }
    if (w <= 0) {
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// In the compiling child: what LLVM calls a fatal error becomes the child's answer.
int gAnswerFd = -1;
void answerFatal(void*, const char* reason, bool) {
  const std::string text = std::string("E") + "the compiler stopped: " + (reason ? reason : "");
  writeAll(gAnswerFd, text.data(), text.size());
  ::_exit(3);
}

[[noreturn]] void compilingChild(cgirVmEnv& env, std::span<const uint8_t> image, int fd) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A stop request to the process group ends the compile at once; the parent reports it.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    std::signal(sig, SIG_DFL);
  }
  if (int sig = gCrashCompiler.exchange(0)) {
    std::signal(sig, SIG_DFL);
    ::raise(sig);
  }
  gAnswerFd = fd;
  llvm::install_fatal_error_handler(&answerFatal, nullptr);
  std::optional<std::vector<uint8_t>> object = env.compile(image);
  const char kind = object ? 'O' : 'E';
  bool ok = writeAll(fd, &kind, 1);
  ok = ok && (object ? writeAll(fd, object->data(), object->size())
                     : writeAll(fd, env.lastError.data(), env.lastError.size()));
  ::_exit(ok ? 0 : 4);
}

std::string signalName(int sig) {
  const char* name = ::strsignal(sig);
  return "signal " + std::to_string(sig) + (name ? std::string(", ") + name : std::string());
}

} // namespace

// The image is parsed and compiled in a child process: whatever the compiler does with it (a
// crash, a fatal error that would end the process) ends the child only, and becomes the reason
// of a failed load here. Without a process to spare, the (verified) image is compiled here.
std::optional<std::vector<uint8_t>> cgirVmEnv::compileIsolated(std::span<const uint8_t> image) {
  std::lock_guard lock(gCompileMutex);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return compile(image);
  }
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return compile(image);
  }
  if (pid == 0) {
    ::close(fds[0]);
    compilingChild(*this, image, fds[1]);
  }
  ::close(fds[1]);
  std::vector<uint8_t> answer;
  uint8_t block[65536];
  for (;;) {
    ssize_t n = ::read(fds[0], block, sizeof block);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    answer.insert(answer.end(), block, block + n);
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    fail("compiling the module image crashed the compiler (" + signalName(WTERMSIG(status)) +
         "); the image was not run");
    return std::nullopt;
  }
  if (answer.empty() || (answer[0] != 'O' && answer[0] != 'E') ||
      (answer[0] == 'O' && WEXITSTATUS(status) != 0)) {
    fail("the compiler ended without an answer (exit status " +
         std::to_string(WEXITSTATUS(status)) + "); the image was not run");
    return std::nullopt;
  }
  if (answer[0] == 'E') {
    fail(std::string(answer.begin() + 1, answer.end()));
    return std::nullopt;
  }
  return std::vector<uint8_t>(answer.begin() + 1, answer.end());
}

// Adds the object and links it with one lookup of all entry points.
bool cgirVmEnv::link(const std::vector<uint8_t>& object) {
  // The room for every section is taken now, so that a process short of memory gets a
  // failed load that says so rather than a linker that cannot place a section.
  const llvm::MemoryBufferRef ref(
      llvm::StringRef(reinterpret_cast<const char*>(object.data()), object.size()),
      "tavlo-module.o");
  std::string why;
  const std::optional<size_t> bound = jit::sectionBound(ref, why);
  if (!bound) {
    return fail("the compiled module cannot be read: " + why);
  }
  std::optional<jit::Reservation> reserved;
  if (takeOne(gRefuseModuleMemory)) {
    errno = ENOMEM;
  } else {
    reserved = jit::Reservation::make(*bound);
  }
  outOfRoom = !reserved;
  if (!reserved) {
    return fail("out of memory: no room for the " + std::to_string(3 * *bound) +
                " bytes of the compiled module (" + std::strerror(errno) + ")");
  }
  room = std::move(*reserved);
  auto buffer = llvm::MemoryBuffer::getMemBufferCopy(
      llvm::StringRef(reinterpret_cast<const char*>(object.data()), object.size()),
      "tavlo-module.o");
  linked = true;
  if (llvm::Error e = jit->addObjectFile(std::move(buffer))) {
    return fail("the compiled module cannot be added: " + describe(std::move(e)));
  }
  llvm::orc::SymbolLookupSet wanted;
  for (const char* name : kEntryNames) {
    wanted.add(jit->mangleAndIntern(name));
  }
  auto& es = jit->getExecutionSession();
  auto symbols = es.lookup(llvm::orc::makeJITDylibSearchOrder(&jit->getMainJITDylib()), wanted);
  if (!symbols) {
    std::string why = describe(symbols.takeError());
    if (!lastError.empty() && lastError != why) {
      why = lastError + "; " + why;
    }
    return fail("the module cannot be linked: " + why);
  }
  void* address[kEntryCount];
  for (size_t i = 0; i < kEntryCount; ++i) {
    address[i] = llvm::jitTargetAddressToPointer<void*>(
        (*symbols)[jit->mangleAndIntern(kEntryNames[i])].getAddress());
  }
  entry.init = reinterpret_cast<InitFn>(address[0]);
  entry.release = reinterpret_cast<InstanceFn>(address[1]);
  entry.rootTls = reinterpret_cast<RootTlsFn>(address[2]);
  entry.call = reinterpret_cast<CallFn>(address[3]);
  entry.atExit = reinterpret_cast<InstanceFn>(address[4]);
  entry.properties = reinterpret_cast<PropertiesFn>(address[5]);
  return true;
}

bool cgirVmEnv::load(std::span<const uint8_t> image) {
  lastError.clear();
  if (loaded) {
    return fail("a module is already loaded into this environment");
  }
  if (linked) {
    return fail("an earlier load into this environment failed while linking");
  }
  if (!jit) {
    return fail(setupError);
  }
  // An image that is not the one recorded at build time is never parsed, looked up or run.
  if (expectedSha256) {
    const auto digest = llvm::SHA256::hash(llvm::ArrayRef<uint8_t>(image.data(), image.size()));
    if (!std::equal(digest.begin(), digest.end(), expectedSha256->begin())) {
      return fail("the image is damaged: its SHA-256 checksum is not the one recorded when it "
                  "was built");
    }
  }
  if (image.empty()) {
    return fail("the image is empty");
  }
  if (!hasBitcodeMagic(image)) {
    return fail("the image is not LLVM bitcode (it does not begin with the bitcode magic)");
  }

  jit::ObjectCache cache = jit::ObjectCache::open();
  cacheDirectory = cache.usable() ? cache.path() : std::string();
  std::string key = cacheKey(image, *machine);
  std::optional<std::vector<uint8_t>> object = cache.load(key);
  cgirVmCacheState state = CGIR_CACHE_HIT;
  if (object && !link(*object)) {
    if (outOfRoom) {
      return false; // the entry is sound; this process is short of room
    }
    // An entry that passed its checks but does not link here is stale or forged: it goes,
    // and the image is compiled into a fresh JIT as on a miss.
    cache.remove(key);
    if (!createJit()) {
      return fail(setupError);
    }
    object.reset();
    lastError.clear();
  }
  if (!object) {
    state = cache.state();
    object = compileIsolated(image);
    if (!object) {
      return false;
    }
    if (!link(*object)) {
      return false;
    }
  }
  // Stored only once it is known to link here.
  if (state == CGIR_CACHE_HIT) {
    ++gCounters.cacheHits;
  } else if (cache.store(key, *object)) {
    ++gCounters.cacheStores;
  }
  loaded = true;
  cacheState = state;
  return true;
}

namespace {

// The environments not yet freed. An extension whose environment was first made by a
// properties request registers no teardown, so nothing frees that environment before the
// extension is unloaded; the runtime releases such environments itself when it is unloaded in
// turn (with the last extension that uses it) or at exit. Never destroyed: freeJITEnv may come
// after the static destructors.
struct LiveEnvironments {
  std::mutex mutex;
  std::unordered_set<cgirVmEnv*> envs;
};
LiveEnvironments& liveEnvironments() {
  [[clang::no_destroy]] static LiveEnvironments live;
  return live;
}

void forget(cgirVmEnv* env) {
  LiveEnvironments& live = liveEnvironments();
  std::lock_guard lock(live.mutex);
  live.envs.erase(env);
}

void destroy(cgirVmEnv* env) {
  std::unique_ptr<cgirVmEnv> owned(env);
  --gCounters.environmentsLive;
  // The JIT goes first: its code may refer to the providers until it is gone.
  owned->jit.reset();
}

// Releases the module instances and then each environment that nobody freed.
void releaseForgottenEnvironments() {
  std::unordered_set<cgirVmEnv*> left;
  {
    LiveEnvironments& live = liveEnvironments();
    std::lock_guard lock(live.mutex);
    left.swap(live.envs);
  }
  for (cgirVmEnv* env : left) {
    for (void** instance : env->instances) {
      ++gCounters.instancesFreed;
      env->entry.release(instance);
    }
    destroy(env);
  }
}

// Constructed when the library is loaded, so that at exit its destructor runs after the exit
// run of the host's teardowns (armed after every extension is opened) and before the static
// destructors of LLVM, which was loaded first; at unload it runs when the last extension that
// uses the runtime is closed.
struct ReleaseAtUnload {
  ~ReleaseAtUnload() { releaseForgottenEnvironments(); }
} gReleaseAtUnload;

} // namespace

extern "C" {

cgirVmEnv* initJITEnv(void) {
  try {
    auto env = std::make_unique<cgirVmEnv>();
    env->setUp();
    {
      LiveEnvironments& live = liveEnvironments();
      std::lock_guard lock(live.mutex);
      live.envs.insert(env.get());
    }
    ++gCounters.environmentsCreated;
    ++gCounters.environmentsLive;
    return env.release();
  } catch (const std::exception&) {
    return nullptr;
  }
}

int32_t loadModuleAndGenerateFunctionTensorsFromMemory(cgirVmEnv* env, const void* image,
                                                       uint32_t length) {
  if (env == nullptr) {
    return 1;
  }
  if (image == nullptr && length != 0) {
    env->fail("no image");
    return 1;
  }
  std::span<const uint8_t> bytes(static_cast<const uint8_t*>(image), length);
  try {
    return env->load(bytes) ? 0 : 1;
  } catch (const std::exception& e) {
    env->lastError = std::string("the load failed: ") + e.what();
    return 1;
  }
}

void** callJITInitGlobal(cgirVmEnv* env) {
  void** instance = env != nullptr && env->loaded ? env->entry.init() : nullptr;
  if (instance != nullptr) {
    ++gCounters.instancesCreated;
    env->instances.push_back(instance);
  }
  return instance;
}

void* callJITGetRootTLSFcn(cgirVmEnv* env, void** instance) {
  ++gCounters.rootTlsRequests;
  if (takeOne(gFailRootTls)) {
    return nullptr;
  }
  return env != nullptr && env->loaded ? env->entry.rootTls(instance) : nullptr;
}

void callJITDovFcn(cgirVmEnv* env, void** instance, int32_t nlhs, vyArray** plhs, int32_t nrhs,
                   const vyArray** prhs) {
  if (env != nullptr && env->loaded) {
    ++gCounters.calls;
    env->entry.call(instance, nlhs, plhs, nrhs, prhs);
  }
}

void callJITAtExitFcn(cgirVmEnv* env, void** instance) {
  if (env != nullptr && env->loaded) {
    ++gCounters.atExitCalls;
    env->entry.atExit(instance);
  }
}

void callJITFreeGlobalFcn(cgirVmEnv* env, void** instance) {
  if (env != nullptr && env->loaded) {
    ++gCounters.instancesFreed;
    std::erase(env->instances, instance);
    env->entry.release(instance);
  }
}

vyArray* callJITIntrospecFcn(cgirVmEnv* env, void** instance) {
  if (env == nullptr || !env->loaded) {
    return nullptr;
  }
  ++gCounters.introspections;
  return env->entry.properties(instance);
}

void* callJITLocationLogAccFcn(cgirVmEnv*, void**, void*, void*) {
  return nullptr;
}

int32_t callJITLocationLogVerFcn(cgirVmEnv*) {
  return CGIR_LOCATION_LOGGING_VERSION;
}

void freeJITEnv(cgirVmEnv* env) {
  if (env == nullptr) {
    return;
  }
  forget(env);
  destroy(env);
}

const char* cgirVmLastError(const cgirVmEnv* env) {
  return env != nullptr ? env->lastError.c_str() : "no environment";
}

cgirVmCacheState cgirVmCacheStateOf(const cgirVmEnv* env) {
  return env != nullptr ? env->cacheState : CGIR_CACHE_NOT_LOADED;
}

const char* cgirVmCacheDirectory(const cgirVmEnv* env) {
  return env != nullptr ? env->cacheDirectory.c_str() : "";
}

void* cgirVmLookup(cgirVmEnv* env, const char* name) {
  if (env == nullptr || !env->loaded || name == nullptr) {
    return nullptr;
  }
  auto symbol = env->jit->lookup(name);
  if (!symbol) {
    llvm::consumeError(symbol.takeError());
    return nullptr;
  }
  return llvm::jitTargetAddressToPointer<void*>(symbol->getAddress());
}

void cgirVmGetStats(cgirVmStats* stats) {
  if (stats == nullptr) {
    return;
  }
  stats->environmentsLive = gCounters.environmentsLive.load();
  stats->environmentsCreated = gCounters.environmentsCreated.load();
  stats->instancesCreated = gCounters.instancesCreated.load();
  stats->instancesFreed = gCounters.instancesFreed.load();
  stats->rootTlsRequests = gCounters.rootTlsRequests.load();
  stats->calls = gCounters.calls.load();
  stats->atExitCalls = gCounters.atExitCalls.load();
  stats->introspections = gCounters.introspections.load();
  stats->cacheHits = gCounters.cacheHits.load();
  stats->cacheStores = gCounters.cacheStores.load();
}

int32_t cgirVmExpectImageSha256(cgirVmEnv* env, const uint8_t* digest) {
  if (env == nullptr || digest == nullptr) {
    return 1;
  }
  std::array<uint8_t, 32> d{};
  std::copy(digest, digest + d.size(), d.begin());
  env->expectedSha256 = d;
  return 0;
}

void cgirVmTestCrashCompiler(int32_t signal) {
  gCrashCompiler.store(signal > 0 ? signal : 0);
}

void cgirVmTestReleaseForgotten(void) {
  releaseForgottenEnvironments();
}

void cgirVmTestFailRootTLS(int32_t count) {
  gFailRootTls.store(count > 0 ? count : 0);
}

void cgirVmTestRefuseModuleMemory(int32_t count) {
  gRefuseModuleMemory.store(count > 0 ? count : 0);
}

} // extern "C"
