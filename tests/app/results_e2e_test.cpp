// The program's results end to end: known flows read back from every format in the documented
// convention and units, statuses in every format, validation on a noise strip, the batch's HDF5
// file, shared picture colours, and the README's Python readers run against real outputs.
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "libtavlo/npy.hpp"
#include "libtavlo/random.hpp"
#include "libtavlo/synth.hpp"
#include "libtavlo/validation/status.hpp"
#include "tests/app/run_program.hpp"
#include "tests/support/field_files.hpp"

namespace tavlo {
namespace {

using testing::FieldFile;
using testing::run;
using testing::RunResult;
using testing::ScratchDir;

const std::string kProgram = TAVLO_PROGRAM;

std::vector<std::string> args(std::vector<std::string> rest) {
  rest.insert(rest.begin(), kProgram);
  return rest;
}

void writeNpy(const std::filesystem::path& path, const Image& im) {
  const int64_t shape[] = {im.rows, im.cols};
  testing::writeFile(path, encodeNpy(shape, im.pixels));
}

// A flow in the documented convention: x the 0-based column, y the 0-based row (down), u along
// x and v along y, in pixels, with its constant displacement gradient.
struct Flow {
  const char* name;
  std::function<void(double x, double y, double& u, double& v)> at;
  double dudx, dudy, dvdx, dvdy;
};

// The renderer's motion is along rows and columns at 1-based positions.
Motion motionOf(const Flow& f) {
  return [f](double row, double col, double& alongRows, double& alongCols) {
    double u = 0, v = 0;
    f.at(col - 1, row - 1, u, v);
    alongRows = v;
    alongCols = u;
  };
}

const double kTheta = 0.012; // rad
const Flow kFlows[] = {
    {"shift",
     [](double, double, double& u, double& v) {
       u = 1.3;
       v = -0.6;
     },
     0, 0, 0, 0},
    // Simple shear: u grows downward.
    {"shear",
     [](double, double y, double& u, double& v) {
       u = 0.015 * (y - 240);
       v = 0.4;
     },
     0, 0.015, 0, 0},
    // A rigid rotation by kTheta about the frame's middle, turning +x towards +y.
    {"rotation",
     [](double x, double y, double& u, double& v) {
       const double dx = x - 319.5, dy = y - 239.5;
       u = (std::cos(kTheta) - 1) * dx - std::sin(kTheta) * dy;
       v = std::sin(kTheta) * dx + (std::cos(kTheta) - 1) * dy;
     },
     std::cos(kTheta) - 1, -std::sin(kTheta), std::sin(kTheta), std::cos(kTheta) - 1},
};

const std::vector<std::string> kDerivedLayers{
    "x", "y", "u", "v", "status", "corr", "vorticity", "divergence", "exx", "eyy", "exy"};

struct Written {
  std::vector<std::pair<std::string, FieldFile>> files; // format, what it holds
};

Written readEveryFormat(const ScratchDir& dir, const std::vector<std::string>& npyNames) {
  Written w;
  auto text = [&](const char* name) { return testing::readFile(dir / name); };
  w.files.emplace_back("csv", testing::readCsvField(text("f.csv")));
  w.files.emplace_back("json", testing::readJsonField(text("f.json")));
  w.files.emplace_back("npy", testing::readNpyField(text("f.npy"), npyNames));
  w.files.emplace_back("vtk", testing::readVtkField(text("f.vtk")));
  w.files.emplace_back("dat", testing::readTecplotField(text("f.dat")));
  return w;
}

const std::vector<std::string> kEveryFormat{"-o",    "f.csv", "-o",    "f.json", "-o",
                                            "f.npy", "-o",    "f.vtk", "-o",     "f.dat"};

TEST(TavloResults, KnownFlowsReadBackFromEveryFormatInTheConventionAndUnits) {
  ScratchDir dir;
  // 0.05 mm per pixel, 2 ms between the frames: vectors in mm/s are 25 x pixels, gradients in
  // 1/s are 500 x the displacement gradient.
  const double scale = 0.05, dt = 0.002;
  for (const Flow& flow : kFlows)
    for (bool up : {false, true}) {
      SCOPED_TRACE(std::string(flow.name) + (up ? ", y up" : ", y down"));
      ImagePair pair = renderParticlePair(motionOf(flow), ParticleSettings{});
      writeNpy(dir / "a.npy", pair.first);
      writeNpy(dir / "b.npy", pair.second);
      std::vector<std::string> a{"analyze", "a.npy",     "b.npy",
                                 "--scale", "0.05mm/px", "--dt",
                                 "2ms",     "--derive",  "vorticity,divergence,strain"};
      a.insert(a.end(), kEveryFormat.begin(), kEveryFormat.end());
      if (up)
        a.push_back("--y-up");
      RunResult r = run(args(a), dir.path());
      ASSERT_EQ(r.status, 0) << r.err;
      Written w = readEveryFormat(dir, kDerivedLayers);
      // In the outputs' own axes: with y up, v and every derivative along y change sign.
      const double sy = up ? -1 : 1;
      const double dudx = flow.dudx, dudy = sy * flow.dudy, dvdx = sy * flow.dvdx, dvdy = flow.dvdy;
      const std::pair<const char*, double> gradients[] = {{"vorticity", dvdx - dudy},
                                                          {"divergence", dudx + dvdy},
                                                          {"exx", dudx},
                                                          {"eyy", dvdy},
                                                          {"exy", (dudy + dvdx) / 2}};
      for (auto& [format, f] : w.files) {
        SCOPED_TRACE(format);
        ASSERT_EQ(f.rows, 28u);
        ASSERT_EQ(f.cols, 38u);
        if (f.units.count("u")) {
          EXPECT_EQ(f.units.at("x"), "mm");
          EXPECT_EQ(f.units.at("u"), "mm/s");
          EXPECT_EQ(f.units.at("vorticity"), "1/s");
        }
        double sum2 = 0, largest = 0;
        std::size_t measured = 0;
        std::map<std::string, std::vector<double>> derivedErrors;
        for (std::size_t i = 0; i < f.rows; ++i)
          for (std::size_t j = 0; j < f.cols; ++j) {
            const std::size_t k = i * f.cols + j;
            // The true centre of the window reported at 24.5 + 16 i is the pixel 22.5 + 16 i.
            const double col = 22.5 + 16 * static_cast<double>(j);
            const double row = 22.5 + 16 * static_cast<double>(i);
            EXPECT_DOUBLE_EQ(f["x"][k], col * scale);
            EXPECT_DOUBLE_EQ(f["y"][k], (up ? 479 - row : row) * scale);
            if (f["status"][k] != statusCode(Status::valid))
              continue;
            double u = 0, v = 0;
            flow.at(col, row, u, v);
            const double eu = f["u"][k] * dt / scale - u, ev = sy * f["v"][k] * dt / scale - v;
            sum2 += eu * eu + ev * ev;
            largest = std::max(largest, std::hypot(eu, ev));
            ++measured;
            for (auto& [name, value] : gradients)
              if (format != "dat" || f["derived_valid"][k] == 1)
                derivedErrors[name].push_back(f[name][k] * dt - value);
          }
        ASSERT_GT(measured, 1000u);
        EXPECT_LT(std::sqrt(sum2 / static_cast<double>(measured)), 0.04); // px
        EXPECT_LT(largest, 0.15);
        for (auto& [name, errors] : derivedErrors) {
          double mean = 0, rms = 0;
          for (double e : errors) {
            mean += e / static_cast<double>(errors.size());
            rms += e * e / static_cast<double>(errors.size());
          }
          EXPECT_LT(std::fabs(mean), 2e-4) << name; // displacement gradient, px/px
          EXPECT_LT(std::sqrt(rms), 2e-3) << name;
        }
      }
    }
}

// The window rows whose search region reaches a strip of image rows first..last (1-based).
std::vector<bool> rowsReaching(int first, int last) {
  std::vector<bool> touched;
  for (int i = 0; i < 28; ++i) {
    const double top = 24.5 + 16 * i - 16.5, bottom = top + 31; // template rows
    touched.push_back(bottom + 8 >= first && top - 8 <= last);
  }
  return touched;
}

Image withNoiseStrip(Image im, int first, int last, uint64_t seed) {
  Random rng(seed);
  for (int r = first; r <= last; ++r)
    for (int c = 0; c < im.cols; ++c)
      im.pixels[static_cast<std::size_t>(r - 1) * im.cols + c] = rng.uniform(0, 250);
  return im;
}

struct StripCase {
  const char* name;
  int first, last;
  std::vector<std::string> options;
  std::vector<Status> allowed; // the statuses of the spoilt windows
};

// Uncorrelated noise over some rows of the second image. A window whose measured vector is
// spurious (a pixel or more from the known field, or none) is an outlier, and no window is one
// that the strip does not reach. (Windows the strip covers in part may be flagged with a right
// vector: their correlation is low.)
TEST(TavloResults, ANoiseStripGivesOutliersWhereItSpoilsTheVectorsAndNowhereElse) {
  ScratchDir dir;
  const VortexDrift truth;
  const ImagePair demo = renderParticlePair(truth, ParticleSettings{});
  writeNpy(dir / "a.npy", demo.first);
  const StripCase cases[] = {
      {"defaults", 201, 248, {}, {Status::rejected, Status::lowCorrelation, Status::medianOutlier}},
      {"median test alone",
       201,
       248,
       {"--min-corr", "off"},
       {Status::rejected, Status::medianOutlier}},
      {"a narrow strip, median test alone",
       305,
       330,
       {"--min-corr", "off"},
       {Status::rejected, Status::medianOutlier}},
  };
  for (const StripCase& c : cases) {
    SCOPED_TRACE(c.name);
    writeNpy(dir / "b.npy", withNoiseStrip(demo.second, c.first, c.last, 3));
    std::vector<std::string> a{"analyze", "a.npy", "b.npy", "-o", "f.csv", "--raw"};
    a.insert(a.end(), c.options.begin(), c.options.end());
    RunResult r = run(args(a), dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    FieldFile f = testing::readCsvField(testing::readFile(dir / "f.csv"));
    const std::vector<bool> touched = rowsReaching(c.first, c.last);
    std::size_t spoilt = 0, found = 0, medianOutliers = 0;
    for (std::size_t k = 0; k < 28 * 38; ++k) {
      const auto status = *statusFromCode(static_cast<int>(f["status"][k]));
      double u = 0, v = 0;
      truth.displacement(f["xi"][k] - 1, f["yi"][k] - 1, u, v);
      const double error = std::hypot(f["iu"][k] - u, f["iv"][k] - v);
      const bool wrong = !(error < 1);
      spoilt += wrong;
      found += wrong && status != Status::valid;
      medianOutliers += status == Status::medianOutlier;
      if (!touched[k / 38])
        EXPECT_EQ(status, Status::valid) << "window row " << k / 38;
      if (status != Status::valid)
        EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), status), c.allowed.end())
            << statusWord(status);
    }
    ASSERT_GT(spoilt, 20u);
    EXPECT_GE(found * 100, spoilt * 95) << found << " of " << spoilt << " wrong vectors found";
    EXPECT_GT(medianOutliers, 0u);
  }
}

