#include <cerrno>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "libtavlo/interrupt.hpp"
#include "libtavlo/output_set.hpp"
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

// A fork that fails from its n-th call on (0: at once), as when the process limit is reached.
std::function<pid_t()> forkFailingFrom(int n) {
  auto calls = std::make_shared<int>(0);
  return [calls, n]() -> pid_t {
    if ((*calls)++ >= n) {
      errno = EAGAIN;
      return -1;
    }
    return ::fork();
  };
}

TEST(Pool, NoWorkerThatCanStartIsAFailureNotAnEmptySuccess) {
  PoolOptions options;
  options.jobs = 4;
  options.hooks.fork = forkFailingFrom(0);
  bool ran = false;
  PoolOutcome out = runPool(
      5,
      [&](std::size_t) {
        ran = true;
        return TaskResult{};
      },
      options);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(out.interrupted);
  EXPECT_EQ(out.startFailure, "could not start worker processes: too many processes (the limit on "
                              "this user's processes is reached)");
  EXPECT_EQ(out.workers, 0u);
  for (const auto& r : out.results)
    EXPECT_FALSE(r);
}

TEST(Pool, FewerWorkersThanAskedStillRunEveryTask) {
  testing::ScratchDir dir;
  PoolOptions options;
  options.jobs = 4;
  options.hooks.fork = forkFailingFrom(1);
  PoolOutcome out = runPool(
      6, [&](std::size_t t) { return writePid(dir.path(), t); }, options);
  EXPECT_TRUE(out.startFailure.empty()) << out.startFailure;
  EXPECT_EQ(out.workers, 1u);
  for (const auto& r : out.results)
    EXPECT_TRUE(r && r->status == Status::Ok);
}

// The only worker dies and cannot be replaced: its task failed, the others never started,
// and the outcome says why.
TEST(Pool, AWorkerThatCannotBeReplacedEndsTheRunWithTheReason) {
  PoolOptions options;
  options.jobs = 1;
  options.hooks.fork = forkFailingFrom(1);
  PoolOutcome out = runPool(
      3, [](std::size_t) -> TaskResult { std::abort(); }, options);
  ASSERT_TRUE(out.results[0]);
  EXPECT_EQ(out.results[0]->status, Status::Failed);
  EXPECT_FALSE(out.results[1]);
  EXPECT_FALSE(out.results[2]);
  EXPECT_EQ(out.startFailure, "could not start worker processes: too many processes (the limit on "
                              "this user's processes is reached)");
}

// A worker killed while it writes: the parent hears of it with the worker's pid, which is
// what it needs to clear the worker's staging directory.
TEST(Pool, AKilledWorkerIsReportedSoThatItsLeftoversCanGo) {
  testing::ScratchDir dir;
  PoolOptions options;
  options.jobs = 1;
  std::vector<std::pair<pid_t, int>> exits;
  options.onWorkerExit = [&](pid_t pid, int status) {
    exits.emplace_back(pid, status);
    OutputSet::removeLeftovers(dir.path(), pid);
  };
  PoolOutcome out = runPool(
      2,
      [&](std::size_t t) -> TaskResult {
        if (t == 0) {
          OutputSet set;
          set.stageContent(dir / "half.csv", "1,2");
          ::raise(SIGKILL);
        }
        return {};
      },
      options);
  ASSERT_EQ(exits.size(), 2u); // the killed worker and its replacement
  EXPECT_TRUE(WIFSIGNALED(exits[0].second));
  EXPECT_EQ(WTERMSIG(exits[0].second), SIGKILL);
  EXPECT_TRUE(WIFEXITED(exits[1].second));
  EXPECT_EQ(out.results[0]->status, Status::Failed);
  EXPECT_EQ(out.results[1]->status, Status::Ok);
  EXPECT_TRUE(dir.entries().empty());
}

struct StopSignal {
  int signal;
  int workerStatus; // what a stopped worker exits with
};

