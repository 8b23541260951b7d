// tavlo batch: many frame pairs in worker processes, with progress and a summary.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <unistd.h>

#include "app/commands.hpp"
#include "app/report.hpp"
#include "libtavlo/analyzer.hpp"
#include "libtavlo/batch.hpp"
#include "libtavlo/checks.hpp"
#include "libtavlo/derive/numbers.hpp"
#include "libtavlo/errors.hpp"
#include "libtavlo/interrupt.hpp"
#include "libtavlo/option_error.hpp"
#include "libtavlo/outputs.hpp"
#include "libtavlo/pool.hpp"
#include "libtavlo/progress.hpp"
#include "libtavlo/stats.hpp"
#include "libtavlo/whole.hpp"

namespace tavlo {
namespace {

// Turns the command's texts into a request for planSequence. Frames given in both ways are
// refused; frames given in neither way are not refused here and leave the list empty.
SequenceRequest sequenceRequest(const BatchCommand& c) {
  if (!c.frames.empty() && !c.list.empty())
    throw UsageError("give the frames either on the command line or with --list, not both");
  SequenceRequest r;
  if (!c.list.empty())
    r.frames = readFrameList(c.list);
  else
    r.frames.assign(c.frames.begin(), c.frames.end());
  // The pairs file is handed on even when it is empty, while an empty pairing or page text is not
  // parsed and keeps the request's default.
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
  // The comparison is on the text of the paths alone, so links are not followed. The second half
  // is for a bare name such as s.csv with the output directory ".": its parent path is empty,
  // which would not compare equal to ".".
  const bool inOutDir = file.parent_path().lexically_normal() == job.outDir.lexically_normal() ||
                        (file.parent_path().empty() && job.outDir.lexically_normal() == ".");
  // Inside the output directory the file names alone decide whether the statistics would land on a
  // pair's output.
  if (inOutDir)
    for (const FramePair& p : job.pairs)
      for (Format f : job.formats)
        if (outputPath(job, p, f).filename() == file.filename())
          throw UsageError("--stats " + c.stats + ": the outputs of the pair " + pairLabel(p) +
                           " have that name");
  // The output directory is made by the batch; anywhere else the directory must be there.
  if (!inOutDir || std::filesystem::exists(job.outDir))
    OutputSet::checkTarget(file);
  // A skipped pair is not computed again, so its field can enter the mean only through an output
  // that can be read back.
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
  // The two frame names span the whole sequence: the first frame of the first pair and the second
  // frame of the last one.
  RunInfo info;
  info.parameters = job.parameters;
  info.options = job.options;
  info.mask = job.mask.path();
  info.image1 = frameName(job.pairs.front().first);
  info.image2 = frameName(job.pairs.back().second);
  info.title = "mean displacement of " + std::to_string(total.fields()) + " pairs";
  // The first frame: the background of a picture, and the height an upward y counts from.
  Image first;
  // For other formats with y pointing down no frame is read at all, and first stays empty.
  if (isPlotFormat(format) || job.options.yAxis == YAxis::Up) {
    const FrameRef& f = job.pairs.front().first;
    // The frame is loaded without a crop because imageRows and imageCols must be those of the full
    // image; the crop is applied to the copy that serves as background.
    const Image whole = loadFrame(f.path, FrameCrop{}, printNote, job.read, f.page);
    info.imageRows = whole.rows;
    info.imageCols = whole.cols;
    info.crop = job.crop;
    first = cropImage(whole, job.crop, frameName(f));
  }
  const Results results =
      statsResults(field, job.options, static_cast<std::size_t>(info.imageRows));
  OutputSet set;
  stageOutput(set, format, c.stats, OutputData{results, info, first, job.plot});
  set.commit();
  // The search for the smallest count starts at the number of fields and the one for the largest
  // at 0. With 10 fields and windows of 7, 9 and 10 samples it prints "7 to 10"; when all have 10,
  // just "10".
  double fewest = total.fields(), most = 0;
  for (std::size_t k = 0; k < field.windows(); ++k) {
    fewest = std::min(fewest, total.samples(k));
    most = std::max(most, total.samples(k));
  }
  const std::string samples = fewest == most
                                  ? formatShortest(most)
                                  : formatShortest(fewest) + " to " + formatShortest(most);
  std::printf("stats: %zu fields, %s valid samples a window; written to %s\n", total.fields(),
              samples.c_str(), c.stats.c_str());
}

// What can be checked on the first frame before any worker starts: whether a window fits the
// images and the mask has their size; a mask image is read here too. Both happen in a process
// of its own: image readers may start threads, and a process with threads must not fork the
// workers. A first frame that cannot be read is left to its pairs.
void checkFirstFrame(PreparedRun& run, const FramePair& pair) {
  using json = nlohmann::json;
  // The mask is read here only if one is named and prepareRun has not already loaded it.
  const bool readMask = run.mask.empty() && !run.results.mask.empty();
  // The work runs in the child, so whatever it finds has to travel back as bytes: one line of
  // JSON, a newline, then the raw mask pixels. Notes are collected in the report for the same
  // reason, to be passed to run.note by the parent.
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
        first = loadFrame(pair.first.path, run.crop, note, run.read, pair.first.page);
      } catch (const IoError&) {
        // The window and mask checks are skipped, but a mask that has been read is still sent
        // along.
        return TaskResult{TaskResult::Status::Ok, {}, report.dump() + "\n" + pixels};
      }
      // The checks up to the end of this block are called for what they throw; their results are
      // dropped.
      checkWindowSettings(run.parameters, static_cast<std::size_t>(first.rows),
                          static_cast<std::size_t>(first.cols));
      (void)planPair(first.rows, first.cols, run.parameters);
      if (!mask.empty())
        (void)mask.forImages(first.rows, first.cols);
    } catch (const UsageError& e) {
      // An exception cannot cross the process boundary, so its message goes first in an array and
      // any detail lines after it. The task still counts as Ok, since it did deliver a report.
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
  // Interruption and a failed start are looked at before the payload, because both can leave it
  // empty and would otherwise be reported as a failed check.
  if (outcome.interrupted)
    throw Interrupted(outcome.signal ? outcome.signal : SIGINT);
  if (!outcome.startFailure.empty())
    throw IoError(outcome.startFailure);
  // The first newline is the separator even if pixel bytes contain the same value: dump() without
  // indentation writes a single line and escapes newlines inside strings.
  const std::size_t end = payload.find('\n');
  if (end == std::string::npos) {
    const auto& r = outcome.results.front();
    throw IoError("could not check the first frame", {r ? r->message : "no report"});
  }
  json report = json::parse(payload.substr(0, end));
  // Notes are passed on before a usage error is thrown, so they are not lost with it.
  for (const auto& n : report["notes"])
    run.note(n.get<std::string>());
  if (report.contains("usage")) {
    std::vector<std::string> lines = report["usage"].get<std::vector<std::string>>();
    // This has to be a copy, because the erase below moves the detail lines down over the front
    // element.
    const std::string first = lines.front();
    lines.erase(lines.begin());
    throw UsageError(first, lines);
  }
  if (report.contains("mask")) {
    Image mask;
    mask.rows = report["mask"][0].get<int>();
    mask.cols = report["mask"][1].get<int>();
    // The size comes from the report, so the pixel part must hold exactly rows times cols doubles:
    // 480 by 640 gives 307200 values, or 2457600 bytes. They are copied with memcpy because their
    // place after the JSON line need not be aligned for a double.
    mask.pixels.resize(static_cast<std::size_t>(mask.rows) * mask.cols);
    std::memcpy(mask.pixels.data(), payload.data() + end + 1, mask.pixels.size() * sizeof(double));
    run.mask = MaskSource::ofImage(run.results.mask, std::move(mask));
  }
}

// The time of each pair in the HDF5 file: its first frame's place in the sequence (the frames
// in the order the pairs first name them), in frames, or with a time step and pairs of
// neighbouring frames, in seconds.
void setSequenceTimes(BatchJob& job, bool sequential, const Units& units) {
  // A time step alone is not enough: for other pairings the place in the list does not stand for
  // elapsed steps, so the unit stays frames.
  const bool seconds = units.timeStep && sequential;
  job.hdf5TimeUnit = seconds ? "s" : "frame";
  std::vector<FrameRef> frames;
  for (const FramePair& p : job.pairs)
    for (const FrameRef* f : {&p.first, &p.second})
      if (std::find(frames.begin(), frames.end(), *f) == frames.end())
        frames.push_back(*f);
  // The pairs a-b, b-c and c-d name the frames a, b, c, d and get the times 0, 1 and 2, or 0, 0.5
  // and 1 with a step of 0.5. The search succeeds for each pair, as its first frame was listed
  // above, and the times stay in the order of job.pairs.
  for (const FramePair& p : job.pairs) {
    const auto index = std::find(frames.begin(), frames.end(), p.first) - frames.begin();
    job.hdf5Times.push_back(static_cast<double>(index) * (seconds ? *units.timeStep : 1.0));
  }
}

void printStatusTable(const StatusCounts& counts) {
  const std::size_t total = counts.total();
  // Leaving here also keeps the percentages below from dividing by zero.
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
  BatchJob job;
  job.formats = parseFormats(c.formats);
  job.pairs = planSequence(sequenceRequest(c), printWarning);
  job.jobs = resolveJobs(c.jobs);
  // This must come before the job is filled in: it may put the mask it read into run.mask, which
  // is copied to job.mask below. From here on job.pairs is taken to hold at least one pair.
  checkFirstFrame(run, job.pairs.front());
  job.parameters = run.parameters;
  job.passes = run.passes;
  job.crop = run.crop;
  job.options = run.results.options;
  job.mask = run.mask;
  job.plot = run.results.plot;
  job.read = run.read;
  job.outDir = c.outDir;
  job.extension = extensionPath();
  job.skipExisting = c.skipExisting;
  job.collectFields = !c.stats.empty();
  if (!c.list.empty())
    job.otherInputs.push_back({"--list", c.list});
  if (!c.pairs.empty())
    job.otherInputs.push_back({"--pairs", c.pairs});
  if (!c.stats.empty())
    job.otherOutputs.push_back({"--stats", c.stats});
  // statsFormat reads the pairs, formats, output directory and skip setting of the job, so these
  // have to be set by now.
  const std::optional<Format> stats =
      job.collectFields ? std::optional(statsFormat(c, job)) : std::nullopt;
  if (!c.hdf5.empty()) {
    job.hdf5 = c.hdf5;
    std::vector<std::pair<std::string, std::filesystem::path>> named{{"--hdf5 " + c.hdf5, c.hdf5}};
    if (!c.stats.empty())
      named.emplace_back("--stats " + c.stats, c.stats);
    for (const FramePair& p : job.pairs)
      for (Format f : job.formats)
        named.emplace_back("the output of " + pairLabel(p), outputPath(job, p, f));
    checkDistinctOutputs(named);
    // Pairs from a file are not treated as sequential, whatever their order; without a file, an
    // empty pairing counts as sequential.
    const bool sequential = c.pairs.empty() && (c.pairing.empty() || parsePairing(c.pairing).mode ==
                                                                         PairingMode::Sequential);
    setSequenceTimes(job, sequential, job.options.units);
  }

  SequenceStats sequenceStats(job.pairs.size());
  std::string statsError;
  // Only the first error is kept, and later fields are then ignored. The batch itself goes on, so
  // the pairs still get their outputs, and the error is reported at the end.
  auto addStats = [&](std::size_t k, WindowStats s) {
    if (!statsError.empty())
      return;
    try {
      sequenceStats.add(k, std::move(s));
    } catch (const ProgramError& e) {
      statsError = e.what();
    }
  };

  // Made only in onStart, when the number of pairs to run is known. The other events and the
  // summary use it without a test, so they depend on runBatch having called onStart.
  std::optional<Progress> progress;
  BatchEvents events;
  events.onStart = [&](std::size_t toRun) {
    progress.emplace(toRun, ::isatty(STDERR_FILENO) != 0);
  };
  events.onPair = [&](std::size_t k, const TaskResult& r, const PairReport* report) {
    if (report)
      for (const std::string& n : report->notes)
        run.note(n);
    const bool ok = r.status == TaskResult::Status::Ok;
    if (job.collectFields && !ok)
      addStats(k, WindowStats()); // a failed pair adds no field
    // Quiet silences the progress only: notes and statistics have been dealt with above this
    // point.
    if (c.quiet)
      return;
    progress->finished(pairLabel(job.pairs[k]), ok, r.message,
                       report ? statusSummary(report->counts) : "");
  };
  if (!c.quiet)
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
  // The rate counts finished pairs alone, so 120 done and 5 failed in 60 seconds gives 2.00
  // pairs/s; with no time elapsed it is given as 0.
  std::printf(" in %s (%.2f pairs/s with %d job%s); outputs in %s\n",
              formatDuration(seconds).c_str(), seconds > 0 ? outcome.done / seconds : 0.0, jobs,
              jobs == 1 ? "" : "s", job.outDir.string().c_str());

  printStatusTable(outcome.counts);
  if (!job.hdf5.empty() && outcome.hdf5Failure.empty())
    std::printf("hdf5: %s: %zu frames\n", job.hdf5.string().c_str(), outcome.hdf5Frames);
  for (std::size_t k = 0; k < job.pairs.size(); ++k) {
    const auto& r = outcome.results[k];
    // The result of a pair that was never run can be empty, hence the first test. Only the first
    // line of the message is shown, or all of it when it has no newline.
    if (r && r->status == TaskResult::Status::Failed)
      std::printf("  failed: %s: %s\n", pairLabel(job.pairs[k]).c_str(),
                  r->message.substr(0, r->message.find('\n')).c_str());
  }
  // This does not end the command: the statistics can still be written, and the failure shows in
  // the exit status at the end.
  if (!outcome.hdf5Failure.empty())
    printReport(IoError("the HDF5 file '" + job.hdf5.string() + "' was not written",
                        {outcome.hdf5Failure}));
  if (outcome.interrupted) {
    // Flushed so that the summary comes before the message on standard error when both go to the
    // same terminal or file.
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
    // Happens when every pair failed, for instance, since a failed pair adds only an empty entry.
    if (sequenceStats.total().empty()) {
      printReport(ProgramError("the statistics were not written: no pair gave a field"));
      return kExitFailed;
    }
    writeStats(c, *stats, job, sequenceStats.total());
  }
  // A batch with even one failed pair ends as failed, although the other outputs and the
  // statistics have been written.
  return outcome.failed || !outcome.hdf5Failure.empty() ? kExitFailed : kExitOk;
}

} // namespace tavlo
