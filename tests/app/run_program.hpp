// Runs the tavlo program as a child process and collects what it printed and how it ended.
#pragma once

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/test_files.hpp"

extern char** environ;

namespace tavlo::testing {

struct RunResult {
  int status = -1; // exit status, or 128 + signal
  std::string out, err;
};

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

  RunResult wait() {
    RunResult r;
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_)
      r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = readFile(outPath_);
    r.err = readFile(errPath_);
    std::filesystem::remove(outPath_);
    std::filesystem::remove(errPath_);
    return r;
  }

private:
  pid_t pid_ = -1;
  std::filesystem::path outPath_, errPath_;
  std::vector<std::string> env_;
};

inline RunResult run(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                     const std::vector<std::string>& extraEnv = {}) {
  return Running(args, cwd, extraEnv).wait();
}

} // namespace tavlo::testing
