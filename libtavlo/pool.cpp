#include "libtavlo/pool.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "libtavlo/errors.hpp"
#include "libtavlo/file_io.hpp"
#include "libtavlo/interrupt.hpp"

namespace tavlo {
namespace {

// Parent to worker: header, then `length` payload bytes.
struct TaskHeader {
  uint64_t key;
  uint64_t length;
  uint32_t hasFd;
  uint32_t unused;
};

// Worker to parent: header, then the message and the payload.
struct ReplyHeader {
  uint64_t key;
  uint32_t kind; // a TaskResult::Status, or kNote
  uint32_t hasFd;
  uint64_t messageLength;
  uint64_t payloadLength;
};

// Why no worker could start, in the user's terms: a process limit, not a bare errno text.
std::string forkFailure(int err) {
  if (err == EAGAIN)
    return "too many processes (the limit on this user's processes is reached)";
  if (err == ENOMEM)
    return "out of memory";
  return std::strerror(err);
}

constexpr uint32_t kNote = 100;

// Sends the bytes, the first of them together with `fd` when it is one.
bool sendAll(int sock, const void* data, std::size_t n, int fd = -1) {
  const char* p = static_cast<const char*>(data);
  bool fdSent = fd < 0;
  while (n > 0) {
    iovec iov{const_cast<char*>(p), n};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (!fdSent) {
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    ssize_t w = ::sendmsg(sock, &msg, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0)
      return false;
    fdSent = true;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// One receive of up to n bytes; descriptors that come with them are appended to `fds`.
ssize_t receive(int sock, void* data, std::size_t n, std::vector<UniqueFd>& fds) {
  iovec iov{data, n};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)];
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t r = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
  if (r < 0)
    return r;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
      continue;
    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t k = 0; k < count; ++k) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(c) + k * sizeof(int), sizeof fd);
      fds.emplace_back(fd);
    }
  }
  return r;
}

