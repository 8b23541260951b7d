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

} // namespace
} // namespace tavlo
