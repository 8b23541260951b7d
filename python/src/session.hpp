// The process's one loaded extension, and the way Python calls into it: one call at a time, on
// the extension's own thread, while the calling thread waits without the GIL and keeps an eye
// on Python's signals.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <thread>

#include "libtavlo/analyzer.hpp"

namespace tavlo::python {

class Session {
public:
  // The session of this process; a process forked from one that had a session gets a fresh
  // one (the parent's thread and lock are not its own).
  static Session& current();

  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs `work` on the extension's thread once no other call is running, and returns when it
  // has finished; must be called with the GIL held, which is released while waiting. `work`
  // must not touch Python objects unless it takes the GIL itself. When Python reports a
  // signal meanwhile (Ctrl-C becomes KeyboardInterrupt), `stop` is called once, the call is
  // waited for, and the Python exception is raised (py::error_already_set); while still
  // waiting for another call to finish, the exception is raised at once. Otherwise an
  // exception of `work` is rethrown here.
  void run(const std::function<void()>& work, const std::function<void()>& stop);
  // Runs `work` with the default stop: the analysis's break flag, which ends a running
  // analysis at its next check (it then raises Interrupted).
  void run(const std::function<void()>& work);

  // The extension, loaded on first use. Only for work running under run().
  Analyzer& analyzer();

private:
  void loop();
  bool waitDone(std::chrono::milliseconds timeout);

  const pid_t pid_;
  std::timed_mutex call_; // held by the caller whose work is submitted or running
  std::mutex m_;
  std::condition_variable wake_, finished_;
  const std::function<void()>* work_ = nullptr;
  bool done_ = false, quit_ = false;
  std::exception_ptr error_;
  std::unique_ptr<Analyzer> analyzer_;
  std::thread thread_;
};

} // namespace tavlo::python
