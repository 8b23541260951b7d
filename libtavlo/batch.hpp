// A batch: many frame pairs analyzed in worker processes, each pair's outputs written as one
// complete set into the output directory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "libtavlo/file_identity.hpp"
#include "libtavlo/formats.hpp"
#include "libtavlo/frame.hpp"
#include "libtavlo/parameters.hpp"
#include "libtavlo/pool.hpp"
#include "libtavlo/sequence.hpp"

namespace tavlo {

struct BatchJob {
  std::vector<FramePair> pairs;
  Parameters parameters;
  FrameCrop crop;
  ReadOptions read;
  std::vector<Format> formats;
  std::filesystem::path outDir;
  int jobs = 1;
  std::filesystem::path extension; // the analysis extension each worker loads
  NoteSink note;                   // notes of the image readers, in the workers
  // Files the run reads besides the frames (the frame list), which no output may replace.
  std::vector<NamedPath> otherInputs;
};

struct BatchEvents {
  // In the parent, after each pair that finished (not after one that was stopped).
  std::function<void(std::size_t pair, const TaskResult& result)> onPair;
  // In the parent, about ten times a second.
  std::function<void()> onTick;
};

struct BatchOutcome {
  std::vector<std::optional<TaskResult>> results; // per pair; empty for pairs never started
  std::size_t done = 0, failed = 0, notDone = 0;
  bool interrupted = false;
  int signal = 0;           // the signal that stopped the batch
  std::string startFailure; // "could not start worker processes: ..." when none could run
  std::size_t workers = 0;  // how many worker processes the batch used at most
};

// Refuses (UsageError, before anything is created) an output that would replace a frame, a file
// of otherInputs or another output; then creates the output directory when missing and runs
// every pair. Throws IoError when the output directory cannot be created or written. A signal
// (SIGINT, SIGTERM, SIGHUP) stops the batch: no new pair starts, running pairs stop without output,
// finished pairs keep theirs.
BatchOutcome runBatch(const BatchJob& job, const BatchEvents& events, const PoolHooks& hooks = {});

} // namespace tavlo
