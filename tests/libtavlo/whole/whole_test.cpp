// Whole images through the analysis extension: the tiles of a pair analysed by the extension
// (in this process and in worker processes) against the whole-image reference built from the
// module's per-window functions, and errors of a tile carried back from a worker unchanged.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "libtavlo/errors.hpp"
#include "libtavlo/whole.hpp"
#include "tests/support/grid_rule.hpp"
#include "tests/support/whole_reference.hpp"

namespace tavlo {
namespace {

using test::sameBits;

const std::filesystem::path kExtension = TAVLO_EXTENSION;

Image rowMajor(const std::vector<double>& columnMajor, int rows, int cols) {
  Image im;
  im.rows = rows;
  im.cols = cols;
  im.pixels.resize(columnMajor.size());
  for (int c = 0; c < cols; ++c)
    for (int r = 0; r < rows; ++r)
      im.pixels[static_cast<std::size_t>(r) * cols + c] =
          columnMajor[static_cast<std::size_t>(c) * rows + r];
  return im;
}

// The pair as loadPair would hand it over, without files.
LoadedPair shared(const test::ImagePair& p, int rows, int cols) {
  LoadedPair pair;
  pair.images = SharedImages::create(rows, cols);
  pair.images.store(0, rowMajor(p.im1, rows, cols), {});
  pair.images.store(1, rowMajor(p.im2, rows, cols), {});
  pair.images.seal();
  pair.region = {false, 1, 1, rows, cols};
  pair.imageRows = rows;
  pair.imageCols = cols;
  return pair;
}

Parameters parameters(double nx, double ny, double overlap) {
  Parameters p;
  p.nx_pixel = nx;
  p.ny_pixel = ny;
  p.overlap_x = p.overlap_y = overlap;
  return p;
}

Field analyzeWith(const LoadedPair& pair, const Parameters& p, int jobs,
                  std::size_t* workers = nullptr) {
  WholeRun run(kExtension);
  run.jobs = jobs;
  Field f = analyzePair(pair, p, run);
  if (workers)
    *workers = run.workersUsed;
  return f;
}

struct Case {
  int rows, cols;
  double nx, ny, overlap;
};
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.rows << "x" << c.cols << " w" << c.nx << "x" << c.ny << " o" << c.overlap;
}

class WholeThroughTheExtension : public ::testing::TestWithParam<Case> {};

// The field on the whole-image grid, the same bits with one job and with four, and the bits of
// the whole-image reference at the windows that matter (grid ends, tile changes, edge-cut search
// regions, a few at random).
TEST_P(WholeThroughTheExtension, EqualsTheWholeImageReferenceWithAnyNumberOfJobs) {
  const Case& c = GetParam();
  const Parameters p = parameters(c.nx, c.ny, c.overlap);
  const test::ImagePair im = test::edgeReachingPair(c.rows, c.cols, c.nx, c.ny, 7);
  const LoadedPair pair = shared(im, c.rows, c.cols);
  const Field one = analyzeWith(pair, p, 1);
  ASSERT_EQ(one.xi(), test::ruleCentres(c.rows, c.nx, c.overlap));
  ASSERT_EQ(one.yi(), test::ruleCentres(c.cols, c.ny, c.overlap));
  EXPECT_EQ(one.find(kNotComputedLayer), nullptr);

  std::size_t workers = 0;
  const Field four = analyzeWith(pair, p, 4, &workers);
  EXPECT_EQ(workers, 4u);
  ASSERT_EQ(four.xi(), one.xi());
  ASSERT_EQ(four.yi(), one.yi());
  for (std::size_t k = 0; k < one.windows(); ++k)
    ASSERT_TRUE(sameBits(four.iu()[k], one.iu()[k]) && sameBits(four.iv()[k], one.iv()[k]))
        << "window " << k;

  const TilePlan plan = planTiles(c.rows, c.cols, {c.nx, c.ny, c.overlap, c.overlap});
  const GridSettings s{c.nx, c.ny, c.overlap, c.overlap};
  test::ModuleInstance reference;
  std::mt19937 rng(3);
  int valid = 0, compared = 0;
  for (int j : test::sampleAxis(plan.y, c.ny, c.nx * 0.25, rng))
    for (int i : test::sampleAxis(plan.x, c.nx, c.nx * 0.25, rng)) {
      const test::Displacement r =
          test::referenceWindow(reference, im, c.rows, c.cols, s, one.xi()[i], one.yi()[j]);
      ASSERT_TRUE(sameBits(one.u(i, j), r.u) && sameBits(one.v(i, j), r.v))
          << "window " << i << ", " << j << ": " << one.u(i, j) << ", " << one.v(i, j)
          << " against " << r.u << ", " << r.v;
      valid += !std::isnan(r.u);
      ++compared;
    }
  EXPECT_GT(valid, compared / 2); // measured displacements were compared, not rejections
}

INSTANTIATE_TEST_SUITE_P(Sizes, WholeThroughTheExtension,
                         ::testing::Values(Case{1024, 1280, 32, 32, 0.5},
                                           Case{1100, 700, 48, 24, 0.75}));

// A narrow image: the windows whose search region spans the whole width are NaN and flagged,
// every other window is the reference's, and a frame-sized image has no flag layer at all.
TEST(WholeThroughTheExtension, NarrowImagesFlagTheWindowsNoFrameComputes) {
  const Case c{72, 40, 48, 24, 0};
  const Parameters p = parameters(c.nx, c.ny, c.overlap);
  const test::ImagePair im = test::edgeReachingPair(c.rows, c.cols, c.nx, c.ny, 5);
  const Field f = analyzeWith(shared(im, c.rows, c.cols), p, 2);
  const Layer* flags = f.find(kNotComputedLayer);
  ASSERT_NE(flags, nullptr);
  test::ModuleInstance reference;
  std::size_t flagged = 0;
  for (std::size_t j = 0; j < f.ny(); ++j)
    for (std::size_t i = 0; i < f.nx(); ++i) {
      const double flag = flags->values[f.index(i, j)];
      if (flag == 1) {
        ++flagged;
        EXPECT_TRUE(std::isnan(f.u(i, j)) && std::isnan(f.v(i, j)));
        continue;
      }
      ASSERT_EQ(flag, 0);
      const test::Displacement r = test::referenceWindow(reference, im, c.rows, c.cols,
                                                         {c.nx, c.ny, 0, 0}, f.xi()[i], f.yi()[j]);
      EXPECT_TRUE(sameBits(f.u(i, j), r.u) && sameBits(f.v(i, j), r.v));
    }
  EXPECT_GT(flagged, 0u);

  const test::ImagePair frame = test::particlePair(1.5, -0.5);
  const Field whole =
      analyzeWith(shared(frame, kFrameRows, kFrameCols), parameters(32, 32, 0.5), 4);
  EXPECT_EQ(whole.find(kNotComputedLayer), nullptr);
  EXPECT_EQ(whole.windows(), 28u * 38u);
}

// Settings that the tiling accepts and the analysis refuses (an odd window width): the error of
// a tile analysed in a worker is the error of the same tile analysed here, place and all.
TEST(WholeThroughTheExtension, AWorkersAnalysisErrorArrivesUnchanged) {
  const test::ImagePair im = test::particlePairOfSize(600, 700, 1, 1);
  const LoadedPair pair = shared(im, 600, 700);
  const Parameters p = parameters(32, 31, 0.5);
  auto failure = [&](int jobs) -> AnalysisError {
    try {
      analyzeWith(pair, p, jobs);
    } catch (const AnalysisError& e) {
      return e;
    }
    ADD_FAILURE() << "no analysis error with " << jobs << " jobs";
    return AnalysisError("", "", {});
  };
  const AnalysisError here = failure(1), there = failure(3);
  EXPECT_FALSE(here.identifier().empty());
  EXPECT_EQ(there.identifier(), here.identifier());
  EXPECT_STREQ(there.what(), here.what());
  EXPECT_EQ(there.detail(), here.detail());
  EXPECT_EQ(formatReport(there), formatReport(here));
}

} // namespace
} // namespace tavlo
