#include "app/commands.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>

#include "app/coverage.hpp"
#include "app/extension.hpp"
#include "app/interrupt.hpp"
#include "app/npy.hpp"
#include "app/plot.hpp"
#include "app/synth.hpp"
#include "app/vyjson.hpp"
#include "zelrt/runtime.hpp"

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
              formatNumber(f.xi.front()).c_str(), formatNumber(f.xi.back()).c_str(),
              formatNumber(f.yi.front()).c_str(), formatNumber(f.yi.back()).c_str());
  std::printf("windows: %zu valid, %zu rejected\n", s.valid, s.rejected);
  if (s.valid > 0) {
    std::printf("mean displacement: u = %s px (rows), v = %s px (columns)\n",
                fixed(s.meanU, 4).c_str(), fixed(s.meanV, 4).c_str());
    std::printf("RMS displacement: %s px (largest %s px)\n", fixed(s.rmsMagnitude, 4).c_str(),
                fixed(s.maxMagnitude, 4).c_str());
  }
}

// The coverage record of the extension's properties, as a JSON document.
nlohmann::ordered_json coverageOf(Analyzer& analyzer) {
  vy::Value props;
  try {
    props = analyzer.properties();
  } catch (const zelrt::Error& e) {
    throw toAnalysisError(e);
  }
  if (!props || props.classId() != vy::ClassId::Struct)
    throw IoError("the extension reported no properties record");
  return coverageJson(props.field(0, "CoverageInfo"));
}

} // namespace

Image loadFrame(const std::filesystem::path& path, const AnalysisSettings& settings) {
  Image im = readImage(path, printNote);
  if (settings.crop)
    im = cropFrame(im, settings.cropRow, settings.cropCol, path.string());
  return im;
}

std::string plotTitle(const std::string& image1, const std::string& image2) {
  return std::filesystem::path(image1).filename().string() + " \u2192 " +
         std::filesystem::path(image2).filename().string();
}

void stageOutput(OutputSet& set, Format format, const std::filesystem::path& target,
                 const Field& field, const RunInfo& info, const Image& image1) {
  if (isPlotFormat(format))
    drawPlot(image1, field, plotTitle(info.image1, info.image2), format, set.stage(target));
  else
    set.stageContent(target, renderField(format, field, info));
}

int runAnalyze(const AnalyzeCommand& c) {
  AnalysisSettings settings = parseAnalysisOptions(c.options);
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
  for (auto& [format, path] : outputs)
    OutputSet::checkTarget(path);
  if (!c.coverage.empty())
    OutputSet::checkTarget(c.coverage);

  interrupt::install(breakCheckFlag());
  auto start = std::chrono::steady_clock::now();
  Image im1 = loadFrame(c.image1, settings);
  Image im2 = loadFrame(c.image2, settings);
  double readSeconds = secondsSince(start);
  if (interrupt::requested())
    throw Interrupted();

  Analyzer analyzer(extensionPath());
  auto analysisStart = std::chrono::steady_clock::now();
  Field field = analyzer.analyze(im1, im2, settings.parameters);
  double analysisSeconds = secondsSince(analysisStart);

  RunInfo info;
  info.parameters = settings.parameters;
  info.image1 = c.image1;
  info.image2 = c.image2;
  info.timing = {{"read_s", readSeconds}, {"analysis_s", analysisSeconds}};

  OutputSet set;
  for (auto& [format, path] : outputs)
    stageOutput(set, format, path, field, info, im1);
  std::string coverageLine;
  if (!c.coverage.empty()) {
    nlohmann::ordered_json cov = coverageOf(analyzer);
    set.stageContent(c.coverage, cov.dump(1) + "\n");
    coverageLine = coverageSummary(cov);
  }
  if (interrupt::requested())
    throw Interrupted(); // the staged files go with the set
  set.commit();

  if (c.outputs.empty())
    printSummary(field);
  if (!coverageLine.empty())
    std::printf("%s\n", coverageLine.c_str());
  return kExitOk;
}

