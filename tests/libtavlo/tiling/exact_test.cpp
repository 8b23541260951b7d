// Tiled analyses of images of many sizes, each tile analysed by the native driver on its
// 480 x 640 frame, against a whole-image reference built from the module's per-window
// functions: the template and the search region cut from the whole image (the region clipped
// to it), the normalized correlation, the peak fit and the driver's displacement formula.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/Tavlo.h"
#include "libtavlo/tiling/tiling.hpp"
#include "tests/support/module_harness.hpp"
#include "tests/support/particles.hpp"
#include "tests/support/whole_reference.hpp"

namespace {

using tavlo::GridSettings;
using tavlo::test::Displacement;
using tavlo::test::ImagePair;
using tavlo::test::ModuleInstance;
using tavlo::test::referenceWindow;
using tavlo::test::ruleCentres;
using tavlo::test::sameBits;
using tavlo::test::sampleAxis;

// The displacement limits and mode of every analysis here: the defaults.
constexpr double kLimit = 0, kMode = 0;

// The native driver on one frame, as the program's worker would run the extension.
tavlo::TileField analyzeFrame(const ModuleInstance& inst, const tavlo::Tile& tile,
                              std::span<const double> im1, std::span<const double> im2) {
  zexArray_real_T* xi = tavlo::test::makeRealArray(0, 0, {});
  zexArray_real_T* yi = tavlo::test::makeRealArray(0, 0, {});
  zexArray_real_T* iu = tavlo::test::makeRealArray(0, 0, {});
  zexArray_real_T* iv = tavlo::test::makeRealArray(0, 0, {});
  const GridSettings& s = tile.settings;
  auto body = [&](const zelrtStack* sp) {
    Tavlo(inst.table(), sp, im1.data(), im2.data(), s.nx_pixel, s.ny_pixel, s.overlap_x,
          s.overlap_y, kLimit, kLimit, kMode, xi, yi, iu, iv);
  };
  const std::optional<zelrt::PendingError> err = tavlo::test::runModule(body);
  tavlo::TileField f;
  if (!err) {
    f.xi = tavlo::test::readRealArray(xi).data;
    f.yi = tavlo::test::readRealArray(yi).data;
    f.iu = tavlo::test::readRealArray(iu).data;
    f.iv = tavlo::test::readRealArray(iv).data;
  }
  tavlo::test::freeArray(xi);
  tavlo::test::freeArray(yi);
  tavlo::test::freeArray(iu);
  tavlo::test::freeArray(iv);
  if (err) {
    throw std::runtime_error("tile " + std::to_string(tile.index) + ": " +
                             tavlo::test::describe(err));
  }
  return f;
}

// An image size and window settings, one overlap along both axes.
struct Case {
  int rows, cols;
  double nx, ny, overlap;
  GridSettings settings() const { return {nx, ny, overlap, overlap}; }
};
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.rows << "x" << c.cols << " w" << c.nx << "x" << c.ny << " o" << c.overlap;
}
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  const Case& c = info.param;
  return std::to_string(c.rows) + "x" + std::to_string(c.cols) + "_w" +
         std::to_string(static_cast<int>(c.nx)) + "x" + std::to_string(static_cast<int>(c.ny)) +
         "_o" + std::to_string(static_cast<int>(c.overlap * 100));
}

ImagePair edgeReachingPair(const Case& c, unsigned seed) {
  return tavlo::test::edgeReachingPair(c.rows, c.cols, c.nx, c.ny, seed);
}

// Under the sanitizers the module runs many times slower; there only the cases whose tiles
// cost little are analysed (by centres computed times window area). They run the same code.
bool tooSlowHere(const Case& c) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  const double cost =
      static_cast<double>(tavlo::planTiles(c.rows, c.cols, c.settings()).tileWindows()) * c.nx *
      c.ny;
  return cost > 3e6;
#endif
#endif
  (void)c;
  return false;
}

// The tiled analysis of the pair, every tile by the native driver; its grid is the rule's
// grid over the whole image.
tavlo::TiledField analyzeWhole(const ModuleInstance& inst, const ImagePair& im, const Case& c) {
  auto analyze = [&](const tavlo::Tile& t, std::span<const double> a, std::span<const double> b) {
    return analyzeFrame(inst, t, a, b);
  };
  tavlo::TiledField f = tavlo::analyzeTiled({im.im1, c.rows, c.cols}, {im.im2, c.rows, c.cols},
                                            c.settings(), analyze);
  EXPECT_EQ(f.xi, ruleCentres(c.rows, c.nx, c.overlap));
  EXPECT_EQ(f.yi, ruleCentres(c.cols, c.ny, c.overlap));
  return f;
}

class TiledAnalysis : public ::testing::TestWithParam<Case> {
protected:
  ModuleInstance tiles;
  ModuleInstance reference;
};

