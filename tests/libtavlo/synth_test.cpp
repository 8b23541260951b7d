#include <cmath>
#include <gtest/gtest.h>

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
  VortexDrift shift;
  shift.vortexPeak = 0;
  shift.driftU = 3;
  shift.driftV = -2;
  ParticleSettings s;
  ImagePair p = renderParticlePair(shift, s, 120, 160);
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

} // namespace
} // namespace tavlo