int runDemo(const DemoCommand& c) {
  std::filesystem::path dir = c.outDir;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir))
    throw IoError("cannot create the output directory '" + dir.string() + "'",
                  {ec ? ec.message() : "a file of that name is in the way"});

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

  // The known field at each window centre, against the measured one.
  double sum = 0, largest = 0;
  std::size_t used = 0, rejected = 0;
  for (std::size_t j = 0; j < field.ny(); ++j)
    for (std::size_t i = 0; i < field.nx(); ++i) {
      if (!field.valid(i, j)) {
        ++rejected;
        continue;
      }
      double u = 0, v = 0;
      truth.displacement(field.xi[i], field.yi[j], u, v);
      double e2 = std::pow(field.u(i, j) - u, 2) + std::pow(field.v(i, j) - v, 2);
      sum += e2;
      largest = std::max(largest, std::sqrt(e2));
      ++used;
    }
  double rms = used ? std::sqrt(sum / static_cast<double>(used)) : NAN;

  RunInfo info;
  info.parameters = defaults;
  info.image1 = (dir / "im1.npy").string();
  info.image2 = (dir / "im2.npy").string();
  info.timing = {{"analysis_s", seconds}};
  OutputSet set;
  const int64_t shape[] = {kFrameRows, kFrameCols};
  set.stageContent(dir / "im1.npy", encodeNpy(shape, pair.first.pixels));
  set.stageContent(dir / "im2.npy", encodeNpy(shape, pair.second.pixels));
  stageOutput(set, Format::Csv, dir / "field.csv", field, info, pair.first);
  stageOutput(set, Format::Json, dir / "field.json", field, info, pair.first);
  stageOutput(set, Format::Png, dir / "field.png", field, info, pair.first);
  if (interrupt::requested())
    throw Interrupted();
  set.commit();

  std::printf("analysis: %zu x %zu windows of 32 x 32 px in %.2f s: %zu compared, %zu rejected "
              "and left out\n",
              field.nx(), field.ny(), seconds, used, rejected);
  std::printf("RMS error against the known field: %s px (largest %s px)\n", fixed(rms, 4).c_str(),
              fixed(largest, 4).c_str());
  std::printf("wrote %s: field.csv, field.json, field.png, im1.npy, im2.npy\n",
              dir.string().c_str());
  if (!(rms < 0.1)) {
    std::fprintf(stderr, "tavlo: error: the RMS error is not below 0.1 px\n");
    return kExitFailed;
  }
  return kExitOk;
}

int runInfo(const InfoCommand& c) {
  std::filesystem::path path = extensionPath();
  Analyzer analyzer(path);
  vy::Value props;
  try {
    props = analyzer.properties();
  } catch (const zelrt::Error& e) {
    throw toAnalysisError(e);
  }
  if (c.json) {
    nlohmann::ordered_json out;
    out["extension"]["path"] = analyzer.path();
    out["extension"]["required_api"] = {analyzer.requiredVersion(), analyzer.requiredRelease()};
    out["properties"] = toJson(props);
    std::printf("%s\n", out.dump(2).c_str());
    return kExitOk;
  }
  std::printf("extension: %s\n", analyzer.path().c_str());
  std::printf("required interface: version %u (0x%X), release %u (0x%08X)\n",
              analyzer.requiredVersion(), analyzer.requiredVersion(), analyzer.requiredRelease(),
              analyzer.requiredRelease());
  if (!props || props.classId() != vy::ClassId::Struct || props.numel() != 1) {
    std::printf("properties: %s\n", props ? props.describe().c_str() : "none");
    return kExitOk;
  }
  for (const std::string& name : props.fieldNames()) {
    vy::View v = props.field(0, name);
    if (!v) {
      std::printf("%s: (not set)\n", name.c_str());
    } else if (name == "EntryPoints" && v.classId() == vy::ClassId::Struct && v.numel() == 1) {
      std::printf("%s:\n", name.c_str());
      for (const std::string& f : v.fieldNames()) {
        vy::View e = v.field(0, f);
        std::string shown = !e ? "(not set)" : toJson(e).dump();
        if (e && e.numel() > 1 && e.classId() != vy::ClassId::Char)
          shown = e.describe() + " " + shown;
        std::printf("  %s: %s\n", f.c_str(), shown.c_str());
      }
    } else if (name == "CoverageInfo") {
      try {
        nlohmann::ordered_json cov = coverageJson(v);
        std::printf("%s: %zu files registered\n", name.c_str(), cov["files"].size());
        for (auto& file : cov["files"]) {
          std::printf("  %s (file %s): ", file["name"].get<std::string>().c_str(),
                      file["file"].dump().c_str());
          bool first = true;
          for (const char* kind : {"functions", "blocks", "ifs", "conditions", "mcdc", "loops"}) {
            std::printf("%s%zu %s", first ? "" : ", ", file[kind].size(), kind);
            first = false;
          }
          std::printf("\n");
        }
        if (cov["files"].empty())
          std::printf("  (registered on the first analysis call of a process)\n");
      } catch (const IoError&) {
        std::printf("%s: %s\n", name.c_str(), v.describe().c_str());
      }
    } else if (v.classId() == vy::ClassId::Char) {
      // Long texts (the resolved-functions list) are summarized by their first line.
      std::string text = v.text();
      std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
      std::size_t eol = text.find('\n');
      if (eol != std::string::npos && eol + 1 < text.size())
        std::printf("%s: %s (and %zu more lines)\n", name.c_str(), text.substr(0, eol).c_str(),
                    lines - (text.back() == '\n' ? 1 : 0));
      else
        std::printf("%s: %s\n", name.c_str(), text.c_str());
    } else if (v.classId() == vy::ClassId::Struct) {
      std::string fields;
      for (const std::string& f : v.fieldNames())
        fields += (fields.empty() ? "" : ", ") + f;
      std::printf("%s: %s with fields %s\n", name.c_str(), v.describe().c_str(),
                  fields.empty() ? "(none)" : fields.c_str());
    } else {
      std::printf("%s: %s\n", name.c_str(), v.describe().c_str());
    }
  }
  return kExitOk;
}

} // namespace tavlo
