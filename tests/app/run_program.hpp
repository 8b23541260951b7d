// Runs the tavlo program as a child process and collects what it printed and how it ended.
#pragma once

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "libtavlo/npy.hpp"
#include "tests/support/test_files.hpp"

extern char** environ;

namespace tavlo::testing {

// The program under test, and a command line for it.
inline const std::string kProgram = TAVLO_PROGRAM;
inline std::vector<std::string> args(std::initializer_list<std::string> rest) {
  std::vector<std::string> a{kProgram};
  a.insert(a.end(), rest);
  return a;
}

inline void writeNpy(const std::filesystem::path& path, const Image& im) {
  const int64_t shape[] = {im.rows, im.cols};
  writeFile(path, encodeNpy(shape, im.pixels));
}

struct RunResult {
  int status = -1; // exit status, or 128 + signal
  std::string out, err;
  long maxRssKb = 0; // the child's peak resident memory
};

// Waits for the child and takes what it printed, removing the capture files.
inline RunResult finish(pid_t pid, const std::filesystem::path& outPath,
                        const std::filesystem::path& errPath) {
  RunResult r;
  int status = 0;
  rusage usage{};
  if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.maxRssKb = usage.ru_maxrss;
  }
  r.out = readFile(outPath);
  r.err = readFile(errPath);
  std::filesystem::remove(outPath);
  std::filesystem::remove(errPath);
  return r;
}

class Running {
public:
  Running(const std::vector<std::string>& args, const std::filesystem::path& cwd,
          const std::vector<std::string>& extraEnv = {})
      : outPath_(cwd / ".stdout"), errPath_(cwd / ".stderr") {
    std::vector<char*> argv;
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (char** e = environ; *e; ++e)
      env_.push_back(*e);
    for (const std::string& e : extraEnv)
      env_.push_back(e);
    std::vector<char*> envp;
    for (std::string& e : env_)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
      pid_ = -1;
  }
  pid_t pid() const { return pid_; }
  void signal(int sig) { ::kill(pid_, sig); }

  RunResult wait() { return finish(pid_, outPath_, errPath_); }

private:
  pid_t pid_ = -1;
  std::filesystem::path outPath_, errPath_;
  std::vector<std::string> env_;
};

inline RunResult run(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                     const std::vector<std::string>& extraEnv = {}) {
  return Running(args, cwd, extraEnv).wait();
}

// The status of a run whose limit could not be set up.
inline constexpr int kCouldNotLimit = 99;

// Runs the program where it may not create a single further process: its own user may have
// one process, itself. The limit does not bind root, so as root the program runs as the user
// nobody (the files it reads and the directory it writes must allow that).
inline RunResult runWithoutNewProcesses(const std::vector<std::string>& args,
                                        const std::filesystem::path& cwd) {
  const std::filesystem::path outPath = cwd / ".stdout", errPath = cwd / ".stderr";
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(cwd.c_str()))
      ::_exit(kCouldNotLimit);
    constexpr uid_t kNobody = 65534;
    if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
      ::_exit(kCouldNotLimit);
    const rlimit one{1, 1};
    if (::setrlimit(RLIMIT_NPROC, &one) != 0)
      ::_exit(kCouldNotLimit);
    ::execv(argv[0], argv.data());
    ::_exit(kCouldNotLimit);
  }
  return finish(pid, outPath, errPath);
}

// The test becomes the parent of whatever its program leaves behind: a worker that outlived
// the program would be its child afterwards.
inline void adoptOrphans() {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
}

// The children left, each waited for: those still running after a generous grace are killed
// and counted too.
inline std::vector<int> orphanStatuses() {
  std::vector<int> statuses;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    int status = 0;
    pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid > 0) {
      statuses.push_back(status);
      continue;
    }
    if (pid < 0)
      return statuses; // no children left
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(0, SIGKILL);
      return statuses;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Equal numbers, or both NaN.
inline bool same(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || a == b;
}

// The hidden entries of a directory: what a run must never leave behind.
inline std::vector<std::string> hiddenFiles(const ScratchDir& dir) {
  std::vector<std::string> out;
  for (const std::string& e : dir.entries())
    if (e[0] == '.')
      out.push_back(e);
  return out;
}

// The processes whose parent is `pid` now.
inline std::size_t childCount(pid_t pid) {
  std::size_t n = 0;
  for (auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    // stat: "pid (comm) state ppid ...", and comm may hold spaces and parentheses.
    const std::string stat = readFile(e.path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
      continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == pid)
      ++n;
  }
  return n;
}

} // namespace tavlo::testing