bool receiveAll(int sock, void* data, std::size_t n, std::vector<UniqueFd>& fds) {
  char* p = static_cast<char*>(data);
  while (n > 0) {
    ssize_t r = receive(sock, p, n, fds);
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

bool sendReply(int sock, uint64_t key, uint32_t kind, const std::string& message,
               const std::string& payload, int fd) {
  ReplyHeader h{key, kind, fd >= 0 ? 1u : 0u, message.size(), payload.size()};
  return sendAll(sock, &h, sizeof h, fd) && sendAll(sock, message.data(), message.size()) &&
         sendAll(sock, payload.data(), payload.size());
}

[[noreturn]] void childMain(int sock, const std::function<TaskReply(WorkerTask&)>& work,
                            pid_t parent) {
  for (;;) {
    TaskHeader h{};
    std::vector<UniqueFd> fds;
    if (!receiveAll(sock, &h, sizeof h, fds))
      break; // the parent has no more work for us
    WorkerTask task;
    task.key = h.key;
    task.payload.resize(h.length);
    if (!receiveAll(sock, task.payload.data(), h.length, fds))
      break;
    if (h.hasFd && !fds.empty()) {
      task.fd = std::move(fds.front());
    }
    fds.clear();
    const uint64_t key = h.key;
    task.note = [sock, key](const std::string& bytes) {
      return sendReply(sock, key, kNote, {}, bytes, -1);
    };
    TaskReply r;
    if (interrupt::requested())
      r.result.status = TaskResult::Status::Interrupted;
    else {
      try {
        r = work(task);
      } catch (const std::exception& e) {
        r = {{TaskResult::Status::Failed, e.what()}, {}, {}};
      } catch (...) {
        r = {{TaskResult::Status::Failed, "unknown failure"}, {}, {}};
      }
    }
    task.fd.reset();
    if (!sendReply(sock, key, static_cast<uint32_t>(r.result.status), r.result.message, r.payload,
                   r.fd.get()))
      break;
    r.fd.reset();
    if (interrupt::requested())
      break;
  }
  std::fflush(stderr);
  // The end of the input, or a reply that cannot be sent, may mean the parent died: then its
  // death signal is on its way, and the worker ends by it now rather than race it to an exit
  // that would look like a finished worker.
  if (::getppid() != parent)
    ::raise(SIGKILL);
  ::_exit(interrupt::requested() ? exitStatusForSignal(interrupt::signal()) : 0);
}

struct Worker {
  pid_t pid = -1;
  int sock = -1;
  bool open = true; // the parent may still send it tasks
  std::optional<uint64_t> task;
  std::string buffer;
  std::vector<UniqueFd> fds; // received ahead of the messages that carry them
};

class Queue {
public:
  Queue(const std::function<TaskReply(WorkerTask&)>& work, const QueueOptions& options)
      : work_(work), options_(options), jobs_(static_cast<std::size_t>(std::max(1, options.jobs))) {
  }

  QueueOutcome run() {
    for (;;) {
      if (interrupt::requested() && !stopping_)
        stop();
      if (!stopping_)
        fill();
      if (workers_.empty())
        break;
      // Nothing running and nothing to start: nothing more will come.
      if (!stopping_ && !pending_ && std::none_of(workers_.begin(), workers_.end(), busy))
        closeIdle();
      wait();
      if (options_.onTick)
        options_.onTick();
    }
    outcome_.interrupted = stopping_ || interrupt::requested();
    outcome_.signal = interrupt::signal();
    if (!outcome_.interrupted && pending_)
      outcome_.startFailure = "could not start worker processes: " + startError_;
    return std::move(outcome_);
  }

private:
  static bool busy(const Worker& w) { return w.task.has_value(); }

  // Hands out tasks while a worker is free or can be started for them.
  void fill() {
    for (;;) {
      auto idle = std::find_if(workers_.begin(), workers_.end(),
                               [](const Worker& w) { return w.open && !w.task; });
      if (idle == workers_.end() && (workers_.size() >= jobs_ || spawnBlocked_))
        return;
      if (!pending_) {
        pending_ = options_.next ? options_.next() : std::nullopt;
        if (!pending_)
          return;
      }
      Worker* w = nullptr;
      if (idle != workers_.end())
        w = &*idle;
      else if (spawn())
        w = &workers_.back();
      else {
        spawnBlocked_ = true;
        return;
      }
      const int fd = pending_->fd.get();
      TaskHeader h{pending_->key, pending_->payload.size(), fd >= 0 ? 1u : 0u, 0};
      if (!sendAll(w->sock, &h, sizeof h, fd) ||
          !sendAll(w->sock, pending_->payload.data(), pending_->payload.size())) {
        // The worker is gone; the task waits for the next one.
        close(*w);
        continue;
      }
      w->task = pending_->key;
      pending_.reset();
    }
  }

  // Starts a worker; false (with the reason kept) when it cannot start.
  bool spawn() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      startError_ = openFailureReason(errno);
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
      // The child keeps only its own end: holding another worker's socket would keep that
      // worker from ever seeing the end of its input.
      for (Worker& w : workers_)
        ::close(w.sock);
      ::close(pair[0]);
      if (options_.childInit)
        options_.childInit();
      childMain(pair[1], work_, parent);
    }
    int forkErrno = errno;
    ::close(pair[1]);
    if (pid < 0) {
      startError_ = forkFailure(forkErrno);
      ::close(pair[0]);
      return false;
    }
    Worker w;
    w.pid = pid;
    w.sock = pair[0];
    workers_.push_back(std::move(w));
    outcome_.workers = std::max(outcome_.workers, workers_.size());
    return true;
  }

  // Tells the worker, by ending its input, that no task will come.
  static void close(Worker& w) {
    if (w.open)
      ::shutdown(w.sock, SHUT_WR);
    w.open = false;
  }

  void closeIdle() {
    for (Worker& w : workers_)
      if (!w.task)
        close(w);
  }

  void stop() {
    stopping_ = true;
    pending_.reset();
    for (Worker& w : workers_) {
      if (w.task)
        ::kill(w.pid, interrupt::signal() ? interrupt::signal() : SIGINT);
      else
        close(w);
    }
  }

  void wait() {
    std::vector<pollfd> fds;
    for (Worker& w : workers_)
      fds.push_back({w.sock, POLLIN, 0});
    int n = ::poll(fds.data(), fds.size(), 100);
    if (n <= 0)
      return; // timeout or EINTR: the caller looks at the interrupt flag
    std::vector<std::size_t> finished;
    for (std::size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].revents == 0)
        continue;
      Worker& w = workers_[k];
      char buf[65536];
      ssize_t r = receive(w.sock, buf, sizeof buf, w.fds);
      if (r < 0 && errno == EINTR)
        continue;
      if (r <= 0) {
        finished.push_back(k);
        continue;
      }
      w.buffer.append(buf, static_cast<std::size_t>(r));
      drain(w);
    }
    for (auto it = finished.rbegin(); it != finished.rend(); ++it)
      reap(*it);
  }

  void drain(Worker& w) {
    std::size_t at = 0;
    while (w.buffer.size() - at >= sizeof(ReplyHeader)) {
      ReplyHeader h;
      std::memcpy(&h, w.buffer.data() + at, sizeof h);
      const std::size_t body = h.messageLength + h.payloadLength;
      if (w.buffer.size() - at - sizeof h < body)
        break;
      const char* p = w.buffer.data() + at + sizeof h;
      TaskReply reply;
      reply.result.status = static_cast<TaskResult::Status>(h.kind);
      reply.result.message.assign(p, h.messageLength);
      reply.payload.assign(p + h.messageLength, h.payloadLength);
      if (h.hasFd && !w.fds.empty()) {
        reply.fd = std::move(w.fds.front());
        w.fds.erase(w.fds.begin());
      }
      at += sizeof h + body;
      if (h.kind == kNote) {
        if (options_.onNote)
          options_.onNote(h.key, reply.payload);
        continue;
      }
      w.task.reset();
      if (options_.onReply)
        options_.onReply(h.key, std::move(reply));
    }
    w.buffer.erase(0, at);
  }

  // The worker's socket has closed: it has exited or died.
  void reap(std::size_t k) {
    Worker w = std::move(workers_[k]);
    workers_.erase(workers_.begin() + static_cast<std::ptrdiff_t>(k));
    ::close(w.sock);
    int status = 0;
    while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
    }
    spawnBlocked_ = false; // its place may be taken again
    if (options_.onWorkerExit)
      options_.onWorkerExit(w.pid, status);
    if (!w.task)
      return;
    TaskReply reply;
    if (stopping_ || interrupt::requested()) {
      reply.result.status = TaskResult::Status::Interrupted;
    } else {
      reply.result.status = TaskResult::Status::Failed;
      reply.result.message =
          WIFSIGNALED(status)
              ? "the worker process died (signal " + std::to_string(WTERMSIG(status)) + ")"
              : "the worker process exited unexpectedly (status " +
                    std::to_string(WEXITSTATUS(status)) + ")";
    }
    if (options_.onReply)
      options_.onReply(*w.task, std::move(reply));
  }

  const std::function<TaskReply(WorkerTask&)>& work_;
  const QueueOptions& options_;
  const std::size_t jobs_;
  QueueOutcome outcome_;
  std::vector<Worker> workers_;
  std::optional<PoolTask> pending_; // taken from `next`, waiting for a worker
  bool spawnBlocked_ = false;       // the last start failed; retried once a worker has gone
  bool stopping_ = false;
  std::string startError_;
};

} // namespace

