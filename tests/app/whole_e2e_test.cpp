// The program on whole camera images: sizes of real recordings analysed whole, the same bytes
// with any number of jobs and from batch, crops in the coordinates of the image as read, size
// errors in plain words, and stopping a tiled pair.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

#include "libtavlo/npy.hpp"
#include "libtavlo/plot.hpp"
#include "libtavlo/synth.hpp"
#include "tests/app/run_program.hpp"
#include "tests/support/grid_rule.hpp"

namespace tavlo {
namespace {

using testing::hiddenFiles;
using testing::RunResult;
using testing::same;
using testing::ScratchDir;

const std::string kProgram = TAVLO_PROGRAM;

RunResult tavlo(const std::vector<std::string>& arguments, const ScratchDir& dir) {
  std::vector<std::string> a{kProgram};
  a.insert(a.end(), arguments.begin(), arguments.end());
  return testing::run(a, dir.path());
}

// Particle images of any size, the second moved by (du, dv), with integer values.
ImagePair particles(int rows, int cols, double du, double dv, uint64_t seed = 11) {
  ParticleSettings s;
  s.seed = seed;
  ImagePair p = renderParticlePair(UniformShift{du, dv}, s, rows, cols);
  for (Image* im : {&p.first, &p.second})
    for (double& v : im->pixels)
      v = std::round(v);
  return p;
}

void save(const ScratchDir& dir, const std::string& name, const Image& im) {
  const int64_t shape[] = {im.rows, im.cols};
  testing::writeFile(dir / name, encodeNpy(shape, im.pixels));
}

nlohmann::json readJson(const std::filesystem::path& p) {
  return nlohmann::json::parse(testing::readFile(p));
}

// A window of a json field, row by row: its true centre, its vector (NaN for null) and status.
struct Window {
  double x, y, u, v;
  std::string status;
};
std::vector<Window> windows(const nlohmann::json& j) {
  std::vector<Window> out;
  auto number = [](const nlohmann::json& e) { return e.is_null() ? NAN : e.get<double>(); };
  for (std::size_t i = 0; i < j["rows"].get<std::size_t>(); ++i)
    for (std::size_t k = 0; k < j["cols"].get<std::size_t>(); ++k)
      out.push_back({j["x"][i][k].get<double>(), j["y"][i][k].get<double>(), number(j["u"][i][k]),
                     number(j["v"][i][k]), j["status"][i][k].get<std::string>()});
  return out;
}

// The window centres of the grid's rows (y) and columns (x) as the analysis reports them: one
// pixel past the true centre, 1-based.
std::vector<double> analysisRows(const nlohmann::json& j) {
  std::vector<double> out;
  for (const auto& row : j["y"])
    out.push_back(row[0].get<double>() + 2);
  return out;
}
std::vector<double> analysisCols(const nlohmann::json& j) {
  std::vector<double> out;
  for (const auto& x : j["x"][0])
    out.push_back(x.get<double>() + 2);
  return out;
}

struct CameraSize {
  int rows, cols;
  double window, overlap;
};

// The recordings at hand and the public cases: each analysed whole, without a crop, on the
// grid of its own size; the large ones with 64-pixel windows to keep the test short.
TEST(TavloWhole, CameraSizesAnalyseWholeOnTheWholeImageGrid) {
  const CameraSize sizes[] = {{1024, 1280, 64, 0}, {1012, 1008, 32, 0}, {2304, 1720, 64, 0},
                              {1280, 1024, 32, 0}, {512, 512, 32, 0},   {1040, 400, 32, 0}};
  for (const CameraSize& c : sizes) {
    SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.cols));
    ScratchDir dir;
    const ImagePair p = particles(c.rows, c.cols, 1.25, -0.75);
    save(dir, "a.npy", p.first);
    save(dir, "b.npy", p.second);
    const std::string w = std::to_string(static_cast<int>(c.window));
    RunResult r =
        tavlo({"analyze", "a.npy", "b.npy", "--window", w, "--overlap", std::to_string(c.overlap),
               "--jobs", "4", "-o", "f.json", "--plot", "f.png"},
              dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json j = readJson(dir / "f.json");
    EXPECT_EQ(analysisRows(j), test::ruleCentres(c.rows, c.window, c.overlap));
    EXPECT_EQ(analysisCols(j), test::ruleCentres(c.cols, c.window, c.overlap));
    EXPECT_EQ(j["parameters"]["image_size"], nlohmann::json::array({c.rows, c.cols}));
    EXPECT_TRUE(j["parameters"]["crop"].is_null());
    EXPECT_EQ(j["status_counts"]["not-computed"], 0);
    std::size_t valid = 0, all = 0;
    double sumU = 0, sumV = 0;
    for (const Window& win : windows(j)) {
      ++all;
      if (std::isnan(win.u))
        continue;
      ++valid;
      sumU += win.u;
      sumV += win.v;
    }
    EXPECT_GT(valid, all * 9 / 10);
    // u along the columns, v down the rows.
    EXPECT_NEAR(sumU / valid, -0.75, 0.05);
    EXPECT_NEAR(sumV / valid, 1.25, 0.05);
    // The picture of a large field has a sensible size, whatever the image's.
    auto png = OIIO::ImageInput::open((dir / "f.png").string());
    ASSERT_TRUE(png);
    Image frame;
    frame.rows = c.rows;
    frame.cols = c.cols;
    EXPECT_EQ(png->spec().width, plotSize(frame).width);
    EXPECT_EQ(png->spec().height, plotSize(frame).height);
    EXPECT_LE(png->spec().height, 1300);
  }
}

// Six tiles: one job, four jobs and a batch write the same bytes for the same pair.
TEST(TavloWhole, OneJobFourJobsAndBatchWriteTheSameBytes) {
  ScratchDir dir;
  VortexDrift motion;
  motion.centreRow = 550;
  motion.centreCol = 350;
  motion.coreRadius = 200;
  ParticleSettings s;
  const ImagePair p = renderParticlePair(motion, s, 1100, 700);
  const ImagePair q = renderParticlePair(UniformShift{0.5, 0.5}, s, 1100, 700);
  save(dir, "f0.npy", p.first);
  save(dir, "f1.npy", p.second);
  save(dir, "f2.npy", q.first);
  for (const char* jobs : {"1", "4"}) {
    RunResult r = tavlo({"analyze", "f0.npy", "f1.npy", "--jobs", jobs, "-o",
                         std::string("a") + jobs + ".csv", "-o", std::string("a") + jobs + ".npy"},
                        dir);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  EXPECT_EQ(testing::readFile(dir / "a1.csv"), testing::readFile(dir / "a4.csv"));
  EXPECT_EQ(testing::readFile(dir / "a1.npy"), testing::readFile(dir / "a4.npy"));
  RunResult second = tavlo({"analyze", "f1.npy", "f2.npy", "-o", "b.csv"}, dir);
  ASSERT_EQ(second.status, 0) << second.err;

  RunResult batch = tavlo(
      {"batch", "f0.npy", "f1.npy", "f2.npy", "--jobs", "4", "-o", "out", "--format", "csv,npy"},
      dir);
  ASSERT_EQ(batch.status, 0) << batch.err << batch.out;
  EXPECT_NE(batch.out.find("2 pairs: 2 done, 0 failed"), std::string::npos) << batch.out;
  EXPECT_NE(batch.out.find("with 4 jobs"), std::string::npos) << batch.out;
  EXPECT_EQ(testing::readFile(dir / "out" / "f0.csv"), testing::readFile(dir / "a1.csv"));
  EXPECT_EQ(testing::readFile(dir / "out" / "f0.npy"), testing::readFile(dir / "a1.npy"));
  EXPECT_EQ(testing::readFile(dir / "out" / "f1.csv"), testing::readFile(dir / "b.csv"));
}

// Statistics over tiled pairs: the fields sent back by the workers that finish the pairs give
// the same bytes with one job and with four, and as the fields read back from the outputs of a
// resumed run; a crop in a multi-pass batch keeps the positions of the image as read.
TEST(TavloWhole, StatisticsAndPassesOverTiledPairs) {
  ScratchDir dir;
  ParticleSettings s;
  const ImagePair p = renderParticlePair(UniformShift{0.75, -0.5}, s, 700, 900);
  const ImagePair q = renderParticlePair(UniformShift{0.25, 1.0}, s, 700, 900);
  save(dir, "f0.npy", p.first);
  save(dir, "f1.npy", p.second);
  save(dir, "f2.npy", q.second);
  const std::vector<std::string> frames{"f0.npy", "f1.npy", "f2.npy"};
  auto batch = [&](std::vector<std::string> a) {
    a.insert(a.begin(), "batch");
    a.insert(a.end(), frames.begin(), frames.end());
    RunResult r = tavlo(a, dir);
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    return r;
  };
  batch({"--jobs", "1", "-o", "one", "--format", "npy", "--stats", "one.npy"});
  batch({"--jobs", "4", "-o", "four", "--format", "npy", "--stats", "four.npy"});
  RunResult resumed = batch(
      {"--jobs", "4", "-o", "four", "--format", "npy", "--stats", "again.npy", "--skip-existing"});
  EXPECT_NE(resumed.out.find("2 skipped"), std::string::npos) << resumed.out;
  const std::string one = testing::readFile(dir / "one.npy");
  EXPECT_FALSE(one.empty());
  EXPECT_EQ(testing::readFile(dir / "four.npy"), one);
  EXPECT_EQ(testing::readFile(dir / "again.npy"), one);

  batch({"--jobs", "2", "-o", "passes", "--format", "json", "--passes", "2", "--crop",
         "11,21,600,800"});
  RunResult alone = tavlo({"analyze", "f0.npy", "f1.npy", "--passes", "2", "--crop",
                           "11,21,600,800", "-o", "alone.json"},
                          dir);
  ASSERT_EQ(alone.status, 0) << alone.err;
  const nlohmann::json b = readJson(dir / "passes" / "f0.json");
  const nlohmann::json a = readJson(dir / "alone.json");
  for (const char* layer : {"x", "y", "u", "v", "status"})
    EXPECT_EQ(b[layer], a[layer]) << layer;
  EXPECT_GT(b["y"][0][0].get<double>(), 10);
  EXPECT_GT(b["x"][0][0].get<double>(), 20);
  EXPECT_EQ(b["parameters"]["crop"], nlohmann::json::array({11, 21, 600, 800}));
  EXPECT_EQ(b["parameters"]["passes"], 2);
}

// Two crops of one image, the second starting one grid step further down and right and ending
// at the same place: the windows of the second are those of the first at the same positions of
// the image as read, with the same displacements wherever the second crop's near edge does not
// cut their search region (its first row and column of windows).
TEST(TavloWhole, CropOutputsCarryTheCoordinatesOfTheImageAsRead) {
  ScratchDir dir;
  const ImagePair p = particles(700, 900, 0.8, 1.4);
  save(dir, "a.npy", p.first);
  save(dir, "b.npy", p.second);
  RunResult wide = tavlo({"analyze", "a.npy", "b.npy", "--crop", "11,21,520,700", "-o", "wide.json",
                          "--plot", "w.png"},
                         dir);
  ASSERT_EQ(wide.status, 0) << wide.err;
  RunResult narrow = tavlo({"analyze", "a.npy", "b.npy", "--crop", "27,37,504,684", "-o",
                            "narrow.json", "--plot", "n.png"},
                           dir);
  ASSERT_EQ(narrow.status, 0) << narrow.err;
  // The plot's own settings reach the picture.
  RunResult thinned = tavlo({"analyze", "a.npy", "b.npy", "--crop", "27,37,504,684", "--plot",
                             "t.png", "--plot-every", "3", "--plot-scale", "6"},
                            dir);
  ASSERT_EQ(thinned.status, 0) << thinned.err;
  EXPECT_NE(testing::readFile(dir / "t.png"), testing::readFile(dir / "n.png"));
  const nlohmann::json w = readJson(dir / "wide.json"), n = readJson(dir / "narrow.json");
  EXPECT_EQ(w["parameters"]["crop"], nlohmann::json::array({11, 21, 520, 700}));
  EXPECT_EQ(w["parameters"]["image_size"], nlohmann::json::array({700, 900}));
  EXPECT_EQ(n["parameters"]["crop"], nlohmann::json::array({27, 37, 504, 684}));
  // The first window of the wide crop: its true centre 22.5 in the crop (0-based) is row 32.5
  // and column 42.5 of the image.
  EXPECT_EQ(w["y"][0][0], 32.5);
  EXPECT_EQ(w["x"][0][0], 42.5);
  EXPECT_EQ(n["y"][0][0], 48.5);
  const std::vector<Window> wideWindows = windows(w), narrowWindows = windows(n);
  const std::size_t wy = w["cols"].get<std::size_t>(), ny = n["cols"].get<std::size_t>();
  std::size_t compared = 0;
  for (std::size_t i = 0; i < n["rows"].get<std::size_t>(); ++i)
    for (std::size_t k = 0; k < ny; ++k) {
      const Window& a = narrowWindows[i * ny + k];
      const Window& b = wideWindows[(i + 1) * wy + (k + 1)];
      ASSERT_EQ(a.x, b.x);
      ASSERT_EQ(a.y, b.y);
      if (i == 0 || k == 0)
        continue;
      EXPECT_TRUE(same(a.u, b.u) && same(a.v, b.v)) << "window at " << a.x << ", " << a.y;
      EXPECT_EQ(a.status, b.status) << "window at " << a.x << ", " << a.y;
      compared += !std::isnan(a.u);
    }
  EXPECT_GT(compared, 1000u);
}

// An image narrower than a window's search region: its windows are not computed, said so in
// the summary and by their status in every output, apart from rejected windows.
TEST(TavloWhole, NarrowImagesFlagTheWindowsNoFrameComputes) {
  ScratchDir dir;
  const ImagePair p = particles(200, 40, 1, 0);
  save(dir, "a.npy", p.first);
  save(dir, "b.npy", p.second);
  const std::vector<std::string> settings = {"--window", "48x24", "--overlap", "0"};
  std::vector<std::string> a = {"analyze", "a.npy", "b.npy"};
  a.insert(a.end(), settings.begin(), settings.end());
  RunResult summary = tavlo(a, dir);
  ASSERT_EQ(summary.status, 0) << summary.err;
  EXPECT_NE(summary.out.find("windows: 3 not-computed\n"), std::string::npos) << summary.out;
  a.insert(a.end(), {"-o", "f.csv", "-o", "f.json"});
  ASSERT_EQ(tavlo(a, dir).status, 0);
  const std::string csv = testing::readFile(dir / "f.csv");
  EXPECT_NE(csv.find("\nx,y,u,v,status,corr\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\n16.5,34.5,NaN,NaN,not-computed,"), std::string::npos) << csv;
  const nlohmann::json j = readJson(dir / "f.json");
  EXPECT_EQ(j["status"],
            nlohmann::json::parse(R"([["not-computed"],["not-computed"],["not-computed"]])"));
  EXPECT_EQ(j["status_counts"]["not-computed"], 3);
}

struct SizeError {
  const char* name;
  std::vector<std::string> arguments;
  int status;
  std::vector<const char*> expected; // all in stderr
};

TEST(TavloWhole, SizeErrorsInPlainWordsBeforeAnyAnalysis) {
  ScratchDir dir;
  const ImagePair wide = particles(600, 700, 1, 1), tall = particles(700, 600, 1, 1);
  const ImagePair tiny = particles(40, 60, 1, 1);
  save(dir, "a.npy", wide.first);
  save(dir, "b.npy", wide.second);
  save(dir, "tall.npy", tall.first);
  save(dir, "tiny1.npy", tiny.first);
  save(dir, "tiny2.npy", tiny.second);
  const SizeError cases[] = {
      {"different_sizes",
       {"analyze", "a.npy", "tall.npy", "-o", "o.csv"},
       2,
       {"the two images differ in size: 'a.npy' is 600 x 700, 'tall.npy' is 700 x 600"}},
      {"smaller_than_a_window",
       {"analyze", "tiny1.npy", "tiny2.npy", "-o", "o.csv"},
       2,
       {"40 x 60", "too small for windows of 32 x 32", "at least 48 x 48"}},
      {"window_larger_than_a_frame_allows",
       {"analyze", "a.npy", "b.npy", "--window", "400", "-o", "o.csv"},
       2,
       {"--window 400", "at most 320"}},
      {"crop_outside",
       {"analyze", "a.npy", "b.npy", "--crop", "102,1,500,700", "-o", "o.csv"},
       1,
       {"cannot crop 'a.npy'", "500 x 700 region at row 102, column 1 does not fit", "600 x 700"}},
      {"crop_not_a_region", {"analyze", "a.npy", "b.npy", "--crop", "1,1,0,10"}, 2, {"--crop"}},
      {"batch_pair_of_two_sizes",
       {"batch", "a.npy", "tall.npy", "-o", "out"},
       1,
       {"differ in size", "600 x 700", "700 x 600"}},
  };
  for (const SizeError& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = tavlo(c.arguments, dir);
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const char* e : c.expected)
      EXPECT_NE(r.err.find(e), std::string::npos) << e << " in\n" << r.err;
    EXPECT_EQ(r.err.find("Expected input"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "o.csv"));
    EXPECT_TRUE(hiddenFiles(dir).empty());
  }
}

struct StopCase {
  int signal;
  int status;
};
std::string stopName(const ::testing::TestParamInfo<StopCase>& info) {
  return info.param.signal == SIGINT    ? "SIGINT"
         : info.param.signal == SIGTERM ? "SIGTERM"
                                        : "SIGHUP";
}

// Until the program has `count` worker processes (or a minute has passed).
void waitForWorkers(pid_t program, std::size_t count) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (testing::childCount(program) < count && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

class TavloWholeStop : public ::testing::TestWithParam<StopCase> {};

// A stop signal while the tiles of one pair run in three workers: no output, the signal's
// status, and no worker left behind.
TEST_P(TavloWholeStop, ATiledPairStopsWithoutOutputOrWorkers) {
  testing::adoptOrphans();
  ScratchDir dir;
  const ImagePair p = particles(2304, 1720, 1, 1);
  save(dir, "a.npy", p.first);
  save(dir, "b.npy", p.second);
  testing::Running running({kProgram, "analyze", "a.npy", "b.npy", "--jobs", "3", "-o", "f.csv",
                            "-o", "f.json", "--plot", "f.png"},
                           dir.path());
  waitForWorkers(running.pid(), 3);
  ASSERT_EQ(testing::childCount(running.pid()), 3u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  running.signal(GetParam().signal);
  RunResult r = running.wait();
  EXPECT_EQ(r.status, GetParam().status) << r.err;
  EXPECT_NE(r.err.find("tavlo: interrupted; no output was written"), std::string::npos) << r.err;
  EXPECT_TRUE(testing::orphanStatuses().empty());
  for (const char* f : {"f.csv", "f.json", "f.png"})
    EXPECT_FALSE(std::filesystem::exists(dir / f)) << f;
  EXPECT_TRUE(hiddenFiles(dir).empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, TavloWholeStop,
                         ::testing::Values(StopCase{SIGINT, 130}, StopCase{SIGTERM, 143},
                                           StopCase{SIGHUP, 129}),
                         stopName);

// A batch of tiled pairs stopped halfway: complete sets only, the summary, status 130, no worker.
TEST(TavloWhole, ABatchOfTiledPairsStopsWithCompleteSetsOnly) {
  testing::adoptOrphans();
  ScratchDir dir;
  std::vector<std::string> a{kProgram, "batch", "--jobs", "3", "-o", "out", "--format", "csv,json"};
  for (int k = 0; k < 5; ++k) {
    const ImagePair p = particles(1100, 700, 0.3 * k, 0.2 * k, 5);
    const std::string name = "f" + std::to_string(k) + ".npy";
    save(dir, name, p.second);
    a.push_back(name);
  }
  testing::Running running(a, dir.path());
  // Once the first pair's outputs are there, the workers are on the tiles of the next ones.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!std::filesystem::exists(dir / "out" / "f0.json") &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  running.signal(SIGINT);
  RunResult r = running.wait();
  EXPECT_EQ(r.status, 130) << r.err << r.out;
  EXPECT_NE(r.out.find("batch: 4 pairs: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" not done"), std::string::npos) << r.out;
  EXPECT_TRUE(testing::orphanStatuses().empty());
  std::size_t sets = 0;
  for (auto& e : std::filesystem::directory_iterator(dir / "out")) {
    const std::string name = e.path().filename().string();
    EXPECT_NE(name[0], '.') << "left over: " << name;
    if (e.path().extension() != ".csv")
      continue;
    ++sets;
    auto json = e.path();
    json.replace_extension(".json");
    ASSERT_TRUE(std::filesystem::exists(json)) << name;
    EXPECT_EQ(readJson(json)["rows"], test::ruleCentres(1100, 32, 0.5).size());
  }
  EXPECT_GE(sets, 1u);
  EXPECT_LT(sets, 4u);
}

} // namespace
} // namespace tavlo
