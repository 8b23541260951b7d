#include <cerrno>
#include <gtest/gtest.h>

#include "libtavlo/batch.hpp"
#include "tests/support/test_files.hpp"

namespace tavlo {
namespace {

TEST(Batch, NoWorkerProcessIsAnErrorWithTheReason) {
  testing::ScratchDir dir;
  BatchJob job;
  job.pairs = pairFrames({dir / "f1.npy", dir / "f2.npy", dir / "f3.npy"}, Pairing::Sequential);
  job.formats = {Format::Csv};
  job.outDir = dir / "out";
  job.jobs = 2;
  PoolHooks hooks;
  hooks.fork = [] {
    errno = EAGAIN;
    return pid_t{-1};
  };
  std::size_t reported = 0;
  BatchEvents events;
  events.onPair = [&](std::size_t, const TaskResult&, const PairReport*) { ++reported; };
  BatchOutcome out = runBatch(job, events, hooks);
  EXPECT_EQ(out.startFailure, "could not start worker processes: Resource temporarily unavailable");
  EXPECT_EQ(out.done, 0u);
  EXPECT_EQ(out.notDone, 2u);
  EXPECT_FALSE(out.interrupted);
  EXPECT_EQ(reported, 0u);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "out"));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
}

} // namespace
} // namespace tavlo
