// What the FFT entry points' two implementations share: the batch kinds, failure recording,
// the test hook that refuses plans, work buffers, and the workers that run the parts of a split
// batch.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelrt::fft {

enum class Kind : uint8_t { RealToComplex, ComplexToComplex };

// Upper bound on the parts one batch is split into.
constexpr int32_t kMaxParts = 8;

// Records the failure of the entry point `entry` for this thread (see entry.cpp).
void fail(const char* entry, const std::string& reason);

// Test hook (fftFailPlanAfter): whether the plan being made now is to be refused.
bool planRefusedByTest();

// A work buffer, 64-byte aligned, grown to the largest need seen and then reused, so that
// steady-state calls allocate nothing. One per thread and purpose.
class ScratchBuffer {
public:
  // Room for count doubles; null when it cannot be had (the old buffer is kept then).
  double* get(std::size_t count);

private:
  struct Free {
    void operator()(double* p) const noexcept;
  };
  std::unique_ptr<double, Free> data_;
  std::size_t capacity_ = 0;
};

// Whether the na doubles at a and the nb doubles at b share storage.
bool overlaps(const double* a, std::size_t na, const double* b, std::size_t nb);

// Workers that run the parts of one split batch. Part 0 always runs on the calling thread.
class WorkerPool {
public:
  using Task = void (*)(void* context, int32_t part);

  WorkerPool() = default;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();

  // Runs task(context, part) for every part in 0..parts-1 and returns when all are done. A
  // second caller arriving while the pool is busy runs its parts itself, one after another.
  void run(int32_t parts, Task task, void* context);

private:
  void loop(int32_t index);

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

WorkerPool& workerPool();

// The FFTW implementation (fftw_path.cpp): one batch with `threads` requested.
void fftwTransform(const char* entry, Kind kind, const double* in, double* out, int32_t L,
                   int32_t m, int32_t k, int32_t direction, int32_t threads);
std::size_t fftwPlanCount();
void fftwClearPlans();

} // namespace zelrt::fft
