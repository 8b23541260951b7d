#include "libtavlo/batch.hpp"

#include <chrono>
#include <memory>
#include <sys/wait.h>

#include "libtavlo/analyzer.hpp"
#include "libtavlo/errors.hpp"
#include "libtavlo/interrupt.hpp"
#include "libtavlo/outputs.hpp"

namespace tavlo {
namespace {

double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// One pair, in a worker: the worker's own extension is loaded on its first pair.
TaskResult runPair(const BatchJob& job, const FramePair& pair,
                   std::unique_ptr<Analyzer>& analyzer) {
  try {
    std::vector<PairOutput> outputs =
        renderPair(job, pair, [&](const Image& im1, const Image& im2, const Parameters& p) {
          if (!analyzer)
            analyzer = std::make_unique<Analyzer>(job.extension);
          return analyzer->analyze(im1, im2, p);
        });
    // A pair whose analysis has finished writes its whole set even after a stop request: the
    // set is small, and this way every output present belongs to a complete set.
    writePairOutputs(job.outDir, outputs);
    return {};
  } catch (const Interrupted&) {
    return {TaskResult::Status::Interrupted, {}};
  } catch (const ProgramError& e) {
    return {TaskResult::Status::Failed, formatReport(e)};
  }
}

} // namespace

std::vector<PairOutput> renderPair(const BatchJob& job, const FramePair& pair,
                                   const AnalyzeFrames& analyze) {
  auto start = std::chrono::steady_clock::now();
  Image im1 = loadFrame(pair.first, job.crop, job.note);
  Image im2 = loadFrame(pair.second, job.crop, job.note);
  double readSeconds = secondsSince(start);
  start = std::chrono::steady_clock::now();
  Field field = analyze(im1, im2, job.parameters);
  double analysisSeconds = secondsSince(start);
  RunInfo info;
  info.parameters = job.parameters;
  info.image1 = pair.first.string();
  info.image2 = pair.second.string();
  info.timing = {{"read_s", readSeconds}, {"analysis_s", analysisSeconds}};
  const OutputData data{field, info, im1};
  std::vector<PairOutput> outputs;
  for (Format f : job.formats)
    outputs.push_back({pair.stem + extensionOf(f), formatInfo(f).render(data)});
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
  std::unique_ptr<Analyzer> workerAnalyzer;
  std::function<TaskResult(std::size_t)> work = [&](std::size_t k) {
    return runPair(job, job.pairs[k], workerAnalyzer);
  };
  PoolOptions options;
  options.jobs = job.jobs;
  options.hooks = hooks;
  options.childInit = [] { interrupt::install(breakCheckFlag()); };
  options.onResult = [&](std::size_t k, const TaskResult& r) {
    if (r.status != TaskResult::Status::Interrupted && events.onPair)
      events.onPair(k, r);
  };
  options.onTick = events.onTick;
  // A worker that was killed cannot clear its staging directory; its parent does.
  options.onWorkerExit = [&](pid_t pid, int status) {
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      OutputSet::removeLeftovers(job.outDir, pid);
  };
  PoolOutcome pool = runPool(job.pairs.size(), work, options);

  BatchOutcome out;
  out.results = std::move(pool.results);
  out.interrupted = pool.interrupted;
  out.signal = pool.signal;
  out.startFailure = std::move(pool.startFailure);
  out.workers = pool.workers;
  for (const auto& r : out.results) {
    if (!r || r->status == TaskResult::Status::Interrupted)
      ++out.notDone;
    else if (r->status == TaskResult::Status::Ok)
      ++out.done;
    else
      ++out.failed;
  }
  return out;
}

} // namespace tavlo