// SIGTERM and SIGHUP stop a pool as SIGINT does, and the workers are told with the same signal.
TEST(Pool, EveryStopSignalStopsThePoolAndReachesTheWorkers) {
  const StopSignal cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
  for (const StopSignal& c : cases) {
    SCOPED_TRACE(c.signal);
    testing::ScratchDir dir;
    PoolOptions options;
    options.jobs = 2;
    options.childInit = [] { interrupt::install(nullptr); };
    std::vector<int> statuses;
    options.onWorkerExit = [&](pid_t, int status) { statuses.push_back(status); };
    // The signal comes once two long tasks have started, after two short ones finished.
    bool sent = false;
    options.onTick = [&] {
      if (!sent && std::filesystem::exists(dir / "long2") &&
          std::filesystem::exists(dir / "long3")) {
        sent = true;
        ::kill(::getpid(), c.signal);
      }
    };
    auto work = [&](std::size_t t) -> TaskResult {
      if (t >= 2)
        testing::writeFile(dir / ("long" + std::to_string(t)), "");
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(t < 2 ? 1 : 5000);
      while (std::chrono::steady_clock::now() < until)
        if (interrupt::requested())
          return {Status::Interrupted, {}};
      return {};
    };
    interrupt::install(nullptr);
    PoolOutcome out = runPool(10, work, options);
    interrupt::uninstall();
    EXPECT_TRUE(out.interrupted);
    EXPECT_EQ(out.signal, c.signal);
    EXPECT_TRUE(out.results[0] && out.results[1]);
    // Both workers were busy when the signal came: each stops its task and says why.
    ASSERT_EQ(statuses.size(), 2u);
    for (int st : statuses) {
      ASSERT_TRUE(WIFEXITED(st));
      EXPECT_EQ(WEXITSTATUS(st), c.workerStatus);
    }
    for (std::size_t t = 4; t < 10; ++t)
      EXPECT_FALSE(out.results[t]) << t;
  }
}

// ---- the queue: tasks handed out as they come, with bytes and descriptors both ways ----

UniqueFd memoryFile(const std::string& content) {
  UniqueFd fd(::memfd_create("pool-test", MFD_CLOEXEC));
  EXPECT_EQ(::write(fd.get(), content.data(), content.size()),
            static_cast<ssize_t>(content.size()));
  return fd;
}

std::string contentOf(int fd) {
  char buf[256];
  ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Each task exists only once the reply to the one before has come: one worker serves them all,
// whatever the number of jobs; a worker's note arrives before its reply; a descriptor handed to
// a worker is readable there, and one handed back is readable here.
TEST(Queue, TasksFromRepliesWithBytesNotesAndDescriptorsBothWays) {
  const UniqueFd shared = memoryFile("shared pixels");
  std::size_t next = 0, replies = 0;
  bool waiting = false;
  std::vector<std::string> events;
  QueueOptions q;
  q.jobs = 4;
  q.next = [&]() -> std::optional<PoolTask> {
    if (waiting || next == 5)
      return std::nullopt;
    waiting = true;
    return PoolTask{100 + next, "task " + std::to_string(next++), taskFd(shared.get())};
  };
  q.onNote = [&](uint64_t key, const std::string& note) {
    events.push_back(std::to_string(key) + " note " + note);
  };
  q.onReply = [&](uint64_t key, TaskReply r) {
    waiting = false;
    ++replies;
    EXPECT_EQ(r.result.status, TaskResult::Status::Ok);
    events.push_back(std::to_string(key) + " reply " + r.payload + " / " +
                     (r.fd ? contentOf(r.fd.get()) : "no file"));
  };
  const std::function<TaskReply(WorkerTask&)> work = [](WorkerTask& t) {
    t.note("started " + t.payload);
    return TaskReply{{}, t.payload + " saw " + contentOf(t.fd.get()), memoryFile(t.payload)};
  };
  QueueOutcome out = runQueue(work, q);
  EXPECT_FALSE(out.interrupted);
  EXPECT_TRUE(out.startFailure.empty());
  EXPECT_EQ(out.workers, 1u);
  ASSERT_EQ(replies, 5u);
  ASSERT_EQ(events.size(), 10u);
  EXPECT_EQ(events[0], "100 note started task 0");
  EXPECT_EQ(events[1], "100 reply task 0 saw shared pixels / task 0");
  EXPECT_EQ(events[9], "104 reply task 4 saw shared pixels / task 4");
}

TEST(Queue, NothingToDoStartsNoWorker) {
  QueueOptions q;
  q.jobs = 3;
  q.next = [] { return std::optional<PoolTask>(); };
  bool ran = false;
  QueueOutcome out = runQueue(
      [&](WorkerTask&) {
        ran = true;
        return TaskReply{};
      },
      q);
  EXPECT_EQ(out.workers, 0u);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(out.startFailure.empty());
}

// A payload far larger than a socket buffer goes both ways intact.
TEST(Queue, LargePayloadsArriveWhole) {
  std::string big(3 << 20, '\0');
  for (std::size_t k = 0; k < big.size(); ++k)
    big[k] = static_cast<char>(k * 131 % 251);
  bool sent = false;
  std::string back;
  QueueOptions q;
  q.next = [&]() -> std::optional<PoolTask> {
    if (sent)
      return std::nullopt;
    sent = true;
    return PoolTask{7, big, {}};
  };
  q.onReply = [&](uint64_t, TaskReply r) { back = std::move(r.payload); };
  runQueue([](WorkerTask& t) { return TaskReply{{}, t.payload + t.payload, {}}; }, q);
  EXPECT_EQ(back, big + big);
}

} // namespace
} // namespace tavlo
