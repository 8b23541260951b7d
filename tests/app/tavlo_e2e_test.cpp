// The tavlo program end to end, through the extension library.
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>

#include "libtavlo/formats.hpp"
#include "libtavlo/npy.hpp"
#include "libtavlo/plot.hpp"
#include "libtavlo/random.hpp"
#include "libtavlo/synth.hpp"
#include "tests/app/run_program.hpp"
#include "tests/support/avi.hpp"

namespace tavlo {
namespace {

using testing::adoptOrphans;
using testing::hiddenFiles;
using testing::orphanStatuses;
using testing::run;
using testing::RunResult;
using testing::same;
using testing::ScratchDir;

using testing::args;
using testing::kProgram;
using testing::writeNpy;

// A pair of particle frames with integer values in the 16-bit range (so that every file type
// below holds them exactly), drifting by (du, dv) pixels.
ImagePair integerPair(double du, double dv, uint64_t seed = 7) {
  VortexDrift motion;
  motion.vortexPeak = 1.2;
  motion.driftU = du;
  motion.driftV = dv;
  ParticleSettings s;
  s.seed = seed;
  ImagePair p = renderParticlePair(motion, s);
  for (Image* im : {&p.first, &p.second})
    for (double& v : im->pixels)
      v = std::round(v * 100);
  return p;
}

template <class T>
void writeWith(const std::filesystem::path& path, const Image& im, OIIO::TypeDesc t) {
  std::vector<T> samples(im.pixels.begin(), im.pixels.end());
  testing::writeImage(path, im.cols, im.rows, 1, t, samples);
}

struct CsvRow {
  double x, y, u, v;
};

std::vector<CsvRow> readCsv(const std::filesystem::path& p) {
  std::istringstream in(testing::readFile(p));
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "x,y,u,v");
  std::vector<CsvRow> rows;
  while (std::getline(in, line)) {
    std::vector<double> cells;
    std::istringstream ls(line);
    for (std::string cell; std::getline(ls, cell, ',');)
      cells.push_back(std::strtod(cell.c_str(), nullptr));
    EXPECT_EQ(cells.size(), 4u) << line;
    if (cells.size() == 4)
      rows.push_back({cells[0], cells[1], cells[2], cells[3]});
  }
  return rows;
}

TEST(TavloDemo, ReportsAnRmsErrorBelowATenthOfAPixelAndDrawsThePlot) {
  ScratchDir dir;
  RunResult r = run(args({"demo", "--out", (dir / "out").string()}), dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(r.out, m, std::regex("RMS error against the known field: ([0-9.]+) px")))
      << r.out;
  double rms = std::stod(m[1]);
  EXPECT_LT(rms, 0.1);
  EXPECT_GT(rms, 0.0);
  auto in = OIIO::ImageInput::open((dir / "out" / "field.png").string());
  ASSERT_TRUE(in) << OIIO::geterror();
  Image frame;
  frame.rows = kFrameRows;
  frame.cols = kFrameCols;
  EXPECT_EQ(in->spec().width, plotSize(frame).width);
  EXPECT_EQ(in->spec().height, plotSize(frame).height);
  EXPECT_EQ(readCsv(dir / "out" / "field.csv").size(), 28u * 38u);
  auto j = nlohmann::json::parse(testing::readFile(dir / "out" / "field.json"));
  EXPECT_EQ(j["xi"].size(), 28u);
  // The demo's images reproduce its field through analyze.
  RunResult again = run(args({"analyze", (dir / "out" / "im1.npy").string(),
                              (dir / "out" / "im2.npy").string(), "-o", "again.csv"}),
                        dir.path());
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(testing::readFile(dir / "again.csv"), testing::readFile(dir / "out" / "field.csv"));
}

TEST(TavloAnalyze, EveryImageFileTypeGivesIdenticalResultsInEveryFormat) {
  ScratchDir dir;
  ImagePair p = integerPair(1.4, -0.6);
  writeNpy(dir / "a.npy", p.first);
  writeNpy(dir / "b.npy", p.second);
  writeWith<uint16_t>(dir / "a16.png", p.first, OIIO::TypeDesc::UINT16);
  writeWith<uint16_t>(dir / "b16.png", p.second, OIIO::TypeDesc::UINT16);
  writeWith<uint16_t>(dir / "a16.tif", p.first, OIIO::TypeDesc::UINT16);
  writeWith<uint16_t>(dir / "b16.tif", p.second, OIIO::TypeDesc::UINT16);
  writeWith<float>(dir / "af.tif", p.first, OIIO::TypeDesc::FLOAT);
  writeWith<float>(dir / "bf.tif", p.second, OIIO::TypeDesc::FLOAT);
  const std::pair<std::string, std::string> inputs[] = {
      {"a.npy", "b.npy"}, {"a16.png", "b16.png"}, {"a16.tif", "b16.tif"}, {"af.tif", "bf.tif"}};
  std::string reference;
  for (auto& [a, b] : inputs) {
    SCOPED_TRACE(a);
    RunResult r = run(args({"analyze", a, b, "-o", "f.csv", "-o", "f.json", "-o", "f.npy", "-o",
                            "f.vtk", "--plot", "f.png"}),
                      dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out; // outputs given: no summary
    std::string csv = testing::readFile(dir / "f.csv");
    if (reference.empty())
      reference = csv;
    EXPECT_EQ(csv, reference);

    std::vector<CsvRow> rows = readCsv(dir / "f.csv");
    ASSERT_EQ(rows.size(), 28u * 38u);
    auto j = nlohmann::json::parse(testing::readFile(dir / "f.json"));
    NpyArray npy = readNpy(dir / "f.npy");
    ASSERT_EQ(npy.shape, (std::vector<int64_t>{4, 28, 38}));
    std::size_t k = 0, plane = 28 * 38;
    double meanU = 0;
    for (std::size_t jy = 0; jy < 38; ++jy)
      for (std::size_t ix = 0; ix < 28; ++ix, ++k) {
        const CsvRow& row = rows[k];
        EXPECT_EQ(row.x, j["xi"][ix].get<double>());
        EXPECT_EQ(row.y, j["yi"][jy].get<double>());
        auto ju = j["iu"][ix][jy], jv = j["iv"][ix][jy];
        EXPECT_TRUE(same(row.u, ju.is_null() ? NAN : ju.get<double>()));
        EXPECT_TRUE(same(row.v, jv.is_null() ? NAN : jv.get<double>()));
        std::size_t c = ix * 38 + jy;
        EXPECT_EQ(npy.data[c], row.x);
        EXPECT_EQ(npy.data[plane + c], row.y);
        EXPECT_TRUE(same(npy.data[2 * plane + c], row.u));
        EXPECT_TRUE(same(npy.data[3 * plane + c], row.v));
        meanU += row.u;
      }
    EXPECT_NEAR(meanU / plane, 1.4, 0.2); // the drift along rows was measured
    EXPECT_EQ(j["parameters"]["nx_pixel"], 32);
    EXPECT_EQ(j["images"]["im1"], a);

    std::string vtk = testing::readFile(dir / "f.vtk");
    EXPECT_EQ(vtk.rfind("# vtk DataFile Version 3.0\n", 0), 0u);
    EXPECT_NE(vtk.find("\nDATASET STRUCTURED_POINTS\nDIMENSIONS 38 28 1\n"), std::string::npos);
    EXPECT_NE(vtk.find("\nPOINT_DATA 1064\nVECTORS displacement double\n"), std::string::npos);
    auto png = OIIO::ImageInput::open((dir / "f.png").string());
    ASSERT_TRUE(png);
    EXPECT_EQ(png->spec().width, plotSize(p.first).width);
  }
  EXPECT_TRUE(hiddenFiles(dir).empty());
}

TEST(TavloAnalyze, SummaryWithoutOutputsAndColourNote) {
  ScratchDir dir;
  ImagePair p = integerPair(0.8, 2.1);
  // The second frame as a colour TIFF with equal channels: its luma is the grey value up to
  // the rounding of the weights.
  std::vector<uint16_t> rgb;
  for (double v : p.second.pixels)
    for (int ch = 0; ch < 3; ++ch)
      rgb.push_back(static_cast<uint16_t>(v));
  writeNpy(dir / "a.npy", p.first);
  testing::writeImage(dir / "b.tif", p.second.cols, p.second.rows, 3, OIIO::TypeDesc::UINT16, rgb);
  RunResult r = run(args({"analyze", "a.npy", "b.tif"}), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("luma weights 0.299, 0.587, 0.114"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("grid: 28 x 38 windows"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1064 valid, 0 rejected"), std::string::npos) << r.out;
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(r.out, m, std::regex("u = ([-0-9.]+) px \\(rows\\), v = ([-0-9.]+)")));
  EXPECT_NEAR(std::stod(m[1]), 0.8, 0.2);
  EXPECT_NEAR(std::stod(m[2]), 2.1, 0.2);
}

TEST(TavloAnalyze, CropTakesTheFrameFromALargerImageInItsCoordinates) {
  ScratchDir dir;
  ImagePair p = integerPair(1.0, 1.0);
  // Embed the frames at row 11, column 21 of 500 x 700 images.
  auto embed = [](const Image& f) {
    Image big;
    big.rows = 500;
    big.cols = 700;
    big.pixels.assign(500 * 700, 5);
    for (int r = 0; r < f.rows; ++r)
      for (int c = 0; c < f.cols; ++c)
        big.pixels[static_cast<std::size_t>(r + 10) * 700 + c + 20] = f.at(r, c);
    return big;
  };
  writeNpy(dir / "a.npy", p.first);
  writeNpy(dir / "b.npy", p.second);
  writeNpy(dir / "A.npy", embed(p.first));
  writeNpy(dir / "B.npy", embed(p.second));
  ASSERT_EQ(run(args({"analyze", "a.npy", "b.npy", "-o", "small.csv"}), dir.path()).status, 0);
  RunResult r =
      run(args({"analyze", "A.npy", "B.npy", "--crop", "11,21", "-o", "big.csv"}), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // The same windows, at the positions of the image as read: 10 rows and 20 columns on.
  std::vector<CsvRow> small = readCsv(dir / "small.csv"), big = readCsv(dir / "big.csv");
  ASSERT_EQ(big.size(), small.size());
  for (std::size_t k = 0; k < big.size(); ++k) {
    EXPECT_EQ(big[k].x, small[k].x + 10);
    EXPECT_EQ(big[k].y, small[k].y + 20);
    EXPECT_TRUE(same(big[k].u, small[k].u) && same(big[k].v, small[k].v)) << k;
  }
  RunResult off =
      run(args({"analyze", "A.npy", "B.npy", "--crop", "30,1", "-o", "x.csv"}), dir.path());
  EXPECT_EQ(off.status, 1) << off.err;
  EXPECT_NE(off.err.find("does not fit"), std::string::npos) << off.err;
}

struct BadRun {
  const char* name;
  std::vector<std::string> arguments; // after the program
  int status;
  const char* expected; // in stderr
};

TEST(TavloAnalyze, BadInputGetsAClearErrorAndNoOutputFile) {
  ScratchDir dir;
  ImagePair p = integerPair(1, 1);
  writeNpy(dir / "a.npy", p.first);
  writeNpy(dir / "b.npy", p.second);
  writeWith<uint16_t>(dir / "b.png", p.second, OIIO::TypeDesc::UINT16);
  std::string png = testing::readFile(dir / "b.png");
  testing::writeFile(dir / "cut.png", png.substr(0, png.size() / 2));
  testing::writeFile(dir / "junk.tif", std::string(4096, '\x5a'));
  Image small;
  small.rows = 100;
  small.cols = 120;
  small.pixels.assign(100 * 120, 1);
  writeNpy(dir / "small.npy", small);
  const int64_t cube[] = {2, 480, 640};
  std::vector<double> cubeData(2 * 480 * 640, 1.0);
  testing::writeFile(dir / "cube.npy", encodeNpy(cube, cubeData));
  Image tall;
  tall.rows = 640;
  tall.cols = 480;
  tall.pixels.assign(640 * 480, 1);
  writeNpy(dir / "tall.npy", tall);

  const BadRun cases[] = {
      {"missing", {"analyze", "nope.png", "b.npy", "-o", "o.csv"}, 1, "no such file"},
      {"corrupt", {"analyze", "a.npy", "junk.tif", "-o", "o.csv"}, 1, "junk.tif"},
      {"truncated", {"analyze", "a.npy", "cut.png", "-o", "o.csv"}, 1, "cut.png"},
      {"wrong_size",
       {"analyze", "small.npy", "b.npy", "-o", "o.csv"},
       2,
       "differ in size: 'small.npy' is 100 x 120, 'b.npy' is 480 x 640"},
      {"transposed",
       {"analyze", "a.npy", "tall.npy", "-o", "o.csv"},
       2,
       "'a.npy' is 480 x 640, 'tall.npy' is 640 x 480"},
      {"npy_3d", {"analyze", "cube.npy", "b.npy", "-o", "o.csv"}, 1, "2-D"},
      {"non_numeric",
       {"analyze", "a.npy", "b.npy", "--window", "big", "-o", "o.csv"},
       2,
       "--window"},
      {"bad_pair",
       {"analyze", "a.npy", "b.npy", "--overlap", "0.5x", "-o", "o.csv"},
       2,
       "--overlap"},
      {"window_too_large",
       {"analyze", "a.npy", "b.npy", "--window", "600", "-o", "o.csv"},
       1,
       "tavlo: error ["},
      {"missing_directory",
       {"analyze", "a.npy", "b.npy", "-o", "no/such/dir/o.csv"},
       1,
       "does not exist"},
      {"unknown_format", {"analyze", "a.npy", "b.npy", "-o", "o.xls"}, 2, "o.xls"},
      {"plot_format", {"analyze", "a.npy", "b.npy", "--plot", "o.csv"}, 2, "--plot"},
      {"one_image", {"analyze", "a.npy"}, 2, "IM2"},
      {"unknown_option", {"analyze", "a.npy", "b.npy", "--speed", "3"}, 2, "--speed"},
      {"no_subcommand", {}, 2, "subcommand"},
  };
  for (const BadRun& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> a{kProgram};
    a.insert(a.end(), c.arguments.begin(), c.arguments.end());
    RunResult r = run(a, dir.path());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("tavlo: error", 0), 0u) << r.err; // one clear first line
    EXPECT_FALSE(std::filesystem::exists(dir / "o.csv"));
    EXPECT_TRUE(hiddenFiles(dir).empty());
  }
}

struct PlacedError {
  const char* name;
  std::vector<std::string> options;
  const char* identifier;
  std::vector<std::string> place; // the lines after the first, innermost first
};

TEST(TavloAnalyze, AnalysisErrorsShowIdentifierMessageAndPlace) {
  ScratchDir dir;
  ImagePair p = integerPair(1, 1);
  writeNpy(dir / "a.npy", p.first);
  writeNpy(dir / "b.npy", p.second);
  const PlacedError cases[] = {
      // Overlap 1 leaves no window centre along the rows: the first window fails its bounds
      // check in the driver itself.
      {"empty_grid", {"--overlap", "1x0.5"}, "", {"  at Tavlo (line 42, column 11)"}},
      // A range of more than 2^31 centres fails deep inside the grid, three calls down.
      {"range_too_long",
       {"--window", "-1e12x32", "--overlap", "1.000000000001x0.5"},
       "Genix:Vorlan:pmaxsize",
       {"  at colon (line 388, column 15)", "  called from colon (line 282)",
        "  called from colon (line 98)", "  called from tesqwindowsize32 (line 40)",
        "  called from Tavlo (line 20)"}},
  };
  for (const PlacedError& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> a = args({"analyze", "a.npy", "b.npy", "-o", "o.json"});
    a.insert(a.end(), c.options.begin(), c.options.end());
    RunResult r = run(a, dir.path());
    EXPECT_EQ(r.status, 1);
    std::istringstream lines(r.err);
    std::string first;
    std::getline(lines, first);
    EXPECT_TRUE(std::regex_match(first, std::regex("tavlo: error \\[[A-Za-z:]+\\]: .+"))) << r.err;
    if (*c.identifier)
      EXPECT_EQ(first.rfind(std::string("tavlo: error [") + c.identifier + "]: ", 0), 0u) << first;
    std::vector<std::string> rest;
    for (std::string line; std::getline(lines, line);)
      rest.push_back(line);
    EXPECT_EQ(rest, c.place) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "o.json"));
  }
}

TEST(TavloAnalyze, CoverageRecordAfterTheRun) {
  ScratchDir dir;
  ImagePair p = integerPair(1, 1);
  writeNpy(dir / "a.npy", p.first);
  writeNpy(dir / "b.npy", p.second);
  RunResult r =
      run(args({"analyze", "a.npy", "b.npy", "-o", "f.csv", "--coverage", "cov.json"}), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("coverage: Tavlo ", 0), 0u) << r.out;
  auto cov = nlohmann::ordered_json::parse(testing::readFile(dir / "cov.json"));
  ASSERT_EQ(cov["files"].size(), 4u);
  const char* names[] = {"Tavlo", "tesqwindowsize32", "xcorr2_norm", "findpeak32"};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(cov["files"][k]["file"], k);
    EXPECT_EQ(cov["files"][k]["name"], names[k]);
    std::vector<std::string> keys;
    for (auto& [key, value] : cov["files"][k].items())
      keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"file", "name", "path", "functions", "blocks", "ifs",
                                              "conditions", "mcdc", "loops"}));
  }
  const auto& driver = cov["files"][0];
  EXPECT_EQ(driver["blocks"].size(), 18u);
  EXPECT_EQ(driver["functions"][0]["entries"], 1);
  // One pass of the outer loop per window column, of the inner loop per window.
  EXPECT_EQ(driver["loops"][0]["passes"], 38);
  EXPECT_EQ(driver["loops"][0]["exits"], 1);
  EXPECT_EQ(driver["loops"][1]["passes"], 28 * 38);
  EXPECT_EQ(cov["files"][1]["functions"].size(), 1u); // a one-element list stays a list
}

