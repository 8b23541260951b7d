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
#include "libtavlo/mask_source.hpp"
#include "libtavlo/parameters.hpp"
#include "libtavlo/pass_run.hpp"
#include "libtavlo/plot.hpp"
#include "libtavlo/pool.hpp"
#include "libtavlo/results.hpp"
#include "libtavlo/sequence.hpp"

namespace tavlo {

struct BatchJob {
  std::vector<FramePair> pairs;
  Parameters parameters;
  std::optional<PassRun> passes; // multi-pass analysis of every pair
  FrameCrop crop;
  ResultOptions options;
  MaskSource mask;
  // Pictures: without a range, the first pair's colour range serves every pair, so that the
  // frames of a sequence share one scale.
  PlotOptions plot;
  ReadOptions read;
  std::vector<Format> formats;
  std::filesystem::path outDir;
  int jobs = 1;
  std::filesystem::path extension; // the analysis extension each worker loads
  NoteSink note; // notes of the image readers, in the workers (they also go in the reports)
  // Leave the pairs whose every output exists (sets are written whole or not at all).
  bool skipExisting = false;
  // Hand each finished pair's field to BatchEvents::onField: a worker sends its arrays over the
  // pool's pipe, and a skipped pair's field is read back from its outputs (its csv, json or npy;
  // a pair whose outputs cannot be read back runs again). The field is the one the outputs
  // show (statsField), so that a resumed batch gives the same statistics to the bit.
  bool collectFields = false;
  // Files the run reads besides the frames (a frame list, a pairs file) and writes besides the
  // pairs' outputs (statistics): no output may replace an input or another output.
  std::vector<NamedPath> otherInputs, otherOutputs;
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

// The field formats a skipped pair's field can be read back from, best first.
inline constexpr Format kReadableFormats[] = {Format::Npy, Format::Csv, Format::Json};

// The pair's output of that format in the job's output directory.
std::filesystem::path outputPath(const BatchJob& job, const FramePair& pair, Format format);

struct BatchEvents {
  // In the parent, once it is known which pairs will run: how many (skipped ones left out).
  std::function<void(std::size_t toRun)> onStart;
  // In the parent, after each pair that finished (not after one that was stopped).
  // report is null for a pair that failed.
  std::function<void(std::size_t pair, const TaskResult& result, const PairReport* report)> onPair;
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
  StatusCounts counts;      // over the pairs that finished
  std::size_t hdf5Frames = 0;
  std::string hdf5Failure; // why the HDF5 file could not be written, when it could not
};

// The extension a pair is analyzed with: each batch worker loads its own on first use.
using AnalyzerAccess = std::function<Analyzer&()>;

// One output of a pair: its file name in the output directory and its bytes.
struct PairOutput {
  std::filesystem::path name;
  std::string bytes;
};

// What a rendered pair gives besides its outputs, each part when asked for.
struct PairProducts {
  PairReport report;
  std::optional<GridLayers> frame; // the pair's frame of the HDF5 file (when job.hdf5 is set)
  std::optional<Field> field;      // statsField of the results (when job.collectFields)
};

// Reads both frames of the pair, analyzes them (with the job's passes when given), computes
// the results (validation, mask, units, derived fields) and renders every output format of the
// job, named as the batch names them (the pair's stem and the format's extension). Throws
// ProgramError (Interrupted when the analysis was stopped). The report, the HDF5 frame and the
// statistics field go to `products` when given.
std::vector<PairOutput> renderPair(const BatchJob& job, const FramePair& pair,
                                   const AnalyzerAccess& analyzer,
                                   PairProducts* products = nullptr);

// Writes a pair's outputs into `dir` as one set: all of them or none. Throws IoError.
void writePairOutputs(const std::filesystem::path& dir, const std::vector<PairOutput>& outputs);

// Creates the directory when missing and checks that outputs can be written there. Throws
// IoError.
void prepareOutputDirectory(const std::filesystem::path& dir);

// Refuses (UsageError, before anything is created) an output that would replace a frame, a file
// of otherInputs or another output (the HDF5 file included). Then creates the output directory
// when missing and runs every pair (but those skipped). Throws IoError when the output directory
// or the HDF5 file cannot be created or written. A signal (SIGINT, SIGTERM, SIGHUP) stops the
// batch: no new pair starts, running pairs stop without output, finished pairs keep theirs.
BatchOutcome runBatch(const BatchJob& job, const BatchEvents& events, const PoolHooks& hooks = {});

} // namespace tavlo
