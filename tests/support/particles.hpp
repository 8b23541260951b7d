// Synthetic particle-image pairs for the analysis tests: Gaussian particles at seeded random
// positions (also beyond the frame, so that what moves in from outside is there), moved by
// (dr, dc) in the second image. Each image is rendered from the positions, never interpolated.
#pragma once

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace tavlo::test {

constexpr int kFrameRows = 480;
constexpr int kFrameCols = 640;

// Two column-major images of one size.
struct ImagePair {
  std::vector<double> im1;
  std::vector<double> im2;
};

// Adds a Gaussian particle of standard deviation sigma centred at (r, c), one-based pixel
// coordinates, evaluated exactly at every pixel within 5 sigma of a column-major rows x cols
// image.
inline void renderParticle(std::vector<double>& im, int rows, int cols, double r, double c,
                           double amplitude, double sigma) {
  const double reach = 5 * sigma;
  const int r0 = std::max(1, static_cast<int>(std::floor(r - reach)));
  const int r1 = std::min(rows, static_cast<int>(std::ceil(r + reach)));
  const int c0 = std::max(1, static_cast<int>(std::floor(c - reach)));
  const int c1 = std::min(cols, static_cast<int>(std::ceil(c + reach)));
  for (int j = c0; j <= c1; ++j) {
    for (int i = r0; i <= r1; ++i) {
      const double d2 = (i - r) * (i - r) + (j - c) * (j - c);
      im[(i - 1) + static_cast<std::size_t>(rows) * (j - 1)] +=
          amplitude * std::exp(-d2 / (2 * sigma * sigma));
    }
  }
}

inline void renderParticle(std::vector<double>& im, double r, double c, double amplitude,
                           double sigma) {
  renderParticle(im, kFrameRows, kFrameCols, r, c, amplitude, sigma);
}

// Two column-major rows x cols images; a particle at (r, c) in the first image is at
// (r, c) + motion(r, c) in the second.
template <class Motion>
ImagePair particlePairMoved(int rows, int cols, Motion motion, unsigned seed = 7,
                            double sigma = 1.5, double density = 0.03) {
  const std::size_t n = static_cast<std::size_t>(rows) * cols;
  ImagePair p{std::vector<double>(n, 0.0), std::vector<double>(n, 0.0)};
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> row(-20.0, rows + 20.0);
  std::uniform_real_distribution<double> col(-20.0, cols + 20.0);
  std::uniform_real_distribution<double> amp(0.5, 1.0);
  const int count = static_cast<int>(density * (rows + 40) * (cols + 40));
  for (int k = 0; k < count; ++k) {
    const double r = row(rng);
    const double c = col(rng);
    const double a = amp(rng);
    const auto [dr, dc] = motion(r, c);
    renderParticle(p.im1, rows, cols, r, c, a, sigma);
    renderParticle(p.im2, rows, cols, r + dr, c + dc, a, sigma);
  }
  return p;
}

inline ImagePair particlePairOfSize(int rows, int cols, double dr, double dc, unsigned seed = 7,
                                    double sigma = 1.5, double density = 0.03) {
  return particlePairMoved(
      rows, cols,
      [dr, dc](double, double) {
        return std::pair{dr, dc};
      },
      seed, sigma, density);
}

inline ImagePair particlePair(double dr, double dc, unsigned seed = 7, double sigma = 1.5,
                              double density = 0.03) {
  return particlePairOfSize(kFrameRows, kFrameCols, dr, dc, seed, sigma, density);
}

} // namespace tavlo::test
