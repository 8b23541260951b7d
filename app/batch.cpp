// tavlo batch: many frame pairs in worker processes, with progress and a summary.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <unistd.h>

#include "app/commands.hpp"
#include "app/report.hpp"
#include "libtavlo/analyzer.hpp"
#include "libtavlo/batch.hpp"
#include "libtavlo/errors.hpp"
#include "libtavlo/number_text.hpp"
#include "libtavlo/outputs.hpp"
#include "libtavlo/progress.hpp"
#include "libtavlo/stats.hpp"

namespace tavlo {
namespace {

SequenceRequest sequenceRequest(const BatchCommand& c) {
  if (!c.frames.empty() && !c.list.empty())
    throw UsageError("give the frames either on the command line or with --list, not both");
  SequenceRequest r;
  if (!c.list.empty())
    r.frames = readFrameList(c.list);
  else
    r.frames.assign(c.frames.begin(), c.frames.end());
  r.pairsFile = c.pairs;
  if (!c.pairing.empty())
    r.pairing = parsePairing(c.pairing);
  if (!c.pages.empty())
    r.pages = parsePages(c.pages);
  return r;
}

// The statistics file: its format, checked before any pair runs.
Format statsFormat(const BatchCommand& c, const BatchJob& job) {
  const std::filesystem::path file = c.stats;
  auto format = formatOfPath(file);
  if (!format)
    throw UsageError("--stats " + c.stats +
                     ": the format comes from the file name, which must end in .csv, .json, "
                     ".npy, .vtk, .png, .svg or .pdf");
  const bool inOutDir = file.parent_path().lexically_normal() == job.outDir.lexically_normal() ||
                        (file.parent_path().empty() && job.outDir.lexically_normal() == ".");
  if (inOutDir)
    for (const FramePair& p : job.pairs)
      for (Format f : job.formats)
        if (outputPath(job, p, f).filename() == file.filename())
          throw UsageError("--stats " + c.stats + ": the outputs of the pair " + pairLabel(p) +
                           " have that name");
  // The output directory is made by the batch; anywhere else the directory must be there.
  if (!inOutDir || std::filesystem::exists(job.outDir))
    OutputSet::checkTarget(file);
  if (job.skipExisting &&
      std::none_of(std::begin(kReadableFormats), std::end(kReadableFormats), [&](Format r) {
        return std::find(job.formats.begin(), job.formats.end(), r) != job.formats.end();
      }))
    throw UsageError("--stats with --skip-existing reads the fields of the pairs it skips back "
                     "from their outputs; --format needs csv, json or npy among them");
  return *format;
}

// Writes the statistics as one complete file; a plot is drawn over the first frame.
void writeStats(const BatchCommand& c, Format format, const BatchJob& job,
                const WindowStats& total) {
  const Field field = total.result();
  RunInfo info;
  info.parameters = job.parameters;
  info.image1 = frameName(job.pairs.front().first);
  info.image2 = frameName(job.pairs.back().second);
  info.title = "mean displacement of " + std::to_string(total.fields()) + " pairs";
  Image background;
  if (isPlotFormat(format)) {
    const FrameRef& f = job.pairs.front().first;
    background = loadFrame(f.path, job.crop, job.note, job.read, f.page);
  }
  OutputSet set;
  stageOutput(set, format, c.stats, OutputData{field, info, background});
  set.commit();
  double fewest = total.fields(), most = 0;
  for (std::size_t k = 0; k < field.windows(); ++k) {
    fewest = std::min(fewest, total.samples(k));
    most = std::max(most, total.samples(k));
  }
  const std::string samples =
      fewest == most ? formatNumber(most) : formatNumber(fewest) + " to " + formatNumber(most);
  std::printf("stats: %zu fields, %s valid samples a window; written to %s\n", total.fields(),
              samples.c_str(), c.stats.c_str());
}

} // namespace

int runBatchCommand(const BatchCommand& c) {
  AnalysisSettings settings = parseAnalysisOptions(c.options);
  BatchJob job;
  job.formats = parseFormats(c.formats);
  job.pairs = planSequence(sequenceRequest(c), printWarning);
  job.jobs = resolveJobs(c.jobs);
  job.plot = parsePlotOptions(c.plotScale, c.plotEvery);
  job.parameters = settings.parameters;
  if (settings.schedule)
    job.passes = PassRun{*settings.schedule, settings.passTolerance};
  job.crop = settings.crop;
  job.read = settings.read;
  job.outDir = c.outDir;
  job.extension = extensionPath();
  job.note = printNote;
  job.skipExisting = c.skipExisting;
  job.collectFields = !c.stats.empty();
  if (!c.list.empty())
    job.otherInputs.push_back({"--list", c.list});
  if (!c.pairs.empty())
    job.otherInputs.push_back({"--pairs", c.pairs});
  if (!c.stats.empty())
    job.otherOutputs.push_back({"--stats", c.stats});
  const std::optional<Format> stats =
      job.collectFields ? std::optional(statsFormat(c, job)) : std::nullopt;

  SequenceStats sequenceStats(job.pairs.size());
  std::string statsError;
  auto addStats = [&](std::size_t k, WindowStats s) {
    if (!statsError.empty())
      return;
    try {
      sequenceStats.add(k, std::move(s));
    } catch (const ProgramError& e) {
      statsError = e.what();
    }
  };

  std::optional<Progress> progress;
  BatchEvents events;
  events.onStart = [&](std::size_t toRun) {
    progress.emplace(toRun, ::isatty(STDERR_FILENO) != 0);
  };
  events.onPair = [&](std::size_t k, const TaskResult& r) {
    const bool ok = r.status == TaskResult::Status::Ok;
    progress->finished(pairLabel(job.pairs[k]), ok, r.message);
    if (job.collectFields && !ok)
      addStats(k, WindowStats()); // a failed pair adds no field
  };
  events.onTick = [&] { progress->tick(); };
  events.onField = [&](std::size_t k, const Field& field) { addStats(k, WindowStats(field)); };
  BatchOutcome outcome = runBatch(job, events);
  progress->close();

  double seconds = progress->elapsedSeconds();
  std::printf("batch: %zu pairs: %zu done", job.pairs.size(), outcome.done);
  if (job.skipExisting)
    std::printf(", %zu skipped", outcome.skippedCount);
  std::printf(", %zu failed", outcome.failed);
  if (outcome.notDone)
    std::printf(", %zu not done", outcome.notDone);
  // The workers the batch used: one per job, at most as many as there were tasks at once.
  const int jobs = static_cast<int>(std::max<std::size_t>(outcome.workers, 1));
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
    std::fprintf(stderr, "tavlo: interrupted; the %zu finished pairs have complete outputs%s\n",
                 outcome.done, stats ? "; the statistics were not written" : "");
    return Interrupted(outcome.signal ? outcome.signal : SIGINT).exitStatus();
  }
  if (!outcome.startFailure.empty()) {
    printReport(IoError(outcome.startFailure));
    return kExitFailed;
  }
  if (stats) {
    if (!statsError.empty()) {
      printReport(ProgramError("the statistics were not written: " + statsError));
      return kExitFailed;
    }
    if (sequenceStats.total().empty()) {
      printReport(ProgramError("the statistics were not written: no pair gave a field"));
      return kExitFailed;
    }
    writeStats(c, *stats, job, sequenceStats.total());
  }
  return outcome.failed ? kExitFailed : kExitOk;
}

} // namespace tavlo
