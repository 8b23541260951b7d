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
#include "tests/support/field_files.hpp"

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
  // The first component runs along the rows and the second along the columns, while the program's
  // output calls the column direction u. So integerPair(0.8, 2.1) is expected to come back as u
  // near 2.1 and v near 0.8.
  motion.driftU = du;
  motion.driftV = dv;
  ParticleSettings s;
  s.seed = seed;
  ImagePair p = renderParticlePair(motion, s);
  // Scaling by 100 before rounding keeps two decimals of the rendered brightness: 3.127 becomes
  // 313. Whole numbers are needed because writeWith and colour convert to integers by dropping the
  // fraction.
  for (Image* im : {&p.first, &p.second})
    for (double& v : im->pixels)
      v = std::round(v * 100);
  return p;
}

// T is the type of the samples in memory and t the type told to the image writer. They are passed
// separately, so a caller must keep the two in step, as uint16_t with UINT16 and float with FLOAT.
// The vector's range constructor converts each double to T.
template <class T>
void writeWith(const std::filesystem::path& path, const Image& im, OIIO::TypeDesc t) {
  std::vector<T> samples(im.pixels.begin(), im.pixels.end());
  testing::writeImage(path, im.cols, im.rows, 1, t, samples);
}

testing::FieldFile readCsv(const std::filesystem::path& p) {
  return testing::readCsvField(testing::readFile(p));
}

// Equal channels: the luma of each pixel is its grey value up to the rounding of the weights.
std::vector<uint16_t> colour(const Image& im) {
  // The three samples of a pixel are stored next to each other, so the result has 3 * rows * cols
  // entries in the order of the pixels. The cast drops fractions, which costs nothing for the
  // whole numbers of integerPair.
  std::vector<uint16_t> rgb;
  for (double v : im.pixels)
    for (int ch = 0; ch < 3; ++ch)
      rgb.push_back(static_cast<uint16_t>(v));
  return rgb;
}

std::size_t countOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // The search resumes one character after the start of the last match, so overlapping matches
  // count separately: "aa" is found twice in "aaa".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

TEST(TavloDemo, ReportsAnRmsErrorBelowATenthOfAPixelAndDrawsThePlot) {
  ScratchDir dir;
  RunResult r = run(args({"demo", "--out", (dir / "out").string()}), dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The match results are iterators into r.out, so that string has to stay alive and unchanged
  // until m[1] has been read.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      r.out, m,
      std::regex("RMS error against the known field at the true window centres: ([0-9.]+) px")))
      << r.out;
  double rms = std::stod(m[1]);
  EXPECT_LT(rms, 0.1);
  // Measuring rendered particles leaves some error, so exactly zero would mean that the field had
  // been compared with itself.
  EXPECT_GT(rms, 0.0);
  auto in = OIIO::ImageInput::open((dir / "out" / "field.png").string());
  ASSERT_TRUE(in) << OIIO::geterror();
  // An image with its size set and no pixels is enough here, because it serves only to ask
  // plotSize for the expected picture size.
  Image frame;
  frame.rows = kFrameRows;
  frame.cols = kFrameCols;
  EXPECT_EQ(in->spec().width, plotSize(frame).width);
  EXPECT_EQ(in->spec().height, plotSize(frame).height);
  // A field file holds one value per window, listed flat: 28 rows of 38 windows make 1064 entries.
  EXPECT_EQ(readCsv(dir / "out" / "field.csv")["u"].size(), 28u * 38u);
  auto j = nlohmann::json::parse(testing::readFile(dir / "out" / "field.json"));
  EXPECT_EQ(j["rows"], 28u);
  // The demo's images reproduce its field through analyze.
  RunResult again = run(args({"analyze", (dir / "out" / "im1.npy").string(),
                              (dir / "out" / "im2.npy").string(), "-o", "again.csv"}),
                        dir.path());
  ASSERT_EQ(again.status, 0) << again.err;
  // Equal bytes need two things: the demo must analyze with the settings analyze uses by default,
  // and the .npy files must carry its images without loss.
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
  // The names are relative, since the program runs inside the scratch directory. The .npy pair
  // comes first and so supplies the reference that the other file types are compared with.
  const std::pair<std::string, std::string> inputs[] = {
      {"a.npy", "b.npy"}, {"a16.png", "b16.png"}, {"a16.tif", "b16.tif"}, {"af.tif", "bf.tif"}};
  std::string reference;
  for (auto& [a, b] : inputs) {
    SCOPED_TRACE(a);
    RunResult r = run(args({"analyze", a, b, "-o", "f.csv", "-o", "f.json", "-o", "f.npy", "-o",
                            "f.vtk", "-o", "f.dat", "--plot", "f.png"}),
                      dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole of stdout is compared, so this also fixes the order of the file list: the -o
    // outputs as given on the command line, then the plot.
    EXPECT_EQ(r.out, "analyze: 28 x 38 windows: 1064 valid; wrote f.csv, f.json, f.npy, f.vtk, "
                     "f.dat, f.png\n");
    std::string csv = testing::readFile(dir / "f.csv");
    // The first round fills the reference and the later ones are held to it byte for byte. The
    // output names are the same in each round, so every successful run replaces the files of the
    // one before.
    if (reference.empty())
      reference = csv;
    EXPECT_EQ(csv, reference);

    testing::FieldFile c = readCsv(dir / "f.csv");
    testing::FieldFile j = testing::readJsonField(testing::readFile(dir / "f.json"));
    testing::FieldFile n = testing::readNpyField(testing::readFile(dir / "f.npy"),
                                                 {"x", "y", "u", "v", "status", "corr"});
    testing::FieldFile v = testing::readVtkField(testing::readFile(dir / "f.vtk"));
    testing::FieldFile t = testing::readTecplotField(testing::readFile(dir / "f.dat"));
    // The values are compared exactly, so the text formats must print enough digits to give back
    // the same doubles. A NaN would fail here, being unequal to itself; the summary checked above
    // has already established that all 1064 windows are valid.
    for (const testing::FieldFile* f : {&c, &j, &n, &v, &t}) {
      ASSERT_EQ(f->rows, 28u);
      ASSERT_EQ(f->cols, 38u);
      for (const char* name : {"x", "y", "u", "v", "status", "corr"})
        EXPECT_EQ((*f)[name], c[name]) << name;
    }
    // Each value is divided by the window count, 28 * 38, as it is added, so the sum is the mean.
    // The tolerance of 0.2 leaves room for the vortex that integerPair puts on top of the drift.
    double meanV = 0;
    for (double x : c["v"])
      meanV += x / (28 * 38);
    EXPECT_NEAR(meanV, 1.4, 0.2); // the drift along rows was measured as v
    auto doc = nlohmann::json::parse(testing::readFile(dir / "f.json"));
    // No --window was given, so 32 is the default height.
    EXPECT_EQ(doc["parameters"]["window_height"], 32);
    // The record keeps the name as typed on the command line, not an absolute path.
    EXPECT_EQ(doc["images"]["first"], a);
    auto png = OIIO::ImageInput::open((dir / "f.png").string());
    ASSERT_TRUE(png);
    EXPECT_EQ(png->spec().width, plotSize(p.first).width);
  }
  // The captured output goes to .stdout and .stderr in this same directory, and finish removes
  // both before run returns. Whatever hidden entry is still here was therefore left by the program
  // itself.
  EXPECT_TRUE(hiddenFiles(dir).empty());
}

