// tavlo batch: many frame pairs in worker processes, with progress and a summary.
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>
#include <unistd.h>

#include "app/commands.hpp"
#include "app/report.hpp"
#include "libtavlo/analyzer.hpp"
#include "libtavlo/batch.hpp"
#include "libtavlo/checks.hpp"
#include "libtavlo/errors.hpp"
#include "libtavlo/interrupt.hpp"
#include "libtavlo/option_error.hpp"
#include "libtavlo/pool.hpp"
#include "libtavlo/progress.hpp"

namespace tavlo {
namespace {

// What can be checked on the first frame before any worker starts: whether a window fits the
// images and the mask has their size; a mask image is read here too. Both happen in a process
// of its own: image readers may start threads, and a process with threads must not fork the
// workers. A first frame that cannot be read is left to its pairs.
void checkFirstFrame(PreparedRun& run, const FramePair& pair) {
  using json = nlohmann::json;
  const bool readMask = run.mask.empty() && !run.results.mask.empty();
  std::function<TaskResult(std::size_t)> work = [&](std::size_t) {
    json report{{"notes", json::array()}};
    const NoteSink note = [&](const std::string& n) { report["notes"].push_back(n); };
    std::string pixels;
    try {
      MaskSource mask = run.mask;
      if (readMask) {
        mask = MaskSource::read(run.results.mask, note);
        report["mask"] = {mask.image().rows, mask.image().cols};
        pixels.assign(reinterpret_cast<const char*>(mask.image().pixels.data()),
                      mask.image().pixels.size() * sizeof(double));
      }
      Image first;
      try {
        first = loadFrame(pair.first, run.crop, note);
      } catch (const IoError&) {
        return TaskResult{TaskResult::Status::Ok, {}, report.dump() + "\n" + pixels};
      }
      checkWindowSettings(run.parameters, static_cast<std::size_t>(first.rows),
                          static_cast<std::size_t>(first.cols));
      if (!mask.empty())
        (void)mask.forImages(first.rows, first.cols);
    } catch (const UsageError& e) {
      report["usage"] = json::array({e.what()});
      for (const std::string& d : e.detail())
        report["usage"].push_back(d);
    } catch (const OptionError& e) {
      report["usage"] = json::array({e.what()});
    }
    return TaskResult{TaskResult::Status::Ok, {}, report.dump() + "\n" + pixels};
  };
  std::string payload;
  PoolOptions options;
  options.onResult = [&](std::size_t, const TaskResult& r) { payload = r.payload; };
  interrupt::install(nullptr);
  PoolOutcome outcome = runPool(1, work, options);
  if (outcome.interrupted)
    throw Interrupted(outcome.signal ? outcome.signal : SIGINT);
  if (!outcome.startFailure.empty())
    throw IoError(outcome.startFailure);
  const std::size_t end = payload.find('\n');
  if (end == std::string::npos) {
    const auto& r = outcome.results.front();
    throw IoError("could not check the first frame", {r ? r->message : "no report"});
  }
  json report = json::parse(payload.substr(0, end));
  for (const auto& n : report["notes"])
    run.note(n.get<std::string>());
  if (report.contains("usage")) {
    std::vector<std::string> lines = report["usage"].get<std::vector<std::string>>();
    const std::string first = lines.front();
    lines.erase(lines.begin());
    throw UsageError(first, lines);
  }
  if (report.contains("mask")) {
    Image mask;
    mask.rows = report["mask"][0].get<int>();
    mask.cols = report["mask"][1].get<int>();
    mask.pixels.resize(static_cast<std::size_t>(mask.rows) * mask.cols);
    std::memcpy(mask.pixels.data(), payload.data() + end + 1, mask.pixels.size() * sizeof(double));
    run.mask = MaskSource::ofImage(run.results.mask, std::move(mask));
  }
}

// The time of each pair in the HDF5 file: its first frame's place in the sequence, in frames,
// or with a time step and pairs of neighbouring frames, in seconds.
void setSequenceTimes(BatchJob& job, const std::vector<std::filesystem::path>& frames,
                      Pairing pairing, const Units& units) {
  const bool seconds = units.timeStep && pairing == Pairing::Sequential;
  job.hdf5TimeUnit = seconds ? "s" : "frame";
  for (const FramePair& p : job.pairs) {
    std::size_t index = 0;
    while (index < frames.size() && frames[index] != p.first)
      ++index;
    job.hdf5Times.push_back(static_cast<double>(index) * (seconds ? *units.timeStep : 1.0));
  }
}

void printStatusTable(const StatusCounts& counts) {
  const std::size_t total = counts.total();
  if (total == 0)
    return;
  std::printf("windows of the finished pairs:\n");
  for (Status s : kAllStatuses)
    if (counts[s] > 0)
      std::printf("  %-16s %10zu  %5.1f%%\n", std::string(statusWord(s)).c_str(), counts[s],
                  100.0 * static_cast<double>(counts[s]) / static_cast<double>(total));
}

} // namespace

int runBatchCommand(const BatchCommand& c) {
  PreparedRun run = prepareRun(c.options, c.results, false);
  Pairing pairing = parsePairing(c.pairing);
  BatchJob job;
  job.formats = parseFormats(c.formats);
  if (!c.frames.empty() && !c.list.empty())
    throw UsageError("give the frames either on the command line or with --list, not both");
  std::vector<std::filesystem::path> frames;
  if (!c.list.empty())
    frames = readFrameList(c.list);
  else
    frames.assign(c.frames.begin(), c.frames.end());
  job.pairs = pairFrames(frames, pairing);
  job.jobs = c.jobs;
  if (job.jobs < 0)
    throw UsageError("--jobs: " + std::to_string(job.jobs) + " is not a number of processes");
  if (job.jobs == 0)
    job.jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  checkFirstFrame(run, job.pairs.front());
  job.parameters = run.parameters;
  job.crop = run.crop;
  job.options = run.results.options;
  job.mask = run.mask;
  job.plot = run.results.plot;
  job.outDir = c.outDir;
  job.extension = extensionPath();
  if (!c.hdf5.empty()) {
    job.hdf5 = c.hdf5;
    std::vector<std::pair<std::string, std::filesystem::path>> named{{"--hdf5 " + c.hdf5, c.hdf5}};
    for (const FramePair& p : job.pairs)
      for (Format f : job.formats)
        named.emplace_back("the output of " + pairLabel(p), job.outDir / (p.stem + extensionOf(f)));
    checkDistinctOutputs(named);
    setSequenceTimes(job, frames, pairing, job.options.units);
  }

  Progress progress(job.pairs.size(), ::isatty(STDERR_FILENO) != 0);
  BatchEvents events;
  events.onPair = [&](std::size_t k, const TaskResult& r, const PairReport* report) {
    if (report)
      for (const std::string& n : report->notes)
        run.note(n);
    if (c.quiet)
      return;
    progress.finished(pairLabel(job.pairs[k]), r.status == TaskResult::Status::Ok, r.message,
                      report ? statusSummary(report->counts) : "");
  };
  if (!c.quiet)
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
  printStatusTable(outcome.counts);
  if (!job.hdf5.empty() && outcome.hdf5Failure.empty())
    std::printf("hdf5: %s: %zu frames\n", job.hdf5.string().c_str(), outcome.hdf5Frames);
  for (std::size_t k = 0; k < job.pairs.size(); ++k) {
    const auto& r = outcome.results[k];
    if (r && r->status == TaskResult::Status::Failed)
      std::printf("  failed: %s: %s\n", pairLabel(job.pairs[k]).c_str(),
                  r->message.substr(0, r->message.find('\n')).c_str());
  }
  if (!outcome.hdf5Failure.empty())
    printReport(IoError("the HDF5 file '" + job.hdf5.string() + "' was not written",
                        {outcome.hdf5Failure}));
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
  return outcome.failed || !outcome.hdf5Failure.empty() ? kExitFailed : kExitOk;
}

} // namespace tavlo
