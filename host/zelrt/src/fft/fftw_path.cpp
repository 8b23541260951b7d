// The FFTW path of the entry points: FFTW 3 in double precision, one batched plan of the
// advanced interface per call shape.
//
// Plans are cached by everything that makes a cached plan valid for new arrays: kind, sign,
// length, input column distance, column count and the alignment class of both arrays. A shape
// already seen plans nothing. FFTW's planner is process-wide and not reentrant: lookups and
// planning are serialized by one mutex here, and the planner is also made thread-safe for any
// other FFTW user in the process. Execution runs outside the lock.
//
// A cached plan is shared with every batch executing it: clearing the cache only drops the
// cache's reference, and the plan is destroyed when the last batch running it lets go.
//
// Threads: the requested count is honoured only for large batches, by splitting the columns
// between the calling thread and pooled workers, each part running a one-thread plan. Waking a
// worker costs tens of microseconds, more than it saves on the driver's usual batches, and
// FFTW's own threaded planner picks very slow real-input plans for some odd lengths.
#include <fftw3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>
#include <unordered_map>

#include "common.hpp"

namespace zelrt::fft {
namespace {

// Batches of fewer points than this run on the calling thread whatever count was requested.
// Measured on this machine between other work (median of 400 calls, two parts against one):
// real 79 x 32 1.7 times slower, complex 79 x 79 0.92, complex 111 x 111 0.81, complex
// 159 x 159 0.62.
constexpr int64_t kSplitMinPoints = 16000;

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

using SharedPlan = std::shared_ptr<std::remove_pointer_t<fftw_plan>>;

class PlanCache {
public:
  PlanCache() = default;
  PlanCache(const PlanCache&) = delete;
  PlanCache& operator=(const PlanCache&) = delete;
  // Plans still held at exit are left to the process: FFTW's own state may be gone by then.
  ~PlanCache() = default;

  // The cached plan for key, planned on (in, out) when the key is new; null when FFTW refuses
  // the plan (nothing is cached then, so a later call plans again). FFTW_ESTIMATE neither
  // reads nor writes the arrays while planning, so the caller's own arrays can be used.
  SharedPlan get(const PlanKey& key, double* in, double* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = plans_.find(key); it != plans_.end()) {
      return it->second;
    }
    fftw_plan plan = make(key, in, out);
    if (plan == nullptr) {
      return nullptr;
    }
    SharedPlan shared(plan, [this](fftw_plan p) {
      std::lock_guard<std::mutex> destroying(mutex_);
      fftw_destroy_plan(p);
    });
    plans_.emplace(key, shared);
    ++created_;
    return shared;
  }

  std::size_t created() {
    std::lock_guard<std::mutex> lock(mutex_);
    return created_;
  }

  // Drops the cache's references. The plans no batch is running are destroyed here, the others
  // by the last batch that holds them; both destroy under the lock (their deleter takes it).
  void clear() {
    std::unordered_map<PlanKey, SharedPlan, PlanKeyHash> dropped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      dropped.swap(plans_);
      created_ = 0;
    }
  }

private:
  static fftw_plan make(const PlanKey& key, double* in, double* out) {
    static std::once_flag threadSafe;
    std::call_once(threadSafe, [] { fftw_make_planner_thread_safe(); });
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
  std::unordered_map<PlanKey, SharedPlan, PlanKeyHash> plans_;
  std::size_t created_ = 0;
};

PlanCache& planCache() {
  // Never destroyed: a plan released by a worker during exit still finds its cache's mutex.
  static PlanCache* cache = new PlanCache;
  return *cache;
}

// Columns that must be padded (or copied away from the output).
thread_local ScratchBuffer scratch;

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
  SharedPlan plans[kMaxParts];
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
    fftw_execute_dft_r2c(b.plans[part].get(), in, cout);
  } else {
    fftw_execute_dft(b.plans[part].get(), reinterpret_cast<fftw_complex*>(in), cout);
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

} // namespace

void fftwTransform(const char* entry, Kind kind, const double* in, double* out, int32_t L,
                   int32_t m, int32_t k, int32_t direction, int32_t threads) {
  const std::size_t outCount = static_cast<std::size_t>(L) * k * 2;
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

std::size_t fftwPlanCount() {
  return planCache().created();
}

void fftwClearPlans() {
  planCache().clear();
}

} // namespace zelrt::fft
