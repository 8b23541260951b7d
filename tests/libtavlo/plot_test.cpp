// Pictures: their size, arrows and marks for each kind of window (and hiding them), the
// background field and its colour maps, the colour range.
#include <gtest/gtest.h>

#include "libtavlo/errors.hpp"
#include "libtavlo/option_error.hpp"
#include "libtavlo/plot.hpp"
#include "tests/libtavlo/small_run.hpp"
#include "tests/support/test_files.hpp"

namespace tavlo {
namespace {

// 480 x 640 frames (the size the pictures are laid out for) with a rotating field on the
// analysis's default grid and an outlier, a replaced window, rejected and masked ones.
struct Scene {
  Image im;
  Results results;
};

Scene rotatingScene(const ResultOptions& base = {}) {
  test::SmallRun run = test::smallRun(0, 0, 480, 640);
  std::vector<double> iu, iv;
  for (std::size_t j = 0; j < run.yi.size(); ++j)
    for (std::size_t i = 0; i < run.xi.size(); ++i) {
      iu.push_back(-(run.yi[j] - 320) / 100);
      iv.push_back((run.xi[i] - 240) / 100);
    }
  Field f(run.xi, run.yi, iu, iv);
  ResultOptions o = base;
  o.validation = ValidationOptions::none();
  Results r = test::resultsOf(run, f, o);
  std::vector<Status> s(r.windows(), Status::valid);
  for (std::size_t k : {40u, 41u, 42u})
    s[k] = Status::medianOutlier;
  for (std::size_t k : {300u, 301u})
    s[k] = Status::replaced;
  for (std::size_t k : {500u, 501u})
    s[k] = Status::rejected;
  for (std::size_t k : {700u, 701u})
    s[k] = Status::masked;
  test::setStatuses(r, s);
  for (std::size_t k : {500u, 501u})
    r.measuredAlong[k] = r.measuredDown[k] = NAN;
  return {run.im1, std::move(r)};
}

struct Pixels {
  int width = 0, height = 0, channels = 0;
  std::vector<uint8_t> data;

