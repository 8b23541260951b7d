#include <cmath>
#include <gtest/gtest.h>

#include "libtavlo/field.hpp"
#include "libtavlo/synth.hpp"

namespace tavlo {
namespace {

TEST(VortexDrift, DriftAtTheCentreAndPeakTangentialSpeedAtTheCoreEdge) {
  VortexDrift f;
  double u = 0, v = 0;
  f.displacement(f.centreRow, f.centreCol, u, v);
  EXPECT_DOUBLE_EQ(u, f.driftU);
  EXPECT_DOUBLE_EQ(v, f.driftV);
  double best = 0;
  for (double r = 1; r < 400; r += 0.25) {
    f.displacement(f.centreRow + r, f.centreCol, u, v);
    EXPECT_NEAR(u, f.driftU, 1e-12); // tangential: no radial part
    best = std::max(best, std::fabs(v - f.driftV));
  }
  EXPECT_NEAR(best, f.vortexPeak, 1e-4);
  // Counter-clockwise on screen: right of the centre the motion is up (negative rows).
  f.displacement(f.centreRow, f.centreCol + 100, u, v);
  EXPECT_LT(u - f.driftU, 0);
}

TEST(RenderParticlePair, IntegerDriftGivesAnExactlyShiftedImage) {
  ParticleSettings s;
  ImagePair p = renderParticlePair(UniformShift{3, -2}, s, 120, 160);
  ASSERT_EQ(p.first.rows, 120);
  ASSERT_EQ(p.second.cols, 160);
  double largest = 0, worst = 0;
  for (int r = 0; r + 3 < 120; ++r)
    for (int c = 2; c < 160; ++c) {
      largest = std::max(largest, p.first.at(r, c));
      worst = std::max(worst, std::fabs(p.second.at(r + 3, c - 2) - p.first.at(r, c)));
    }
  EXPECT_GT(largest, s.background + 50); // there are particles
  EXPECT_LT(worst, 1e-9);
}

struct ParticleCase {
  double row, col, sigma;
};

TEST(AddParticle, PixelIntegralsKeepTheTotalAndTheCentroid) {
  // Pixel (r, c), 1-based, covers [r - 0.5, r + 0.5] x [c - 0.5, c + 0.5]; the pixel integrals
  // of a Gaussian sum to its plane integral and have its centre as their centroid.
  const ParticleCase cases[] = {
      {50, 60, 1.3}, {50.3, 60.77, 1.3}, {20.5, 30.25, 2.0}, {33.9, 41.1, 0.9}};
  for (const ParticleCase& pc : cases) {
    SCOPED_TRACE(std::to_string(pc.row) + "," + std::to_string(pc.col));
    Image im;
    im.rows = 100;
    im.cols = 120;
    im.pixels.assign(100 * 120, 0.0);
    addParticle(im, pc.row, pc.col, 200, pc.sigma);
    double total = 0, sr = 0, sc = 0;
    for (int r = 0; r < 100; ++r)
      for (int c = 0; c < 120; ++c) {
        total += im.at(r, c);
        sr += im.at(r, c) * (r + 1);
        sc += im.at(r, c) * (c + 1);
      }
    EXPECT_NEAR(total, 200 * 2 * M_PI * pc.sigma * pc.sigma, 1e-6 * total);
    EXPECT_NEAR(sr / total, pc.row, 1e-5);
    EXPECT_NEAR(sc / total, pc.col, 1e-5);
  }
}

TEST(RenderParticlePair, TheSameSeedGivesTheSameImages) {
  ParticleSettings s;
  ImagePair a = renderParticlePair(VortexDrift{}, s, 60, 80);
  ImagePair b = renderParticlePair(VortexDrift{}, s, 60, 80);
  EXPECT_EQ(a.first.pixels, b.first.pixels);
  s.seed += 1;
  ImagePair c = renderParticlePair(VortexDrift{}, s, 60, 80);
  EXPECT_NE(a.first.pixels, c.first.pixels);
}

// Noise is added on top of the same particles: the difference from the noise-free pair is the
// noise alone, independent between the two images.
TEST(RenderParticlePair, NoiseIsGaussianOfTheGivenSpreadOnTopOfTheSameParticles) {
  ParticleSettings clean, noisy;
  noisy.noise = 3;
  ImagePair a = renderParticlePair(UniformShift{0.5, 0.25}, clean, 120, 160);
  ImagePair b = renderParticlePair(UniformShift{0.5, 0.25}, noisy, 120, 160);
  double sum = 0, sum2 = 0, cross = 0;
  const std::size_t n = a.first.pixels.size();
  for (std::size_t k = 0; k < n; ++k) {
    double d1 = b.first.pixels[k] - a.first.pixels[k];
    double d2 = b.second.pixels[k] - a.second.pixels[k];
    sum += d1;
    sum2 += d1 * d1;
    cross += d1 * d2;
  }
  const double mean = sum / n, spread = std::sqrt(sum2 / n - mean * mean);
  EXPECT_NEAR(mean, 0, 0.05);          // standard error 3 / sqrt(19200) = 0.022
  EXPECT_NEAR(spread, 3, 0.06);        // about 2 %
  EXPECT_NEAR(cross / n / 9, 0, 0.03); // the two images' noise is uncorrelated
}

TEST(CompareWithTruth, RmsAndLargestErrorOverTheMeasuredWindows) {
  // 2 x 2 windows; one rejected; errors of 0.3 (in u), 0.4 (in v) and 0.
  Field f({10, 20}, {30, 40}, {1.3, NAN, 1, 1}, {2, 2, 2.4, 2});
  TruthComparison c = compareWithTruth(f, UniformShift{1, 2});
  EXPECT_EQ(c.compared, 3u);
  EXPECT_EQ(c.rejected, 1u);
  EXPECT_NEAR(c.rmsError, std::sqrt((0.09 + 0.16) / 3), 1e-12);
  EXPECT_NEAR(c.largestError, 0.4, 1e-12);
  // The vortex is compared at the middle of each window, one pixel before the centre the
  // analysis reports.
  VortexDrift vortex;
  double u = 0, v = 0;
  vortex.displacement(19, 39, u, v);
  Field one({20}, {40}, {u}, {v + 0.1});
  EXPECT_NEAR(compareWithTruth(one, vortex).rmsError, 0.1, 1e-12);
}

} // namespace
} // namespace tavlo
