// FFT entry points of the generated-code runtime, on FFTW 3 in double precision.
//
// Each call transforms k columns of one array with one batched plan of FFTW's advanced
// interface. Column c of the input starts at element c * m; it is cut to L values or padded
// with zeros to L values; column c of the output starts at complex element c * L and receives
// all L bins. The inverse direction is scaled by 1 / L here, the caller applies no scaling.
//
// Plans are cached by everything that makes a cached plan valid for new arrays: kind, sign,
// length, input column distance, column count and the alignment class of both arrays. A shape
// already seen plans nothing. Only fftw_execute_* is thread-safe, so lookups and planning are
// serialized by one mutex; execution runs outside it.
//
// Threads: the requested count is honoured only for large batches, by splitting the columns
// between the calling thread and pooled workers, each part running a one-thread plan. Waking a
// worker costs tens of microseconds, more than it saves on the driver's usual batches, and
// FFTW's own threaded planner picks very slow real-input plans for some odd lengths.
//
// Failures: an entry point that cannot do its work (FFTW refuses a plan, a buffer cannot be
// had, anything else that throws) records the failure for its thread and returns without a
// result; nothing is thrown into the module's frames. The module's check after the call
// (zelrtCheckHostCallR2018a) raises it. Each call clears what the previous one recorded.
#include <fftw3.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "internal.hpp"

namespace zelrt::fft {
namespace {

// Batches of fewer points than this run on the calling thread whatever count was requested.
// Measured on this machine between other work (median of 400 calls, two parts against one):
// real 79 x 32 1.7 times slower, complex 79 x 79 0.92, complex 111 x 111 0.81, complex
// 159 x 159 0.62.
constexpr int64_t kSplitMinPoints = 16000;
// Upper bound on the parts one batch is split into.
constexpr int32_t kMaxParts = 8;

enum class Kind : uint8_t { RealToComplex, ComplexToComplex };

struct PlanKey {
  Kind kind;
  int32_t sign;
  int32_t length;
  int32_t inputDistance; // elements between the starts of two input columns
  int32_t columns;
  int32_t inputAlignment;
  int32_t outputAlignment;
  bool operator==(const PlanKey&) const = default;
};

struct PlanKeyHash {
  std::size_t operator()(const PlanKey& k) const noexcept {
    uint64_t h = static_cast<uint64_t>(k.kind) * 0x9E3779B97F4A7C15ull;
    for (int64_t v : {int64_t{k.sign}, int64_t{k.length}, int64_t{k.inputDistance},
                      int64_t{k.columns}, int64_t{k.inputAlignment}, int64_t{k.outputAlignment}}) {
      h ^= static_cast<uint64_t>(v) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    }
    return static_cast<std::size_t>(h);
  }
};

// Test hook: plans still to be made before one is refused (0: none is).
std::atomic<std::size_t> planFailureCountdown{0};

// Whether the test hook refuses the plan being made now.
bool planRefusedByTest() {
  std::size_t left = planFailureCountdown.load(std::memory_order_relaxed);
  while (left > 0) {
    if (planFailureCountdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
      return left == 1;
    }
  }
  return false;
}

class PlanCache {
public:
  PlanCache() = default;
  PlanCache(const PlanCache&) = delete;
  PlanCache& operator=(const PlanCache&) = delete;
  ~PlanCache() { clear(); }

  // The cached plan for key, planned on (in, out) when the key is new; null when FFTW refuses
  // the plan (nothing is cached then, so a later call plans again). FFTW_ESTIMATE neither
  // reads nor writes the arrays while planning, so the caller's own arrays can be used.
  fftw_plan get(const PlanKey& key, double* in, double* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = plans_.find(key); it != plans_.end()) {
      return it->second;
    }
    fftw_plan plan = make(key, in, out);
    if (plan == nullptr) {
      return nullptr;
    }
    plans_.emplace(key, plan);
    ++created_;
    return plan;
  }

  std::size_t created() {
    std::lock_guard<std::mutex> lock(mutex_);
    return created_;
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& entry : plans_) {
      fftw_destroy_plan(entry.second);
    }
    plans_.clear();
    created_ = 0;
  }

private:
  static fftw_plan make(const PlanKey& key, double* in, double* out) {
    if (planRefusedByTest()) {
      return nullptr;
    }
    int n[1] = {key.length};
    const unsigned flags = FFTW_ESTIMATE | FFTW_PRESERVE_INPUT;
    auto* cout = reinterpret_cast<fftw_complex*>(out);
    fftw_plan plan = nullptr;
    if (key.kind == Kind::RealToComplex) {
      plan = fftw_plan_many_dft_r2c(1, n, key.columns, in, nullptr, 1, key.inputDistance, cout,
                                    nullptr, 1, key.length, flags);
    } else {
      plan = fftw_plan_many_dft(1, n, key.columns, reinterpret_cast<fftw_complex*>(in), nullptr, 1,
                                key.inputDistance, cout, nullptr, 1, key.length, key.sign, flags);
    }
    // FFTW plans every rank-1 batch with positive sizes; a null plan means a broken library
    // (or memory exhausted inside it), which the caller reports.
    return plan;
  }

