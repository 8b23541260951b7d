#include "app/commands.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <unistd.h>

#include "app/report.hpp"
#include "libtavlo/analyzer.hpp"
#include "libtavlo/coverage.hpp"
#include "libtavlo/extension_info.hpp"
#include "libtavlo/file_identity.hpp"
#include "libtavlo/interrupt.hpp"
#include "libtavlo/npy.hpp"
#include "libtavlo/number_text.hpp"
#include "libtavlo/outputs.hpp"
#include "libtavlo/pass_run.hpp"
#include "libtavlo/synth.hpp"
#include "libtavlo/whole.hpp"

namespace tavlo {
namespace {

double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

std::string fixed(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

void printSummary(const Field& f) {
  FieldStats s = fieldStats(f);
  std::printf("grid: %zu x %zu windows (rows %s to %s, columns %s to %s)\n", f.nx(), f.ny(),
              formatNumber(f.xi().front()).c_str(), formatNumber(f.xi().back()).c_str(),
              formatNumber(f.yi().front()).c_str(), formatNumber(f.yi().back()).c_str());
  // Windows no analysis frame can compute are NaN too, but not rejected.
  std::size_t notComputed = 0;
  if (const Layer* flags = f.find(kNotComputedLayer))
    notComputed =
        static_cast<std::size_t>(std::count(flags->values.begin(), flags->values.end(), 1.0));
  std::printf("windows: %zu valid, %zu rejected", s.valid, s.rejected - notComputed);
  if (notComputed)
    std::printf(", %zu not computed (their search region spans the whole image)", notComputed);
  std::printf("\n");
  if (s.valid > 0) {
    std::printf("mean displacement: u = %s px (rows), v = %s px (columns)\n",
                fixed(s.meanU, 4).c_str(), fixed(s.meanV, 4).c_str());
    std::printf("RMS displacement: %s px (largest %s px)\n", fixed(s.rmsMagnitude, 4).c_str(),
                fixed(s.maxMagnitude, 4).c_str());
  }
}

// "analysing: 7/18 tiles" on a terminal, for an image of several tiles.
class TileProgress {
public:
  explicit TileProgress(bool terminal) : terminal_(terminal) {}
  void show(std::size_t done, std::size_t total) {
    if (!terminal_ || total < 2)
      return;
    std::fprintf(stderr, "\r\033[Kanalysing: %zu/%zu tiles", done, total);
    std::fflush(stderr);
    shown_ = true;
  }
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
  if (ec || !std::filesystem::is_directory(dir))
    throw IoError("cannot create the output directory '" + dir.string() + "'",
                  {ec ? ec.message() : "a file of that name is in the way"});
}

} // namespace

int runAnalyzeCommand(const AnalyzeCommand& c) {
  AnalysisSettings settings = parseAnalysisOptions(c.options);
  const PlotOptions plot = parsePlotOptions(c.plotScale, c.plotEvery);
  resolveJobs(c.jobs);
  // Every output is checked before the analysis runs, so that a typo costs nothing.
  std::vector<std::pair<Format, std::filesystem::path>> outputs;
  for (const std::string& o : c.outputs) {
    auto f = formatOfPath(o);
    if (!f || isPlotFormat(*f))
      throw UsageError("-o " + o +
                       ": the format comes from the file name, which must end in "
                       ".csv, .json, .npy or .vtk");
    outputs.emplace_back(*f, o);
  }
  if (!c.plot.empty()) {
    auto f = formatOfPath(c.plot);
    if (!f || !isPlotFormat(*f))
      throw UsageError("--plot " + c.plot + ": the picture must be .png, .svg or .pdf");
    outputs.emplace_back(*f, c.plot);
  }
  // No output may replace an input or another output, whatever name it goes by.
  const std::vector<NamedPath> inputs{{"IM1", c.image1}, {"IM2", c.image2}};
  std::vector<NamedPath> written;
  for (auto& [format, path] : outputs)
    written.push_back({isPlotFormat(format) ? "--plot" : "-o", path});
  if (!c.coverage.empty())
    written.push_back({"--coverage", c.coverage});
  checkOutputsApart(inputs, written);
  for (auto& [format, path] : outputs)
    OutputSet::checkTarget(path);
  if (!c.coverage.empty())
    OutputSet::checkTarget(c.coverage);

  interrupt::install(breakCheckFlag());
  const LoadedPair pair = loadPair(c.image1, c.image2, settings.crop, printNote, settings.read);
  interrupt::throwIfRequested();

  WholeRun run(extensionPath());
  // The coverage record is that of this process's extension: then every tile runs here.
  run.jobs = c.coverage.empty() ? resolveJobs(c.jobs) : 1;
  TileProgress progress(::isatty(STDERR_FILENO) != 0);
  run.onTile = [&](std::size_t done, std::size_t total) { progress.show(done, total); };
  run.onFallback = [](const std::string& why) {
    printNote(why + "; the tiles left are analysed in this process");
  };
  auto analysisStart = std::chrono::steady_clock::now();
  RunInfo info;
  Field field;
  if (settings.schedule) {
    // Every pass covers the images with its own frames, in this process.
    RegionPassResult r = analyzeRegionWithPasses(
        run.worker.analyzer(), pair.images.image(0), pair.images.image(1), pair.region,
        settings.parameters, {*settings.schedule, settings.passTolerance});
    field = std::move(r.field);
    info.passParameters = std::move(r.record);
  } else {
    field = analyzePair(pair, settings.parameters, run);
  }
  double analysisSeconds = secondsSince(analysisStart);
  progress.close();

  info.parameters = settings.parameters;
  info.image1 = c.image1;
  info.image2 = c.image2;
  info.imageRows = pair.imageRows;
  info.imageCols = pair.imageCols;
  info.crop = settings.crop;
  info.timing = {{"read_s", pair.readSeconds}, {"analysis_s", analysisSeconds}};
  info.damaged = pair.damaged;
  const Image im1 = pair.images.image(0);

  OutputSet set;
  const OutputData data{field, info, im1, plot};
  for (auto& [format, path] : outputs)
    stageOutput(set, format, path, data);
  std::string coverageLine;
  if (!c.coverage.empty()) {
    nlohmann::ordered_json cov = extensionCoverage(run.worker.analyzer());
    set.stageContent(c.coverage, cov.dump(1) + "\n");
    coverageLine = coverageSummary(cov);
  }
  interrupt::throwIfRequested(); // the staged files go with the set
  set.commit();

  if (c.outputs.empty())
    printSummary(field);
  if (!coverageLine.empty())
    std::printf("%s\n", coverageLine.c_str());
  return kExitOk;
}

int runDemoCommand(const DemoCommand& c) {
  std::filesystem::path dir = c.outDir;
  createDirectory(dir);

  interrupt::install(breakCheckFlag());
  VortexDrift truth;
  ParticleSettings particles;
  ImagePair pair = renderParticlePair(truth, particles);
  Parameters defaults;
  std::printf("demo: %d x %d particle images (%zu particles), a vortex (peak %.1f px) on a "
              "drift of (%.1f, %.1f) px\n",
              kFrameRows, kFrameCols, particleCount(particles), truth.vortexPeak, truth.driftU,
              truth.driftV);
  std::fflush(stdout);

  Analyzer analyzer(extensionPath());
  auto start = std::chrono::steady_clock::now();
  Field field = analyzer.analyze(pair.first, pair.second, defaults);
  double seconds = secondsSince(start);
  TruthComparison error = compareWithTruth(field, truth);

  RunInfo info;
  info.parameters = defaults;
  info.image1 = (dir / "im1.npy").string();
  info.image2 = (dir / "im2.npy").string();
  info.timing = {{"analysis_s", seconds}};
  OutputSet set;
  const int64_t shape[] = {kFrameRows, kFrameCols};
  set.stageContent(dir / "im1.npy", encodeNpy(shape, pair.first.pixels));
  set.stageContent(dir / "im2.npy", encodeNpy(shape, pair.second.pixels));
  const OutputData data{field, info, pair.first};
  stageOutput(set, Format::Csv, dir / "field.csv", data);
  stageOutput(set, Format::Json, dir / "field.json", data);
  stageOutput(set, Format::Png, dir / "field.png", data);
  interrupt::throwIfRequested();
  set.commit();

  std::printf("analysis: %zu x %zu windows of 32 x 32 px in %.2f s: %zu compared, %zu rejected "
              "and left out\n",
              field.nx(), field.ny(), seconds, error.compared, error.rejected);
  std::printf("RMS error against the known field: %s px (largest %s px)\n",
              fixed(error.rmsError, 4).c_str(), fixed(error.largestError, 4).c_str());
  // The same pair in three passes of the same windows, each on the pair deformed by the field
  // of the pass before.
  const auto passesStart = std::chrono::steady_clock::now();
  const PassRunResult passes = analyzeWithPasses(analyzer, pair.first, pair.second, defaults,
                                                 {parseSchedule("32", 3), PassRun{}.tolerance});
  const double passesSeconds = secondsSince(passesStart);
  const TruthComparison passesError = compareWithTruth(passes.field, truth);
  std::printf(
      "multi-pass (%d passes, %.2f s): RMS error %s px (largest %s px); single pass %s px\n",
      passes.passes, passesSeconds, fixed(passesError.rmsError, 4).c_str(),
      fixed(passesError.largestError, 4).c_str(), fixed(error.rmsError, 4).c_str());
  std::printf("wrote %s: field.csv, field.json, field.png, im1.npy, im2.npy\n",
              dir.string().c_str());
  if (!(error.rmsError < 0.1)) {
    std::fprintf(stderr, "tavlo: error: the RMS error is not below 0.1 px\n");
    return kExitFailed;
  }
  return kExitOk;
}

int runInfoCommand(const InfoCommand& c) {
  Analyzer analyzer(extensionPath());
  if (c.json)
    std::printf("%s\n", extensionInfoJson(analyzer).dump(2).c_str());
  else
    std::fputs(describeExtension(analyzer).c_str(), stdout);
  return kExitOk;
}

} // namespace tavlo
