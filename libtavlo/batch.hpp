// A batch: many image pairs analyzed in worker processes, each pair's outputs written as one
// complete set into the output directory. Pairs of any size are tiled, and the tiles of all
// pairs share the workers (see batch.cpp).
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "libtavlo/analyzer.hpp"
#include "libtavlo/field.hpp"
#include "libtavlo/file_identity.hpp"
#include "libtavlo/formats.hpp"
#include "libtavlo/frame.hpp"
#include "libtavlo/parameters.hpp"
#include "libtavlo/pass_run.hpp"
#include "libtavlo/plot.hpp"
#include "libtavlo/pool.hpp"
#include "libtavlo/sequence.hpp"

namespace tavlo {

struct BatchJob {
  std::vector<FramePair> pairs;
  Parameters parameters;
  std::optional<PassRun> passes; // multi-pass analysis of every pair
  FrameCrop crop;
  ReadOptions read;
  std::vector<Format> formats;
  PlotOptions plot; // for the picture formats
  std::filesystem::path outDir;
  int jobs = 1;
  std::filesystem::path extension; // the analysis extension each worker loads
  NoteSink note;                   // notes of the image readers, in the workers
  // Leave the pairs whose every output exists (sets are written whole or not at all).
  bool skipExisting = false;
  // Hand each finished pair's field to BatchEvents::onField: a worker sends its arrays over the
  // pool's pipe, and a skipped pair's field is read back from its outputs (its csv, json or npy;
  // a pair whose outputs cannot be read back runs again).
  bool collectFields = false;
  // Files the run reads besides the frames (a frame list, a pairs file) and writes besides the
  // pairs' outputs (statistics): no output may replace an input or another output.
  std::vector<NamedPath> otherInputs, otherOutputs;
};

// The field formats a skipped pair's field can be read back from, best first.
inline constexpr Format kReadableFormats[] = {Format::Npy, Format::Csv, Format::Json};

// The pair's output of that format in the job's output directory.
std::filesystem::path outputPath(const BatchJob& job, const FramePair& pair, Format format);

struct BatchEvents {
  // In the parent, once it is known which pairs will run: how many (skipped ones left out).
  std::function<void(std::size_t toRun)> onStart;
  // In the parent, after each pair that finished (not after one that was stopped).
  std::function<void(std::size_t pair, const TaskResult& result)> onPair;
  // In the parent, about ten times a second.
  std::function<void()> onTick;
  // In the parent, with collectFields: the field of each pair that finished or was skipped.
  // The field lives only for the call, which must not throw.
  std::function<void(std::size_t pair, const Field& field)> onField;
};

struct BatchOutcome {
  std::vector<std::optional<TaskResult>> results; // per pair; empty for pairs never started
  std::vector<bool> skipped;                      // per pair: left because its outputs exist
  std::size_t done = 0, failed = 0, notDone = 0, skippedCount = 0;
  bool interrupted = false;
  int signal = 0;           // the signal that stopped the batch
  std::string startFailure; // "could not start worker processes: ..." when none could run
  std::size_t workers = 0;  // how many worker processes the batch used at most
};

// The extension a pair is analyzed with: each batch worker loads its own on first use.
using AnalyzerAccess = std::function<Analyzer&()>;

// One output of a pair: its file name in the output directory and its bytes.
struct PairOutput {
  std::filesystem::path name;
  std::string bytes;
};

// Reads both frames of the pair, analyzes them and renders every output format of the job,
// named as the batch names them (the pair's stem and the format's extension). Throws
// ProgramError (Interrupted when the analysis was stopped). The pair's field goes to `field`
// when one is given.
std::vector<PairOutput> renderPair(const BatchJob& job, const FramePair& pair,
                                   const AnalyzerAccess& analyzer, Field* field = nullptr);

// Writes a pair's outputs into `dir` as one set: all of them or none. Throws IoError.
void writePairOutputs(const std::filesystem::path& dir, const std::vector<PairOutput>& outputs);

// Creates the directory when missing and checks that outputs can be written there. Throws
// IoError.
void prepareOutputDirectory(const std::filesystem::path& dir);

// Refuses (UsageError, before anything is created) an output that would replace a frame, a file
// of otherInputs or another output. Then creates the output directory when missing and runs every
// pair (but those skipped). Throws
// IoError when the output directory cannot be created or written. A signal (SIGINT, SIGTERM,
// SIGHUP) stops the batch: no new pair starts, running pairs stop without output, finished pairs
// keep theirs.
BatchOutcome runBatch(const BatchJob& job, const BatchEvents& events, const PoolHooks& hooks = {});

} // namespace tavlo
