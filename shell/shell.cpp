// The extension library: the entry points the host looks up, the environment in which the
// just-in-time runtime compiles the embedded module image, and the error trap around every
// call into the module. Calls from several threads are served one at a time (gCallLock).
#include <charconv>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>

#include "jit/cgir_vm_rt.h"
#include "plg/plg.h"
#include "vy/vy.h"
#include "zelrt/zelrt.h"

#define TAVLO_EXPORT extern "C" __attribute__((visibility("default")))

// The .LLVMBC section (llvmbc_section.S): 16-byte length header, then the image. The end label
// follows the image's last byte.
extern "C" {
extern const char tavlo_llvmbc_start[] __attribute__((visibility("hidden")));
extern const char tavlo_llvmbc_end[] __attribute__((visibility("hidden")));
// The checksum record, in .LLVMBC.sum: "TVLOSUM1", the image length, the image's SHA-256.
extern const unsigned char tavlo_llvmbc_sum[48] __attribute__((visibility("hidden")));
}

namespace {

constexpr size_t kHeaderBytes = 16;

// The only process-wide state: both null until an entry point creates the environment, and
// again after the teardown.
cgirVmEnv* gEnvironment = nullptr;
void** gInstance = nullptr;

// One loaded extension serves one call at a time. The module instance holds the state of the
// call under way (the root handle in entry 0, the break flag address, the coverage record), so
// every entry point that creates the environment or runs module code, and the teardown, holds
// this lock from its start to its end, errors included: a threaded host may call from any
// number of threads, and the calls run one after another. The lock is recursive so that a
// teardown run on the calling thread while a call is under way (an exit from inside the call)
// goes ahead as it would without the lock; other threads wait.
std::recursive_mutex gCallLock;
using CallGuard = std::lock_guard<std::recursive_mutex>;

struct Image {
  const void* bytes = nullptr;
  uint32_t length = 0;
};

// Reads the length header. The header is the image length in decimal digits, NUL-padded to 16
// bytes (sixteen digits leave no NUL); a header that is anything else, or that claims more
// than the section holds, is refused with the reason (empty on success). The digits are
// counted first and converted by from_chars, which reports a value beyond 32 bits instead of
// letting it wrap.
std::string locateImage(Image& image) {
  const char* header = tavlo_llvmbc_start;
  size_t digits = 0;
  while (digits < kHeaderBytes && header[digits] >= '0' && header[digits] <= '9') {
    ++digits;
  }
  bool padded = true;
  for (size_t i = digits; i < kHeaderBytes; ++i) {
    padded = padded && header[i] == '\0';
  }
  if (digits == 0 || !padded) {
    return "the length header is not a NUL-padded decimal number";
  }
  uint32_t length = 0;
  const std::from_chars_result parsed = std::from_chars(header, header + digits, length);
  if (parsed.ec == std::errc::result_out_of_range) {
    return "the length header " + std::string(header, digits) + " does not fit in 32 bits";
  }
  // The labels are two symbols, not one object: measure between their addresses.
  const size_t capacity = reinterpret_cast<uintptr_t>(tavlo_llvmbc_end) -
                          reinterpret_cast<uintptr_t>(tavlo_llvmbc_start) - kHeaderBytes;
  if (length > capacity) {
    return "the length header gives " + std::to_string(length) + " bytes but the section holds " +
           std::to_string(capacity);
  }
  if (length == 0) {
    return "the image is empty";
  }
  image.bytes = tavlo_llvmbc_start + kHeaderBytes;
  image.length = length;
  return {};
}

// The checksum record written when the library was built; the runtime refuses an image whose
// SHA-256 differs from it before parsing or running anything.
std::string checkRecord(const Image& image, const unsigned char*& sha256) {
  uint64_t length = 0;
  std::memcpy(&length, tavlo_llvmbc_sum + 8, sizeof length);
  if (std::memcmp(tavlo_llvmbc_sum, "TVLOSUM1", 8) != 0) {
    return "the image's checksum record is damaged";
  }
  if (length != image.length) {
    return "the length header gives " + std::to_string(image.length) +
           " bytes but the image's checksum record is for " + std::to_string(length);
  }
  sha256 = tavlo_llvmbc_sum + 16;
  return {};
}

void teardown();

// Creates the environment and the module instance when there is none. A failure at any step
// frees what was made, leaves both handles null (so that a later call tries again) and raises
// a host error naming the reason.
void ensureEnvironment(bool registerTeardown) {
  if (gEnvironment != nullptr) {
    return;
  }
  if (registerTeardown) {
    plgAtExit_800(&teardown);
  }
  std::string failure;
  void** instance = nullptr;
  cgirVmEnv* environment = initJITEnv();
  if (environment == nullptr) {
    failure = "the just-in-time environment could not be created";
  } else {
    Image image;
    const unsigned char* sha256 = nullptr;
    failure = locateImage(image);
    if (failure.empty()) {
      failure = checkRecord(image, sha256);
    }
    if (failure.empty() && (cgirVmExpectImageSha256(environment, sha256) != 0 ||
                            loadModuleAndGenerateFunctionTensorsFromMemory(environment, image.bytes,
                                                                           image.length) != 0)) {
      failure = cgirVmLastError(environment);
    }
    if (failure.empty()) {
      instance = callJITInitGlobal(environment);
      if (instance == nullptr) {
        failure = "the module instance could not be created";
      }
    }
  }
  if (!failure.empty()) {
    freeJITEnv(environment);
    const std::string text = "the embedded module image could not be loaded: " + failure;
    plgErrMsgTxt_800(text.c_str());
  }
  gEnvironment = environment;
  gInstance = instance;
}

// Runs body(context) with the root record armed, so that an error raised inside the module
// returns here and is reported to the host. Nothing with a destructor lives in this frame: the
// module leaves it by longjmp.
void runTrapped(void (*body)(void* context), void* context) {
  void* tls = callJITGetRootTLSFcn(gEnvironment, gInstance);
  if (tls == nullptr) {
    plgErrMsgTxt_800("Failed to get root TLS.");
  }
  zelrtStack record{nullptr, tls, nullptr};
  jmp_buf buffer;
  zelrtSetSimThruJIT(&record, 1);
  zelrtSetJmpBuf(&record, &buffer);
  if (setjmp(buffer) == 0) {
    body(context);
    // Disarm: no later error may jump into this frame once it is gone.
    zelrtSetJmpBuf(&record, nullptr);
    return;
  }
  zelrtReportParallelRunTimeError(&record);
}

// A run of module code as an object, created on the stack for one use.
class Executive {
public:
  virtual ~Executive() = default;
  // The body under the call trap.
  virtual void run() {
    runTrapped([](void* self) { static_cast<Executive*>(self)->body(gInstance); }, this);
  }

protected:
  virtual void body(void** instance) = 0;
};

class AtExitExecutive : public Executive {
protected:
  void body(void** instance) override { callJITAtExitFcn(gEnvironment, instance); }
};

class IntrospectionExecutive : public Executive {
public:
  // Without the root handle of a call: any failure of the request gives the empty 1 x 0
  // structure instead. A module error raised during the request is caught as well (a jump
  // buffer is armed for it), so that it cannot end the host.
  void run() override {
    zelrtStack record{nullptr, nullptr, nullptr};
    jmp_buf buffer;
    try {
      zelrtSetJmpBuf(&record, &buffer);
      if (setjmp(buffer) == 0) {
        body(gInstance);
        zelrtSetJmpBuf(&record, nullptr);
      } else {
        zelrtReportParallelRunTimeError(&record);
      }
    } catch (...) {
      zelrtSetJmpBuf(&record, nullptr);
      result = vyCreateStructMatrix(1, 0, 0, nullptr);
    }
  }
  vyArray* result = nullptr;

protected:
  void body(void** instance) override { result = callJITIntrospecFcn(gEnvironment, instance); }
};

// Registered with the host when plgFunction or the accessor creates the environment; the host
// runs it when it unloads the library.
void teardown() {
  CallGuard guard(gCallLock);
  cgirVmEnv* environment = gEnvironment;
  void** instance = gInstance;
  if (instance != nullptr) {
    // The instance and the environment are released even when the at-exit work fails; the
    // failure is then passed on to the host.
    try {
      AtExitExecutive atExit;
      atExit.run();
    } catch (...) {
      callJITFreeGlobalFcn(environment, instance);
      freeJITEnv(environment);
      gEnvironment = nullptr;
      gInstance = nullptr;
      throw;
    }
    callJITFreeGlobalFcn(environment, instance);
  }
  freeJITEnv(environment);
  gEnvironment = nullptr;
  gInstance = nullptr;
}

struct CallArguments {
  int32_t nlhs;
  vyArray** plhs;
  int32_t nrhs;
  const vyArray** prhs;
};

} // namespace

