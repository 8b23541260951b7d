// A batch: many frame pairs analyzed in worker processes, each pair's outputs written as one
// complete set into the output directory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "libtavlo/formats.hpp"
#include "libtavlo/frame.hpp"
#include "libtavlo/mask_source.hpp"
#include "libtavlo/parameters.hpp"
#include "libtavlo/plot.hpp"
#include "libtavlo/pool.hpp"
#include "libtavlo/results.hpp"
#include "libtavlo/sequence.hpp"

namespace tavlo {

struct BatchJob {
  std::vector<FramePair> pairs;
  Parameters parameters;
  FrameCrop crop;
  ResultOptions options;
  MaskSource mask;
  // Pictures: without a range, the first pair's colour range serves every pair, so that the
  // frames of a sequence share one scale.
  PlotOptions plot;
  std::vector<Format> formats;
  std::filesystem::path outDir;
  int jobs = 1;
  std::filesystem::path extension; // the analysis extension each worker loads
  // One HDF5 file for the whole batch (hdf5_sequence.hpp) when not empty: the finished pairs in
  // pair order, with hdf5Times (one per pair) in hdf5TimeUnit.
  std::filesystem::path hdf5;
  std::vector<double> hdf5Times;
  std::string hdf5TimeUnit = "frame";
};

// What a finished pair tells the parent besides its outputs.
struct PairReport {
  StatusCounts counts;
  std::size_t rows = 0, cols = 0;
  std::optional<ColourRange> colourRange; // what its pictures used
  std::vector<std::string> notes;         // of the image readers
};

struct BatchEvents {
  // In the parent, after each pair that finished (not after one that was stopped); report is
  // null for a pair that failed.
  std::function<void(std::size_t pair, const TaskResult& result, const PairReport* report)> onPair;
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
  StatusCounts counts;      // over the pairs that finished
  std::size_t hdf5Frames = 0;
  std::string hdf5Failure; // why the HDF5 file could not be written, when it could not
};

// Creates the output directory when missing, then runs every pair. Throws IoError when the
// output directory or the HDF5 file cannot be created or written. A signal (SIGINT, SIGTERM,
// SIGHUP) stops the batch: no new pair starts, running pairs stop without output, finished pairs
// keep theirs.
BatchOutcome runBatch(const BatchJob& job, const BatchEvents& events, const PoolHooks& hooks = {});

} // namespace tavlo