// Through the passes a window is what its last pass found: the windows of noise are outliers
// (or replaced, when asked), not valid because the passes filled their predictor.
TEST(TavloResults, ANoiseStripStaysOutliersThroughThePasses) {
  ScratchDir dir;
  const ImagePair demo = renderParticlePair(VortexDrift{}, ParticleSettings{});
  writeNpy(dir / "a.npy", demo.first);
  writeNpy(dir / "b.npy", withNoiseStrip(demo.second, 201, 248, 3));
  // Window row 13 correlates image rows 216 to 247: noise only.
  const std::size_t row = 13;
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "--replace" : "no replacement");
    // The median test alone: the correlation test would also catch the filled vectors.
    std::vector<std::string> a{"analyze", "a.npy", "b.npy",      "--passes", "3",
                               "-o",      "f.csv", "--min-corr", "off"};
    if (replace)
      a.push_back("--replace");
    RunResult r = run(args(a), dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    FieldFile f = testing::readCsvField(testing::readFile(dir / "f.csv"));
    std::size_t valid = 0, outside = 0;
    for (std::size_t j = 0; j < 38; ++j) {
      const std::size_t k = row * 38 + j;
      const Status status = *statusFromCode(static_cast<int>(f["status"][k]));
      EXPECT_NE(status, Status::valid) << "window " << j;
      if (replace) {
        EXPECT_EQ(status, Status::replaced) << "window " << j;
        EXPECT_TRUE(std::isfinite(f["u"][k]) && std::isfinite(f["v"][k])) << "window " << j;
      } else {
        // What the last pass made of them: rejected by the analysis, or an outlier.
        EXPECT_TRUE(isOutlier(status)) << statusWord(status);
        EXPECT_TRUE(std::isnan(f["u"][k])) << "window " << j;
      }
    }
    // Far from the strip the passes find the field.
    for (std::size_t k = 0; k < 5 * 38; ++k) {
      valid += f["status"][k] == statusCode(Status::valid);
      outside += f["status"][k] != statusCode(Status::valid);
    }
    EXPECT_GT(valid, outside * 20);
  }
}

