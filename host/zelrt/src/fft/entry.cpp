// FFT entry points of the generated-code runtime.
//
// Each call transforms the k columns of one array. Column c of the input starts at element
// c * m; it is cut to L values or padded with zeros to L values; column c of the output starts
// at complex element c * L and receives all L bins. The inverse direction is scaled by 1 / L
// here, the caller applies no scaling. Every result is the exact DFT up to rounding.
//
// Two implementations:
//   - the vector transforms (plan.cpp, kernels.inc): one column per vector lane; prime-factor
//     layouts over the coprime prime powers of L (no twiddles), direct DFTs up to 23 points,
//     Rader's algorithm for larger primes and Cooley-Tukey for powers of a prime; real columns
//     travel in pairs as one complex column, and complex columns that mirror others exactly
//     share a transform with them (symmetry.hpp). Built for AVX-512, AVX2 and the baseline
//     instruction set, chosen at run time; all three give the same bits, because no operation
//     is fused (explicit FMA measured within the noise, a few percent, here). Lengths up to
//     kMaxVectorLength.
//   - FFTW 3 plans (fftw_path.cpp), for longer transforms and when asked for.
// TAVLO_FFT, read once at the first transform, chooses: unset, empty or "auto" for the widest
// vector path this processor runs, "avx512", "avx2" or "portable" for that path, "fftw" for
// FFTW throughout. A value that names no path, or a path this processor cannot run, makes every
// transform fail with a message that says so: the user asked for something specific.
//
// Failures: an entry point that cannot do its work (a plan refused, a buffer that cannot be
// had, anything else that throws) records the failure for its thread and returns without a
// result; nothing is thrown into the module's frames. The module's check after the call
// (zelrtCheckHostCallR2018a) raises it. Each call clears what the previous one recorded.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "../internal.hpp"
#include "common.hpp"
#include "plan.hpp"
#include "symmetry.hpp"