  std::mutex mutex_;
  std::unordered_map<PlanKey, fftw_plan, PlanKeyHash> plans_;
  std::size_t created_ = 0;
};

PlanCache& planCache() {
  static PlanCache cache;
  return cache;
}

// Workers that run the parts of one split batch. Part 0 always runs on the calling thread.
class WorkerPool {
public:
  using Task = void (*)(void* context, int32_t part);

  WorkerPool() = default;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) {
      t.join();
    }
  }

  // Runs task(context, part) for every part in 0..parts-1 and returns when all are done. A
  // second caller arriving while the pool is busy runs its parts itself, one after another.
  void run(int32_t parts, Task task, void* context) {
    std::unique_lock<std::mutex> busy(runMutex_, std::try_to_lock);
    if (!busy.owns_lock() || parts <= 1) {
      for (int32_t p = 0; p < parts; ++p) {
        task(context, p);
      }
      return;
    }
    int32_t dispatched = parts;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      try {
        while (static_cast<int32_t>(threads_.size()) < parts - 1) {
          const int32_t index = static_cast<int32_t>(threads_.size()) + 1;
          threads_.emplace_back([this, index] { loop(index); });
        }
      } catch (const std::system_error&) {
        // No more threads to be had: the parts without a worker run here.
      } catch (const std::bad_alloc&) {
        // No room to keep another worker: likewise.
      }
      dispatched = std::min(parts, static_cast<int32_t>(threads_.size()) + 1);
      task_ = task;
      context_ = context;
      parts_ = dispatched;
      pending_ = dispatched - 1;
      ++generation_;
    }
    wake_.notify_all();
    task(context, 0);
    for (int32_t p = dispatched; p < parts; ++p) {
      task(context, p);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return pending_ == 0; });
  }

private:
  void loop(int32_t index) {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) {
        return;
      }
      seen = generation_;
      if (index >= parts_) {
        continue;
      }
      Task task = task_;
      void* context = context_;
      lock.unlock();
      task(context, index);
      lock.lock();
      if (--pending_ == 0) {
        done_.notify_one();
      }
    }
  }

  std::mutex runMutex_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::vector<std::thread> threads_;
  Task task_ = nullptr;
  void* context_ = nullptr;
  int32_t parts_ = 0;
  int32_t pending_ = 0;
  uint64_t generation_ = 0;
  bool stop_ = false;
};

WorkerPool& workerPool() {
  static WorkerPool pool;
  return pool;
}

std::atomic<int32_t> requestedThreads{1};

// Per-thread buffer for columns that must be padded (or copied away from the output): grows to
// the largest batch seen and is reused, so steady-state calls allocate nothing.
class Scratch {
public:
  // Room for count doubles; null when it cannot be had (the old buffer is kept then).
  double* get(std::size_t count) {
    if (count > capacity_) {
      double* grown = fftw_alloc_real(count);
      if (grown == nullptr) {
        return nullptr;
      }
      data_.reset(grown);
      capacity_ = count;
    }
    return data_.get();
  }

private:
  struct FftwFree {
    void operator()(double* p) const noexcept { fftw_free(p); }
  };
  std::unique_ptr<double, FftwFree> data_;
  std::size_t capacity_ = 0;
};

thread_local Scratch scratch;

// One batch, prepared for the parts that execute it.
struct Batch {
  Kind kind;
  bool inverse;
  const double* in; // columns inputDistance elements apart
  double* out;
  int32_t length;
  int32_t inputDistance;
  int32_t parts;
  int32_t columns;
  int32_t width; // doubles per input element
  fftw_plan plans[kMaxParts];
};

int32_t firstColumn(const Batch& b, int32_t part) {
  return static_cast<int32_t>(static_cast<int64_t>(b.columns) * part / b.parts);
}

const double* partInput(const Batch& b, int32_t part) {
  return b.in + static_cast<std::ptrdiff_t>(firstColumn(b, part)) * b.inputDistance * b.width;
}

double* partOutput(const Batch& b, int32_t part) {
  return b.out + static_cast<std::ptrdiff_t>(firstColumn(b, part)) * b.length * 2;
}

void runPart(void* context, int32_t part) {
  const Batch& b = *static_cast<const Batch*>(context);
  const int32_t c0 = firstColumn(b, part);
  const int32_t c1 = firstColumn(b, part + 1);
  // The plans preserve their input, so executing on the caller's const data is safe.
  double* in = const_cast<double*>(partInput(b, part));
  double* out = partOutput(b, part);
  auto* cout = reinterpret_cast<fftw_complex*>(out);
  if (b.kind == Kind::RealToComplex) {
    fftw_execute_dft_r2c(b.plans[part], in, cout);
  } else {
    fftw_execute_dft(b.plans[part], reinterpret_cast<fftw_complex*>(in), cout);
  }
  const int32_t L = b.length;
  for (int32_t c = c0; c < c1; ++c) {
    double* col = b.out + static_cast<std::ptrdiff_t>(c) * L * 2;
    if (b.kind == Kind::RealToComplex) {
      // FFTW writes bins 0..L/2; the others are the conjugates of bins L - q.
      for (int32_t q = L / 2 + 1; q < L; ++q) {
        col[2 * q] = col[2 * (L - q)];
        col[2 * q + 1] = -col[2 * (L - q) + 1];
      }
      if (b.inverse) {
        // The transform of real data with sign +1 is the conjugate of the one with sign -1.
        for (int32_t q = 0; q < L; ++q) {
          col[2 * q + 1] = -col[2 * q + 1];
        }
      }
    }
    if (b.inverse) {
      const double scale = 1.0 / L;
      for (int32_t i = 0; i < 2 * L; ++i) {
        col[i] = scale * col[i];
      }
    }
  }
}

