/*
 * Provides reusable aligned work memory, an overlap test for arrays, and threads that stay alive
 * between batches. A batch is published under mutex_ as task, context, part count and a new
 * generation number. Workers then run their parts unlocked, and the last to finish wakes the
 * waiting caller.
 */
#include <algorithm>
#include <cstdlib>
#include <new>
#include <system_error>

#include "common.hpp"

namespace zelrt::fft {

double* ScratchBuffer::get(std::size_t count) {
  if (count > capacity_) {
    // aligned_alloc wants a multiple of the alignment, so 9 doubles (72 bytes) become 128. Growing
    // drops the old contents and frees the block returned earlier.
    const std::size_t bytes = (count * sizeof(double) + 63) / 64 * 64;
    auto* grown = static_cast<double*>(std::aligned_alloc(64, bytes));
    if (grown == nullptr) {
      return nullptr;
    }
    data_.reset(grown);
    capacity_ = count;
  }
  return data_.get();
}

void ScratchBuffer::Free::operator()(double* p) const noexcept {
  std::free(p);
}

bool overlaps(const double* a, std::size_t na, const double* b, std::size_t nb) {
  const auto pa = reinterpret_cast<uintptr_t>(a);
  const auto pb = reinterpret_cast<uintptr_t>(b);
  // The ranges are half-open, so arrays that merely touch do not overlap.
  return pa < pb + nb * sizeof(double) && pb < pa + na * sizeof(double);
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) {
    t.join();
  }
}

void WorkerPool::run(int32_t parts, Task task, void* context) {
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
    // With 8 parts but 3 workers this gives 4: workers take parts 1 to 3, the caller 0 and 4 to 7.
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

void WorkerPool::loop(int32_t index) {
  // A worker started by run cannot take mutex_ until generation_ has been raised above 0, so it
  // joins that batch.
  uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
    if (stop_) {
      return;
    }
    seen = generation_;
    // pending_ does not count workers beyond the dispatched parts, so they must not decrement it.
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

WorkerPool& workerPool() {
  static WorkerPool pool;
  return pool;
}

} // namespace zelrt::fft