// Statuses read from each format of one run, compared with the CSV's.
void expectSameStatuses(const Written& w) {
  const std::vector<double>& reference = w.files.front().second["status"];
  for (auto& [format, f] : w.files)
    EXPECT_EQ(f["status"], reference) << format;
}

std::map<Status, std::size_t> countsOf(const std::vector<double>& codes) {
  std::map<Status, std::size_t> n;
  for (double c : codes)
    ++n[*statusFromCode(static_cast<int>(c))];
  return n;
}

TEST(TavloResults, EveryStatusTheProgramGivesReachesEveryFormat) {
  ScratchDir dir;
  const ImagePair demo = renderParticlePair(VortexDrift{}, ParticleSettings{});
  writeNpy(dir / "a.npy", demo.first);
  writeNpy(dir / "b.npy", withNoiseStrip(demo.second, 201, 248, 5));
  // A triangle over the top-left corner; limits that the fastest windows exceed.
  testing::writeFile(dir / "mask.json",
                     R"({"polygons": [[[-0.5, -0.5], [150, -0.5], [-0.5, 100]]]})");
  const std::vector<std::string> common{
      "analyze", "a.npy", "b.npy", "--mask", "mask.json", "--limits", "-inf,2.6,-inf,inf"};
  std::vector<std::string> a = common;
  a.insert(a.end(), kEveryFormat.begin(), kEveryFormat.end());
  RunResult r = run(args(a), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  Written w = readEveryFormat(dir, {"x", "y", "u", "v", "status", "corr"});
  expectSameStatuses(w);
  std::map<Status, std::size_t> n = countsOf(w.files.front().second["status"]);
  for (Status s : {Status::valid, Status::rejected, Status::masked, Status::lowCorrelation,
                   Status::outsideLimits, Status::medianOutlier})
    EXPECT_GT(n[s], 0u) << statusWord(s);
  // The summary line counts the same.
  for (auto& [status, count] : n)
    EXPECT_NE(r.out.find(std::to_string(count) + " " + std::string(statusWord(status))),
              std::string::npos)
        << r.out;

  a = common;
  a.push_back("--replace");
  a.insert(a.end(), kEveryFormat.begin(), kEveryFormat.end());
  r = run(args(a), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  w = readEveryFormat(dir, {"x", "y", "u", "v", "status", "corr"});
  expectSameStatuses(w);
  n = countsOf(w.files.front().second["status"]);
  EXPECT_GT(n[Status::replaced], 0u);
  EXPECT_GT(n[Status::masked], 0u);
  // Replaced windows carry vectors; masked ones never do.
  const FieldFile& csv = w.files.front().second;
  for (std::size_t k = 0; k < csv["status"].size(); ++k) {
    const auto s = *statusFromCode(static_cast<int>(csv["status"][k]));
    EXPECT_EQ(std::isnan(csv["u"][k]), s != Status::valid && s != Status::replaced) << k;
  }
}

TEST(TavloResults, StdoutQuietAndTheSummaryLine) {
  ScratchDir dir;
  const ImagePair demo = renderParticlePair(UniformShift{0.5, 1.5}, ParticleSettings{});
  writeNpy(dir / "a.npy", demo.first);
  writeNpy(dir / "b.npy", demo.second);
  RunResult table = run(args({"analyze", "a.npy", "b.npy", "-o", "-", "-o", "f.json"}), dir.path());
  ASSERT_EQ(table.status, 0) << table.err;
  FieldFile f = testing::readCsvField(table.out);
  EXPECT_EQ(f.rows, 28u);
  EXPECT_EQ(f["u"].size(), 28u * 38u);
  EXPECT_EQ(table.err, "analyze: 28 x 38 windows: 1064 valid; wrote f.json, stdout\n");
  RunResult quiet = run(args({"analyze", "a.npy", "b.npy", "-o", "f.csv", "--quiet"}), dir.path());
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out + quiet.err, "");
  EXPECT_EQ(testing::readFile(dir / "f.csv"), table.out);
}

// Frames moved by `steps` (along rows, along columns) from the first, each a rendering of the
// same particles.
std::vector<std::string> writeFrames(const ScratchDir& dir,
                                     const std::vector<std::pair<double, double>>& steps) {
  std::vector<std::string> names;
  double du = 0, dv = 0;
  for (std::size_t k = 0; k <= steps.size(); ++k) {
    if (k > 0) {
      du += steps[k - 1].first;
      dv += steps[k - 1].second;
    }
    ImagePair p = renderParticlePair(UniformShift{du, dv}, ParticleSettings{});
    char name[32];
    std::snprintf(name, sizeof name, "frame_%02zu.npy", k);
    writeNpy(dir / name, p.second);
    names.push_back(name);
  }
  return names;
}

TEST(TavloBatch, TwentyPairsInOneHdf5FileWithUnitsAttributesAndAStatusTable) {
  ScratchDir dir;
  std::vector<std::pair<double, double>> steps;
  for (int k = 0; k < 20; ++k)
    steps.emplace_back(0.5 + 0.01 * k, -0.25);
  std::vector<std::string> frames = writeFrames(dir, steps);
  std::vector<std::string> a{"batch",  "--jobs", "4",       "-o",       "out",
                             "--hdf5", "run.h5", "--scale", "0.1",      "--units",
                             "mm",     "--dt",   "0.002",   "--derive", "vorticity"};
  a.insert(a.end(), frames.begin(), frames.end());
  RunResult r = run(args(a), dir.path());
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("batch: 20 pairs: 20 done, 0 failed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("windows of the finished pairs:\n  valid                 21280  100.0%\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("hdf5: run.h5: 20 frames"), std::string::npos) << r.out;
  // One line per pair with its counts.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 20) << r.err;
  EXPECT_NE(r.err.find("frame_03.npy + frame_04.npy done: 1064 valid"), std::string::npos) << r.err;
  RunResult check =
      run({TAVLO_PYTHON, TAVLO_BATCH_HDF5_CHECK, (dir / "run.h5").string()}, dir.path());
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  for (const auto& e : dir.entries())
    EXPECT_NE(e[0], '.') << e;
}

// The second pair moves half as far as the first: with the first pair's colours its arrows sit
// mid-scale, with colours of its own they would all be at the top (yellow).
TEST(TavloBatch, PicturesShareTheFirstPairsColoursOrTheGivenRange) {
  ScratchDir dir;
  std::vector<std::string> frames = writeFrames(dir, {{0, 2}, {0, 1}});
  auto yellowIn = [&](const std::string& png) {
    auto in = OIIO::ImageInput::open((dir / png).string());
    EXPECT_TRUE(in) << png;
    if (!in)
      return std::size_t{0};
    const auto& spec = in->spec();
    std::vector<uint8_t> px(static_cast<std::size_t>(spec.width) * spec.height * spec.nchannels);
    in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::UINT8, px.data());
    std::size_t n = 0;
    for (std::size_t p = 0; p + 2 < px.size(); p += static_cast<std::size_t>(spec.nchannels))
      n += px[p] > 220 && px[p + 1] > 200 && px[p + 2] < 80;
    return n;
  };
  struct Case {
    std::vector<std::string> options;
    bool secondYellow;
  } cases[] = {{{}, false}, {{"--plot-range", "0,1"}, true}};
  for (const Case& c : cases) {
    std::vector<std::string> a{"batch", "--jobs", "2", "-o", "out", "--format", "png"};
    a.insert(a.end(), c.options.begin(), c.options.end());
    a.insert(a.end(), frames.begin(), frames.end());
    RunResult r = run(args(a), dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t first = yellowIn("out/frame_00.png"), second = yellowIn("out/frame_01.png");
    if (c.secondYellow) {
      EXPECT_GT(second, 5000u);
    } else {
      EXPECT_GT(first, 5000u);
      EXPECT_LT(second, first / 10);
    }
  }
}

TEST(TavloBatch, TheColourNoteOncePerRun) {
  ScratchDir dir;
  std::vector<std::string> frames;
  for (int k = 0; k < 3; ++k) {
    ImagePair p = renderParticlePair(UniformShift{0.5 * k, 0}, ParticleSettings{});
    std::vector<uint16_t> rgb;
    for (double v : p.second.pixels)
      for (int ch = 0; ch < 3; ++ch)
        rgb.push_back(static_cast<uint16_t>(std::lround(v * 100)));
    frames.push_back("c" + std::to_string(k) + ".tif");
    testing::writeImage(dir / frames.back(), p.second.cols, p.second.rows, 3,
                        OIIO::TypeDesc::UINT16, rgb);
  }
  std::vector<std::string> a{"batch", "--jobs", "2", "-o", "out"};
  a.insert(a.end(), frames.begin(), frames.end());
  RunResult r = run(args(a), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::size_t notes = 0;
  for (std::size_t at = r.err.find("luma weights"); at != std::string::npos;
       at = r.err.find("luma weights", at + 1))
    ++notes;
  EXPECT_EQ(notes, 1u) << r.err;
}

// The README's Python examples, as they are written there, read the files of a real run and
// give what the program's own readers give.
TEST(TavloReadme, EveryPythonExampleReadsItsFormat) {
  ScratchDir dir;
  const std::string readme = testing::readFile(TAVLO_README);
  const std::regex block("<!-- reads (\\S+) -->\\s*```python\\n([\\s\\S]*?)```");
  std::vector<std::pair<std::string, std::string>> examples;
  for (std::sregex_iterator it(readme.begin(), readme.end(), block), end; it != end; ++it)
    examples.emplace_back((*it)[1], (*it)[2]);
  std::set<std::string> files;
  for (auto& [file, code] : examples)
    files.insert(file);
  EXPECT_EQ(files, (std::set<std::string>{"field.csv", "field.json", "field.npy", "field.vtk",
                                          "field.dat", "run.h5"}));

  const Flow& rotation = kFlows[2];
  std::vector<std::string> frames;
  for (int k = 0; k < 3; ++k) {
    ImagePair p = renderParticlePair(motionOf(rotation), ParticleSettings{});
    frames.push_back("f" + std::to_string(k) + ".npy");
    writeNpy(dir / frames.back(), k == 0 ? p.first : p.second);
  }
  testing::writeFile(dir / "mask.json",
                     R"({"polygons": [[[-0.5, -0.5], [100, -0.5], [-0.5, 80]]]})");
  RunResult r = run(args({"analyze",    "f0.npy",   "f1.npy",    "-o",     "field.csv", "-o",
                          "field.json", "-o",       "field.npy", "-o",     "field.vtk", "-o",
                          "field.dat",  "--derive", "vorticity", "--mask", "mask.json", "--scale",
                          "0.1mm/px",   "--dt",     "1ms"}),
                    dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  RunResult b = run(args({"batch", "f0.npy", "f1.npy", "f2.npy", "--pairing", "consecutive", "-o",
                          "pairs", "--hdf5", "run.h5", "--derive", "vorticity", "--mask",
                          "mask.json", "--scale", "0.1mm/px", "--dt", "1ms"}),
                    dir.path());
  ASSERT_EQ(b.status, 0) << b.err;
  const FieldFile reference = testing::readCsvField(testing::readFile(dir / "field.csv"));

  // Each example leaves x, y, u, v, status and vorticity behind as rows x cols arrays (status as
  // codes or words); this prints them for comparison.
  const std::string report = R"(
import json as _json
import numpy as _np
_words = ["valid", "rejected", "masked", "low-correlation", "low-peak-ratio", "outside-limits",
          "median-outlier", "replaced", "not-computed"]
def _plain(a):
    a = _np.asarray(a)
    if a.ndim == 3:
        a = a[0]
    if a.dtype.kind in "US":
        a = _np.vectorize(_words.index)(a)
    return [[None if v != v else float(v) for v in row] for row in a.astype(float)]
print(_json.dumps({k: _plain(globals()[k]) for k in ("x", "y", "u", "v", "status", "vorticity")}))
)";
  for (auto& [file, code] : examples) {
    SCOPED_TRACE(file);
    testing::writeFile(dir / "example.py", code + report);
    RunResult py = run({TAVLO_PYTHON, "example.py"}, dir.path());
    ASSERT_EQ(py.status, 0) << py.err;
    // The example may print; the report is the last line.
    std::string last = py.out.substr(0, py.out.find_last_not_of('\n') + 1);
    last = last.substr(last.find_last_of('\n') + 1);
    nlohmann::json got;
    ASSERT_NO_THROW(got = nlohmann::json::parse(last)) << py.out;
    for (const char* name : {"x", "y", "u", "v", "status", "vorticity"}) {
      ASSERT_EQ(got[name].size(), reference.rows) << name;
      for (std::size_t i = 0; i < reference.rows; ++i)
        for (std::size_t j = 0; j < reference.cols; ++j) {
          const double want = reference[name][i * reference.cols + j];
          const auto& e = got[name][i][j];
          if (std::isnan(want))
            EXPECT_TRUE(e.is_null()) << name << " " << i << " " << j;
          else
            EXPECT_EQ(e.is_null() ? NAN : e.get<double>(), want) << name << " " << i << " " << j;
        }
    }
  }
}

} // namespace
} // namespace tavlo
