// Synthetic particle images with a known displacement: the one renderer behind the demo, the
// program's tests and the analysis tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "libtavlo/field.hpp"
#include "libtavlo/frame.hpp"
#include "libtavlo/image.hpp"

namespace tavlo {

// A displacement known everywhere: (u, v) along (rows, columns) at a 1-based (row, col).
using Motion = std::function<void(double row, double col, double& u, double& v)>;

// A vortex with a Gaussian core (tangential displacement rising from 0 at its centre to
// `vortexPeak` at about 1.12 core radii and decaying beyond) on top of a uniform drift.
struct VortexDrift {
  double driftU = 0.6, driftV = 1.1;
  double centreRow = 240.5, centreCol = 320.5;
  double coreRadius = 110;
  double vortexPeak = 1.8;

  void displacement(double row, double col, double& u, double& v) const;
  operator Motion() const;
};

// The same displacement everywhere.
struct UniformShift {
  double u = 0, v = 0;
  operator Motion() const;
};

struct ParticleSettings {
  double density = 0.03; // particles per pixel, over the frame and its margin
  double sigma = 1.3;    // Gaussian radius of a particle image, pixels
  double minPeak = 120, maxPeak = 240;
  double background = 12;
  // Particles are seeded this far beyond the frame too, so that those moving into it appear in
  // the second image.
  double margin = 12;
  // Standard deviation of the Gaussian noise added to every pixel of each image, independently.
  double noise = 0;
  uint64_t seed = 20240611;
};

// Adds one particle image: peak * exp(-d^2 / (2 sigma^2)) integrated over each pixel, where
// pixel (r, c), 1-based, covers [r - 0.5, r + 0.5] x [c - 0.5, c + 0.5].
void addParticle(Image& image, double row, double col, double peak, double sigma);

struct ImagePair {
  Image first, second;
};

// How many particles renderParticlePair seeds.
std::size_t particleCount(const ParticleSettings& settings, int rows = kFrameRows,
                          int cols = kFrameCols);

// Each particle is drawn in the first image at its position p and in the second at
// p + motion(p); every pixel holds the exact integral of the particle's Gaussian over the
// pixel's area, so the second image is a true re-rendering, not a warped copy. The same
// settings give the same images everywhere.
ImagePair renderParticlePair(const Motion& motion, const ParticleSettings& settings,
                             int rows = kFrameRows, int cols = kFrameCols);

// A measured field against the known motion at the true centre of every window (the middle of
// the pixels it correlated, one pixel before the centre the analysis reports in each direction).
struct TruthComparison {
  std::size_t compared = 0, rejected = 0;
  double rmsError = NAN; // over the compared windows, pixels
  double largestError = 0;
};
TruthComparison compareWithTruth(const Field& field, const Motion& motion);

} // namespace tavlo
