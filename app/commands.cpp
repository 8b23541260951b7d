/*
 * Carries out the analyze, demo and info subcommands, with the option parsing and output checks
 * that come before the work. prepareRun turns the typed options into settings, and plannedOutputs
 * refuses bad targets before an image is loaded. In analyze and demo the images go through the
 * analysis to a raw Field, computeResults turns that into Results, and the files are staged in an
 * OutputSet. A last check for an interrupt stands between staging and commit, so that order has to
 * be kept.
 */
#include "app/commands.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <unistd.h>

#include "app/report.hpp"
#include "libtavlo/analyzer.hpp"
#include "libtavlo/checks.hpp"
#include "libtavlo/coverage.hpp"
#include "libtavlo/derive/numbers.hpp"
#include "libtavlo/extension_info.hpp"
#include "libtavlo/file_identity.hpp"
#include "libtavlo/interrupt.hpp"
#include "libtavlo/mask_source.hpp"
#include "libtavlo/npy.hpp"
#include "libtavlo/outputs.hpp"
#include "libtavlo/pass_run.hpp"
#include "libtavlo/synth.hpp"
#include "libtavlo/whole.hpp"

namespace tavlo {
namespace {

// The steady clock does not jump when the system time is set, so the difference stays a true
// duration.
double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Rounds to the given number of decimals: fixed(1.23456, 4) gives "1.2346".
std::string fixed(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

// hardware_concurrency() may return 0 when the count is unknown, which the clamp turns into 1; a
// machine with 64 threads gets 8.
int qualityThreads() {
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
}

// Mean and RMS of the reported vectors, in their unit.
void printSummary(const Results& r) {
  const UserField& f = r.user;
  const std::string pos = f.units.positionUnit(), vec = f.units.vectorUnit();
  // front() and back() are the ends in stored order, so both axes must hold at least one position.
  std::printf("grid: %zu x %zu windows (x %s to %s %s, y %s to %s %s)\n", r.rows, r.cols,
              formatShortest(f.x.front()).c_str(), formatShortest(f.x.back()).c_str(), pos.c_str(),
              formatShortest(f.y.front()).c_str(), formatShortest(f.y.back()).c_str(), pos.c_str());
  std::printf("windows: %s\n", statusSummary(r.counts).c_str());
  double su = 0, sv = 0, sm = 0, largest = 0;
  std::size_t n = 0;
  // Only valid windows enter the sums, so the means are over n and not over the whole grid.
  for (std::size_t k = 0; k < r.windows(); ++k)
    if (f.valid[k]) {
      su += f.u[k];
      sv += f.v[k];
      // Sums squared lengths, so the RMS is that of the vector as a whole. For (3, 4) and (0, 0)
      // the sum is 25, the RMS sqrt(25 / 2) = 3.5355 and the largest 5.
      sm += f.u[k] * f.u[k] + f.v[k] * f.v[k];
      largest = std::max(largest, std::hypot(f.u[k], f.v[k]));
      ++n;
    }
  // With no valid vector the divisions below would be 0 / 0; the grid and status lines are already
  // printed by then.
  if (n == 0)
    return;
  const double count = static_cast<double>(n);
  std::printf("mean %s: u = %s %s (along x), v = %s %s (along y)\n", f.units.vectorQuantity(),
              fixed(su / count, 4).c_str(), vec.c_str(), fixed(sv / count, 4).c_str(), vec.c_str());
  std::printf("RMS %s: %s %s (largest %s %s)\n", f.units.vectorQuantity(),
              fixed(std::sqrt(sm / count), 4).c_str(), vec.c_str(), fixed(largest, 4).c_str(),
              vec.c_str());
}

// "analysing: 7/18 tiles" on a terminal, for an image of several tiles.
class TileProgress {
public:
  explicit TileProgress(bool terminal) : terminal_(terminal) {}
  void show(std::size_t done, std::size_t total) {
    // A single tile has no progress to tell, and the escape codes below would only clutter a
    // redirected stderr.
    if (!terminal_ || total < 2)
      return;
    // The carriage return and the erase code make each count overwrite the one before. No newline
    // is written, so close() must run before other text goes to the terminal.
    std::fprintf(stderr, "\r\033[Kanalysing: %zu/%zu tiles", done, total);
    std::fflush(stderr);
    shown_ = true;
  }
  // Erases the line only if one was drawn, and resets the mark so that a second call does nothing.
  void close() {
    if (shown_)
      std::fprintf(stderr, "\r\033[K");
    shown_ = false;
  }

private:
  bool terminal_;
  bool shown_ = false;
};

void createDirectory(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // A directory that already exists is no error. is_directory is asked even when ec is clear, so
  // that a path which is something else still fails, with the fallback text as its detail.
  if (ec || !std::filesystem::is_directory(dir))
    throw IoError("cannot create the output directory '" + dir.string() + "'",
                  {ec ? ec.message() : "a file of that name is in the way"});
}

// Where the region analysed lies in the images as read.
ImagePlace imagePlace(const LoadedPair& pair) {
  ImagePlace place;
  // The region counts rows and columns from 1, the offsets from 0: a region that starts at row 101
  // has a row offset of 100.
  place.rowOffset = pair.region.row - 1;
  place.colOffset = pair.region.col - 1;
  place.imageRows = static_cast<std::size_t>(pair.imageRows);
  return place;
}

struct Output {
  Format format;
  std::string path; // "-" for stdout
};

// The outputs of analyze, checked before any work: the format of each, no file named twice,
// and every target writable.
std::vector<Output> plannedOutputs(const AnalyzeCommand& c) {
  std::vector<Output> out;
  for (const std::string& o : c.outputs) {
    // stdout has no file name to take a format from, so it is fixed to CSV.
    if (o == "-") {
      out.push_back({Format::Csv, o});
      continue;
    }
    auto f = formatOfPath(o);
    // An unknown extension and a picture extension both fail here: field.png belongs to --plot,
    // whose loop below makes the opposite test.
    if (!f || isPlotFormat(*f))
      throw UsageError("-o " + o + ": the format comes from the file name, which must end in " +
                       formatExtensions(false) + " (or give - for CSV on stdout)");
    out.push_back({*f, o});
  }
  for (const std::string& p : c.plots) {
    auto f = formatOfPath(p);
    if (!f || !isPlotFormat(*f))
      throw UsageError("--plot " + p + ": the picture must be " + formatExtensions(true));
    out.push_back({*f, p});
  }
  // Pairs the option as the user typed it, such as "-o out.csv", with its path, so that a message
  // can quote the option at fault.
  std::vector<std::pair<std::string, std::filesystem::path>> named;
  for (const Output& o : out)
    named.emplace_back((isPlotFormat(o.format) ? "--plot " : "-o ") + o.path, o.path);
  if (!c.coverage.empty())
    named.emplace_back("--coverage " + c.coverage, c.coverage);
  // No output may replace an input or another output, whatever name it goes by; then stdout
  // at most once.
  std::vector<NamedPath> inputs{{"IM1", c.image1}, {"IM2", c.image2}};
  if (!c.results.mask.empty())
    inputs.push_back({"--mask", c.results.mask});
  std::vector<NamedPath> written;
  // Cuts the label at its first space, so "-o out.csv" is passed on as "-o". stdout is left out,
  // since it is no file that could replace an input.
  for (auto& [option, path] : named)
    if (path != "-")
      written.push_back({option.substr(0, option.find(' ')), path});
  checkOutputsApart(inputs, written);
  checkDistinctOutputs(named);
  // Targets are tried last, so that two names for one file are reported before any question of
  // whether it can be written.
  for (auto& [option, path] : named)
    if (path != "-")
      OutputSet::checkTarget(path);
  return out;
}

// The field as the analysis would have reported it with only the reported vectors: for the
// comparison with the known motion.
Field reportedField(const Field& raw, const Results& r) {
  // Builds new component arrays on the same window positions, because the results keep their
  // vectors apart from the raw field.
  std::vector<double> iu(raw.windows()), iv(raw.windows());
  for (std::size_t i = 0; i < r.rows; ++i)
    for (std::size_t j = 0; j < r.cols; ++j) {
      // The two sides are laid out differently: raw.index gives the field's own order, while the
      // results are stored row by row. With 4 columns, window (1, 2) is read from 1 * 4 + 2 = 6.
      // Using one index for both would put vectors on the wrong windows.
      iu[raw.index(i, j)] = r.reportedDown[i * r.cols + j];
      iv[raw.index(i, j)] = r.reportedAlong[i * r.cols + j];
    }
  return Field(raw.xi(), raw.yi(), std::move(iu), std::move(iv));
}

} // namespace

void checkDistinctOutputs(const std::vector<std::pair<std::string, std::filesystem::path>>& named) {
  auto key = [](const std::filesystem::path& p) {
    // Kept as it is, because absolute() would turn "-" into a file of that name in the current
    // directory.
    if (p == "-")
      return p;
    // Through the directories that exist, so that a link or "./" names its file.
    std::error_code ec;
    // Made absolute first, so that "out.csv" and "a/../out.csv" agree even when neither exists
    // yet. It is also the key that remains if resolving links fails.
    const std::filesystem::path absolute = std::filesystem::absolute(p).lexically_normal();
    std::filesystem::path k = std::filesystem::weakly_canonical(absolute, ec);
    return ec ? absolute : k;
  };
  // Compares every output with those before it, so each pair is tested once and the message names
  // the later option as the one to change.
  for (std::size_t a = 0; a < named.size(); ++a)
    for (std::size_t b = 0; b < a; ++b)
      if (key(named[a].second) == key(named[b].second))
        throw UsageError(named[a].first + ": " +
                         (named[a].second == "-" ? std::string("stdout")
                                                 : "'" + named[a].second.string() + "'") +
                         " is already the output of " + named[b].first +
                         "; give each output its own file");
}

PreparedRun prepareRun(const AnalysisOptions& analysis, const ResultCliOptions& results,
                       bool readMaskImage) {
  PreparedRun run;
  AnalysisSettings settings = parseAnalysisOptions(analysis);
  run.parameters = settings.parameters;
  run.crop = settings.crop;
  run.read = settings.read;
  // Without a schedule run.passes stays empty, and that is how the callers tell a single-pass run
  // from a multi-pass one.
  if (settings.schedule)
    run.passes = PassRun{*settings.schedule, settings.passTolerance};
  // The checks that need no image first, so that a typo costs nothing.
  checkWindowSettings(run.parameters, SIZE_MAX, SIZE_MAX);
  run.results = parseResultOptions(results);
  // The passes carry result options of their own, so this must follow both the schedule and
  // parseResultOptions.
  if (run.passes)
    run.passes = withResultOptions(*run.passes, run.results.options);
  // The sink has to exist before the mask is read, since reading may already report a note.
  run.note = onceEachNote();
  if (!run.results.mask.empty() && (readMaskImage || MaskSource::isPolygonPath(run.results.mask)))
    run.mask = MaskSource::read(run.results.mask, run.note);
  return run;
}

int runAnalyzeCommand(const AnalyzeCommand& c) {
  PreparedRun run = prepareRun(c.options, c.results);
  // Settings and targets are both checked before the images are loaded, so a mistake in either
  // does not cost a long read.
  const std::vector<Output> outputs = plannedOutputs(c);

  // Installed before loading, so that a Ctrl-C during the read is recorded and acted on at the
  // next throwIfRequested.
  interrupt::install(breakCheckFlag());
  const LoadedPair pair = loadPair(c.image1, c.image2, run.crop, run.note, run.read);
  // Settings that leave no window on these images are a usage error before any analysis.
  (void)planPair(pair.images.rows(), pair.images.cols(), run.parameters);
  PixelMask mask;
  // The mask is made for the images as read, not for the cropped region; imagePlace(pair) later
  // tells computeResults where the region lies in them.
  if (!run.mask.empty())
    mask = run.mask.forImages(pair.imageRows, pair.imageCols);
  interrupt::throwIfRequested();

  WholeRun whole(extensionPath());
  // The coverage record is that of this process's extension: then every tile runs here.
  whole.jobs = c.coverage.empty() ? resolveJobs(c.jobs) : 1;
  TileProgress progress(::isatty(STDERR_FILENO) != 0);
  // Holds progress by reference, so whole must not report tiles after this function has returned.
  whole.onTile = [&](std::size_t done, std::size_t total) { progress.show(done, total); };
  whole.onFallback = [](const std::string& why) {
    printNote(why + "; the tiles left are analysed in this process");
  };
  auto analysisStart = std::chrono::steady_clock::now();
  RunInfo info;
  Field field;
  if (run.passes) {
    // Every pass covers the images with its own frames, in this process.
    RegionPassResult r =
        analyzeRegionWithPasses(whole.worker.analyzer(), pair.images.image(0), pair.images.image(1),
                                pair.region, run.parameters, *run.passes);
    // Field and record are moved out of the result. passParameters is filled on this path only.
    field = std::move(r.field);
    info.passParameters = std::move(r.record);
  } else {
    field = analyzePair(pair, run.parameters, whole);
  }
  double analysisSeconds = secondsSince(analysisStart);
  // Clears the progress line before anything else is printed.
  progress.close();
  auto resultsStart = std::chrono::steady_clock::now();
  // A copy, so that the thread count can be set; the same copy goes into info below and so records
  // what was used.
  ResultOptions options = run.results.options;
  options.threads = qualityThreads();
  // The shared images in place: a large pair is not copied again.
  const auto view = [&](int k) {
    // The view points into the pixels that pair owns, so pair must outlive the computeResults
    // call.
    return ImageView{pair.images.view(k).pixels, pair.images.rows(), pair.images.cols()};
  };
  Results results = computeResults(field, view(0), view(1), run.parameters, options,
                                   run.mask.empty() ? nullptr : &mask, imagePlace(pair));
  double resultsSeconds = secondsSince(resultsStart);
  interrupt::throwIfRequested();

  info.parameters = run.parameters;
  info.options = options;
  // The mask path, the image names and the full image size describe the input files, while
  // info.crop records which part of them was analysed.
  info.mask = run.mask.path();
  info.image1 = c.image1;
  info.image2 = c.image2;
  info.imageRows = pair.imageRows;
  info.imageCols = pair.imageCols;
  info.crop = run.crop;
  info.timing = {{"read_s", pair.readSeconds},
                 {"analysis_s", analysisSeconds},
                 {"validation_s", resultsSeconds}};
  info.damaged = pair.damaged;

  OutputSet set;
  // A picture's background is the one copy of an image made, and only for a picture.
  const bool pictures = std::any_of(outputs.begin(), outputs.end(),
                                    [](const Output& o) { return isPlotFormat(o.format); });
  const Image im1 = pictures ? pair.images.image(0) : Image{};
  const OutputData data{results, info, im1, run.results.plot};
  // Text for stdout is held back until the files are committed, so a failed commit leaves no table
  // behind that looks like a finished run.
  std::string toStdout;
  std::vector<std::string> written;
  for (const Output& o : outputs) {
    if (o.path == "-") {
      toStdout = formatInfo(o.format).render(data);
      continue;
    }
    stageOutput(set, o.format, o.path, data);
    // Lists file targets only; the stdout output is added to the closing message separately.
    written.push_back(o.path);
  }
  std::string coverageLine;
  if (!c.coverage.empty()) {
    // Read from the worker's analyzer in this process, which did the work because jobs was forced
    // to 1 above.
    nlohmann::ordered_json cov = extensionCoverage(whole.worker.analyzer());
    set.stageContent(c.coverage, cov.dump(1) + "\n");
    coverageLine = coverageSummary(cov);
  }
  interrupt::throwIfRequested(); // the staged files go with the set
  set.commit();
  std::fputs(toStdout.c_str(), stdout);

  // Quiet drops the messages below, but a table asked for on stdout has already been written.
  if (c.quiet)
    return kExitOk;
  // With no output asked for, the summary is the result of the run.
  if (outputs.empty()) {
    printSummary(results);
  } else {
    std::string names;
    for (const std::string& w : written)
      names += (names.empty() ? "" : ", ") + w;
    // stdout is named last, for example "a.csv, b.png, stdout".
    if (!toStdout.empty())
      names += names.empty() ? "stdout" : ", stdout";
    // Beside a table on stdout the line goes to stderr, which keeps the table clean.
    std::fprintf(toStdout.empty() ? stdout : stderr, "analyze: %zu x %zu windows: %s; wrote %s\n",
                 results.rows, results.cols, statusSummary(results.counts).c_str(), names.c_str());
  }
  if (!coverageLine.empty())
    std::printf("%s\n", coverageLine.c_str());
  return kExitOk;
}

int runDemoCommand(const DemoCommand& c) {
  // The demo has no analysis options, so the defaults are parsed; the "32 x 32 px" in the text
  // below is written out to match them.
  PreparedRun run = prepareRun({}, c.results);
  std::filesystem::path dir = c.outDir;
  // Made before the pair is rendered, so that an unusable directory fails at once.
  createDirectory(dir);

  interrupt::install(breakCheckFlag());
  VortexDrift truth;
  ParticleSettings particles;
  ImagePair pair = renderParticlePair(truth, particles);
  std::printf("demo: %d x %d particle images (%zu particles), a vortex (peak %.1f px) on a "
              "drift of (%.1f, %.1f) px\n",
              kFrameRows, kFrameCols, particleCount(particles), truth.vortexPeak, truth.driftU,
              truth.driftV);
  // Shows the line now, even when stdout is a pipe and the analysis takes a while.
  std::fflush(stdout);
  PixelMask mask;
  if (!run.mask.empty())
    mask = run.mask.forImages(pair.first.rows, pair.first.cols);

  Analyzer analyzer(extensionPath());
  auto start = std::chrono::steady_clock::now();
  Field field = analyzer.analyze(pair.first, pair.second, run.parameters);
  double seconds = secondsSince(start);
  ResultOptions options = run.results.options;
  options.threads = qualityThreads();
  Results results = computeResults(field, pair.first, pair.second, run.parameters, options,
                                   run.mask.empty() ? nullptr : &mask);
  // Compares the reported vectors, so validation, replacement and the mask all have a say in the
  // error.
  TruthComparison error = compareWithTruth(reportedField(field, results), truth);

  RunInfo info;
  info.parameters = run.parameters;
  info.options = options;
  info.mask = run.mask.path();
  // These name the copies staged further down, so the record points at files that lie beside it.
  info.image1 = (dir / "im1.npy").string();
  info.image2 = (dir / "im2.npy").string();
  info.imageRows = kFrameRows;
  info.imageCols = kFrameCols;
  info.timing = {{"analysis_s", seconds}};
  OutputSet set;
  // Rows come first, matching the row-by-row pixels passed with it.
  const int64_t shape[] = {kFrameRows, kFrameCols};
  set.stageContent(dir / "im1.npy", encodeNpy(shape, pair.first.pixels));
  set.stageContent(dir / "im2.npy", encodeNpy(shape, pair.second.pixels));
  const OutputData data{results, info, pair.first, run.results.plot};
  stageOutput(set, Format::Csv, dir / "field.csv", data);
  stageOutput(set, Format::Json, dir / "field.json", data);
  stageOutput(set, Format::Png, dir / "field.png", data);
  interrupt::throwIfRequested();
  // Committed before the multi-pass comparison, whose figures are only printed and which therefore
  // cannot cost the user the files.
  set.commit();

  std::printf("analysis: %zu x %zu windows of 32 x 32 px in %.2f s: %s\n", field.nx(), field.ny(),
              seconds, statusSummary(results.counts).c_str());
  std::printf("RMS error against the known field at the true window centres: %s px (largest %s "
              "px) over the %zu reported vectors\n",
              fixed(error.rmsError, 4).c_str(), fixed(error.largestError, 4).c_str(),
              error.compared);
  // The same pair in three passes of the same windows, each on the pair deformed by the field
  // of the pass before; its vectors are validated as the single pass's are.
  const auto passesStart = std::chrono::steady_clock::now();
  // "32" with a count of 3 asks for three passes of 32 px windows. The tolerance is PassRun's
  // default and may end the run early, which is why the line below prints the number of passes
  // done.
  const PassRunResult passes =
      analyzeWithPasses(analyzer, pair.first, pair.second, run.parameters,
                        withResultOptions({parseSchedule("32", 3), PassRun{}.tolerance}, options));
  const double passesSeconds = secondsSince(passesStart);
  const Results passesResults =
      computeResults(passes.field, pair.first, pair.second, run.parameters, options,
                     run.mask.empty() ? nullptr : &mask);
  const TruthComparison passesError =
      compareWithTruth(reportedField(passes.field, passesResults), truth);
  std::printf(
      "multi-pass (%d passes, %.2f s): RMS error %s px (largest %s px); single pass %s px\n",
      passes.passes, passesSeconds, fixed(passesError.rmsError, 4).c_str(),
      fixed(passesError.largestError, 4).c_str(), fixed(error.rmsError, 4).c_str());
  std::printf("wrote %s: field.csv, field.json, field.png, im1.npy, im2.npy\n",
              dir.string().c_str());
  // Written as a negation so that a NaN error fails too, which a plain >= 0.1 would let through.
  // Only the single-pass error decides the exit status.
  if (!(error.rmsError < 0.1)) {
    std::fprintf(stderr, "tavlo: error: the RMS error is not below 0.1 px\n");
    return kExitFailed;
  }
  return kExitOk;
}

int runInfoCommand(const InfoCommand& c) {
  Analyzer analyzer(extensionPath());
  // Neither text is used as a format string, so a % in what the extension reports is printed as it
  // is.
  if (c.json)
    std::printf("%s\n", extensionInfoJson(analyzer).dump(2).c_str());
  else
    std::fputs(describeExtension(analyzer).c_str(), stdout);
  return kExitOk;
}

} // namespace tavlo
