// Synthetic particle images with a known displacement, for the demo and the tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/image.hpp"

namespace tavlo {

// A vortex with a Gaussian core (tangential displacement rising from 0 at its centre to
// `vortexPeak` at about 1.12 core radii and decaying beyond) on top of a uniform drift. u is
// along rows, v along columns; positions are 1-based pixel coordinates.
struct VortexDrift {
  double driftU = 0.6, driftV = 1.1;
  double centreRow = 240.5, centreCol = 320.5;
  double coreRadius = 110;
  double vortexPeak = 1.8;

  void displacement(double row, double col, double& u, double& v) const;
};

struct ParticleSettings {
  double density = 0.03; // particles per pixel
  double sigma = 1.3;    // Gaussian radius of a particle image, pixels
  double minPeak = 120, maxPeak = 240;
  double background = 12;
  uint64_t seed = 20240611;
};

// Adds one particle image: peak * exp(-d^2 / (2 sigma^2)) integrated over each pixel, where
// pixel (r, c), 1-based, covers [r - 0.5, r + 0.5] x [c - 0.5, c + 0.5].
void addParticle(Image& image, double row, double col, double peak, double sigma);

struct ImagePair {
  Image first, second;
};

// Each particle is drawn in the first image at its position p and in the second at
// p + displacement(p); every pixel holds the exact integral of the particle's Gaussian over
// the pixel's area, so the second image is a true re-rendering, not a warped copy.
// How many particles renderParticlePair seeds (over the frame and a margin around it).
std::size_t particleCount(const ParticleSettings& settings, int rows = kFrameRows,
                          int cols = kFrameCols);

ImagePair renderParticlePair(const VortexDrift& field, const ParticleSettings& settings,
                             int rows = kFrameRows, int cols = kFrameCols);

} // namespace tavlo
