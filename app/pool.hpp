// Worker processes for a batch: tasks are handed out one at a time over pipes to forked
// children, so each child has its own address space and its own copy of whatever it loads.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavlo {

struct TaskResult {
  enum class Status { Ok, Failed, Interrupted };
  Status status = Status::Ok;
  std::string message; // the error report for a failed task
};

struct PoolOptions {
  int jobs = 1;
  // Runs in each child right after the fork, before its first task.
  std::function<void()> childInit;
  // Called in the parent after each finished task, and about ten times a second meanwhile.
  std::function<void(std::size_t task, const TaskResult& result)> onResult;
  std::function<void()> onTick;
};

struct PoolOutcome {
  std::vector<std::optional<TaskResult>> results; // empty for tasks never started
  bool interrupted = false;
};

// Runs work(0) ... work(count - 1) in min(jobs, count) children; `work` runs only in the
// children. After Ctrl-C no further task starts, running tasks are told to stop (SIGINT), and
// the call returns once every child has exited. A child that dies fails its current task and
// is replaced while tasks remain.
PoolOutcome runPool(std::size_t count, const std::function<TaskResult(std::size_t)>& work,
                    const PoolOptions& options);

} // namespace tavlo