namespace zelrt::fft {
namespace {

// Vector batches of fewer points (length x lanes) than this run on the calling thread whatever
// count was requested. Measured with bench/correlation FftBatchThreads on this machine (15
// vCPUs, other work running): 79 x 79 and 159 x 159 no faster or slower with two threads; from
// 255 x 255 up the best of several runs gains 1.2 to 1.8 times, the median nothing, because the
// vector kernels keep a core's arithmetic units busy and a busy machine rarely lends a second
// core. The analysis's batches (79 to 159 lanes of 79 to 159 points for 32 x 32 to 64 x 64
// windows) stay on one thread.
constexpr int64_t kVectorSplitMinPoints = 60000;

// Test hook: plans still to be made before one is refused (0: none is).
std::atomic<std::size_t> planFailureCountdown{0};

std::atomic<int32_t> requestedThreads{1};

bool cpuHas(FftPath path) {
  __builtin_cpu_init();
  switch (path) {
  case FftPath::Avx512:
    return __builtin_cpu_supports("avx512f");
  case FftPath::Avx2:
    return __builtin_cpu_supports("avx2");
  case FftPath::Portable:
  case FftPath::Fftw:
    return true;
  }
  return false;
}

// The path TAVLO_FFT asks for, or why it cannot be had.
struct Choice {
  std::optional<FftPath> path;
  std::string error;
};

Choice choose(const char* setting) {
  const std::string value = setting == nullptr ? "" : setting;
  if (value.empty() || value == "auto") {
    for (FftPath p : {FftPath::Avx512, FftPath::Avx2}) {
      if (cpuHas(p)) {
        return {p, {}};
      }
    }
    return {FftPath::Portable, {}};
  }
  for (FftPath p : {FftPath::Fftw, FftPath::Avx512, FftPath::Avx2, FftPath::Portable}) {
    if (value == fftPathName(p)) {
      if (!cpuHas(p)) {
        std::string runnable = "auto";
        for (FftPath q : {FftPath::Avx512, FftPath::Avx2, FftPath::Portable, FftPath::Fftw}) {
          if (cpuHas(q)) {
            runnable += std::string(", ") + fftPathName(q);
          }
        }
        return {std::nullopt, "TAVLO_FFT=" + value +
                                  " asks for transforms this processor cannot run (it lacks " +
                                  (p == FftPath::Avx512 ? "AVX-512F" : "AVX2") +
                                  "); unset it or choose one of " + runnable};
      }
      return {p, {}};
    }
  }
  return {std::nullopt, "TAVLO_FFT is '" + value +
                            "', which names no transform path; expected auto, avx512, avx2, "
                            "portable or fftw"};
}

const Choice& settingChoice() {
  static const Choice choice = choose(std::getenv("TAVLO_FFT"));
  return choice;
}

// Test hook: a path chosen in place of the setting's (-1: none).
std::atomic<int32_t> pathOverride{-1};

const vec::Kernel& kernelOf(FftPath path) {
  switch (path) {
  case FftPath::Avx512:
    return vec::kAvx512Kernel;
  case FftPath::Avx2:
    return vec::kAvx2Kernel;
  default:
    return vec::kPortableKernel;
  }
}

// Plans of the vector transforms, one per length, shared with the batches running them (so
// that clearing the cache never pulls a plan from under a running batch).
class VectorPlans {
public:
  std::shared_ptr<const VectorPlan> get(int32_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = plans_.find(length); it != plans_.end()) {
      return it->second;
    }
    if (planRefusedByTest()) {
      return nullptr;
    }
    auto plan = std::make_shared<const VectorPlan>(length);
    plans_.emplace(length, plan);
    ++created_;
    return plan;
  }
  std::size_t created() {
    std::lock_guard<std::mutex> lock(mutex_);
    return created_;
  }
  void clear() {
    std::unordered_map<int32_t, std::shared_ptr<const VectorPlan>> dropped;
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(plans_);
    created_ = 0;
  }

private:
  std::mutex mutex_;
  std::unordered_map<int32_t, std::shared_ptr<const VectorPlan>> plans_;
  std::size_t created_ = 0;
};

VectorPlans& vectorPlans() {
  static VectorPlans* plans = new VectorPlans;
  return *plans;
}

thread_local ScratchBuffer groupScratch;
thread_local ScratchBuffer inputCopy;

struct VectorJob {
  const vec::Kernel* kernel;
  const VectorPlan* plan;
  vec::Batch batch;
  int32_t groups;
  int32_t parts;
  std::atomic<bool> failed{false};
};

void runVectorPart(void* context, int32_t part) {
  auto& job = *static_cast<VectorJob*>(context);
  const int32_t g0 = static_cast<int32_t>(static_cast<int64_t>(job.groups) * part / job.parts);
  const int32_t g1 =
      static_cast<int32_t>(static_cast<int64_t>(job.groups) * (part + 1) / job.parts);
  double* scratch = groupScratch.get(job.plan->scratchDoubles(job.kernel->width));
  if (scratch == nullptr) {
    job.failed.store(true);
    return;
  }
  job.kernel->run(job.plan->plan(), job.batch, g0, g1, scratch);
}

// Runs one kernel batch, split between threads when it is large enough; false when a part had
// no work space.
bool runVectorBatch(const vec::Kernel& kernel, const VectorPlan& plan, const vec::Batch& batch,
                    int32_t threads) {
  VectorJob job;
  job.kernel = &kernel;
  job.plan = &plan;
  job.batch = batch;
  job.groups = (batch.lanes + kernel.width - 1) / kernel.width;
  job.parts = 1;
  const int64_t points = static_cast<int64_t>(batch.length) * batch.lanes;
  if (threads > 1 && points >= kVectorSplitMinPoints) {
    job.parts = std::min({threads, job.groups, kMaxParts});
  }
  if (job.parts == 1) {
    runVectorPart(&job, 0);
  } else {
    workerPool().run(job.parts, runVectorPart, &job);
  }
  return !job.failed.load();
}

thread_local SymmetricLanes symmetricLanes;

void vectorTransform(const char* entry, const vec::Kernel& kernel, Kind kind, const double* in,
                     double* out, int32_t L, int32_t m, int32_t k, int32_t direction,
                     int32_t threads) {
  const std::shared_ptr<const VectorPlan> plan = vectorPlans().get(L);
  if (plan == nullptr) {
    fail(entry, "could not plan transforms of length " + std::to_string(L));
    return;
  }
  const bool real = kind == Kind::RealToComplex;
  const std::size_t inCount = static_cast<std::size_t>(m) * k * (real ? 1 : 2);
  if (overlaps(in, inCount, out, static_cast<std::size_t>(L) * k * 2)) {
    // Lane groups write their output before later groups read their input.
    double* copy = inputCopy.get(inCount);
    if (copy == nullptr) {
      fail(entry, "no memory for a copy of the " + std::to_string(inCount) + " input values");
      return;
    }
    std::memcpy(copy, in, inCount * sizeof(double));
    in = copy;
  }
  vec::Batch plain{};
  plain.in = in;
  plain.out = out;
  plain.length = L;
  plain.rows = m;
  plain.columns = k;
  plain.input = real ? vec::LaneInput::RealPair : vec::LaneInput::Complex;
  plain.inverse = direction > 0;
  plain.lanes = real ? (k + 1) / 2 : k;
  bool ok = true;
  if (!real && symmetricLanes.find(kernel.tests, in, m, L, k)) {
    for (const vec::Batch& b : symmetricLanes.batches(plain)) {
      ok = ok && runVectorBatch(kernel, *plan, b, threads);
    }
    if (ok) {
      symmetricLanes.finish(out, L);
    }
  } else {
    ok = runVectorBatch(kernel, *plan, plain, threads);
  }
  if (!ok) {
    fail(entry, "no memory for the transforms' work space (" +
                    std::to_string(plan->scratchDoubles(kernel.width)) + " doubles)");
  }
}

void transform(const char* entry, Kind kind, const double* in, double* out, int32_t L, int32_t m,
               int32_t k, int32_t direction) {
  if (L <= 0 || k <= 0) {
    return;
  }
  if (m <= 0) {
    std::fill(out, out + static_cast<std::size_t>(L) * k * 2, 0.0);
    return;
  }
  const std::optional<FftPath> path = fftActivePath();
  if (!path) {
    fail(entry, settingChoice().error);
    return;
  }
  const int32_t threads = requestedThreads.load(std::memory_order_relaxed);
  if (*path == FftPath::Fftw || L > kMaxVectorLength) {
    fftwTransform(entry, kind, in, out, L, m, k, direction, threads);
  } else {
    vectorTransform(entry, kernelOf(*path), kind, in, out, L, m, k, direction, threads);
  }
}

// Runs one batch of the entry point `entry`: whatever it throws (a mutex or a container that
// cannot get memory) is recorded rather than passed into the module's frames.
void runEntry(const char* entry, Kind kind, const double* in, double* out, int32_t L, int32_t m,
              int32_t k, int32_t direction) {
  detail::clearHostCallFailure();
  try {
    transform(entry, kind, in, out, L, m, k, direction);
  } catch (const std::bad_alloc&) {
    fail(entry, "no memory for the plan of length " + std::to_string(L));
  } catch (const std::exception& e) {
    fail(entry, e.what());
  }
}

} // namespace

