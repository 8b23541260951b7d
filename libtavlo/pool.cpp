#include "libtavlo/pool.hpp"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "libtavlo/errors.hpp"
#include "libtavlo/interrupt.hpp"

namespace tavlo {
namespace {

constexpr std::size_t kNoTask = static_cast<std::size_t>(-1);

bool writeAll(int fd, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0)
      return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool readAll(int fd, void* data, std::size_t n) {
  char* p = static_cast<char*>(data);
  while (n > 0) {
    ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// Result message: task (u64), status (u32), message length (u32), payload length (u64), the
// message bytes, the payload bytes.
struct MessageHeader {
  uint64_t task;
  uint32_t status;
  uint32_t length;
  uint64_t payloadLength;
};

struct Worker {
  pid_t pid = -1;
  int commandFd = -1; // parent writes task numbers
  int resultFd = -1;  // parent reads results
  std::size_t task = kNoTask;
  std::string buffer;
};

[[noreturn]] void childMain(int commandFd, int resultFd,
                            const std::function<TaskResult(std::size_t)>& work) {
  for (;;) {
    uint64_t task = 0;
    if (!readAll(commandFd, &task, sizeof task))
      break; // the parent has no more work for us
    TaskResult r;
    if (interrupt::requested())
      r.status = TaskResult::Status::Interrupted;
    else {
      try {
        r = work(static_cast<std::size_t>(task));
      } catch (const std::exception& e) {
        r = {TaskResult::Status::Failed, e.what()};
      } catch (...) {
        r = {TaskResult::Status::Failed, "unknown failure"};
      }
    }
    MessageHeader h{task, static_cast<uint32_t>(r.status), static_cast<uint32_t>(r.message.size()),
                    r.payload.size()};
    if (!writeAll(resultFd, &h, sizeof h) ||
        !writeAll(resultFd, r.message.data(), r.message.size()) ||
        !writeAll(resultFd, r.payload.data(), r.payload.size()))
      break;
    if (interrupt::requested())
      break;
  }
  std::fflush(stderr);
  ::_exit(interrupt::requested() ? exitStatusForSignal(interrupt::signal()) : 0);
}

class Pool {
public:
  Pool(std::size_t count, const std::function<TaskResult(std::size_t)>& work,
       const PoolOptions& options)
      : count_(count), work_(work), options_(options) {
    outcome_.results.resize(count);
  }

  PoolOutcome run() {
    std::size_t jobs = static_cast<std::size_t>(std::max(1, options_.jobs));
    jobs = std::min(jobs, count_);
    for (std::size_t k = 0; k < jobs; ++k)
      if (!spawn())
        break;
    while (!workers_.empty()) {
      if (interrupt::requested() && !stopping_)
        stop();
      wait();
      if (options_.onTick)
        options_.onTick();
    }
    outcome_.interrupted = stopping_ || interrupt::requested();
    outcome_.signal = interrupt::signal();
    if (!outcome_.interrupted && next_ < count_)
      outcome_.startFailure = "could not start worker processes: " + startError_;
    return std::move(outcome_);
  }

private:
  // Starts a worker and hands it a task; false (with the reason kept) when it cannot start.
  bool spawn() {
    int command[2], result[2];
    if (::pipe(command) != 0) {
      startError_ = std::strerror(errno);
      return false;
    }
    if (::pipe(result) != 0) {
      startError_ = std::strerror(errno);
      ::close(command[0]);
      ::close(command[1]);
      return false;
    }
    std::fflush(nullptr);
    const pid_t parent = ::getpid();
    pid_t pid = options_.hooks.fork ? options_.hooks.fork() : ::fork();
    if (pid == 0) {
      // Die with the parent; and if it is gone already (before the request took hold), go.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent)
        ::_exit(1);
      // The child keeps only its own two pipe ends: holding another worker's command pipe
      // would keep that worker from ever seeing the end of its input.
      for (Worker& w : workers_) {
        ::close(w.commandFd);
        ::close(w.resultFd);
      }
      ::close(command[1]);
      ::close(result[0]);
      if (options_.childInit)
        options_.childInit();
      childMain(command[0], result[1], work_);
    }
    int forkErrno = errno;
    ::close(command[0]);
    ::close(result[1]);
    if (pid < 0) {
      startError_ = std::strerror(forkErrno);
      ::close(command[1]);
      ::close(result[0]);
      return false;
    }
    Worker w;
    w.pid = pid;
    w.commandFd = command[1];
    w.resultFd = result[0];
    workers_.push_back(std::move(w));
    outcome_.workers = std::max(outcome_.workers, workers_.size());
    dispatch(workers_.back());
    return true;
  }

  // Hands the worker its next task, or tells it (by closing its input) that there is none.
  void dispatch(Worker& w) {
    w.task = kNoTask;
    if (!stopping_ && next_ < count_) {
      uint64_t task = next_;
      if (writeAll(w.commandFd, &task, sizeof task)) {
        w.task = next_++;
        return;
      }
    }
    if (w.commandFd >= 0) {
      ::close(w.commandFd);
      w.commandFd = -1;
    }
  }

  void stop() {
    stopping_ = true;
    for (Worker& w : workers_) {
      if (w.task != kNoTask)
        ::kill(w.pid, interrupt::signal() ? interrupt::signal() : SIGINT);
      else if (w.commandFd >= 0) {
        ::close(w.commandFd);
        w.commandFd = -1;
      }
    }
  }

  void wait() {
    std::vector<pollfd> fds;
    for (Worker& w : workers_)
      fds.push_back({w.resultFd, POLLIN, 0});
    int n = ::poll(fds.data(), fds.size(), 100);
    if (n <= 0)
      return; // timeout or EINTR: the caller looks at the interrupt flag
    std::vector<std::size_t> finished;
    for (std::size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].revents == 0)
        continue;
      char buf[65536];
      ssize_t r = ::read(workers_[k].resultFd, buf, sizeof buf);
      if (r < 0 && errno == EINTR)
        continue;
      if (r <= 0) {
        finished.push_back(k);
        continue;
      }
      workers_[k].buffer.append(buf, static_cast<std::size_t>(r));
      drain(workers_[k]);
    }
    for (auto it = finished.rbegin(); it != finished.rend(); ++it)
      reap(*it);
  }

  void drain(Worker& w) {
    while (w.buffer.size() >= sizeof(MessageHeader)) {
      MessageHeader h;
      std::memcpy(&h, w.buffer.data(), sizeof h);
      const std::size_t total = sizeof h + h.length + h.payloadLength;
      if (w.buffer.size() < total)
        return;
      TaskResult r{static_cast<TaskResult::Status>(h.status), w.buffer.substr(sizeof h, h.length),
                   w.buffer.substr(sizeof h + h.length, h.payloadLength)};
      w.buffer.erase(0, total);
      record(static_cast<std::size_t>(h.task), r);
      dispatch(w);
    }
  }

  void record(std::size_t task, const TaskResult& r) {
    if (task >= count_)
      return;
    if (options_.onResult)
      options_.onResult(task, r);
    // The payload has been handed over; a long batch keeps only the statuses and messages.
    outcome_.results[task] = TaskResult{r.status, r.message, {}};
  }

  // The worker's result pipe has closed: it has exited or died.
  void reap(std::size_t k) {
    Worker w = std::move(workers_[k]);
    workers_.erase(workers_.begin() + static_cast<std::ptrdiff_t>(k));
    if (w.commandFd >= 0)
      ::close(w.commandFd);
    ::close(w.resultFd);
    int status = 0;
    while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (options_.onWorkerExit)
      options_.onWorkerExit(w.pid, status);
    if (w.task == kNoTask)
      return;
    TaskResult r;
    if (stopping_ || interrupt::requested()) {
      r.status = TaskResult::Status::Interrupted;
    } else {
      r.status = TaskResult::Status::Failed;
      r.message = WIFSIGNALED(status)
                      ? "the worker process died (signal " + std::to_string(WTERMSIG(status)) + ")"
                      : "the worker process exited unexpectedly (status " +
                            std::to_string(WEXITSTATUS(status)) + ")";
    }
    record(w.task, r);
    if (!stopping_ && next_ < count_)
      spawn();
  }

  std::size_t count_;
  const std::function<TaskResult(std::size_t)>& work_;
  const PoolOptions& options_;
  PoolOutcome outcome_;
  std::vector<Worker> workers_;
  std::size_t next_ = 0;
  bool stopping_ = false;
  std::string startError_;
};

} // namespace

PoolOutcome runPool(std::size_t count, const std::function<TaskResult(std::size_t)>& work,
                    const PoolOptions& options) {
  if (count == 0)
    return {};
  // A worker that dies must not take the parent with it through a broken pipe.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &previous);
  PoolOutcome out = Pool(count, work, options).run();
  sigaction(SIGPIPE, &previous, nullptr);
  return out;
}

} // namespace tavlo