// SIGINT (Ctrl-C), SIGTERM (kill, job schedulers) and SIGHUP (a closed terminal) all stop the
// program cleanly, each with its own status.
struct StopCase {
  int signal;
  int status;
};
const StopCase kStopCases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
std::string stopCaseName(const ::testing::TestParamInfo<StopCase>& info) {
  return info.param.signal == SIGINT    ? "SIGINT"
         : info.param.signal == SIGTERM ? "SIGTERM"
                                        : "SIGHUP";
}

class TavloAnalyzeStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(TavloAnalyzeStop, StopsTheCallWithItsStatusAndNoOutput) {
  ScratchDir dir;
  ImagePair p = integerPair(1, 1);
  writeNpy(dir / "a.npy", p.first);
  writeNpy(dir / "b.npy", p.second);
  // A step of 2 pixels gives some 64 000 windows: long enough to be interrupted.
  testing::Running running(
      args({"analyze", "a.npy", "b.npy", "--overlap", "0.95", "-o", "f.csv", "-o", "f.json"}),
      dir.path());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  auto sent = std::chrono::steady_clock::now();
  running.signal(GetParam().signal);
  RunResult r = running.wait();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  EXPECT_EQ(r.status, GetParam().status) << r.err;
  EXPECT_NE(r.err.find("tavlo: interrupted; no output was written"), std::string::npos) << r.err;
  EXPECT_LT(seconds, 5.0);
  EXPECT_FALSE(std::filesystem::exists(dir / "f.csv"));
  EXPECT_FALSE(std::filesystem::exists(dir / "f.json"));
  EXPECT_TRUE(hiddenFiles(dir).empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, TavloAnalyzeStop, ::testing::ValuesIn(kStopCases), stopCaseName);

// ---- batch ----

// The particle field moved by each of `shifts` (u, v) in turn: one frame each.
std::vector<Image> shiftedFrames(const std::vector<std::pair<double, double>>& shifts) {
  std::vector<Image> frames;
  VortexDrift still;
  still.vortexPeak = 0;
  for (auto [u, v] : shifts) {
    still.driftU = u;
    still.driftV = v;
    frames.push_back(renderParticlePair(still, ParticleSettings{}).second);
  }
  return frames;
}

// Frames frame_00.npy, frame_01.npy, ... moved by `shifts`.
std::vector<std::string> writeFrames(const ScratchDir& dir,
                                     const std::vector<std::pair<double, double>>& shifts) {
  std::vector<std::string> names;
  std::vector<Image> frames = shiftedFrames(shifts);
  for (std::size_t k = 0; k < frames.size(); ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%02zu.npy", k);
    writeNpy(dir / name, frames[k]);
    names.push_back(name);
  }
  return names;
}

// Frames of a steady drift: frame k is the particle field moved by k * (0.5, 0.3).
std::vector<std::string> writeSequence(const ScratchDir& dir, int count) {
  std::vector<std::pair<double, double>> shifts;
  for (int k = 0; k < count; ++k)
    shifts.emplace_back(0.5 * k, 0.3 * k);
  return writeFrames(dir, shifts);
}

// The stems of the complete output sets (csv and `other`) in a directory; fails on a partial
// set or file.
std::vector<std::string> completeSets(const std::filesystem::path& out,
                                      const std::string& other = ".json") {
  std::vector<std::string> stems;
  for (auto& e : std::filesystem::directory_iterator(out)) {
    std::string name = e.path().filename().string();
    EXPECT_NE(name[0], '.') << "left over: " << name;
    if (e.path().extension() != ".csv")
      continue;
    EXPECT_EQ(readCsv(e.path()).size(), 28u * 38u) << name;
    auto companion = e.path();
    companion.replace_extension(other);
    EXPECT_TRUE(std::filesystem::exists(companion)) << name;
    if (other == ".json")
      EXPECT_NO_THROW((void)nlohmann::json::parse(testing::readFile(companion))) << companion;
    else
      EXPECT_NO_THROW((void)readNpy(companion)) << companion;
    stems.push_back(e.path().stem().string());
  }
  std::sort(stems.begin(), stems.end());
  return stems;
}

TEST(TavloBatch, TwentyFramesFourJobsWriteNineteenCompleteSets) {
  ScratchDir dir;
  std::vector<std::string> frames = writeSequence(dir, 20);
  std::vector<std::string> a = args({"batch", "--jobs", "4", "-o", "out", "--format", "csv,json"});
  a.insert(a.end(), frames.begin(), frames.end());
  RunResult r = run(a, dir.path());
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("19 pairs: 19 done, 0 failed"), std::string::npos) << r.out;
  std::vector<std::string> stems = completeSets(dir / "out");
  ASSERT_EQ(stems.size(), 19u);
  EXPECT_EQ(stems.front(), "frame_00");
  EXPECT_EQ(stems.back(), "frame_18");
  // Each pair saw the drift of one frame step.
  auto j = nlohmann::json::parse(testing::readFile(dir / "out" / "frame_07.json"));
  EXPECT_NEAR(j["iu"][14][19].get<double>(), 0.5, 0.15);
  EXPECT_NEAR(j["iv"][14][19].get<double>(), 0.3, 0.15);
  EXPECT_EQ(j["images"]["im2"], "frame_08.npy");
}

