#include <cerrno>
#include <gtest/gtest.h>

#include "libtavlo/batch.hpp"
#include "libtavlo/writers.hpp"
#include "tests/support/test_files.hpp"
#include "tests/support/written_field.hpp"

namespace tavlo {
namespace {

// Pairs of three frames that need not exist: nothing below analyzes them.
std::vector<FramePair> threePairs(const testing::ScratchDir& dir) {
  std::vector<FrameRef> frames;
  for (const char* name : {"f1.npy", "f2.npy", "f3.npy", "f4.npy"})
    frames.push_back({dir / name});
  return pairFrames(frames, {});
}

PoolHooks noFork() {
  PoolHooks hooks;
  hooks.fork = [] {
    errno = EAGAIN;
    return pid_t{-1};
  };
  return hooks;
}

TEST(Batch, NoWorkerProcessIsAnErrorWithTheReason) {
  testing::ScratchDir dir;
  BatchJob job;
  job.pairs = threePairs(dir);
  job.formats = {Format::Csv};
  job.outDir = dir / "out";
  job.jobs = 2;
  std::size_t reported = 0;
  BatchEvents events;
  events.onPair = [&](std::size_t, const TaskResult&, const PairReport*) { ++reported; };
  BatchOutcome out = runBatch(job, events, noFork());
  EXPECT_EQ(out.startFailure, "could not start worker processes: too many processes (the limit on "
                              "this user's processes is reached)");
  EXPECT_EQ(out.done, 0u);
  EXPECT_EQ(out.notDone, 3u);
  EXPECT_FALSE(out.interrupted);
  EXPECT_EQ(reported, 0u);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "out"));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
}

// Skipping needs no worker: a pair is left when every output of its set is there, and with
// fields collected its field comes from those outputs. A pair with a missing or unreadable
// output is not skipped.
TEST(Batch, SkipExistingLeavesCompleteSetsAndReadsTheirFieldsBack) {
  testing::ScratchDir dir;
  BatchJob job;
  job.pairs = threePairs(dir);
  job.formats = {Format::Csv, Format::Vtk};
  job.outDir = dir / "out";
  job.skipExisting = true;
  job.collectFields = true;
  std::filesystem::create_directories(job.outDir);
  const Results f1 = testing::writtenResults(Field({8.5}, {8.5, 24.5}, {0.25, NAN}, {-1, 2}));
  const RunInfo info;
  testing::writeFile(job.outDir / "f1.csv", renderCsv(f1, info));
  testing::writeFile(job.outDir / "f1.vtk", renderVtk(f1));
  testing::writeFile(job.outDir / "f2.csv", renderCsv(f1, info)); // no f2.vtk: an incomplete set
  testing::writeFile(job.outDir / "f3.csv", "not a table\n");
  testing::writeFile(job.outDir / "f3.vtk", renderVtk(f1));

  std::vector<std::size_t> fields, started;
  std::optional<Field> got;
  BatchEvents events;
  events.onStart = [&](std::size_t toRun) { started.push_back(toRun); };
  events.onField = [&](std::size_t k, const Field& f) {
    fields.push_back(k);
    got = f;
  };
  BatchOutcome out = runBatch(job, events, noFork());
  EXPECT_EQ(started, std::vector<std::size_t>{2});
  EXPECT_EQ(fields, std::vector<std::size_t>{0});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->iu()[0], 0.25);
  EXPECT_TRUE(std::isnan(got->iu()[1]));
  EXPECT_EQ(got->iv()[1], 2);
  EXPECT_EQ(out.skipped, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(out.skippedCount, 1u);
  EXPECT_EQ(out.notDone, 2u);

  // Without fields to collect, existence is enough.
  job.collectFields = false;
  out = runBatch(job, events, noFork());
  EXPECT_EQ(out.skipped, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(out.skippedCount, 2u);
  EXPECT_TRUE(out.startFailure.find("could not start") == 0) << out.startFailure;
}

} // namespace
} // namespace tavlo