// Every compared window of the tiled field has the bits of the whole-image reference, on a
// grid that is the rule's grid over the whole image.
TEST_P(TiledAnalysis, IsBitIdenticalToTheWholeImageAnalysis) {
  const Case& c = GetParam();
  if (tooSlowHere(c)) {
    GTEST_SKIP() << "too slow under the sanitizers";
  }
  const GridSettings s = c.settings();
  const ImagePair im = edgeReachingPair(c, 7);
  const tavlo::TilePlan plan = tavlo::planTiles(c.rows, c.cols, s);
  const tavlo::TiledField f = analyzeWhole(tiles, im, c);
  ASSERT_FALSE(HasFailure());
  const std::size_t nx = f.xi.size();
  for (std::uint8_t flag : f.notComputed) {
    ASSERT_EQ(flag, 0);
  }

  std::mt19937 rng(11);
  const double margin = c.nx * 0.25;
  const std::vector<int> kx = sampleAxis(plan.x, c.nx, margin, rng);
  const std::vector<int> ky = sampleAxis(plan.y, c.ny, margin, rng);
  int valid = 0;
  for (int j : ky) {
    for (int i : kx) {
      const Displacement r = referenceWindow(reference, im, c.rows, c.cols, s, f.xi[i], f.yi[j]);
      const std::size_t w = i + nx * j;
      ASSERT_TRUE(sameBits(f.iu[w], r.u) && sameBits(f.iv[w], r.v))
          << "window " << i << ", " << j << " (tiles " << plan.x.owner[i] << ", " << plan.y.owner[j]
          << "): tiled " << f.iu[w] << ", " << f.iv[w] << ", reference " << r.u << ", " << r.v;
      valid += !std::isnan(r.u);
    }
  }
  // The comparison is of measured displacements, not of rejected windows.
  EXPECT_GT(valid, static_cast<int>(kx.size() * ky.size()) / 2);
}

// Every listed size with every listed window, and every overlap with every size and every
// window (the analysis of a whole tile is the cost, so not every product is run); then the
// coverings of their own kind: a flush tile with a finer step, and tiles placed for steps too
// large for one frame.
std::vector<Case> exactCases() {
  return {
      {480, 640, 16, 16, 0.5},   {480, 640, 32, 32, 0},    {480, 640, 64, 64, 0.75},
      {480, 640, 48, 24, 0.5},   {481, 641, 16, 16, 0},    {481, 641, 32, 32, 0.75},
      {481, 641, 64, 64, 0.5},   {481, 641, 48, 24, 0.75}, {1024, 1280, 16, 16, 0.75},
      {1024, 1280, 32, 32, 0.5}, {1024, 1280, 64, 64, 0},  {1024, 1280, 48, 24, 0},
      {1100, 700, 16, 16, 0.75}, {1100, 700, 32, 32, 0},   {1100, 700, 64, 64, 0},
      {1100, 700, 48, 24, 0.5},  {480, 656, 64, 32, 0},    {900, 640, 200, 16, 0},
  };
}

INSTANTIATE_TEST_SUITE_P(Sizes, TiledAnalysis, ::testing::ValuesIn(exactCases()), caseName);

// ---- images smaller than the frame ----

class SmallImage : public ::testing::TestWithParam<Case> {};

// Cut at both ends along an axis: the search region spans the whole extent, which no frame
// placement can reproduce (it would need the image at the frame's start and at its end).
bool cutAtBothEnds(double centre, double window, double margin, int extent) {
  const double start = centre - (window * 0.5 + 0.5);
  return start - margin < 1 && start + window - 1 + margin > extent;
}

// Every window of a small image is computed and bit-identical to the whole-image reference,
// except those cut at both ends, which are reported not computed.
TEST_P(SmallImage, WindowsAreExactOrNotComputed) {
  const Case& c = GetParam();
  if (tooSlowHere(c)) {
    GTEST_SKIP() << "too slow under the sanitizers";
  }
  const GridSettings s = c.settings();
  ModuleInstance inst;
  const ImagePair im = edgeReachingPair(c, 5);
  const tavlo::TiledField f = analyzeWhole(inst, im, c);
  ASSERT_FALSE(HasFailure());
  const double margin = c.nx * 0.25;
  for (std::size_t j = 0; j < f.yi.size(); ++j) {
    for (std::size_t i = 0; i < f.xi.size(); ++i) {
      const std::size_t w = i + f.xi.size() * j;
      const bool impossible = cutAtBothEnds(f.xi[i], c.nx, margin, c.rows) ||
                              cutAtBothEnds(f.yi[j], c.ny, margin, c.cols);
      ASSERT_EQ(f.notComputed[w], impossible ? 1 : 0) << "window " << i << ", " << j;
      if (impossible) {
        ASSERT_TRUE(std::isnan(f.iu[w]) && std::isnan(f.iv[w]));
        continue;
      }
      const Displacement r = referenceWindow(inst, im, c.rows, c.cols, s, f.xi[i], f.yi[j]);
      ASSERT_TRUE(sameBits(f.iu[w], r.u) && sameBits(f.iv[w], r.v))
          << "window " << i << ", " << j << ": tiled " << f.iu[w] << ", " << f.iv[w]
          << ", reference " << r.u << ", " << r.v;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, SmallImage,
    ::testing::Values(
        // Along rows the region never reaches past the far edge; along columns it does when
        // the window is less wide than high (the margin is a quarter of the height).
        Case{200, 300, 32, 32, 0.5}, Case{200, 300, 48, 24, 0}, Case{480, 300, 16, 16, 0.5},
        Case{480, 300, 48, 24, 0.5}, Case{100, 640, 32, 32, 0.5}, Case{100, 640, 48, 24, 0.5},
        Case{479, 639, 16, 16, 0.5},
        // One window: 48 x 48 for 32 x 32 windows; 72 x 41 for 48 x 24 (region cut at the
        // near column edge only); 72 x 40 for 48 x 24 (cut at both: not computed).
        Case{48, 48, 32, 32, 0.5}, Case{72, 41, 48, 24, 0}, Case{72, 40, 48, 24, 0},
        Case{24, 24, 16, 16, 0}),
    caseName);

} // namespace