TEST(TavloBatch, ConsecutivePairingFromAList) {
  ScratchDir dir;
  std::vector<std::string> frames = writeSequence(dir, 5);
  std::string list;
  for (const std::string& f : frames)
    list += f + "\n";
  testing::writeFile(dir / "frames.txt", "# five frames\n" + list);
  RunResult r = run(args({"batch", "--list", "frames.txt", "--pairing", "consecutive", "--jobs",
                          "2", "-o", "out", "--format", "csv,json"}),
                    dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(completeSets(dir / "out"), (std::vector<std::string>{"frame_00", "frame_02"}));
  // The odd frame out is named, not silently dropped.
  EXPECT_NE(r.err.find("tavlo: warning: consecutive pairing of 5 frames leaves the last, "
                       "frame_04.npy, unpaired"),
            std::string::npos)
      << r.err;
}

TEST(TavloBatch, ACorruptFrameFailsItsTwoPairsOnly) {
  ScratchDir dir;
  std::vector<std::string> frames = writeSequence(dir, 20);
  testing::writeFile(dir / frames[7], "\x93NUMPY broken");
  std::vector<std::string> a = args({"batch", "--jobs", "4", "-o", "out", "--format", "csv,json"});
  a.insert(a.end(), frames.begin(), frames.end());
  RunResult r = run(a, dir.path());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("19 pairs: 17 done, 2 failed"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("frame_07.npy"), std::string::npos) << r.err;
  std::vector<std::string> stems = completeSets(dir / "out");
  EXPECT_EQ(stems.size(), 17u);
  EXPECT_EQ(std::count(stems.begin(), stems.end(), "frame_06"), 0);
  EXPECT_EQ(std::count(stems.begin(), stems.end(), "frame_07"), 0);
  EXPECT_EQ(std::count(stems.begin(), stems.end(), "frame_08"), 1);
}

std::size_t filesEndingIn(const std::filesystem::path& out, const char* extension) {
  std::size_t n = 0;
  if (std::filesystem::exists(out))
    for (auto& e : std::filesystem::directory_iterator(out))
      n += e.path().extension() == extension;
  return n;
}

// Until `count` outputs of the extension are there (or two minutes have passed).
void waitForOutputs(const std::filesystem::path& out, const char* extension, std::size_t count) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (filesEndingIn(out, extension) < count && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

class TavloBatchStop : public ::testing::TestWithParam<StopCase> {};

// The signal goes to the parent only, as `kill PID` sends it: the parent stops its workers,
// prints its summary and ends with the signal's status; no worker outlives it.
TEST_P(TavloBatchStop, HalfwayLeavesOnlyCompleteSetsASummaryAndNoWorker) {
  adoptOrphans();
  ScratchDir dir;
  std::vector<std::string> frames = writeSequence(dir, 20);
  std::vector<std::string> a = args({"batch", "--jobs", "2", "-o", "out", "--format", "csv,json"});
  a.insert(a.end(), frames.begin(), frames.end());
  testing::Running running(a, dir.path());
  waitForOutputs(dir / "out", ".json", 4);
  running.signal(GetParam().signal);
  RunResult r = running.wait();
  EXPECT_EQ(r.status, GetParam().status) << r.err << r.out;
  EXPECT_NE(r.out.find("batch: 19 pairs: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" not done"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
  EXPECT_TRUE(orphanStatuses().empty());
  std::vector<std::string> stems = completeSets(dir / "out");
  EXPECT_GE(stems.size(), 4u);
  EXPECT_LT(stems.size(), 19u);
}

INSTANTIATE_TEST_SUITE_P(Signals, TavloBatchStop, ::testing::ValuesIn(kStopCases), stopCaseName);

// A parent killed outright cannot stop its workers; they die with it rather than go on.
TEST(TavloBatch, WorkersDieWithAKilledParent) {
  adoptOrphans();
  ScratchDir dir;
  std::vector<std::string> frames = writeSequence(dir, 20);
  std::vector<std::string> a = args({"batch", "--jobs", "3", "-o", "out", "--format", "csv"});
  a.insert(a.end(), frames.begin(), frames.end());
  testing::Running running(a, dir.path());
  waitForOutputs(dir / "out", ".csv", 2);
  running.signal(SIGKILL);
  EXPECT_EQ(running.wait().status, 128 + SIGKILL);
  std::vector<int> orphans = orphanStatuses();
  EXPECT_EQ(orphans.size(), 3u);
  for (int status : orphans)
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  // Nothing was written after the parent went.
  std::size_t after = filesEndingIn(dir / "out", ".csv");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(filesEndingIn(dir / "out", ".csv"), after);
}

// Without a single worker process the batch has failed, whatever else it did.
TEST(TavloBatch, NoWorkerProcessIsAnError) {
  ScratchDir dir;
  std::vector<std::string> frames = writeSequence(dir, 3);
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  std::vector<std::string> a = args({"batch", "--jobs", "2", "-o", "out"});
  a.insert(a.end(), frames.begin(), frames.end());
  RunResult r = testing::runWithoutNewProcesses(a, dir.path());
  ASSERT_NE(r.status, testing::kCouldNotLimit) << "could not limit the processes of the test";
  EXPECT_EQ(r.status, 1) << r.err << r.out;
  EXPECT_NE(r.err.find("tavlo: error: could not start worker processes: too many processes"),
            std::string::npos)
      << r.err;
}

TEST(TavloBatch, UsageErrors) {
  ScratchDir dir;
  std::vector<std::string> frames = writeSequence(dir, 2);
  const BadRun cases[] = {
      {"one_frame", {"batch", frames[0]}, 2, "at least two frames"},
      {"both_sources", {"batch", frames[0], frames[1], "--list", "x.txt"}, 2, "not both"},
      {"bad_format", {"batch", frames[0], frames[1], "--format", "csv,doc"}, 2, "doc"},
      {"bad_pairing", {"batch", frames[0], frames[1], "--pairing", "random"}, 2, "random"},
      {"bad_jobs", {"batch", frames[0], frames[1], "--jobs", "many"}, 2, "--jobs"},
      {"missing_list", {"batch", "--list", "none.txt"}, 1, "none.txt"},
      {"missing_frame", {"batch", frames[0], "gone.npy"}, 2, "'gone.npy' does not exist"},
      {"missing_pairs_file", {"batch", "--pairs", "none.txt"}, 1, "none.txt"},
      {"pairs_and_frames", {"batch", frames[0], "--pairs", "p.txt"}, 2, "not both"},
      {"bad_pages", {"batch", frames[0], frames[1], "--pages", "1,1"}, 2, "--pages"},
      {"pages_without_double_frames",
       {"batch", frames[0], frames[1], "--pages", "1,2"},
       2,
       "none of the frames has more than one page"},
      {"bad_reference", {"batch", frames[0], frames[1], "--pairing", "reference:3"}, 2, "1 to 2"},
      {"stats_format", {"batch", frames[0], frames[1], "--stats", "s.txt"}, 2, "--stats s.txt"},
      {"stats_over_an_output",
       {"batch", frames[0], frames[1], "--stats", "frame_00.csv"},
       2,
       "the outputs of the pair frame_00.npy + frame_01.npy have that name"},
      {"output_over_a_frame",
       {"batch", frames[0], frames[1], "--format", "csv,npy"},
       2,
       "the output --format npy './frame_00.npy' would overwrite the input frame "
       "'frame_00.npy'"},
      {"stats_over_a_frame",
       {"batch", frames[0], frames[1], "-o", "out", "--stats", frames[1]},
       2,
       "the output --stats 'frame_01.npy' would overwrite the input frame 'frame_01.npy'"},
      {"stats_resumed_without_a_field_format",
       {"batch", frames[0], frames[1], "--format", "vtk,png", "--stats", "s.csv",
        "--skip-existing"},
       2,
       "--format needs csv, json or npy"},
  };
  for (const BadRun& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> a{kProgram};
    a.insert(a.end(), c.arguments.begin(), c.arguments.end());
    RunResult r = run(a, dir.path());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
  }
}

// A bad pairs file is refused before anything is analyzed or written.
TEST(TavloBatch, BadPairsFilesAreUsageErrorsBeforeAnyAnalysis) {
  ScratchDir dir;
  std::vector<std::string> f = writeSequence(dir, 3);
  const std::pair<const char*, std::string> cases[] = {
      {"line 2: one path; a line holds two", f[0] + " " + f[1] + "\n" + f[2] + "\n"},
      {"line 1: 'frame_09.npy' does not exist", "frame_09.npy " + f[0] + "\n"},
      {"line 3: 'frame_01.npy' is paired with itself",
       "# comment\n\n" + f[1] + " ./" + f[1] + "\n"},
  };
  for (const auto& [expected, content] : cases) {
    SCOPED_TRACE(expected);
    testing::writeFile(dir / "pairs.txt", content);
    RunResult r = run(args({"batch", "--pairs", "pairs.txt", "-o", "out"}), dir.path());
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("tavlo: error: the pairs file 'pairs.txt': "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
  }
}

// Explicit pairs, one reference frame against the others: paths are taken from the pairs
// file's directory and the outputs are named after the frames that differ.
TEST(TavloBatch, PairsFileOfOneReferenceAgainstOthers) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "run");
  std::vector<std::string> f = writeFrames(dir, {{0, 0}, {0.5, 0.25}, {1.0, -0.5}});
  for (const std::string& name : f)
    std::filesystem::rename(dir / name, dir / "run" / name);
  testing::writeFile(dir / "run/pairs.txt", "# reference first\n" + f[0] + " " + f[1] + "\n" +
                                                f[0] + " " + f[2] + "  # the far one\n");
  RunResult r = run(args({"batch", "--pairs", "run/pairs.txt", "--jobs", "2", "-o", "out",
                          "--format", "csv,json"}),
                    dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(completeSets(dir / "out"), (std::vector<std::string>{"frame_01", "frame_02"}));
  auto j = nlohmann::json::parse(testing::readFile(dir / "out" / "frame_02.json"));
  EXPECT_NEAR(j["iu"][14][19].get<double>(), 1.0, 0.15);
  EXPECT_NEAR(j["iv"][14][19].get<double>(), -0.5, 0.15);
  EXPECT_EQ(j["images"]["im1"], "run/frame_00.npy");
}

// A double-frame TIFF is one pair of its two pages; --pages picks them (here the other way).
TEST(TavloBatch, DoubleFrameTiffsArePairsOfTheirPages) {
  ScratchDir dir;
  for (int k : {1, 2}) {
    std::vector<std::vector<uint16_t>> pages;
    for (const Image& im : shiftedFrames({{0, 0}, {0.75 * k, -0.5}})) {
      pages.emplace_back();
      for (double v : im.pixels)
        pages.back().push_back(static_cast<uint16_t>(std::lround(v * 100)));
    }
    testing::writePages(dir / ("exp" + std::to_string(k) + ".tif"), kFrameCols, kFrameRows, 1,
                        OIIO::TypeDesc::UINT16, pages);
  }
  for (const char* pages : {"1,2", "2,1"}) {
    SCOPED_TRACE(pages);
    const double sign = pages[0] == '1' ? 1 : -1;
    RunResult r = run(args({"batch", "exp2.tif", "exp1.tif", "--pages", pages, "--jobs", "2", "-o",
                            "out", "--format", "csv,json"}),
                      dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(std::string("exp1.tif page ") + pages[0] + " + page " + pages[2]),
              std::string::npos)
        << r.err;
    EXPECT_EQ(completeSets(dir / "out"), (std::vector<std::string>{"exp1", "exp2"}));
    for (int k : {1, 2}) {
      auto j = nlohmann::json::parse(
          testing::readFile(dir / "out" / ("exp" + std::to_string(k) + ".json")));
      EXPECT_NEAR(j["iu"][14][19].get<double>(), sign * 0.75 * k, 0.15);
      EXPECT_NEAR(j["iv"][14][19].get<double>(), sign * -0.5, 0.15);
      EXPECT_EQ(j["images"]["im2"],
                "exp" + std::to_string(k) + ".tif (page " + std::string(1, pages[2]) + ")");
    }
  }
}

// The frames of a video are the sequence.
TEST(TavloBatch, AVideoIsTheSequenceOfItsFrames) {
  ScratchDir dir;
  testing::writeGreyAvi(dir / "clip.avi", shiftedFrames({{0, 0}, {0.5, 0.3}, {1.25, 0.1}}));
  RunResult r = run(args({"batch", "clip.avi", "--jobs", "2", "-o", "out", "--format", "csv,json"}),
                    dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("note"), std::string::npos) << r.err; // grey frames need no conversion
  EXPECT_EQ(completeSets(dir / "out"), (std::vector<std::string>{"clip_0001", "clip_0002"}));
  auto j = nlohmann::json::parse(testing::readFile(dir / "out" / "clip_0002.json"));
  EXPECT_NEAR(j["iu"][14][19].get<double>(), 0.75, 0.15);
  EXPECT_NEAR(j["iv"][14][19].get<double>(), -0.2, 0.15);
  EXPECT_EQ(j["images"]["im1"], "clip.avi (frame 2)");
}

// Every file of a directory, by name, with its bytes.
std::map<std::string, std::string> contents(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  for (auto& e : std::filesystem::directory_iterator(dir))
    out[e.path().filename().string()] = testing::readFile(e.path());
  return out;
}

// Interrupted with SIGINT and resumed with --skip-existing, a batch does each pair once (what
// the first run finished is left as it is) and ends with the outputs and the statistics of an
// uninterrupted run, bit for bit, whatever the number of workers.
TEST(TavloBatch, ResumedAfterSigintEachPairOnceSameOutputsAsAnUninterruptedRun) {
  adoptOrphans();
  ScratchDir dir;
  std::vector<std::string> frames = writeSequence(dir, 21);
  auto batch = [&](std::initializer_list<std::string> options) {
    std::vector<std::string> a = args({"batch", "--format", "csv,npy"});
    a.insert(a.end(), options);
    a.insert(a.end(), frames.begin(), frames.end());
    return a;
  };
  testing::Running first(batch({"--jobs", "2", "-o", "out", "--stats", "stats.npy"}), dir.path());
  waitForOutputs(dir / "out", ".npy", 4);
  first.signal(SIGINT);
  RunResult stopped = first.wait();
  ASSERT_EQ(stopped.status, 130) << stopped.err << stopped.out;
  EXPECT_NE(stopped.err.find("the statistics were not written"), std::string::npos) << stopped.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "stats.npy"));
  const std::vector<std::string> before = completeSets(dir / "out", ".npy");
  ASSERT_GE(before.size(), 4u);
  ASSERT_LT(before.size(), 20u);
  std::map<std::string, std::filesystem::file_time_type> written;
  for (auto& e : std::filesystem::directory_iterator(dir / "out"))
    written[e.path().filename().string()] = e.last_write_time();

  RunResult resumed = run(
      batch({"--jobs", "3", "-o", "out", "--stats", "stats.npy", "--skip-existing"}), dir.path());
  ASSERT_EQ(resumed.status, 0) << resumed.err << resumed.out;
  const std::string summary = "batch: 20 pairs: " + std::to_string(20 - before.size()) + " done, " +
                              std::to_string(before.size()) + " skipped, 0 failed";
  EXPECT_NE(resumed.out.find(summary), std::string::npos) << resumed.out;
  for (const std::string& stem : before) // not one of them written again
    EXPECT_EQ(resumed.err.find(stem + ".npy + "), std::string::npos) << stem;
  for (auto& [name, time] : written)
    EXPECT_EQ(std::filesystem::last_write_time(dir / "out" / name), time) << name;
  EXPECT_EQ(completeSets(dir / "out", ".npy").size(), 20u);
  EXPECT_TRUE(orphanStatuses().empty());

  RunResult whole = run(batch({"--jobs", "4", "-o", "ref", "--stats", "ref.npy"}), dir.path());
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(contents(dir / "out"), contents(dir / "ref"));
  const std::string stats = testing::readFile(dir / "stats.npy");
  EXPECT_FALSE(stats.empty());
  EXPECT_EQ(stats, testing::readFile(dir / "ref.npy"));
}

// A sequence of known, random frame-to-frame displacements: the statistics of the measured
// fields are those of the displacements drawn, within the measurement error.
TEST(TavloBatch, StatisticsOfASequenceWithAKnownMeanAndRandomFluctuations) {
  ScratchDir dir;
  Random rng(2024);
  const int pairs = 12;
  std::vector<std::pair<double, double>> positions{{0, 0}}, steps;
  for (int k = 0; k < pairs; ++k) {
    const double a = rng.normal(), b = rng.normal();
    steps.emplace_back(0.5 + 0.25 * a, 0.3 + 0.15 * (0.6 * a + 0.8 * b));
    positions.emplace_back(positions.back().first + steps.back().first,
                           positions.back().second + steps.back().second);
  }
  // The statistics of the drawn steps, as the accumulator defines them (divided by n).
  double mu = 0, mv = 0, su = 0, sv = 0, uv = 0;
  for (auto [u, v] : steps) {
    mu += u / pairs;
    mv += v / pairs;
  }
  for (auto [u, v] : steps) {
    su += (u - mu) * (u - mu) / pairs;
    sv += (v - mv) * (v - mv) / pairs;
    uv += (u - mu) * (v - mv) / pairs;
  }
  su = std::sqrt(su);
  sv = std::sqrt(sv);
  std::vector<std::string> frames = writeFrames(dir, positions);
  std::vector<std::string> a =
      args({"batch", "--jobs", "4", "-o", "out", "--format", "csv", "--stats", "stats.npy"});
  a.insert(a.end(), frames.begin(), frames.end());
  RunResult r = run(a, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("stats: 12 fields, 12 valid samples a window; written to stats.npy"),
            std::string::npos)
      << r.out;

  // Planes x, y, u, v, u_std, v_std, uv, n; the windows at the border see particles enter and
  // leave and are left out of the comparison.
  NpyArray s = readNpy(dir / "stats.npy");
  ASSERT_EQ(s.shape, (std::vector<int64_t>{8, 28, 38}));
  const std::size_t plane = 28 * 38;
  auto at = [&](int p, std::size_t i, std::size_t j) { return s.data[p * plane + i * 38 + j]; };
  double worst[5] = {0, 0, 0, 0, 0};
  for (std::size_t i = 1; i + 1 < 28; ++i)
    for (std::size_t j = 1; j + 1 < 38; ++j) {
      EXPECT_EQ(at(7, i, j), pairs);
      const double expected[5] = {mu, mv, su, sv, uv};
      for (int p = 0; p < 5; ++p)
        worst[p] = std::max(worst[p], std::fabs(at(2 + p, i, j) - expected[p]));
    }
  // The largest errors seen are about 0.02, 0.03, 0.02, 0.01 and 0.003 px (px^2).
  EXPECT_LT(worst[0], 0.05) << "mean u";
  EXPECT_LT(worst[1], 0.05) << "mean v";
  EXPECT_LT(worst[2], 0.03) << "std u";
  EXPECT_LT(worst[3], 0.03) << "std v";
  EXPECT_LT(worst[4], 0.006) << "u'v'";
  // The fluctuations are well above those tolerances, so that they are measured, not assumed.
  EXPECT_GT(su, 0.15);
  EXPECT_GT(sv, 0.08);
  EXPECT_GT(uv, 0.01);
}

// ---- info and help ----

TEST(TavloInfo, JsonShowsTheLoaderAndThePropertiesRecord) {
  ScratchDir dir;
  RunResult r = run(args({"info", "--json"}), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  auto j = nlohmann::ordered_json::parse(r.out);
  EXPECT_EQ(j["extension"]["required_api"], nlohmann::ordered_json::array({131466, 134217728}));
  EXPECT_NE(j["extension"]["path"].get<std::string>().find("Tavlo.plgl64"), std::string::npos);
  std::vector<std::string> keys;
  for (auto& [key, value] : j["properties"].items())
    keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"Version", "ResolvedFunctions", "EntryPoints",
                                            "CoverageInfo"}));
  const auto& e = j["properties"]["EntryPoints"];
  EXPECT_EQ(e["Name"], "Tavlo");
  EXPECT_EQ(e["NumberOfInputs"], 9);
  EXPECT_EQ(e["NumberOfOutputs"], 4);
  EXPECT_EQ(e["ConstantInputs"], nlohmann::ordered_json(std::vector<bool>(9, false)));
  EXPECT_DOUBLE_EQ(e["TimeStamp"].get<double>(), 737273.7182175926);
  EXPECT_TRUE(j["properties"]["Version"].is_string());
}

TEST(TavloInfo, TextAndAMissingExtension) {
  ScratchDir dir;
  RunResult r = run(args({"info"}), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("required interface: version 131466"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Name: \"Tavlo\""), std::string::npos) << r.out;
  RunResult missing =
      run(args({"info"}), dir.path(), {"TAVLO_EXTENSION=" + (dir / "none.plgl64").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("none.plgl64"), std::string::npos) << missing.err;
}

TEST(TavloHelp, EverySubcommandHasHelp) {
  ScratchDir dir;
  for (const char* sub : {"analyze", "batch", "demo", "info"}) {
    RunResult r = run(args({sub, "--help"}), dir.path());
    EXPECT_EQ(r.status, 0) << sub;
    EXPECT_NE(r.out.find("--help"), std::string::npos) << sub << r.out;
  }
  RunResult r = run(args({"analyze", "--help"}), dir.path());
  for (const char* option : {"--window", "--overlap", "--max-disp", "--mode", "--crop", "--plot",
                             "--coverage", "-o", "--jobs", "--plot-scale", "--plot-every"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

} // namespace
} // namespace tavlo
