#include "session.hpp"

#include <chrono>
#include <optional>
#include <pybind11/pybind11.h>
#include <unistd.h>

namespace py = pybind11;

namespace tavlo::python {
namespace {

// How often a waiting caller looks at Python's signals: Ctrl-C is acted on within this time
// (the analysis itself checks its break flag after every window, far more often).
constexpr std::chrono::milliseconds kPoll{20};

void clearBreakFlag() {
  __atomic_store_n(breakCheckFlag(), 0, __ATOMIC_RELAXED);
}

} // namespace

Session& Session::current() {
  // Callers hold the GIL, which serialises this. Never destroyed in a forked child: there the
  // parent's session describes a thread that does not exist.
  static std::unique_ptr<Session> session;
  if (session && session->pid_ != ::getpid())
    (void)session.release();
  if (!session)
    session = std::make_unique<Session>();
  return *session;
}

Session::Session() : pid_(::getpid()), thread_([this] { loop(); }) {}

Session::~Session() {
  {
    std::lock_guard lock(m_);
    quit_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable())
    thread_.join();
}

void Session::loop() {
  std::unique_lock lock(m_);
  for (;;) {
    wake_.wait(lock, [this] { return quit_ || (work_ && !done_); });
    if (quit_)
      return;
    const std::function<void()>* work = work_;
    lock.unlock();
    std::exception_ptr error;
    try {
      (*work)();
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    error_ = error;
    done_ = true;
    finished_.notify_all();
  }
}

bool Session::waitDone(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_);
  return finished_.wait_for(lock, timeout, [this] { return done_; });
}

void Session::run(const std::function<void()>& work) {
  run(work, [] { __atomic_store_n(breakCheckFlag(), 1, __ATOMIC_RELAXED); });
}

void Session::run(const std::function<void()>& work, const std::function<void()>& stop) {
  std::unique_lock<std::timed_mutex> turn(call_, std::defer_lock);
  for (;;) {
    bool mine = false;
    {
      py::gil_scoped_release nogil;
      mine = turn.try_lock_for(kPoll);
    }
    if (mine)
      break;
    if (PyErr_CheckSignals() != 0)
      throw py::error_already_set();
  }

  // A flag left from an earlier call (raised after its last check) must not stop this one.
  clearBreakFlag();
  {
    std::lock_guard lock(m_);
    work_ = &work;
    done_ = false;
    error_ = nullptr;
  }
  wake_.notify_all();

  std::optional<py::error_already_set> signalled;
  for (;;) {
    bool done = false;
    {
      py::gil_scoped_release nogil;
      done = waitDone(kPoll);
    }
    if (done)
      break;
    if (!signalled && PyErr_CheckSignals() != 0) {
      signalled.emplace(); // takes the pending Python exception
      stop();
    }
  }
  std::exception_ptr error;
  {
    std::lock_guard lock(m_);
    error = error_;
    work_ = nullptr;
    error_ = nullptr;
  }
  clearBreakFlag();
  turn.unlock();
  if (signalled)
    throw *signalled;
  if (error)
    std::rethrow_exception(error);
}

Analyzer& Session::analyzer() {
  if (!analyzer_)
    analyzer_ = std::make_unique<Analyzer>(extensionPath());
  return *analyzer_;
}

} // namespace tavlo::python
