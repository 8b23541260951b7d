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

} // namespace
} // namespace tavlo