TEST(TavloAnalyze, SummaryWithoutOutputsAndColourNote) {
  ScratchDir dir;
  ImagePair p = integerPair(0.8, 2.1);
  // The second frame as a colour TIFF with equal channels: its luma is the grey value up to
  // the rounding of the weights.
  writeNpy(dir / "a.npy", p.first);
  testing::writeImage(dir / "b.tif", p.second.cols, p.second.rows, 3, OIIO::TypeDesc::UINT16,
                      colour(p.second));
  RunResult r = run(args({"analyze", "a.npy", "b.tif"}), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // The note about the conversion goes to stderr, which keeps it apart from the summary on stdout.
  EXPECT_NE(r.err.find("luma weights 0.299, 0.587, 0.114"), std::string::npos) << r.err;
  // These numbers agree with a step of 16 pixels: (614.5 - 22.5) / 16 + 1 = 38 columns and (454.5
  // - 22.5) / 16 + 1 = 28 rows. A change of the default window or overlap changes this line and
  // the many 28 x 38 checks below.
  EXPECT_NE(r.out.find("grid: 28 x 38 windows (x 22.5 to 614.5 px, y 22.5 to 454.5 px)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("windows: 1064 valid\n"), std::string::npos) << r.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      r.out, m, std::regex("u = ([-0-9.]+) px \\(along x\\), v = ([-0-9.]+) px \\(along y\\)")));
  // u is the second argument of integerPair and v the first, because the drift was given along
  // rows first.
  EXPECT_NEAR(std::stod(m[1]), 2.1, 0.2);
  EXPECT_NEAR(std::stod(m[2]), 0.8, 0.2);
  // The second image is the only colour one: one note. Two colour images: still one.
  EXPECT_EQ(countOf(r.err, "luma weights"), 1u) << r.err;
  testing::writeImage(dir / "a.tif", p.first.cols, p.first.rows, 3, OIIO::TypeDesc::UINT16,
                      colour(p.first));
  // b.tif is still there from the first run, so now both inputs are colour images and the note
  // could appear twice.
  RunResult both = run(args({"analyze", "a.tif", "b.tif", "-o", "f.csv"}), dir.path());
  ASSERT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(countOf(both.err, "luma weights"), 1u) << both.err;
}

TEST(TavloAnalyze, CropTakesTheFrameFromALargerImageInItsCoordinates) {
  ScratchDir dir;
  ImagePair p = integerPair(1.0, 1.0);
  // Embed the frames at row 11, column 21 of 500 x 700 images.
  auto embed = [](const Image& f) {
    // The crop option counts rows and columns from 1 while the pixel array counts from 0, hence
    // the offsets 10 and 20 for row 11, column 21. The first frame pixel lands at index 10 * 700 +
    // 20 = 7020.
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
  // The large images differ from the small ones only in the case of the name, so the scratch
  // directory has to be on a case-sensitive file system.
  writeNpy(dir / "A.npy", embed(p.first));
  writeNpy(dir / "B.npy", embed(p.second));
  ASSERT_EQ(run(args({"analyze", "a.npy", "b.npy", "-o", "small.csv"}), dir.path()).status, 0);
  RunResult r =
      run(args({"analyze", "A.npy", "B.npy", "--crop", "11,21", "-o", "big.csv"}), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // The same windows, at the positions of the image as read: 10 rows and 20 columns on.
  const testing::FieldFile small = readCsv(dir / "small.csv"), big = readCsv(dir / "big.csv");
  // The loop below indexes both fields with the same k, so a difference in length has to end the
  // test here.
  ASSERT_EQ(big["x"].size(), small["x"].size());
  for (std::size_t k = 0; k < big["x"].size(); ++k) {
    // Exact comparison works because the window centres are halves such as 22.5, and adding a
    // whole number to them is exact in binary: 22.5 + 20 is 42.5.
    EXPECT_EQ(big["x"][k], small["x"][k] + 20);
    EXPECT_EQ(big["y"][k], small["y"][k] + 10);
    // These layers may hold NaN for a window without a usable value, and same() treats two NaNs as
    // equal where EXPECT_EQ would not.
    for (const char* layer : {"u", "v", "corr"})
      EXPECT_TRUE(same(big[layer][k], small[layer][k])) << layer << " " << k;
    EXPECT_EQ(big["status"][k], small["status"][k]) << k;
  }
  // From row 30 a frame of 480 rows would end at row 509, past the 500 rows of the image. The
  // columns would fit, so the rows alone cause the refusal.
  RunResult off =
      run(args({"analyze", "A.npy", "B.npy", "--crop", "30,1", "-o", "x.csv"}), dir.path());
  EXPECT_EQ(off.status, 1) << off.err;
  EXPECT_NE(off.err.find("does not fit"), std::string::npos) << off.err;
}

// One invocation that must fail, used for both analyze and batch. The arguments start with the
// subcommand, and an empty list runs the bare program. The status differs by kind of failure: a
// missing image gives 1, an option value that cannot be parsed gives 2.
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
  // Half of a good PNG still begins like a PNG, so the file is recognised by its start and the
  // trouble is that its data ends early. The junk file below lacks even a valid start.
  testing::writeFile(dir / "cut.png", png.substr(0, png.size() / 2));
  testing::writeFile(dir / "junk.tif", std::string(4096, '\x5a'));
  Image small;
  small.rows = 100;
  small.cols = 120;
  small.pixels.assign(100 * 120, 1);
  writeNpy(dir / "small.npy", small);
  // The last two dimensions match b.npy, so the number of dimensions is the one thing wrong with
  // this array.
  const int64_t cube[] = {2, 480, 640};
  std::vector<double> cubeData(2 * 480 * 640, 1.0);
  testing::writeFile(dir / "cube.npy", encodeNpy(cube, cubeData));
  // This image has as many pixels as a.npy, 640 * 480 = 307200, so comparing pixel counts would
  // let it through. Rows and columns must be compared separately.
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
       2,
       "--window 600: the window height (rows) must be at most 320"},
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
  // The cases share one directory. An output left behind by one of them would make the following
  // cases fail too, so the first failure reported is the one to look at.
  for (const BadRun& c : cases) {
    SCOPED_TRACE(c.name);
    // args() takes a braced list, so a command line from a stored vector is put together by hand,
    // with the program first.
    std::vector<std::string> a{kProgram};
    a.insert(a.end(), c.arguments.begin(), c.arguments.end());
    RunResult r = run(a, dir.path());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    // rfind with position 0 can match only at the very start of the text, which makes this a test
    // for the prefix.
    EXPECT_EQ(r.err.rfind("tavlo: error", 0), 0u) << r.err; // one clear first line
    EXPECT_FALSE(std::filesystem::exists(dir / "o.csv"));
    EXPECT_TRUE(hiddenFiles(dir).empty());
  }
}

// One set of options that analyze must refuse. There is no status field because the test expects 2
// for each of them.
struct BadLine {
  const char* name;
  std::vector<std::string> options; // after "analyze a.npy b.npy -o o.csv"
  const char* expected;             // in the first line of stderr, which names the option
};

// Every check comes before the analysis: the extension is not even there, and loading it would
// be a different error with status 1.
TEST(TavloAnalyze, BadCommandLinesAreRefusedBeforeTheAnalysis) {
  ScratchDir dir;
  ImagePair p = integerPair(1, 1);
  writeNpy(dir / "a.npy", p.first);
  writeNpy(dir / "b.npy", p.second);
  // This size serves two purposes: as a mask it does not match the 480 x 640 images, and as an
  // image pair it has too few rows for a window of 128.
  Image small;
  small.rows = 100;
  small.cols = 120;
  small.pixels.assign(100 * 120, 1);
  writeNpy(dir / "small.npy", small);
  writeNpy(dir / "small2.npy", small);
  testing::writeFile(dir / "junk.png", std::string(300, 'j'));
  // The vertex at 700 lies beyond the 640 columns of the images. The next file is JSON that stops
  // before its brackets are closed, so it fails in parsing and not in the range check.
  testing::writeFile(dir / "outside.json", R"({"polygons": [[[0, 0], [700, 0], [0, 100]]]})");
  testing::writeFile(dir / "broken.json", R"({"polygons": [[[0, 0], [10, 0])");
  // Several cases depend on the fixed part of the command line, which already contains -o o.csv.
  // The case "the same output twice" adds ./o.csv, another spelling of that path, and so needs
  // paths compared as files and not as text.
  const BadLine cases[] = {
      {"odd window",
       {"--window", "31"},
       "--window 31: the window height (rows) must be a multiple of 4, such as 28 or 32"},
      {"zero window",
       {"--window", "0"},
       "--window 0: the window height (rows) must be a positive whole number"},
      {"negative window",
       {"--window", "-32"},
       "--window -32: the window height (rows) must be a positive whole number"},
      {"height not a multiple of 4",
       {"--window", "30x32"},
       "the search region reaches a quarter of the window height"},
      {"odd width",
       {"--window", "32x31"},
       "--window 32x31: the window width (columns) must be even"},
      {"overlap 1", {"--overlap", "1"}, "--overlap 1: the overlap is the fraction"},
      {"overlap in percent", {"--overlap", "50"}, "did you mean 0.5?"},
      {"negative overlap", {"--overlap", "-0.1"}, "--overlap -0.1"},
      {"negative limit",
       {"--max-disp", "-1"},
       "--max-disp: -1: the displacement limits must be positive"},
      {"one zero limit", {"--max-disp", "5x0"}, "--max-disp: 5x0: give both limits positive"},
      {"window larger than the images",
       {"--window", "128", "--overlap", "0"},
       "is too small for windows of 128 x 128"},
      {"mask of another size", {"--mask", "small.npy"}, "--mask: the mask is 100 x 120"},
      {"missing mask", {"--mask", "none.png"}, "--mask: cannot use it as a mask image"},
      {"unreadable mask", {"--mask", "junk.png"}, "--mask: cannot use it as a mask image"},
      {"polygon outside", {"--mask", "outside.json"}, "--mask: "},
      {"polygon file not JSON", {"--mask", "broken.json"}, "--mask: "},
      {"mask fraction above 1",
       {"--mask", "outside.json", "--mask-fraction", "1.5"},
       "--mask-fraction"},
      {"mask fraction without a mask",
       {"--mask-fraction", "0.2"},
       "--mask-fraction: it applies to a mask"},
      {"correlation above 1", {"--min-corr", "2"}, "--min-corr"},
      {"correlation not a number",
       {"--min-corr", "high"},
       "--min-corr: 'high' is not a correlation"},
      {"peak ratio below 1", {"--min-peak-ratio", "0.5"}, "--min-peak-ratio"},
      {"three limits", {"--limits", "1,2,3"}, "--limits: '1,2,3' is not umin,umax,vmin,vmax"},
      {"limits upside down", {"--limits", "2,1,-1,1"}, "--limits"},
      {"negative spread", {"--std-threshold", "-3"}, "--std-threshold"},
      {"zero epsilon", {"--median-eps", "0"}, "--median-eps"},
      {"threshold not a number", {"--median-threshold", "x"}, "--median-threshold: 'x' is not"},
      {"no rounds", {"--replace", "--replace-iterations", "0"}, "--replace-iterations"},
      {"rounds without replacement",
       {"--replace-iterations", "3"},
       "--replace-iterations: it counts the rounds of --replace"},
      {"a test with validation off",
       {"--no-validate", "--min-corr", "0.3"},
       "--min-corr: validation is off"},
      {"negative scale", {"--scale", "-1", "--units", "mm"}, "--scale"},
      {"scale without a unit", {"--scale", "0.08"}, "--scale"},
      {"zero time step", {"--dt", "0"}, "--dt"},
      {"unknown derived field",
       {"--derive", "vorticty"},
       "--derive: 'vorticty' is not a field that can be derived (did you mean vorticity?)"},
      {"unknown plot field", {"--plot-field", "speed"}, "--plot-field: 'speed' is not a field"},
      {"peak ratio picture without its test",
       {"--plot-field", "peak_ratio"},
       "--plot-field: the peak ratio"},
      {"colour range upside down", {"--plot-range", "2,1"}, "--plot-range: '2,1' is not MIN,MAX"},
      {"nothing to hide", {"--plot-hide", "arrows"}, "--plot-hide: 'arrows'"},
      {"the same output twice",
       {"-o", "./o.csv"},
       "the outputs -o 'o.csv' and -o './o.csv' are the same file"},
      {"a picture twice",
       {"--plot", "f.png", "--plot", "f.png"},
       "the outputs --plot 'f.png' and --plot 'f.png' are the same file"},
      {"stdout twice", {"-o", "-", "-o", "-"}, "-o -: stdout is already the output of -o -"},
      {"mode is gone", {"--mode", "1"}, "--mode"},
  };
  // This names an extension file that is not in the scratch directory. A run that got past the
  // option checks would have to load it, and the message about that failure is what the search for
  // "extension" below would find.
  const std::vector<std::string> noExtension{"TAVLO_EXTENSION=" + (dir / "none.plgl64").string()};
  for (const BadLine& c : cases) {
    SCOPED_TRACE(c.name);
    // The case is picked by its name, so renaming it in the table means changing this string as
    // well. With the full 480 x 640 images a window of 128 would not be too large.
    const bool smallImages = std::string(c.name) == "window larger than the images";
    std::vector<std::string> a = args({"analyze", smallImages ? "small.npy" : "a.npy",
                                       smallImages ? "small2.npy" : "b.npy", "-o", "o.csv"});
    a.insert(a.end(), c.options.begin(), c.options.end());
    RunResult r = run(a, dir.path(), noExtension);
    EXPECT_EQ(r.status, 2) << r.err;
    const std::string first = r.err.substr(0, r.err.find('\n'));
    EXPECT_EQ(first.rfind("tavlo: error: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("extension"), std::string::npos) << r.err;
    // A refused command line leaves stdout empty, so a caller that reads results from a pipe
    // receives nothing it could mistake for data.
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(dir / "o.csv"));
    // Some cases ask for f.png as well, so the picture is checked along with the field file.
    EXPECT_FALSE(std::filesystem::exists(dir / "f.png"));
    EXPECT_TRUE(hiddenFiles(dir).empty());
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
  EXPECT_NE(r.out.find("\ncoverage: Tavlo "), std::string::npos) << r.out;
  // ordered_json keeps the keys in the order of the file, while plain json sorts them by name. The
  // comparison of the key lists below depends on that order.
  auto cov = nlohmann::ordered_json::parse(testing::readFile(dir / "cov.json"));
  ASSERT_EQ(cov["files"].size(), 4u);
  // The position in this list is the file index of the record, checked against the "file" entry,
  // so the order of the names matters.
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
  // The inner loop runs once for each of the 28 windows in each of the 38 columns, so its passes
  // add up to 1064 over the whole call.
  EXPECT_EQ(driver["loops"][1]["passes"], 28 * 38);
  EXPECT_EQ(cov["files"][1]["functions"].size(), 1u); // a one-element list stays a list
}

// SIGINT (Ctrl-C), SIGTERM (kill, job schedulers) and SIGHUP (a closed terminal) all stop the
// program cleanly, each with its own status.
struct StopCase {
  int signal;
  int status;
};
// Each status is 128 plus the signal number, as a shell reports it: SIGINT is 2 and gives 130,
// SIGTERM is 15 and gives 143, SIGHUP is 1 and gives 129.
const StopCase kStopCases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
std::string stopCaseName(const ::testing::TestParamInfo<StopCase>& info) {
  // GoogleTest needs these names to be distinct within a suite and made of letters, digits and
  // underscores. Whatever is neither SIGINT nor SIGTERM is called SIGHUP, so a further signal in
  // kStopCases needs its own branch here.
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
  // Nothing appears in the directory that could be waited for, so a fixed delay has to hit the
  // middle of the analysis. It must be long enough for the program to be ready for the signal and
  // short enough that the analysis has not ended.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  auto sent = std::chrono::steady_clock::now();
  running.signal(GetParam().signal);
  RunResult r = running.wait();
  // The time runs from just before the signal to the moment the child has been waited for, so it
  // measures how quickly the stop takes effect and not how long the analysis ran.
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  // The status alone would not prove a clean stop, because finish reports the same 128 + signal
  // for a child that the signal simply killed. The message checked next can come only from a
  // program that handled the signal.
  EXPECT_EQ(r.status, GetParam().status) << r.err;
  EXPECT_NE(r.err.find("tavlo: interrupted; no output was written"), std::string::npos) << r.err;
  EXPECT_LT(seconds, 5.0);
  EXPECT_FALSE(std::filesystem::exists(dir / "f.csv"));
  EXPECT_FALSE(std::filesystem::exists(dir / "f.json"));
  EXPECT_TRUE(hiddenFiles(dir).empty());
}

// The signal's name ends the name of each test, as in
// Signals/TavloAnalyzeStop.StopsTheCallWithItsStatusAndNoOutput/SIGINT, so a single signal can be
// selected with a filter.
INSTANTIATE_TEST_SUITE_P(Signals, TavloAnalyzeStop, ::testing::ValuesIn(kStopCases), stopCaseName);

// ---- batch ----

// The particle field moved by each of `shifts` (u, v) in turn: one frame each.
std::vector<Image> shiftedFrames(const std::vector<std::pair<double, double>>& shifts) {
  // Each frame is the second image of a pair rendered with the same default settings, so the
  // frames show the same particles in different places. A shift counts from the unmoved field, not
  // from the previous frame; the motion between two frames is the difference of their shifts.
  std::vector<Image> frames;
  VortexDrift still;
  // Without the vortex the whole field moves as one, so any window away from the border can be
  // checked against the shift.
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
  // The returned names have no directory, because the tests run the program with the scratch
  // directory as its working directory. The two-digit number makes the order by name equal to the
  // order of the frames up to 100 frames.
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
  // The shifts grow with k because writeFrames expects total displacements: frame 7 is at (3.5,
  // 2.1) and frame 8 at (4.0, 2.4), which leaves a step of (0.5, 0.3) between them.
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
  // The directory must exist, as the iterator throws otherwise. The csv files lead the search, and
  // each one must have its companion of the same stem.
  for (auto& e : std::filesystem::directory_iterator(out)) {
    std::string name = e.path().filename().string();
    EXPECT_NE(name[0], '.') << "left over: " << name;
    if (e.path().extension() != ".csv")
      continue;
    EXPECT_EQ(readCsv(e.path())["u"].size(), 28u * 38u) << name;
    auto companion = e.path();
    companion.replace_extension(other);
    EXPECT_TRUE(std::filesystem::exists(companion)) << name;
    // A companion other than .json is read as an NPY array, so `other` can be ".json" or the
    // extension of a file that readNpy understands.
    if (other == ".json")
      EXPECT_NO_THROW((void)nlohmann::json::parse(testing::readFile(companion))) << companion;
    else
      EXPECT_NO_THROW((void)readNpy(companion)) << companion;
    stems.push_back(e.path().stem().string());
  }
  // A directory is listed in no particular order, and the callers compare the result with sorted
  // lists or look at its first and last entry.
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
  // By default each frame is paired with the next one, so 20 frames give 19 pairs. A pair's
  // outputs are named after its first frame, which is why the stems stop at frame_18.
  ASSERT_EQ(stems.size(), 19u);
  EXPECT_EQ(stems.front(), "frame_00");
  EXPECT_EQ(stems.back(), "frame_18");
  // Each pair saw the drift of one frame step.
  auto j = nlohmann::json::parse(testing::readFile(dir / "out" / "frame_07.json"));
  // Window [14][19] lies in the middle of the 28 x 38 grid, far from the borders where particles
  // enter and leave the picture.
  EXPECT_NEAR(j["v"][14][19].get<double>(), 0.5, 0.15); // along rows
  EXPECT_NEAR(j["u"][14][19].get<double>(), 0.3, 0.15); // along columns
  EXPECT_EQ(j["images"]["second"], "frame_08.npy");
}

TEST(TavloBatch, ConsecutivePairingFromAList) {
  ScratchDir dir;
  std::vector<std::string> frames = writeSequence(dir, 5);
  std::string list;
  for (const std::string& f : frames)
    list += f + "\n";
  // The first line is a comment, so it must not be taken for the name of a sixth frame.
  testing::writeFile(dir / "frames.txt", "# five frames\n" + list);
  RunResult r = run(args({"batch", "--list", "frames.txt", "--pairing", "consecutive", "--jobs",
                          "2", "-o", "out", "--format", "csv,json"}),
                    dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // Consecutive pairs share no frame: 00 with 01 and 02 with 03. The default pairing would have
  // made four pairs from the same five frames.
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
  // The file starts with the NPY signature and then breaks off, so it exists and looks like the
  // right type, and the error appears when the frame is read.
  testing::writeFile(dir / frames[7], "\x93NUMPY broken");
  std::vector<std::string> a = args({"batch", "--jobs", "4", "-o", "out", "--format", "csv,json"});
  a.insert(a.end(), frames.begin(), frames.end());
  RunResult r = run(a, dir.path());
  // One failed pair is enough for status 1, even though the other pairs are completed and written.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("19 pairs: 17 done, 2 failed"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("frame_07.npy"), std::string::npos) << r.err;
  std::vector<std::string> stems = completeSets(dir / "out");
  EXPECT_EQ(stems.size(), 17u);
  // Frame 7 is the second image of pair frame_06 and the first of pair frame_07, so these two are
  // missing: 19 - 2 = 17. The pair frame_08 uses frames 8 and 9 and is not affected.
  EXPECT_EQ(std::count(stems.begin(), stems.end(), "frame_06"), 0);
  EXPECT_EQ(std::count(stems.begin(), stems.end(), "frame_07"), 0);
  EXPECT_EQ(std::count(stems.begin(), stems.end(), "frame_08"), 1);
}

std::size_t filesEndingIn(const std::filesystem::path& out, const char* extension) {
  std::size_t n = 0;
  // The program creates the output directory itself, so while it is starting there may be nothing
  // to list, and the count is then 0.
  if (std::filesystem::exists(out))
    for (auto& e : std::filesystem::directory_iterator(out))
      n += e.path().extension() == extension;
  return n;
}

// Until `count` outputs of the extension are there (or two minutes have passed).
void waitForOutputs(const std::filesystem::path& out, const char* extension, std::size_t count) {
  // Running out of time is not reported here. The caller goes on, and its own check of the number
  // of complete sets shows that too few were there.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (filesEndingIn(out, extension) < count && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

class TavloBatchStop : public ::testing::TestWithParam<StopCase> {};

// The signal goes to the parent only, as `kill PID` sends it: the parent stops its workers,
// prints its summary and ends with the signal's status; no worker outlives it.
TEST_P(TavloBatchStop, HalfwayLeavesOnlyCompleteSetsASummaryAndNoWorker) {
  // This must come before the program starts. A worker that loses its parent is then handed to the
  // test process, where orphanStatuses can find it, and not to init.
  adoptOrphans();
  ScratchDir dir;
  std::vector<std::string> frames = writeSequence(dir, 20);
  std::vector<std::string> a = args({"batch", "--jobs", "2", "-o", "out", "--format", "csv,json"});
  a.insert(a.end(), frames.begin(), frames.end());
  testing::Running running(a, dir.path());
  // Four finished outputs show that the batch is well under way, while most of the 19 pairs are
  // still to do when the signal arrives.
  waitForOutputs(dir / "out", ".json", 4);
  running.signal(GetParam().signal);
  RunResult r = running.wait();
  EXPECT_EQ(r.status, GetParam().status) << r.err << r.out;
  EXPECT_NE(r.out.find("batch: 19 pairs: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" not done"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
  // This has to follow running.wait(), since orphanStatuses waits for whatever child it finds and
  // would otherwise take the program's own status. Workers that had ended without being waited for
  // would be listed too, so an empty list means that the parent collected each of them.
  EXPECT_TRUE(orphanStatuses().empty());
  std::vector<std::string> stems = completeSets(dir / "out");
  // At least the four sets awaited above must have survived the stop. Fewer than 19 confirms that
  // the signal came before the batch was finished.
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
  // SIGKILL cannot be caught, so the parent gets no chance to tell its workers anything.
  running.signal(SIGKILL);
  EXPECT_EQ(running.wait().status, 128 + SIGKILL);
  // The program itself has been waited for by now, so the statuses collected here belong to the
  // workers it left behind, one for each of the three jobs.
  std::vector<int> orphans = orphanStatuses();
  EXPECT_EQ(orphans.size(), 3u);
  // These are raw wait statuses, unlike the 128 + signal values in RunResult, so they have to be
  // taken apart with the wait macros.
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
  // When the tests run as root, the program is started as another user, who must be able to enter
  // this directory and write in it.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  std::vector<std::string> a = args({"batch", "--jobs", "2", "-o", "out"});
  a.insert(a.end(), frames.begin(), frames.end());
  RunResult r = testing::runWithoutNewProcesses(a, dir.path());
  // The child reports this status when its process limit could not be set or the program could not
  // be started. That says nothing about the batch, so it is kept apart from the status 1 expected
  // next.
  ASSERT_NE(r.status, testing::kCouldNotLimit) << "could not limit the processes of the test";
  EXPECT_EQ(r.status, 1) << r.err << r.out;
  EXPECT_NE(r.err.find("tavlo: error: could not start worker processes: too many processes"),
            std::string::npos)
      << r.err;
}

TEST(TavloBatch, UsageErrors) {
  ScratchDir dir;
  std::vector<std::string> frames = writeSequence(dir, 2);
  // With no -o given, the outputs go to the working directory, next to the frames. This is how the
  // npy output of the first pair comes to have the name of its own input, frame_00.npy, and how
  // --stats frame_00.csv meets an output of the same pair.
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
    // The output directory has not even been created, so the whole pairs file was checked before
    // any pair was started.
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
  }
}

// Explicit pairs, one reference frame against the others: paths are taken from the pairs
// file's directory and the outputs are named after the frames that differ.
TEST(TavloBatch, PairsFileOfOneReferenceAgainstOthers) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "run");
  std::vector<std::string> f = writeFrames(dir, {{0, 0}, {0.5, 0.25}, {1.0, -0.5}});
  // writeFrames writes to the top of the scratch directory. Moving the frames into run/ means that
  // the names in the pairs file are right only when taken from that file's directory, not from the
  // working directory.
  for (const std::string& name : f)
    std::filesystem::rename(dir / name, dir / "run" / name);
  testing::writeFile(dir / "run/pairs.txt", "# reference first\n" + f[0] + " " + f[1] + "\n" +
                                                f[0] + " " + f[2] + "  # the far one\n");
  RunResult r = run(args({"batch", "--pairs", "run/pairs.txt", "--jobs", "2", "-o", "out",
                          "--format", "csv,json"}),
                    dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // Both pairs have frame_00 first, so naming the outputs after the first frame would give them
  // the same names. The second frame tells them apart.
  EXPECT_EQ(completeSets(dir / "out"), (std::vector<std::string>{"frame_01", "frame_02"}));
  auto j = nlohmann::json::parse(testing::readFile(dir / "out" / "frame_02.json"));
  // frame_02 was moved by (1.0, -0.5) from the reference: the first part is along rows and appears
  // as v, the second along columns and appears as u.
  EXPECT_NEAR(j["v"][14][19].get<double>(), 1.0, 0.15);
  EXPECT_NEAR(j["u"][14][19].get<double>(), -0.5, 0.15);
  EXPECT_EQ(j["images"]["first"], "run/frame_00.npy");
}

// A double-frame TIFF is one pair of its two pages; --pages picks them (here the other way).
TEST(TavloBatch, DoubleFrameTiffsArePairsOfTheirPages) {
  ScratchDir dir;
  // The two files differ in their motion, 0.75 pixels along rows for exp1 and 1.5 for exp2, so
  // results that ended up under the wrong name would be noticed.
  for (int k : {1, 2}) {
    std::vector<std::vector<uint16_t>> pages;
    for (const Image& im : shiftedFrames({{0, 0}, {0.75 * k, -0.5}})) {
      pages.emplace_back();
      // The brightness is scaled by 100 and rounded as in integerPair, because the pages hold
      // 16-bit integers.
      for (double v : im.pixels)
        pages.back().push_back(static_cast<uint16_t>(std::lround(v * 100)));
    }
    testing::writePages(dir / ("exp" + std::to_string(k) + ".tif"), kFrameCols, kFrameRows, 1,
                        OIIO::TypeDesc::UINT16, pages);
  }
  // Both rounds write to the same directory, so the second replaces the results of the first.
  // Swapping the pages runs the motion backwards, which changes the sign of both components.
  for (const char* pages : {"1,2", "2,1"}) {
    SCOPED_TRACE(pages);
    // The text has the form "1,2", so character 0 is the first page and character 2 the second.
    // Page numbers of more than one digit would need real parsing.
    const double sign = pages[0] == '1' ? 1 : -1;
    RunResult r = run(args({"batch", "exp2.tif", "exp1.tif", "--pages", pages, "--jobs", "2", "-o",
                            "out", "--format", "csv,json"}),
                      dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(std::string("exp1.tif page ") + pages[0] + " + page " + pages[2]),
              std::string::npos)
        << r.err;
    // The files were given as exp2, exp1. The list is in order because completeSets sorts it.
    EXPECT_EQ(completeSets(dir / "out"), (std::vector<std::string>{"exp1", "exp2"}));
    for (int k : {1, 2}) {
      auto j = nlohmann::json::parse(
          testing::readFile(dir / "out" / ("exp" + std::to_string(k) + ".json")));
      EXPECT_NEAR(j["v"][14][19].get<double>(), sign * 0.75 * k, 0.15);
      EXPECT_NEAR(j["u"][14][19].get<double>(), sign * -0.5, 0.15);
      EXPECT_EQ(j["images"]["second"],
                "exp" + std::to_string(k) + ".tif (page " + std::string(1, pages[2]) + ")");
    }
  }
}

// The frames of a video are the sequence.
TEST(TavloBatch, AVideoIsTheSequenceOfItsFrames) {
  ScratchDir dir;
  // Three frames make two pairs. The frames are numbered from 1, so the pair called clip_0002
  // consists of frames 2 and 3.
  testing::writeGreyAvi(dir / "clip.avi", shiftedFrames({{0, 0}, {0.5, 0.3}, {1.25, 0.1}}));
  RunResult r = run(args({"batch", "clip.avi", "--jobs", "2", "-o", "out", "--format", "csv,json"}),
                    dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("note"), std::string::npos) << r.err; // grey frames need no conversion
  EXPECT_EQ(completeSets(dir / "out"), (std::vector<std::string>{"clip_0001", "clip_0002"}));
  auto j = nlohmann::json::parse(testing::readFile(dir / "out" / "clip_0002.json"));
  // The second pair moves from (0.5, 0.3) to (1.25, 0.1): 0.75 along rows, seen as v, and -0.2
  // along columns, seen as u.
  EXPECT_NEAR(j["v"][14][19].get<double>(), 0.75, 0.15);
  EXPECT_NEAR(j["u"][14][19].get<double>(), -0.2, 0.15);
  EXPECT_EQ(j["images"]["first"], "clip.avi (frame 2)");
}

// Every file of a directory, by name, with its bytes.
std::map<std::string, std::string> contents(const std::filesystem::path& dir) {
  // A map keyed by name makes two directories comparable whatever order they are listed in. A
  // missing file, an extra file or a single different byte makes the maps unequal.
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
  // 21 frames give 20 pairs, the total that the counts below are checked against.
  std::vector<std::string> frames = writeSequence(dir, 21);
  // The two interrupted and resumed runs and the uninterrupted one share the formats and frames
  // given here, so they differ only in their options.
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
  // Statistics over part of the pairs would look like a complete result, so an interrupted run
  // must leave no such file.
  EXPECT_FALSE(std::filesystem::exists(dir / "stats.npy"));
  const std::vector<std::string> before = completeSets(dir / "out", ".npy");
  ASSERT_GE(before.size(), 4u);
  ASSERT_LT(before.size(), 20u);
  // The times are noted between the two runs. They reveal a file that was written again even if
  // its bytes came out the same.
  std::map<std::string, std::filesystem::file_time_type> written;
  for (auto& e : std::filesystem::directory_iterator(dir / "out"))
    written[e.path().filename().string()] = e.last_write_time();

  RunResult resumed = run(
      batch({"--jobs", "3", "-o", "out", "--stats", "stats.npy", "--skip-existing"}), dir.path());
  ASSERT_EQ(resumed.status, 0) << resumed.err << resumed.out;
  // The numbers follow from how far the first run came: with 6 complete sets the line reads "20
  // pairs: 14 done, 6 skipped, 0 failed".
  const std::string summary = "batch: 20 pairs: " + std::to_string(20 - before.size()) + " done, " +
                              std::to_string(before.size()) + " skipped, 0 failed";
  EXPECT_NE(resumed.out.find(summary), std::string::npos) << resumed.out;
  // The " + " after the name matters. frame_02.npy may still be mentioned as the second image of
  // the pair frame_01, but only as the first image is it followed by a plus sign.
  for (const std::string& stem : before) // not one of them written again
    EXPECT_EQ(resumed.err.find(stem + ".npy + "), std::string::npos) << stem;
  for (auto& [name, time] : written)
    EXPECT_EQ(std::filesystem::last_write_time(dir / "out" / name), time) << name;
  EXPECT_EQ(completeSets(dir / "out", ".npy").size(), 20u);
  EXPECT_TRUE(orphanStatuses().empty());

  // The reference run uses 4 workers where the others used 2 and 3. Floating-point sums depend on
  // the order of the additions, so identical statistics show that the order in which pairs
  // finished had no influence.
  RunResult whole = run(batch({"--jobs", "4", "-o", "ref", "--stats", "ref.npy"}), dir.path());
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(contents(dir / "out"), contents(dir / "ref"));
  const std::string stats = testing::readFile(dir / "stats.npy");
  // Two empty strings would also be equal, so the content is checked before the comparison.
  EXPECT_FALSE(stats.empty());
  EXPECT_EQ(stats, testing::readFile(dir / "ref.npy"));
}

// Statistics and the HDF5 file in one batch: each pair's report carries its HDF5 frame and its
// field for the statistics, and the statistics are those of the fields the outputs hold.
TEST(TavloBatch, StatisticsAndTheHdf5FileFromTheSamePairs) {
  ScratchDir dir;
  std::vector<std::string> frames = writeFrames(dir, {{0, 0}, {0.5, 0.25}, {1.0, 0.5}});
  std::vector<std::string> a = args({"batch", "--jobs", "2", "-o", "out", "--format", "npy",
                                     "--hdf5", "run.h5", "--stats", "stats.npy"});
  a.insert(a.end(), frames.begin(), frames.end());
  RunResult r = run(a, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("hdf5: run.h5: 2 frames"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("stats: 2 fields"), std::string::npos) << r.out;
  NpyArray s = readNpy(dir / "stats.npy");
  ASSERT_EQ(s.shape, (std::vector<int64_t>{9, 28, 38}));
  const std::size_t plane = 28 * 38;
  // The mean of the two pairs' u and v, window by window, from their own outputs.
  NpyArray f1 = readNpy(dir / "out" / "frame_00.npy"), f2 = readNpy(dir / "out" / "frame_01.npy");
  // The loop covers the first four planes, x, y, u and v, of 1064 values each. Positions are the
  // same in both pairs, so they are compared with the first file, while the displacements are
  // compared with the mean of the two.
  for (std::size_t k = 0; k < 4 * plane; ++k) {
    // A window without a value in one of the pairs is left out, since the plain mean of two would
    // not be the expected result there.
    if (std::isnan(f1.data[k]) || std::isnan(f2.data[k]))
      continue;
    const double expected = k < 2 * plane ? f1.data[k] : (f1.data[k] + f2.data[k]) / 2;
    EXPECT_NEAR(s.data[k], expected, 1e-12) << k;
  }
}

// A sequence of known, random frame-to-frame displacements: the statistics of the measured
// fields are those of the displacements drawn, within the measurement error.
TEST(TavloBatch, StatisticsOfASequenceWithAKnownMeanAndRandomFluctuations) {
  ScratchDir dir;
  // The fixed seed makes the drawn displacements, and with them the tolerances below, the same in
  // each run.
  Random rng(2024);
  const int pairs = 12;
  std::vector<std::pair<double, double>> positions{{0, 0}}, steps;
  for (int k = 0; k < pairs; ++k) {
    const double a = rng.normal(), b = rng.normal();
    // 0.6 a + 0.8 b again has unit variance, as 0.36 + 0.64 = 1, and a correlation of 0.6 with a.
    // The steps are thus drawn with standard deviations 0.25 and 0.15 and a covariance of 0.25 *
    // 0.15 * 0.6 = 0.0225, so the u'v' plane has something to measure.
    steps.emplace_back(0.5 + 0.25 * a, 0.3 + 0.15 * (0.6 * a + 0.8 * b));
    // The frames need total displacements, so the steps are summed up. Starting from (0, 0), the
    // 12 steps lead to 13 frames.
    positions.emplace_back(positions.back().first + steps.back().first,
                           positions.back().second + steps.back().second);
  }
  // The statistics of the drawn steps, as the accumulator defines them (divided by n).
  double mu = 0, mv = 0, su = 0, sv = 0, uv = 0;
  // The means have to be complete before the deviations from them can be summed, hence the two
  // passes. The expected values come from the 12 steps actually drawn, not from the distribution,
  // which so small a sample meets only roughly.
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

  // Planes x, y, u, v, status, u_std, v_std, uv, n, u along x (the steps' second part) and v
  // along y (their first); the windows at the border see particles enter and leave and are
  // left out of the comparison.
  NpyArray s = readNpy(dir / "stats.npy");
  ASSERT_EQ(s.shape, (std::vector<int64_t>{9, 28, 38}));
  const std::size_t plane = 28 * 38;
  // The planes lie one after the other, each with 28 rows of 38 values, so this finds row i,
  // column j of plane p.
  auto at = [&](int p, std::size_t i, std::size_t j) { return s.data[p * plane + i * 38 + j]; };
  // The largest error over the 26 * 36 = 936 inner windows is kept for each quantity, so one bad
  // window is enough to fail the test.
  double worst[5] = {0, 0, 0, 0, 0};
  for (std::size_t i = 1; i + 1 < 28; ++i)
    for (std::size_t j = 1; j + 1 < 38; ++j) {
      EXPECT_EQ(at(8, i, j), pairs);
      EXPECT_EQ(at(4, i, j), 0); // valid
      const double expected[5] = {mu, mv, su, sv, uv};
      // The steps' first part is along rows, which the output calls v, so the planes are crossed:
      // mu belongs to plane 3 (v), mv to plane 2 (u), su to 6 and sv to 5. This array hides the
      // plane size of the same name, which the lambda `at` still uses.
      const int plane[5] = {3, 2, 6, 5, 7};
      for (int p = 0; p < 5; ++p)
        worst[p] = std::max(worst[p], std::fabs(at(plane[p], i, j) - expected[p]));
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

// A specimen measured against its reference frame as it is stretched: the statistics over the
// pairs carry the strains' mean, standard deviation and samples, and a resumed run reads them
// back from the outputs it skips, to the same bytes.
TEST(TavloBatch, ReferencePairingGivesStatisticsOverTheStrains) {
  ScratchDir dir;
  // Their mean is 0.005 and their variance (9 + 1 + 0 + 16) / 4 * 1e-6 = 6.5e-6, a standard
  // deviation of about 0.00255.
  const double strains[] = {0.002, 0.004, 0.005, 0.009};
  std::vector<std::string> frames{"ref.npy"};
  for (std::size_t k = 0; k < std::size(strains); ++k) {
    const double e = strains[k];
    // Stretched along the columns about the middle: u along columns = e * (col - 320).
    const Motion stretch = [e](double, double col, double& u, double& v) {
      // The function's first component is along rows and stays zero. Along the columns the motion
      // grows from nothing at column 320 to 0.009 * 320 = 2.88 pixels at the edge for the largest
      // strain.
      u = 0;
      v = e * (col - 320);
    };
    // The default settings are the same for each strain, so the unmoved first image is too, and
    // writing it once as the reference is enough.
    ImagePair p = renderParticlePair(stretch, ParticleSettings{});
    if (k == 0)
      writeNpy(dir / "ref.npy", p.first);
    frames.push_back("def_" + std::to_string(k + 1) + ".npy");
    writeNpy(dir / frames.back(), p.second);
  }
  auto batch = [&](std::vector<std::string> extra) {
    // The reference is named in the pairing and is also among the frames, so the five files make
    // four pairs: each stretched frame against ref.npy.
    std::vector<std::string> a = args({"batch", "--pairing", "reference:ref.npy", "--derive",
                                       "strain", "-o", "out", "--format", "csv"});
    a.insert(a.end(), extra.begin(), extra.end());
    a.insert(a.end(), frames.begin(), frames.end());
    return run(a, dir.path());
  };
  RunResult r = batch({"--stats", "s.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("4 pairs: 4 done"), std::string::npos) << r.out;
  const testing::FieldFile s = readCsv(dir / "s.csv");
  for (const char* name : {"exx", "exx_std", "exx_n", "eyy", "exy", "exy_n"})
    EXPECT_NE(std::find(s.names.begin(), s.names.end(), name), s.names.end()) << name;
  // Displacement gradients are dimensionless without a time step.
  EXPECT_NE(s.metadata.at("units").find("exx 1, exx_std 1, exx_n 1,"), std::string::npos)
      << s.metadata.at("units");
  double mean = 0, var = 0;
  for (double e : strains)
    mean += e / std::size(strains);
  // The variance is divided by the number of strains, not by one less, to match the way the
  // program's own deviation is checked per window below.
  for (double e : strains)
    var += (e - mean) * (e - mean) / std::size(strains);
  // Per window: the moments of the pairs' own strains, as their outputs give them.
  std::vector<testing::FieldFile> pairs;
  // Counting starts at 1 because frames[0] is the reference. The outputs bear the names of the
  // stretched frames, def_1 to def_4.
  for (std::size_t k = 1; k < frames.size(); ++k)
    pairs.push_back(readCsv(dir / "out" / ("def_" + std::to_string(k) + ".csv")));
  std::vector<double> inside, insideStd;
  for (std::size_t k = 0; k < s["exx"].size(); ++k) {
    // A window may lack a strain in some of the pairs, so the number of samples is found per
    // window and must agree with the exx_n column.
    std::vector<double> e;
    for (const testing::FieldFile& p : pairs)
      if (!std::isnan(p["exx"][k]))
        e.push_back(p["exx"][k]);
    ASSERT_EQ(s["exx_n"][k], static_cast<double>(e.size())) << k;
    // Without samples there is no mean to form, and the divisions below would be by zero.
    if (e.empty())
      continue;
    double m = 0, m2 = 0;
    for (double x : e)
      m += x / static_cast<double>(e.size());
    for (double x : e)
      m2 += (x - m) * (x - m) / static_cast<double>(e.size());
    EXPECT_NEAR(s["exx"][k], m, 1e-15) << k;
    EXPECT_NEAR(s["exx_std"][k], std::sqrt(m2), 1e-12) << k;
    // Away from the border the strain is the one imposed, up to the measurement's noise.
    if (s["x"][k] > 60 && s["x"][k] < 580 && s["y"][k] > 60 && s["y"][k] < 420 && e.size() == 4) {
      inside.push_back(s["exx"][k]);
      insideStd.push_back(s["exx_std"][k]);
    }
  }
  // With the default grid, 32 columns (x from 70.5 to 566.5) and 22 rows (y from 70.5 to 406.5)
  // lie within these bounds, 704 windows in total. More than 400 of them must have all four
  // samples, so that the medians rest on a broad base.
  ASSERT_GT(inside.size(), 400u);
  // The vector is taken by value because nth_element reorders it. For an even count this gives the
  // upper of the two middle values, and the vector must not be empty.
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  EXPECT_NEAR(median(inside), mean, 2e-4);
  EXPECT_NEAR(median(insideStd), std::sqrt(var), 5e-4);
  RunResult again = batch({"--stats", "again.csv", "--skip-existing"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("4 skipped"), std::string::npos) << again.out;
  // The second run analyzes nothing and takes the strains from the csv files. Equal bytes
  // therefore mean that those files hold the numbers with full precision.
  EXPECT_EQ(testing::readFile(dir / "again.csv"), testing::readFile(dir / "s.csv"));
}

// ---- info and help ----

TEST(TavloInfo, JsonShowsTheLoaderAndThePropertiesRecord) {
  ScratchDir dir;
  RunResult r = run(args({"info", "--json"}), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // The ordered type is needed here too, because the order of the property names is compared
  // below.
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
  // The variable points to a file that does not exist. Here that is the error under test, with
  // status 1, and the message must name the path so that the user can see which file was looked
  // for.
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
  for (const char* option : {"--window",     "--overlap",
                             "--max-disp",   "--crop",
                             "--plot",       "--coverage",
                             "-o",           "--no-validate",
                             "--min-corr",   "--min-peak-ratio",
                             "--limits",     "--std-threshold",
                             "--median-eps", "--median-threshold",
                             "--replace",    "--replace-iterations",
                             "--mask",       "--mask-fraction",
                             "--scale",      "--units",
                             "--dt",         "--y-up",
                             "--derive",     "--raw",
                             "--plot-field", "--plot-range",
                             "--plot-hide",  "--quiet",
                             "--jobs",       "--plot-scale",
                             "--plot-every"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  // The option is refused by analyze, so the help must not offer it. The search is for a piece of
  // text, so a longer option that starts with the same letters would fail this check as well.
  EXPECT_EQ(r.out.find("--mode"), std::string::npos);
  RunResult b = run(args({"batch", "--help"}), dir.path());
  for (const char* option : {"--hdf5", "--format", "--derive", "--mask", "--plot-range"})
    EXPECT_NE(b.out.find(option), std::string::npos) << option;
}

} // namespace
} // namespace tavlo
