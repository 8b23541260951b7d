// Worker processes for a batch: tasks are handed out one at a time over pipes to forked
// children, so each child has its own address space and its own copy of whatever it loads.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tavlo {

struct TaskResult {
  enum class Status { Ok, Failed, Interrupted };
  Status status = Status::Ok;
  std::string message; // the error report for a failed task
  // Bytes a finished task hands to the parent: passed to onResult, not kept in the outcome.
  std::string payload;
};

// What the pool uses of the system, replaceable so that tests can make it fail.
struct PoolHooks {
  std::function<pid_t()> fork; // default ::fork
};

struct PoolOptions {
  int jobs = 1;
  // Runs in each child right after the fork, before its first task.
  std::function<void()> childInit;
  // Called in the parent after each finished task, and about ten times a second meanwhile.
  std::function<void(std::size_t task, const TaskResult& result)> onResult;
  std::function<void()> onTick;
  // Called in the parent once a worker has exited or died (waitpid status), before it is
  // replaced: the place to clear what a killed worker left behind.
  std::function<void(pid_t pid, int status)> onWorkerExit;
  PoolHooks hooks;
};

struct PoolOutcome {
  std::vector<std::optional<TaskResult>> results; // empty for tasks never started
  bool interrupted = false;
  int signal = 0;           // the stop signal the parent received, when interrupted
  std::string startFailure; // set when tasks were left because no worker could be started
  std::size_t workers = 0;  // the most workers that ran at once
};

// Runs work(0) ... work(count - 1) in min(jobs, count) children; `work` runs only in the
// children. A child dies with its parent (it gets SIGKILL when the parent goes), so no worker
// ever outlives the batch. After SIGINT, SIGTERM or SIGHUP (see interrupt.hpp) no further task
// starts, running tasks are told to stop with the same signal, and the call returns once every
// child has exited. A child that dies fails its current task and is replaced while tasks
// remain. When no worker can be started (fork or pipe failing) while tasks remain, the call
// returns with startFailure set and those tasks never started.
PoolOutcome runPool(std::size_t count, const std::function<TaskResult(std::size_t)>& work,
                    const PoolOptions& options);

} // namespace tavlo
