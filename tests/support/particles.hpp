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

// Peaks between 0.5 and 1 on a black background, seeded 20 px beyond the frame.
inline ImagePair particlePair(double dr, double dc, uint64_t seed = 7, double sigma = 1.5,
                              double density = 0.03) {
  ParticleSettings s;
  s.density = density;
  s.sigma = sigma;
  s.minPeak = 0.5;
  s.maxPeak = 1.0;
  s.background = 0;
  s.margin = 20;
  s.seed = seed;
  tavlo::ImagePair p = renderParticlePair(UniformShift{dr, dc}, s);
  return {tavlo::columnMajor(p.first), tavlo::columnMajor(p.second)};
}

} // namespace tavlo::test