bool overlaps(const double* a, std::size_t na, const double* b, std::size_t nb) {
  const auto pa = reinterpret_cast<uintptr_t>(a);
  const auto pb = reinterpret_cast<uintptr_t>(b);
  return pa < pb + nb * sizeof(double) && pb < pa + na * sizeof(double);
}

// Records the failure of the entry point `entry` (see the top of this file).
void fail(const char* entry, const std::string& reason) {
  detail::recordHostCallFailure(entry, reason);
}

void transform(const char* entry, Kind kind, const double* in, double* out, int32_t L, int32_t m,
               int32_t k, int32_t direction) {
  if (L <= 0 || k <= 0) {
    return;
  }
  const std::size_t outCount = static_cast<std::size_t>(L) * k * 2;
  if (m <= 0) {
    std::fill(out, out + outCount, 0.0);
    return;
  }
  Batch b{};
  b.kind = kind;
  b.inverse = direction > 0;
  b.length = L;
  b.columns = k;
  b.width = kind == Kind::RealToComplex ? 1 : 2;
  b.in = in;
  b.out = out;
  b.inputDistance = m;
  const std::size_t inCount = static_cast<std::size_t>(m) * k * b.width;
  if (m < L || overlaps(in, inCount, out, outCount)) {
    // Pad (or cut) every column to L values in a buffer of our own.
    const int32_t keep = std::min(m, L);
    const std::size_t bufCount = static_cast<std::size_t>(L) * k * b.width;
    double* buf = scratch.get(bufCount);
    if (buf == nullptr) {
      fail(entry, "no memory for a buffer of " + std::to_string(bufCount) + " doubles");
      return;
    }
    for (int32_t c = 0; c < k; ++c) {
      const double* src = in + static_cast<std::size_t>(c) * m * b.width;
      double* dst = buf + static_cast<std::size_t>(c) * L * b.width;
      std::memcpy(dst, src, static_cast<std::size_t>(keep) * b.width * sizeof(double));
      std::fill(dst + static_cast<std::size_t>(keep) * b.width,
                dst + static_cast<std::size_t>(L) * b.width, 0.0);
    }
    b.in = buf;
    b.inputDistance = L;
  }
  const int32_t threads = requestedThreads.load(std::memory_order_relaxed);
  b.parts = 1;
  if (threads > 1 && static_cast<int64_t>(L) * k >= kSplitMinPoints) {
    b.parts = std::min({threads, k, kMaxParts});
  }
  // Real input is always transformed with sign -1 (the inverse is its conjugate).
  const int32_t sign = kind == Kind::RealToComplex ? FFTW_FORWARD : (b.inverse ? 1 : -1);
  for (int32_t p = 0; p < b.parts; ++p) {
    double* pin = const_cast<double*>(partInput(b, p));
    double* pout = partOutput(b, p);
    const PlanKey key{kind,
                      sign,
                      L,
                      b.inputDistance,
                      firstColumn(b, p + 1) - firstColumn(b, p),
                      fftw_alignment_of(pin),
                      fftw_alignment_of(pout)};
    b.plans[p] = planCache().get(key, pin, pout);
    if (b.plans[p] == nullptr) {
      fail(entry, "FFTW could not plan a batch of " + std::to_string(key.columns) +
                      " transforms of length " + std::to_string(L));
      return;
    }
  }
  if (b.parts == 1) {
    runPart(&b, 0);
  } else {
    workerPool().run(b.parts, runPart, &b);
  }
}

} // namespace
} // namespace zelrt::fft

namespace zelrt {

// Test hooks: plans created since the cache was last cleared, clearing it, and refusing a plan.
std::size_t fftPlanCount() {
  return fft::planCache().created();
}
void fftClearPlans() {
  fft::planCache().clear();
}
void fftFailPlanAfter(std::size_t n) {
  fft::planFailureCountdown.store(n, std::memory_order_relaxed);
}

} // namespace zelrt

namespace zelrt::fft {
namespace {

// Runs one batch of the entry point `entry`: whatever it throws (a mutex or a container that
// cannot get memory) is recorded rather than passed into the module's frames.
void runEntry(const char* entry, Kind kind, const double* in, double* out, int32_t L, int32_t m,
              int32_t k, int32_t direction) {
  detail::clearHostCallFailure();
  try {
    transform(entry, kind, in, out, L, m, k, direction);
  } catch (const std::exception& e) {
    fail(entry, e.what());
  }
}

} // namespace
} // namespace zelrt::fft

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