TAVLO_EXPORT void plgFunction(int32_t nlhs, vyArray** plhs, int32_t nrhs, const vyArray** prhs) {
  // Held above the trap's frame, which an error leaves by longjmp; the host error that the
  // trap then raises unwinds through here and releases it.
  CallGuard guard(gCallLock);
  ensureEnvironment(true);
  CallArguments args{nlhs, plhs, nrhs, prhs};
  runTrapped(
      [](void* context) {
        auto* a = static_cast<CallArguments*>(context);
        callJITDovFcn(gEnvironment, gInstance, a->nlhs, a->plhs, a->nrhs, a->prhs);
      },
      &args);
}

TAVLO_EXPORT vyArray* zelrtPlgFcnProperties(void) {
  CallGuard guard(gCallLock);
  ensureEnvironment(false);
  IntrospectionExecutive introspection;
  introspection.run();
  return introspection.result;
}

TAVLO_EXPORT void* zelrtLocationLoggingAccessor(void* first, void* second) {
  CallGuard guard(gCallLock);
  ensureEnvironment(true);
  void* answer = callJITLocationLogAccFcn(gEnvironment, gInstance, first, second);
  if (first == nullptr) {
    plgErrMsgTxt_800("No accessor function found.");
  }
  return answer;
}

TAVLO_EXPORT int32_t zelrtLocationLoggingGetVersion(void) {
  CallGuard guard(gCallLock);
  ensureEnvironment(false);
  return callJITLocationLogVerFcn(gEnvironment);
}

TAVLO_EXPORT const char* plgJITGetFullPath(void) {
  return zelrtGetLibraryPath(reinterpret_cast<const void*>(&plgJITGetFullPath));
}

TAVLO_EXPORT void plgfilerequiredapiversion(uint32_t* first, uint32_t* second) {
  *first = PLG_API_VERSION;
  *second = PLG_API_RELEASE;
}