void fail(const char* entry, const std::string& reason) {
  detail::recordHostCallFailure(entry, reason);
}

bool planRefusedByTest() {
  std::size_t left = planFailureCountdown.load(std::memory_order_relaxed);
  while (left > 0) {
    if (planFailureCountdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
      return left == 1;
    }
  }
  return false;
}

} // namespace zelrt::fft

namespace zelrt {

const char* fftPathName(FftPath path) {
  switch (path) {
  case FftPath::Fftw:
    return "fftw";
  case FftPath::Avx512:
    return "avx512";
  case FftPath::Avx2:
    return "avx2";
  case FftPath::Portable:
    return "portable";
  }
  return "?";
}

bool fftPathSupported(FftPath path) {
  return fft::cpuHas(path);
}

std::optional<FftPath> fftActivePath() {
  const int32_t forced = fft::pathOverride.load(std::memory_order_relaxed);
  if (forced >= 0) {
    return static_cast<FftPath>(forced);
  }
  return fft::settingChoice().path;
}

bool fftUsePath(std::optional<FftPath> path) {
  if (!path) {
    fft::pathOverride.store(-1, std::memory_order_relaxed);
    return true;
  }
  if (!fft::cpuHas(*path)) {
    return false;
  }
  fft::pathOverride.store(static_cast<int32_t>(*path), std::memory_order_relaxed);
  return true;
}

std::size_t fftPlanCount() {
  return fft::fftwPlanCount() + fft::vectorPlans().created();
}

void fftClearPlans() {
  fft::fftwClearPlans();
  fft::vectorPlans().clear();
}

void fftFailPlanAfter(std::size_t n) {
  fft::planFailureCountdown.store(n, std::memory_order_relaxed);
}

} // namespace zelrt

extern "C" {

// A count below 1 names no thread: it is refused and the count in force stays.
void zelrtFFTWSetNumThreads(int32_t n) {
  zelrt::detail::clearHostCallFailure();
  if (n < 1) {
    zelrt::fft::fail("zelrtFFTWSetNumThreads",
                     "a thread count of " + std::to_string(n) + " is not positive");
    return;
  }
  zelrt::fft::requestedThreads.store(n, std::memory_order_relaxed);
}

void zelrtFFTW_1D_R2C(const double* in, double* out, int32_t /*one*/, int32_t L, int32_t m,
                      int32_t k, int32_t direction) {
  zelrt::fft::runEntry("zelrtFFTW_1D_R2C", zelrt::fft::Kind::RealToComplex, in, out, L, m, k,
                       direction);
}

void zelrtFFTW_1D_C2C(const double* in, double* out, int32_t /*one*/, int32_t L, int32_t m,
                      int32_t k, int32_t direction) {
  zelrt::fft::runEntry("zelrtFFTW_1D_C2C", zelrt::fft::Kind::ComplexToComplex, in, out, L, m, k,
                       direction);
}

} // extern "C"
