// tavlo batch: many frame pairs in worker processes, with progress and a summary.
#include <cstdio>
#include <thread>
#include <unistd.h>

#include "app/commands.hpp"
#include "app/report.hpp"
#include "libtavlo/analyzer.hpp"
#include "libtavlo/batch.hpp"
#include "libtavlo/errors.hpp"
#include "libtavlo/progress.hpp"

namespace tavlo {

int runBatchCommand(const BatchCommand& c) {
  AnalysisSettings settings = parseAnalysisOptions(c.options);
  Pairing pairing = parsePairing(c.pairing);
  BatchJob job;
  job.formats = parseFormats(c.formats);
  if (!c.frames.empty() && !c.list.empty())
    throw UsageError("give the frames either on the command line or with --list, not both");
  std::vector<std::filesystem::path> frames;
  if (!c.list.empty()) {
    frames = readFrameList(c.list);
    job.otherInputs.push_back({"--list", c.list});
  } else
    frames.assign(c.frames.begin(), c.frames.end());
  job.pairs = pairFrames(frames, pairing);
  job.jobs = c.jobs;
  if (job.jobs < 0)
    throw UsageError("--jobs: " + std::to_string(job.jobs) + " is not a number of processes");
  if (job.jobs == 0)
    job.jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  job.parameters = settings.parameters;
  job.crop = settings.crop;
  job.read = settings.read;
  job.outDir = c.outDir;
  job.extension = extensionPath();
  job.note = printNote;

  Progress progress(job.pairs.size(), ::isatty(STDERR_FILENO) != 0);
  BatchEvents events;
  events.onPair = [&](std::size_t k, const TaskResult& r) {
    progress.finished(pairLabel(job.pairs[k]), r.status == TaskResult::Status::Ok, r.message);
  };
  events.onTick = [&] { progress.tick(); };
  BatchOutcome outcome = runBatch(job, events);
  progress.close();

  double seconds = progress.elapsedSeconds();
  std::printf("batch: %zu pairs: %zu done, %zu failed", job.pairs.size(), outcome.done,
              outcome.failed);
  if (outcome.notDone)
    std::printf(", %zu not done", outcome.notDone);
  const int jobs = std::min<int>(job.jobs, static_cast<int>(job.pairs.size()));
  std::printf(" in %s (%.2f pairs/s with %d job%s); outputs in %s\n",
              formatDuration(seconds).c_str(), seconds > 0 ? outcome.done / seconds : 0.0, jobs,
              jobs == 1 ? "" : "s", job.outDir.string().c_str());
  for (std::size_t k = 0; k < job.pairs.size(); ++k) {
    const auto& r = outcome.results[k];
    if (r && r->status == TaskResult::Status::Failed)
      std::printf("  failed: %s: %s\n", pairLabel(job.pairs[k]).c_str(),
                  r->message.substr(0, r->message.find('\n')).c_str());
  }
  if (outcome.interrupted) {
    std::fflush(stdout);
    std::fprintf(stderr, "tavlo: interrupted; the %zu finished pairs have complete outputs\n",
                 outcome.done);
    return Interrupted(outcome.signal ? outcome.signal : SIGINT).exitStatus();
  }
  if (!outcome.startFailure.empty()) {
    printReport(IoError(outcome.startFailure));
    return kExitFailed;
  }
  return outcome.failed ? kExitFailed : kExitOk;
}

} // namespace tavlo
