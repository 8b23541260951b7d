// Synthetic particle-image pairs for the analysis tests, from the program's one renderer:
// Gaussian particles at seeded positions (also beyond the frame, so that what moves in from
// outside is there), moved by (dr, dc) in the second image, each image rendered from the
// positions, never interpolated. The images are column-major, as the module takes them.
#pragma once

#include <cstdint>
#include <vector>

#include "libtavlo/synth.hpp"

namespace tavlo::test {

constexpr int kFrameRows = tavlo::kFrameRows;
constexpr int kFrameCols = tavlo::kFrameCols;

// Two column-major 480 x 640 images.
struct ImagePair {
  std::vector<double> im1;
  std::vector<double> im2;
};

// Peaks between 0.5 and 1 on a black background, seeded 20 px beyond the image.
inline ParticleSettings testParticleSettings(uint64_t seed, double sigma, double density) {
  ParticleSettings s;
  s.density = density;
  s.sigma = sigma;
  s.minPeak = 0.5;
  s.maxPeak = 1.0;
  s.background = 0;
  s.margin = 20;
  s.seed = seed;
  return s;
}

// Two column-major rows x cols images; a particle at the 1-based (r, c) in the first image is
// at (r, c) + motion(r, c) in the second, motion returning (along rows, along columns).
template <class MotionFn>
ImagePair particlePairMoved(int rows, int cols, MotionFn motion, uint64_t seed = 7,
                            double sigma = 1.5, double density = 0.03) {
  const Motion m = [&motion](double r, double c, double& u, double& v) {
    const auto [dr, dc] = motion(r, c);
    u = dr;
    v = dc;
  };
  tavlo::ImagePair p =
      renderParticlePair(m, testParticleSettings(seed, sigma, density), rows, cols);
  return {columnMajor(p.first), columnMajor(p.second)};
}

inline ImagePair particlePairOfSize(int rows, int cols, double dr, double dc, uint64_t seed = 7,
                                    double sigma = 1.5, double density = 0.03) {
  tavlo::ImagePair p = renderParticlePair(UniformShift{dr, dc},
                                          testParticleSettings(seed, sigma, density), rows, cols);
  return {columnMajor(p.first), columnMajor(p.second)};
}

inline ImagePair particlePair(double dr, double dc, uint64_t seed = 7, double sigma = 1.5,
                              double density = 0.03) {
  return particlePairOfSize(kFrameRows, kFrameCols, dr, dc, seed, sigma, density);
}

} // namespace tavlo::test
