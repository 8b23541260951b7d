// Worker processes: tasks are handed out one at a time over a socket pair to forked children,
// so each child has its own address space and its own copy of whatever it loads. A task and
// its reply are bytes, and each may carry one file descriptor (a shared memory file, say), which
// the other side receives as its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "libtavlo/unique_fd.hpp"

namespace tavlo {

struct TaskResult {
  enum class Status { Ok, Failed, Interrupted };
  Status status = Status::Ok;
  std::string message;      // the error report for a failed task
  std::string payload = {}; // what a finished task hands its parent besides its status
};

// What the pool uses of the system, replaceable so that tests can make it fail.
struct PoolHooks {
  std::function<pid_t()> fork; // default ::fork
};

// A task as the parent hands it out: a key of the caller's choosing (the reply comes back with
// it), bytes, and optionally a descriptor that the worker receives a copy of (the task owns
// it, so a task waiting for a worker keeps its file whatever the caller closes meanwhile).
struct PoolTask {
  std::uint64_t key = 0;
  std::string payload;
  UniqueFd fd;
};

// A descriptor of the same file for a task (invalid when none can be made).
inline UniqueFd taskFd(int fd) {
  return UniqueFd(fd >= 0 ? ::dup(fd) : -1);
}

// A task as the worker receives it.
struct WorkerTask {
  std::uint64_t key = 0;
  std::string payload;
  UniqueFd fd;
  // Sends bytes to the parent while the task runs (its onNote); false when they cannot go.
  std::function<bool(const std::string&)> note;
};

// A worker's answer to a task; the descriptor, if any, goes to the parent and is closed here.
struct TaskReply {
  TaskResult result;
  std::string payload;
  UniqueFd fd;
};

struct QueueOptions {
  int jobs = 1;
  // Runs in each child right after the fork, before its first task.
  std::function<void()> childInit;
  // In the parent, whenever a worker is free: the next task to start now, if there is one.
  // The run ends once no task is running and this has nothing.
  std::function<std::optional<PoolTask>()> next;
  // In the parent: the reply to a task. A task whose worker died has status Failed (and no
  // payload), one that was stopped has status Interrupted.
  std::function<void(std::uint64_t key, TaskReply reply)> onReply;
  std::function<void(std::uint64_t key, const std::string& note)> onNote;
  // In the parent, about ten times a second.
  std::function<void()> onTick;
  // In the parent once a worker has exited or died (waitpid status), before it is replaced:
  // the place to clear what a killed worker left behind.
  std::function<void(pid_t pid, int status)> onWorkerExit;
  PoolHooks hooks;
};

struct QueueOutcome {
  bool interrupted = false;
  int signal = 0;           // the stop signal the parent received, when interrupted
  std::string startFailure; // set when tasks were left because no worker could be started
  std::size_t workers = 0;  // the most workers that ran at once
};

// Runs the tasks that options.next hands out in up to `jobs` children, starting a child only
// when a task is there for it; `work` runs only in the children. A child dies with its parent
// (it gets SIGKILL when the parent goes), so no worker ever outlives the run. After SIGINT,
// SIGTERM or SIGHUP (see interrupt.hpp) no further task starts, running tasks are told to stop
// with the same signal, and the call returns once every child has exited. A child that dies
// fails its current task and is replaced while tasks remain. When no worker can be started
// (fork or socket failing) while a task waits, the call returns with startFailure set.
QueueOutcome runQueue(const std::function<TaskReply(WorkerTask&)>& work,
                      const QueueOptions& options);

struct PoolOptions {
  int jobs = 1;
  std::function<void()> childInit;
  // Called in the parent after each finished task, and about ten times a second meanwhile.
  std::function<void(std::size_t task, const TaskResult& result)> onResult;
  std::function<void()> onTick;
  std::function<void(pid_t pid, int status)> onWorkerExit;
  PoolHooks hooks;
};

struct PoolOutcome {
  // Empty for tasks never started; without their payloads, which only onResult sees.
  std::vector<std::optional<TaskResult>> results;
  bool interrupted = false;
  int signal = 0;
  std::string startFailure;
  std::size_t workers = 0;
};

// Runs work(0) ... work(count - 1) in min(jobs, count) children, as runQueue does.
PoolOutcome runPool(std::size_t count, const std::function<TaskResult(std::size_t)>& work,
                    const PoolOptions& options);

} // namespace tavlo