  std::size_t count(bool (*test)(int r, int g, int b)) const {
    std::size_t n = 0;
    for (std::size_t p = 0; p + 2 < data.size(); p += static_cast<std::size_t>(channels))
      n += test(data[p], data[p + 1], data[p + 2]);
    return n;
  }
};

Pixels decodePng(const std::string& bytes, const testing::ScratchDir& dir) {
  testing::writeFile(dir / "p.png", bytes);
  auto in = OIIO::ImageInput::open((dir / "p.png").string());
  Pixels p;
  if (!in)
    return p;
  p.width = in->spec().width;
  p.height = in->spec().height;
  p.channels = in->spec().nchannels;
  p.data.resize(static_cast<std::size_t>(p.width) * p.height * p.channels);
  in->read_image(0, 0, 0, p.channels, OIIO::TypeDesc::UINT8, p.data.data());
  return p;
}

bool outlierRed(int r, int g, int b) {
  return r > 200 && g < 90 && b < 90;
}
bool replacedOrange(int r, int g, int b) {
  return r > 230 && g > 110 && g < 170 && b < 40;
}
bool coloured(int r, int g, int b) {
  return std::max({r, g, b}) - std::min({r, g, b}) > 40;
}
bool bluish(int r, int, int b) {
  return b > r + 60;
}
bool reddish(int r, int g, int b) {
  return r > b + 60 && g < r - 30;
}

TEST(Plot, PngOfThePlannedSizeWithEachKindOfWindowDrawn) {
  testing::ScratchDir dir;
  Scene s = rotatingScene();
  Pixels p = decodePng(renderPlot(s.im, s.results, "test", Format::Png), dir);
  PlotSize size = plotSize(s.im);
  ASSERT_EQ(p.width, size.width);
  ASSERT_EQ(p.height, size.height);
  ASSERT_GE(p.channels, 3);
  EXPECT_GT(p.count(coloured), 20000u); // arrows coloured by magnitude and the colour bar
  const std::size_t red = p.count(outlierRed), orange = p.count(replacedOrange);
  EXPECT_GT(red, 40u);
  EXPECT_GT(orange, 20u);

  PlotOptions hide;
  hide.hideOutliers = true;
  hide.hideReplaced = true;
  Pixels hidden = decodePng(renderPlot(s.im, s.results, "test", Format::Png, hide), dir);
  // The legend keeps no entry for what is not drawn.
  EXPECT_EQ(hidden.count(outlierRed), 0u);
  EXPECT_EQ(hidden.count(replacedOrange), 0u);
}

TEST(Plot, ASignedFieldBehindTheArrowsGetsTheDivergingMap) {
  testing::ScratchDir dir;
  Scene s = rotatingScene();
  PlotOptions o;
  // u runs from negative at the top to positive at the bottom of the frame.
  o.field = "u";
  Pixels p = decodePng(renderPlot(s.im, s.results, "", Format::Png, o), dir);
  EXPECT_GT(p.count(bluish), 20000u);
  EXPECT_GT(p.count(reddish), 20000u);
  // A derived field the outputs do not hold is computed for the picture.
  o.field = "vorticity";
  EXPECT_NO_THROW(renderPlot(s.im, s.results, "", Format::Png, o));
  o.field = "speed";
  EXPECT_THROW(renderPlot(s.im, s.results, "", Format::Png, o), OptionError);
}

TEST(Plot, ColourRangeFromTheFieldOrAsGiven) {
  Scene s = rotatingScene();
  double largestU = 0, largestMagnitude = 0;
  const std::vector<double>& u = s.results.find("u")->values;
  const std::vector<double>& v = s.results.find("v")->values;
  for (std::size_t k = 0; k < u.size(); ++k)
    if (std::isfinite(u[k])) {
      largestU = std::max(largestU, std::fabs(u[k]));
      largestMagnitude = std::max(largestMagnitude, std::hypot(u[k], v[k]));
    }
  ColourRange m = plotColourRange(s.results, {});
  EXPECT_EQ(m.lo, 0);
  EXPECT_DOUBLE_EQ(m.hi, largestMagnitude);
  PlotOptions o;
  o.field = "u";
  ColourRange signedRange = plotColourRange(s.results, o);
  EXPECT_EQ(signedRange.lo, -largestU);
  EXPECT_EQ(signedRange.hi, largestU);
  o.range = ColourRange{-0.5, 2};
  EXPECT_EQ(plotColourRange(s.results, o).hi, 2);
  EXPECT_TRUE(isSignedField("exy"));
  EXPECT_FALSE(isSignedField("corr"));
}

TEST(Plot, UnitsAndYUpOnTheAxesStillDraw) {
  testing::ScratchDir dir;
  ResultOptions o;
  o.units.lengthPerPixel = 0.08;
  o.units.length = "mm";
  o.units.timeStep = 0.002;
  o.yAxis = YAxis::Up;
  Scene s = rotatingScene(o);
  Pixels p = decodePng(renderPlot(s.im, s.results, "", Format::Png), dir);
  EXPECT_GT(p.count(coloured), 20000u);
}

TEST(Plot, VectorFormatsAndFieldsWithoutVectors) {
  Scene s = rotatingScene();
  EXPECT_EQ(renderPlot(s.im, s.results, "", Format::Svg).rfind("<?xml", 0), 0u);
  EXPECT_EQ(renderPlot(s.im, s.results, "", Format::Pdf).rfind("%PDF", 0), 0u);
  test::setStatuses(s.results, std::vector<Status>(s.results.windows(), Status::rejected));
  EXPECT_NO_THROW(renderPlot(s.im, s.results, "", Format::Png));
  EXPECT_THROW(renderPlot(s.im, s.results, "", Format::Csv), IoError);
}

// An nx x ny grid at the given spacing on an image of `rows` rows, every window moved by (1, 2)
// but one of 3.4, every vector reported.
Results gridField(std::size_t nx, std::size_t ny, double spacing, std::size_t rows = 480) {
  std::vector<double> xi, yi;
  for (std::size_t k = 0; k < nx; ++k)
    xi.push_back(24.5 + spacing * k);
  for (std::size_t k = 0; k < ny; ++k)
    yi.push_back(24.5 + spacing * k);
  std::vector<double> iu(nx * ny, 1), iv(nx * ny, 2);
  iu[0] = 3.4;
  ResultOptions o;
  o.validation = ValidationOptions::none();
  const Field f(xi, yi, iu, iv);
  return computeResults(f, QualityFigures{std::vector<double>(f.windows(), 1.0), {}}, rows,
                        Parameters{}, o);
}

void drawPlot(const Image& im, const Results& r, const std::string& title, Format format,
              const std::filesystem::path& path) {
  testing::writeFile(path, renderPlot(im, r, title, format));
}

Image blank(int rows, int cols) {
  Image im;
  im.rows = rows;
  im.cols = cols;
  im.pixels.assign(static_cast<std::size_t>(rows) * cols, 1);
  return im;
}

// The image is drawn at most 960 wide and 1100 high; arrows closer than 8 screen pixels are
// thinned to every k-th window, and the median arrow is 0.8 of the spacing of those drawn.
TEST(PlotLayout, LargeFieldsAreScaledDownAndThinnedOut) {
  struct Case {
    int rows, cols;
    double spacing;
    double scale;
    int every;
  } cases[] = {
      {480, 640, 16, 1.5, 1},             // the frame, as always
      {480, 640, 4, 1.5, 2},              // 6 screen pixels apart
      {2304, 1720, 16, 1100.0 / 2304, 2}, // 7.6
      {2304, 1720, 8, 1100.0 / 2304, 3},  // 3.8
      {2304, 1720, 64, 1100.0 / 2304, 1},
      {1040, 400, 16, 1100.0 / 1040, 1},
      {64, 64, 8, 4, 1}, // small images are enlarged at most four times
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.cols) + " at " +
                 std::to_string(c.spacing));
    const Image im = blank(c.rows, c.cols);
    const Results f =
        gridField(static_cast<std::size_t>((c.rows - 48) / c.spacing) + 1,
                  static_cast<std::size_t>((c.cols - 48) / c.spacing) + 1, c.spacing, c.rows);
    const PlotLayout l = plotLayout(im, f);
    EXPECT_DOUBLE_EQ(l.scale, c.scale);
    EXPECT_EQ(l.every, c.every);
    EXPECT_GE(l.arrowSpacing, 8 - 1e-9);
    EXPECT_DOUBLE_EQ(l.arrowSpacing, c.spacing * c.every * c.scale);
    EXPECT_DOUBLE_EQ(l.arrowScale, 0.8 * l.arrowSpacing / std::hypot(1, 2));
    const PlotSize size = plotSize(im);
    EXPECT_LE(size.width, 960 + 78 + 150 + 1);
    EXPECT_LE(size.height, 1100 + 46 + 96 + 1);
  }
  const Image big = blank(2304, 1720);
  const Results f = gridField(142, 105, 16, 2304);
  PlotOptions o;
  o.every = 5;
  o.arrowScale = 3;
  const PlotLayout set = plotLayout(big, f, o);
  EXPECT_EQ(set.every, 5);
  EXPECT_EQ(set.arrowScale, 3);
  EXPECT_DOUBLE_EQ(set.arrowSpacing, 16 * 5 * (1100.0 / 2304));
}

TEST(Plot, ALargeImageIsDrawnAtDisplaySize) {
  testing::ScratchDir dir;
  const Image big = renderParticlePair(VortexDrift{}, ParticleSettings{}, 2304, 1720).first;
  drawPlot(big, gridField(142, 105, 16, 2304), "big", Format::Png, dir / "big.png");
  auto in = OIIO::ImageInput::open((dir / "big.png").string());
  ASSERT_TRUE(in) << OIIO::geterror();
  EXPECT_EQ(in->spec().width, plotSize(big).width);
  EXPECT_EQ(in->spec().height, plotSize(big).height);
  EXPECT_EQ(in->spec().height, 46 + 1100 + 96);
  // The vector formats embed the image at display size too, not all 4 million pixels.
  drawPlot(big, gridField(142, 105, 16, 2304), "big", Format::Svg, dir / "big.svg");
  EXPECT_LT(std::filesystem::file_size(dir / "big.svg"), 8u << 20);
}

} // namespace
} // namespace tavlo
