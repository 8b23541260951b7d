#include "libtavlo/batch.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <sys/wait.h>

#include "libtavlo/analyzer.hpp"
#include "libtavlo/errors.hpp"
#include "libtavlo/field_read.hpp"
#include "libtavlo/interrupt.hpp"
#include "libtavlo/outputs.hpp"
#include "libtavlo/stats.hpp"

namespace tavlo {
namespace {

double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// One pair, in a worker: the worker's own extension is loaded on its first pair.
TaskResult runPair(const BatchJob& job, const FramePair& pair,
                   std::unique_ptr<Analyzer>& analyzer) {
  try {
    Field field;
    std::vector<PairOutput> outputs = renderPair(
        job, pair,
        [&]() -> Analyzer& {
          if (!analyzer)
            analyzer = std::make_unique<Analyzer>(job.extension);
          return *analyzer;
        },
        &field);
    // A pair whose analysis has finished writes its whole set even after a stop request: the
    // set is small, and this way every output present belongs to a complete set.
    writePairOutputs(job.outDir, outputs);
    TaskResult done;
    if (job.collectFields)
      done.payload = packField(field);
    return done;
  } catch (const Interrupted&) {
    return {TaskResult::Status::Interrupted, {}};
  } catch (const ProgramError& e) {
    return {TaskResult::Status::Failed, formatReport(e)};
  }
}

bool allOutputsExist(const BatchJob& job, const FramePair& pair) {
  std::error_code ec;
  for (Format f : job.formats)
    if (!std::filesystem::is_regular_file(outputPath(job, pair, f), ec))
      return false;
  return true;
}

// The field of a pair whose outputs exist, from the first of them that reads back.
std::optional<Field> readBack(const BatchJob& job, const FramePair& pair) {
  for (Format f : kReadableFormats)
    if (std::find(job.formats.begin(), job.formats.end(), f) != job.formats.end()) {
      try {
        return readFieldOutput(outputPath(job, pair, f), f);
      } catch (const ProgramError&) {
      }
    }
  return std::nullopt;
}

} // namespace

std::filesystem::path outputPath(const BatchJob& job, const FramePair& pair, Format format) {
  return job.outDir / (pair.stem + extensionOf(format));
}

std::vector<PairOutput> renderPair(const BatchJob& job, const FramePair& pair,
                                   const AnalyzerAccess& analyzer, Field* fieldOut) {
  auto start = std::chrono::steady_clock::now();
  Image im1 = loadFrame(pair.first.path, job.crop, job.note, pair.first.page);
  Image im2 = loadFrame(pair.second.path, job.crop, job.note, pair.second.page);
  double readSeconds = secondsSince(start);
  Analyzer& a = analyzer();
  start = std::chrono::steady_clock::now();
  RunInfo info;
  Field field;
  if (job.passes) {
    PassRunResult r = analyzeWithPasses(a, im1, im2, job.parameters, *job.passes);
    field = std::move(r.field);
    info.passParameters = {{"passes", r.passes}, {"pass_tolerance", job.passes->tolerance}};
  } else {
    field = a.analyze(im1, im2, job.parameters);
  }
  double analysisSeconds = secondsSince(start);
  info.parameters = job.parameters;
  info.image1 = frameName(pair.first);
  info.image2 = frameName(pair.second);
  info.timing = {{"read_s", readSeconds}, {"analysis_s", analysisSeconds}};
  const OutputData data{field, info, im1};
  std::vector<PairOutput> outputs;
  for (Format f : job.formats)
    outputs.push_back({pair.stem + extensionOf(f), formatInfo(f).render(data)});
  if (fieldOut)
    *fieldOut = std::move(field);
  return outputs;
}

void writePairOutputs(const std::filesystem::path& dir, const std::vector<PairOutput>& outputs) {
  OutputSet set;
  for (const PairOutput& o : outputs)
    set.stageContent(dir / o.name, o.bytes);
  set.commit();
}

void prepareOutputDirectory(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir))
    throw IoError("cannot create the output directory '" + dir.string() + "'",
                  {ec ? ec.message() : "a file of that name is in the way"});
  OutputSet::checkTarget(dir / "probe");
}

BatchOutcome runBatch(const BatchJob& job, const BatchEvents& events, const PoolHooks& hooks) {
  prepareOutputDirectory(job.outDir);

  // The parent never loads the extension: each worker loads its own after the fork.
  interrupt::install(nullptr);

  BatchOutcome out;
  out.skipped.assign(job.pairs.size(), false);
  std::vector<std::size_t> todo; // the pool's task t is pair todo[t]
  for (std::size_t k = 0; k < job.pairs.size(); ++k) {
    if (job.skipExisting && !interrupt::requested() && allOutputsExist(job, job.pairs[k])) {
      if (!job.collectFields) {
        out.skipped[k] = true;
        continue;
      }
      if (std::optional<Field> field = readBack(job, job.pairs[k])) {
        out.skipped[k] = true;
        if (events.onField)
          events.onField(k, *field);
        continue;
      }
    }
    todo.push_back(k);
  }

  if (events.onStart)
    events.onStart(todo.size());

  std::unique_ptr<Analyzer> workerAnalyzer;
  std::function<TaskResult(std::size_t)> work = [&](std::size_t t) {
    return runPair(job, job.pairs[todo[t]], workerAnalyzer);
  };
  PoolOptions options;
  options.jobs = job.jobs;
  options.hooks = hooks;
  options.childInit = [] { interrupt::install(breakCheckFlag()); };
  // Pairs that finished but whose field did not arrive whole: failed, for whoever needs it.
  std::vector<std::pair<std::size_t, std::string>> uncollected;
  options.onResult = [&](std::size_t t, const TaskResult& r) {
    const std::size_t k = todo[t];
    if (r.status == TaskResult::Status::Ok && job.collectFields && events.onField) {
      try {
        events.onField(k, unpackField(r.payload));
      } catch (const ProgramError& e) {
        uncollected.emplace_back(k, formatReport(e));
        if (events.onPair)
          events.onPair(k, {TaskResult::Status::Failed, uncollected.back().second, {}});
        return;
      }
    }
    if (r.status != TaskResult::Status::Interrupted && events.onPair)
      events.onPair(k, r);
  };
  options.onTick = events.onTick;
  // A worker that was killed cannot clear its staging directory; its parent does.
  options.onWorkerExit = [&](pid_t pid, int status) {
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      OutputSet::removeLeftovers(job.outDir, pid);
  };
  // A stop while the existing outputs were looked at starts no worker.
  PoolOutcome pool;
  if (interrupt::requested()) {
    pool.results.resize(todo.size());
    pool.interrupted = true;
    pool.signal = interrupt::signal();
  } else {
    pool = runPool(todo.size(), work, options);
  }

  out.results.resize(job.pairs.size());
  for (std::size_t t = 0; t < todo.size(); ++t)
    out.results[todo[t]] = std::move(pool.results[t]);
  for (auto& [k, report] : uncollected)
    out.results[k] = TaskResult{TaskResult::Status::Failed, report, {}};
  out.interrupted = pool.interrupted;
  out.signal = pool.signal;
  out.startFailure = std::move(pool.startFailure);
  out.workers = pool.workers;
  for (std::size_t k = 0; k < job.pairs.size(); ++k) {
    const auto& r = out.results[k];
    if (out.skipped[k])
      ++out.skippedCount;
    else if (!r || r->status == TaskResult::Status::Interrupted)
      ++out.notDone;
    else if (r->status == TaskResult::Status::Ok)
      ++out.done;
    else
      ++out.failed;
  }
  return out;
}

} // namespace tavlo
