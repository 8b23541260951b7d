#include "libtavlo/batch.hpp"

#include <chrono>
#include <memory>
#include <set>
#include <sys/wait.h>

#include "libtavlo/analyzer.hpp"
#include "libtavlo/errors.hpp"
#include "libtavlo/file_identity.hpp"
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
    auto start = std::chrono::steady_clock::now();
    Image im1 = loadFrame(pair.first, job.crop, job.note, job.read);
    Image im2 = loadFrame(pair.second, job.crop, job.note, job.read);
    double readSeconds = secondsSince(start);
    if (!analyzer)
      analyzer = std::make_unique<Analyzer>(job.extension);
    start = std::chrono::steady_clock::now();
    Field field = analyzer->analyze(im1, im2, job.parameters);
    double analysisSeconds = secondsSince(start);
    RunInfo info;
    info.parameters = job.parameters;
    info.image1 = pair.first.string();
    info.image2 = pair.second.string();
    info.timing = {{"read_s", readSeconds}, {"analysis_s", analysisSeconds}};
    info.damaged = damageOf(im1, im2);
    // A pair whose analysis has finished writes its whole set even after a stop request: the
    // set is small, and this way every output present belongs to a complete set.
    OutputSet set;
    const OutputData data{field, info, im1};
    for (Format f : job.formats)
      stageOutput(set, f, job.outDir / (pair.stem + extensionOf(f)), data);
    set.commit();
    return {};
  } catch (const Interrupted&) {
    return {TaskResult::Status::Interrupted, {}};
  } catch (const ProgramError& e) {
    return {TaskResult::Status::Failed, formatReport(e)};
  }
}

// Every frame once, and the other files the run reads.
std::vector<NamedPath> batchInputs(const BatchJob& job) {
  std::vector<NamedPath> inputs;
  std::set<std::filesystem::path> seen;
  for (const FramePair& p : job.pairs)
    for (const std::filesystem::path* f : {&p.first, &p.second})
      if (seen.insert(*f).second)
        inputs.push_back({"frame", *f});
  for (const NamedPath& other : job.otherInputs)
    inputs.push_back(other);
  return inputs;
}

std::vector<NamedPath> batchOutputs(const BatchJob& job) {
  std::vector<NamedPath> outputs;
  for (const FramePair& p : job.pairs)
    for (Format f : job.formats)
      outputs.push_back(
          {std::string("--format ") + formatInfo(f).name, job.outDir / (p.stem + extensionOf(f))});
  return outputs;
}

} // namespace

BatchOutcome runBatch(const BatchJob& job, const BatchEvents& events, const PoolHooks& hooks) {
  checkOutputsApart(batchInputs(job), batchOutputs(job));
  std::error_code ec;
  std::filesystem::create_directories(job.outDir, ec);
  if (ec || !std::filesystem::is_directory(job.outDir))
    throw IoError("cannot create the output directory '" + job.outDir.string() + "'",
                  {ec ? ec.message() : "a file of that name is in the way"});
  OutputSet::checkTarget(job.outDir / "probe");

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
