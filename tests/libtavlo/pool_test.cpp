#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <unistd.h>

#include "libtavlo/interrupt.hpp"
#include "libtavlo/pool.hpp"
#include "tests/support/test_files.hpp"

namespace tavlo {
namespace {

using Status = TaskResult::Status;

// Each task writes a file named after itself holding the pid of the process that ran it.
TaskResult writePid(const std::filesystem::path& dir, std::size_t task) {
  testing::writeFile(dir / ("t" + std::to_string(task)), std::to_string(::getpid()));
  return {};
}

TEST(Pool, EveryTaskRunsOnceInAWorkerProcess) {
  testing::ScratchDir dir;
  PoolOptions options;
  options.jobs = 3;
  std::vector<std::size_t> order;
  options.onResult = [&](std::size_t t, const TaskResult&) { order.push_back(t); };
  auto work = [&](std::size_t t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return writePid(dir.path(), t);
  };
  PoolOutcome out = runPool(10, work, options);
  EXPECT_FALSE(out.interrupted);
  ASSERT_EQ(out.results.size(), 10u);
  std::set<std::string> pids;
  for (std::size_t t = 0; t < 10; ++t) {
    ASSERT_TRUE(out.results[t]) << t;
    EXPECT_EQ(out.results[t]->status, Status::Ok);
    pids.insert(testing::readFile(dir / ("t" + std::to_string(t))));
  }
  EXPECT_EQ(order.size(), 10u);
  EXPECT_EQ(pids.count(std::to_string(::getpid())), 0u); // never in the parent
  EXPECT_GE(pids.size(), 2u);
  EXPECT_LE(pids.size(), 3u);
}

TEST(Pool, FailuresAndCrashesStayWithTheirTasks) {
  PoolOptions options;
  options.jobs = 2;
  auto work = [](std::size_t t) -> TaskResult {
    if (t == 2)
      return {Status::Failed, "bad frame"};
    if (t == 4)
      throw std::runtime_error("thrown");
    if (t == 5)
      std::abort();
    return {};
  };
  PoolOutcome out = runPool(8, work, options);
  ASSERT_EQ(out.results.size(), 8u);
  for (std::size_t t = 0; t < 8; ++t) {
    SCOPED_TRACE(t);
    ASSERT_TRUE(out.results[t]);
    bool fails = t == 2 || t == 4 || t == 5;
    EXPECT_EQ(out.results[t]->status, fails ? Status::Failed : Status::Ok);
  }
  EXPECT_EQ(out.results[2]->message, "bad frame");
  EXPECT_EQ(out.results[4]->message, "thrown");
  EXPECT_NE(out.results[5]->message.find("signal"), std::string::npos);
}

TEST(Pool, InterruptStartsNoNewTaskAndStopsRunningOnes) {
  PoolOptions options;
  options.jobs = 2;
  options.childInit = [] { interrupt::install(nullptr); };
  // The parent interrupts itself after the third result, as Ctrl-C would.
  std::size_t seen = 0;
  options.onResult = [&](std::size_t, const TaskResult&) {
    if (++seen == 3)
      ::kill(::getpid(), SIGINT);
  };
  auto work = [](std::size_t t) -> TaskResult {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(t < 3 ? 20 : 400);
    while (std::chrono::steady_clock::now() < until)
      if (interrupt::requested())
        return {Status::Interrupted, {}};
    return {};
  };
  interrupt::install(nullptr);
  PoolOutcome out = runPool(20, work, options);
  interrupt::uninstall();
  EXPECT_TRUE(out.interrupted);
  std::size_t ok = 0, stopped = 0, never = 0;
  for (auto& r : out.results) {
    if (!r)
      ++never;
    else if (r->status == Status::Ok)
      ++ok;
    else if (r->status == Status::Interrupted)
      ++stopped;
  }
  EXPECT_GE(ok, 3u);
  EXPECT_GE(stopped, 1u);
  EXPECT_GE(never, 10u);
  EXPECT_EQ(ok + stopped + never, 20u);
}

} // namespace
} // namespace tavlo
