// The tavlo program end to end, through the extension library.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>

#include "libtavlo/formats.hpp"
#include "libtavlo/npy.hpp"
#include "libtavlo/plot.hpp"
#include "libtavlo/synth.hpp"
#include "tests/app/run_program.hpp"

namespace tavlo {
namespace {

using testing::run;
using testing::RunResult;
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

bool same(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || a == b;
}

std::vector<std::string> hiddenFiles(const ScratchDir& dir) {
  std::vector<std::string> out;
  for (const std::string& e : dir.entries())
    if (e[0] == '.')
      out.push_back(e);
  return out;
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

TEST(TavloAnalyze, CropTakesTheFrameFromALargerImage) {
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
  EXPECT_EQ(testing::readFile(dir / "big.csv"), testing::readFile(dir / "small.csv"));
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
      {"wrong_size", {"analyze", "small.npy", "b.npy", "-o", "o.csv"}, 1, "im1"},
      {"transposed", {"analyze", "a.npy", "tall.npy", "-o", "o.csv"}, 1, "im2"},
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

// Twenty frames of a steady drift: frame k is the particle field moved by k * (0.5, 0.3).
std::vector<std::string> writeSequence(const ScratchDir& dir, int count) {
  std::vector<std::string> names;
  VortexDrift still;
  still.vortexPeak = 0;
  for (int k = 0; k < count; ++k) {
    still.driftU = 0.5 * k;
    still.driftV = 0.3 * k;
    ImagePair p = renderParticlePair(still, ParticleSettings{});
    char name[32];
    std::snprintf(name, sizeof name, "frame_%02d.npy", k);
    writeNpy(dir / name, p.second);
    names.push_back(name);
  }
  return names;
}

// The stems of the complete output sets in a directory; fails on a partial set or file.
std::vector<std::string> completeSets(const std::filesystem::path& out) {
  std::vector<std::string> stems;
  for (auto& e : std::filesystem::directory_iterator(out)) {
    std::string name = e.path().filename().string();
    EXPECT_NE(name[0], '.') << "left over: " << name;
    if (e.path().extension() != ".csv")
      continue;
    EXPECT_EQ(readCsv(e.path()).size(), 28u * 38u) << name;
    auto json = e.path();
    json.replace_extension(".json");
    EXPECT_TRUE(std::filesystem::exists(json)) << name;
    EXPECT_NO_THROW((void)nlohmann::json::parse(testing::readFile(json))) << json;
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

// The test becomes the parent of whatever its program leaves behind: a worker that outlived
// the program would be its child afterwards.
void adoptOrphans() {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
}

// The children left, each waited for: those still running after a generous grace are killed
// and counted too.
std::vector<int> orphanStatuses() {
  std::vector<int> statuses;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    int status = 0;
    pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid > 0) {
      statuses.push_back(status);
      continue;
    }
    if (pid < 0)
      return statuses; // no children left
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(0, SIGKILL);
      return statuses;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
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
  for (const char* option :
       {"--window", "--overlap", "--max-disp", "--mode", "--crop", "--plot", "--coverage", "-o"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

} // namespace
} // namespace tavlo
