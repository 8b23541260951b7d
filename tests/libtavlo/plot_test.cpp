#include <gtest/gtest.h>

#include "libtavlo/errors.hpp"
#include "libtavlo/plot.hpp"
#include "libtavlo/synth.hpp"
#include "tests/support/test_files.hpp"

namespace tavlo {
namespace {

// A 28 x 38 field like the default grid gives, rotating about the frame centre, with a few
// rejected windows.
Field rotatingField() {
  std::vector<double> xi, yi, iu, iv;
  for (int k = 0; k < 28; ++k)
    xi.push_back(24.5 + 16 * k);
  for (int k = 0; k < 38; ++k)
    yi.push_back(24.5 + 16 * k);
  for (std::size_t j = 0; j < 38; ++j)
    for (std::size_t i = 0; i < 28; ++i) {
      iu.push_back(-(yi[j] - 320) / 100);
      iv.push_back((xi[i] - 240) / 100);
    }
  for (std::size_t k : {5u, 300u, 700u})
    iu[k] = iv[k] = NAN;
  return Field(xi, yi, iu, iv);
}

void drawPlot(const Image& im, const Field& f, const std::string& title, Format format,
              const std::filesystem::path& path) {
  testing::writeFile(path, renderPlot(im, f, title, format));
}

Image particles() {
  return renderParticlePair(VortexDrift{}, ParticleSettings{}).first;
}

TEST(Plot, PngDecodesToThePlannedSizeWithColouredArrows) {
  testing::ScratchDir dir;
  Image im = particles();
  Field f = rotatingField();
  drawPlot(im, f, "test", Format::Png, dir / "p.png");
  auto in = OIIO::ImageInput::open((dir / "p.png").string());
  ASSERT_TRUE(in) << OIIO::geterror();
  PlotSize size = plotSize(im);
  EXPECT_EQ(in->spec().width, size.width);
  EXPECT_EQ(in->spec().height, size.height);
  EXPECT_GT(size.width, im.cols);
  int n = in->spec().nchannels;
  ASSERT_GE(n, 3);
  std::vector<uint8_t> px(static_cast<std::size_t>(size.width) * size.height * n);
  ASSERT_TRUE(in->read_image(0, 0, 0, n, OIIO::TypeDesc::UINT8, px.data()));
  // The grey background has r = g = b; arrows, colour bar and rejection marks do not.
  std::size_t coloured = 0, reddish = 0;
  for (std::size_t p = 0; p < px.size(); p += n) {
    int r = px[p], g = px[p + 1], b = px[p + 2];
    if (std::max({r, g, b}) - std::min({r, g, b}) > 40)
      ++coloured;
    if (r > 200 && g < 90 && b < 90)
      ++reddish;
  }
  EXPECT_GT(coloured, 20000u);
  EXPECT_GT(reddish, 20u);
}

TEST(Plot, VectorFormatsAreWritten) {
  testing::ScratchDir dir;
  Image im = particles();
  Field f = rotatingField();
  drawPlot(im, f, "", Format::Svg, dir / "p.svg");
  drawPlot(im, f, "", Format::Pdf, dir / "p.pdf");
  EXPECT_EQ(testing::readFile(dir / "p.svg").rfind("<?xml", 0), 0u);
  EXPECT_EQ(testing::readFile(dir / "p.pdf").rfind("%PDF", 0), 0u);
}

TEST(Plot, AllRejectedOrEmptyFieldsStillDraw) {
  testing::ScratchDir dir;
  Image im = particles();
  Field f = rotatingField();
  std::fill(f.iu().begin(), f.iu().end(), NAN);
  EXPECT_NO_THROW(drawPlot(im, f, "", Format::Png, dir / "a.png"));
  Field one({240.5}, {320.5}, {0}, {0});
  EXPECT_NO_THROW(drawPlot(im, one, "", Format::Png, dir / "b.png"));
  EXPECT_TRUE(std::filesystem::exists(dir / "b.png"));
  EXPECT_THROW(renderPlot(im, one, "", Format::Csv), IoError);
}

// An nx x ny grid at the given spacing, every window moved by (1, 2) but one of 3.4.
Field gridField(std::size_t nx, std::size_t ny, double spacing) {
  std::vector<double> xi, yi;
  for (std::size_t k = 0; k < nx; ++k)
    xi.push_back(24.5 + spacing * k);
  for (std::size_t k = 0; k < ny; ++k)
    yi.push_back(24.5 + spacing * k);
  std::vector<double> iu(nx * ny, 1), iv(nx * ny, 2);
  iu[0] = 3.4;
  return Field(xi, yi, iu, iv);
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
    const Field f = gridField(static_cast<std::size_t>((c.rows - 48) / c.spacing) + 1,
                              static_cast<std::size_t>((c.cols - 48) / c.spacing) + 1, c.spacing);
    const PlotLayout l = plotLayout(im, f);
    EXPECT_DOUBLE_EQ(l.scale, c.scale);
    EXPECT_EQ(l.every, c.every);
    EXPECT_GE(l.arrowSpacing, 8 - 1e-9);
    EXPECT_DOUBLE_EQ(l.arrowSpacing, c.spacing * c.every * c.scale);
    EXPECT_DOUBLE_EQ(l.arrowScale, 0.8 * l.arrowSpacing / std::hypot(1, 2));
    const PlotSize size = plotSize(im);
    EXPECT_LE(size.width, 960 + 78 + 128 + 1);
    EXPECT_LE(size.height, 1100 + 46 + 92 + 1);
  }
  const Image big = blank(2304, 1720);
  const Field f = gridField(142, 105, 16);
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
  drawPlot(big, gridField(142, 105, 16), "big", Format::Png, dir / "big.png");
  auto in = OIIO::ImageInput::open((dir / "big.png").string());
  ASSERT_TRUE(in) << OIIO::geterror();
  EXPECT_EQ(in->spec().width, plotSize(big).width);
  EXPECT_EQ(in->spec().height, plotSize(big).height);
  EXPECT_EQ(in->spec().height, 46 + 1100 + 92);
  // The vector formats embed the image at display size too, not all 4 million pixels.
  drawPlot(big, gridField(142, 105, 16), "big", Format::Svg, dir / "big.svg");
  EXPECT_LT(std::filesystem::file_size(dir / "big.svg"), 8u << 20);
}

} // namespace
} // namespace tavlo
