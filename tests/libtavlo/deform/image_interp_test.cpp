// ColumnImage interpolation by prefiltered B-splines and the symmetric deformation of a pair.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "libtavlo/deform/field_interp.hpp"
#include "libtavlo/deform/image_interp.hpp"
#include "tests/libtavlo/deform/deform_support.hpp"

namespace {

using tavlo::BSplineImage;
using tavlo::ColumnView;
using tavlo::GridField;
using tavlo::test::ImagePair;
using tavlo::test::kFrameCols;
using tavlo::test::kFrameRows;

class Degree : public ::testing::TestWithParam<int> {};

std::vector<double> randomImage(int rows, int cols, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> d(0.0, 1.0);
  std::vector<double> im(static_cast<std::size_t>(rows) * cols);
  for (double& x : im) {
    x = d(rng);
  }
  return im;
}

// The spline interpolates: at every pixel centre, the edge pixels and 1-pixel images included,
// it returns the sample.
TEST_P(Degree, InterpolatesTheSamples) {
  for (const auto& [rows, cols] : {std::pair(37, 23), std::pair(1, 9), std::pair(6, 1)}) {
    const std::vector<double> im = randomImage(rows, cols, 5);
    const BSplineImage s({im, rows, cols}, GetParam());
    for (int j = 1; j <= cols; ++j) {
      for (int i = 1; i <= rows; ++i) {
        ASSERT_NEAR(s.at(i, j), im[(i - 1) + rows * (j - 1)], 1e-12)
            << rows << " x " << cols << " at " << i << ", " << j;
      }
    }
  }
}

// Away from the edges it reproduces a cubic polynomial at any position (a B-spline of degree 3
// or more reproduces cubics; the mirror extension only matters near the edge).
TEST_P(Degree, ReproducesCubicsInTheInterior) {
  const int rows = 150, cols = 160;
  auto p = [](double r, double c) {
    const double x = r / 100, y = c / 100;
    return 1 + x - 2 * y + 0.5 * x * y + x * x * x - 0.7 * y * y * y + 0.3 * x * x * y;
  };
  std::vector<double> im(static_cast<std::size_t>(rows) * cols);
  for (int j = 1; j <= cols; ++j) {
    for (int i = 1; i <= rows; ++i) {
      im[(i - 1) + rows * (j - 1)] = p(i, j);
    }
  }
  const BSplineImage s({im, rows, cols}, GetParam());
  for (double r = 61.13; r < rows - 60; r += 2.71) {
    for (double c = 60.4; c < cols - 60; c += 3.37) {
      ASSERT_NEAR(s.at(r, c), p(r, c), 1e-10) << r << ", " << c;
    }
  }
}

// Outside the image the samples continue mirrored about the edge pixels.
TEST_P(Degree, MirrorsAtTheEdges) {
  const int rows = 20, cols = 30;
  const std::vector<double> im = randomImage(rows, cols, 9);
  const BSplineImage s({im, rows, cols}, GetParam());
  for (const double d : {0.3, 1.0, 2.6, 7.25}) {
    for (const double c : {1.0, 4.4, 30.0}) {
      EXPECT_NEAR(s.at(1 - d, c), s.at(1 + d, c), 1e-12);
      EXPECT_NEAR(s.at(rows + d, c), s.at(rows - d, c), 1e-12);
    }
    EXPECT_NEAR(s.at(5.5, 1 - d), s.at(5.5, 1 + d), 1e-12);
    EXPECT_NEAR(s.at(5.5, cols + d), s.at(5.5, cols - d), 1e-12);
  }
  EXPECT_TRUE(std::isnan(s.at(NAN, 3)));
}

INSTANTIATE_TEST_SUITE_P(BSplines, Degree, ::testing::Values(3, 5, 7),
                         [](const auto& info) { return "degree" + std::to_string(info.param); });

// A particle image resampled at a sub-pixel offset against the same particles rendered there:
// relative RMS error over the interior. The bounds are the measured errors with a margin of
// about 1.5; the degree-3 spline and OpenCV's remap miss the degree-7 bounds (bench/deform).
TEST(BSplineImageTest, ResamplesParticleImagesAccurately) {
  struct Case {
    double diameter, offset;
    int degree;
    double bound;
  } cases[] = {
      {4, 0.25, 7, 6e-3},  {4, 0.5, 7, 8e-3},   {6, 0.25, 7, 7e-5},  {6, 0.5, 7, 1e-4},
      {4, 0.5, 3, 2.6e-2}, {6, 0.5, 3, 3.2e-3}, {2.6, 0.5, 7, 0.13},
  };
  constexpr int margin = 12;
  for (const Case& c : cases) {
    const ImagePair p =
        tavlo::test::movedParticlePair(tavlo::test::uniformShift(-c.offset, -c.offset),
                                       tavlo::test::sigmaOfDiameter(c.diameter), 11);
    const BSplineImage s({p.im1, kFrameRows, kFrameCols}, c.degree);
    double se = 0, ss = 0;
    for (int j = margin; j < kFrameCols - margin; ++j) {
      for (int i = margin; i < kFrameRows - margin; ++i) {
        const double want = p.im2[i + kFrameRows * j];
        const double e = s.at(i + 1 + c.offset, j + 1 + c.offset) - want;
        se += e * e;
        ss += want * want;
      }
    }
    EXPECT_LT(std::sqrt(se / ss), c.bound)
        << "diameter " << c.diameter << ", offset " << c.offset << ", degree " << c.degree;
  }
}

// A uniform predictor p moves the first image by +p/2 and the second by -p/2: for a pair
// shifted by p both become the particles rendered at the midway positions.
TEST(DeformPairTest, UniformPredictorMeetsMidway) {
  const double su = 1.7, sv = -0.6;
  const ImagePair p = tavlo::test::movedParticlePair(tavlo::test::uniformShift(su, sv), 1.5, 21);
  const ImagePair mid =
      tavlo::test::movedParticlePair(tavlo::test::uniformShift(su / 2, sv / 2), 1.5, 21);
  const GridField f{{100.5, 300.5}, {100.5, 500.5}, {su, su, su, su}, {sv, sv, sv, sv}};
  const tavlo::FieldInterpolant predictor(f);
  const tavlo::DeformedPair d =
      tavlo::deformPair(tavlo::test::frameView(p.im1), tavlo::test::frameView(p.im2), predictor);
  ASSERT_EQ(d.im1.rows, kFrameRows);
  ASSERT_EQ(d.im1.cols, kFrameCols);
  double se1 = 0, se2 = 0, ss = 0;
  for (int j = 10; j < kFrameCols - 10; ++j) {
    for (int i = 10; i < kFrameRows - 10; ++i) {
      // The midway pair's first image holds the particles at p + s/2.
      const double want = mid.im2[i + kFrameRows * j];
      se1 += std::pow(d.im1.data[i + kFrameRows * j] - want, 2);
      se2 += std::pow(d.im2.data[i + kFrameRows * j] - want, 2);
      ss += want * want;
    }
  }
  EXPECT_LT(std::sqrt(se1 / ss), 1e-4);
  EXPECT_LT(std::sqrt(se2 / ss), 1e-4);
}

// With the first image's share 0 the first image comes back untouched and the second, moved
// back by the whole of p, becomes the first; a share outside 0 to 1 is refused.
TEST(DeformPairTest, OneSidedLeavesTheFirstImage) {
  const double su = 1.7, sv = -0.6;
  const ImagePair p = tavlo::test::movedParticlePair(tavlo::test::uniformShift(su, sv), 1.5, 21);
  const GridField f{{100.5, 300.5}, {100.5, 500.5}, {su, su, su, su}, {sv, sv, sv, sv}};
  const tavlo::FieldInterpolant predictor(f);
  const auto a = tavlo::test::frameView(p.im1), b = tavlo::test::frameView(p.im2);
  const tavlo::DeformedPair d = tavlo::deformPair(a, b, predictor, {7, 1, 0});
  EXPECT_EQ(d.im1.data, p.im1);
  double se = 0, ss = 0;
  for (int j = 10; j < kFrameCols - 10; ++j) {
    for (int i = 10; i < kFrameRows - 10; ++i) {
      const double want = p.im1[i + kFrameRows * j];
      se += std::pow(d.im2.data[i + kFrameRows * j] - want, 2);
      ss += want * want;
    }
  }
  EXPECT_LT(std::sqrt(se / ss), 1e-4);
  for (const double share : {-0.1, 1.5, std::nan("")}) {
    EXPECT_THROW(tavlo::deformPair(a, b, predictor, {7, 1, share}), std::invalid_argument) << share;
  }
}

// Blocks of columns on several threads give the very same images as one thread.
TEST(DeformPairTest, ThreadsChangeNothing) {
  const ImagePair p = tavlo::test::movedParticlePair(tavlo::test::vortexField(), 0.8, 4);
  const GridField f{{50.5, 240.5, 430.5},
                    {40.5, 320.5, 600.5},
                    {0.5, -1, 2, 0.25, 3, -2, 1, 1, 0},
                    {1, 2, -1.5, 0, 0.5, 4, -3, 2, 1}};
  const tavlo::FieldInterpolant predictor(f);
  const auto one = tavlo::deformPair(tavlo::test::frameView(p.im1), tavlo::test::frameView(p.im2),
                                     predictor, {7, 1});
  const auto three = tavlo::deformPair(tavlo::test::frameView(p.im1), tavlo::test::frameView(p.im2),
                                       predictor, {7, 3});
  ASSERT_EQ(one.im1.data.size(), three.im1.data.size());
  EXPECT_EQ(std::memcmp(one.im1.data.data(), three.im1.data.data(), one.im1.data.size() * 8), 0);
  EXPECT_EQ(std::memcmp(one.im2.data.data(), three.im2.data.data(), one.im2.data.size() * 8), 0);
}

TEST(DeformPairTest, RejectsImagesThatDoNotFit) {
  const std::vector<double> a(12, 1.0), b(15, 1.0);
  const tavlo::FieldInterpolant predictor(GridField{{2.5}, {2.5}, {0.0}, {0.0}});
  struct Case {
    ColumnView im1, im2;
    const char* message;
  } cases[] = {
      {{a, 3, 4}, {b, 3, 5}, "differ in size: 3 x 4 and 3 x 5"},
      {{a, 3, 5},
       {b, 3, 5},
       "the first image must be a non-empty rows x cols image; got 3 x 5 "
       "with 12 values"},
      {{a, 0, 0}, {a, 0, 0}, "non-empty"},
  };
  for (const Case& c : cases) {
    try {
      (void)tavlo::deformPair(c.im1, c.im2, predictor);
      ADD_FAILURE() << c.message << ": accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(BSplineImage({a, 3, 4}, 4), std::invalid_argument);
}

} // namespace