QueueOutcome runQueue(const std::function<TaskReply(WorkerTask&)>& work,
                      const QueueOptions& options) {
  // A worker that dies must not take the parent with it through a broken pipe.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &previous);
  QueueOutcome out = Queue(work, options).run();
  sigaction(SIGPIPE, &previous, nullptr);
  return out;
}

PoolOutcome runPool(std::size_t count, const std::function<TaskResult(std::size_t)>& work,
                    const PoolOptions& options) {
  PoolOutcome out;
  if (count == 0)
    return out;
  out.results.resize(count);
  std::size_t next = 0;
  QueueOptions q;
  q.jobs = options.jobs;
  q.childInit = options.childInit;
  q.next = [&]() -> std::optional<PoolTask> {
    if (next >= count)
      return std::nullopt;
    return PoolTask{next++, {}, {}};
  };
  q.onReply = [&](uint64_t key, TaskReply reply) {
    if (key >= count)
      return;
    TaskResult r = std::move(reply.result);
    r.payload = std::move(reply.payload);
    // The payload is for onResult alone: kept for every task, it would grow with the batch.
    out.results[key] = TaskResult{r.status, r.message, {}};
    if (options.onResult)
      options.onResult(static_cast<std::size_t>(key), r);
  };
  q.onTick = options.onTick;
  q.onWorkerExit = options.onWorkerExit;
  q.hooks = options.hooks;
  std::function<TaskReply(WorkerTask&)> run = [&](WorkerTask& t) {
    TaskResult r = work(static_cast<std::size_t>(t.key));
    std::string payload = std::move(r.payload);
    r.payload.clear();
    return TaskReply{std::move(r), std::move(payload), {}};
  };
  QueueOutcome ran = runQueue(run, q);
  out.interrupted = ran.interrupted;
  out.signal = ran.signal;
  out.startFailure = std::move(ran.startFailure);
  out.workers = ran.workers;
  return out;
}

} // namespace tavlo
