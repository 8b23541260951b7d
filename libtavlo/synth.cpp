#include "libtavlo/synth.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "libtavlo/random.hpp"

namespace tavlo {
namespace {

// The share of a unit-amplitude 1-D Gaussian (centre p, radius sigma) falling in each pixel
// [k - 0.5, k + 0.5] for k = first, first + 1, ...
void pixelShares(double p, double sigma, int first, int count, std::vector<double>& out) {
  out.resize(static_cast<std::size_t>(count));
  const double scale = 1.0 / (sigma * std::sqrt(2.0));
  double lower = std::erf((first - 0.5 - p) * scale);
  for (int k = 0; k < count; ++k) {
    double upper = std::erf((first + k + 0.5 - p) * scale);
    out[static_cast<std::size_t>(k)] = 0.5 * (upper - lower);
    lower = upper;
  }
}

void drawParticle(Image& im, double row, double col, double peak, double sigma,
                  std::vector<double>& rs, std::vector<double>& cs) {
  if (!(sigma > 0) || !std::isfinite(row) || !std::isfinite(col))
    return;
  // Five radii each way, centred on the nearest pixel: what lies beyond is below 3e-7 of the
  // particle's light and the cut is symmetric.
  const int reach = static_cast<int>(std::ceil(5 * sigma));
  const int rc = static_cast<int>(std::lround(row)), cc = static_cast<int>(std::lround(col));
  int r0 = std::max(1, rc - reach), r1 = std::min(im.rows, rc + reach);
  int c0 = std::max(1, cc - reach), c1 = std::min(im.cols, cc + reach);
  if (r0 > r1 || c0 > c1)
    return;
  pixelShares(row, sigma, r0, r1 - r0 + 1, rs);
  pixelShares(col, sigma, c0, c1 - c0 + 1, cs);
  // The integral of peak * exp(-d^2 / (2 sigma^2)) over the plane is peak * 2 pi sigma^2.
  const double total = peak * 2 * M_PI * sigma * sigma;
  for (int r = r0; r <= r1; ++r) {
    double wr = total * rs[static_cast<std::size_t>(r - r0)];
    double* line = &im.pixels[static_cast<std::size_t>(r - 1) * im.cols];
    for (int c = c0; c <= c1; ++c)
      line[c - 1] += wr * cs[static_cast<std::size_t>(c - c0)];
  }
}

} // namespace

void addParticle(Image& image, double row, double col, double peak, double sigma) {
  std::vector<double> rs, cs;
  drawParticle(image, row, col, peak, sigma, rs, cs);
}

void VortexDrift::displacement(double row, double col, double& u, double& v) const {
  const double dr = row - centreRow, dc = col - centreCol;
  const double r2 = dr * dr + dc * dc;
  // Lamb-Oseen profile (1 - exp(-r^2/a^2)) / r, scaled so that its maximum (at r = 1.1209 a,
  // where it equals 0.63817 / a) is vortexPeak. Divided by r once more to scale (dr, dc).
  constexpr double kProfileMax = 0.6381726863388828;
  const double a2 = coreRadius * coreRadius;
  double k = 0;
  if (r2 > 0)
    k = vortexPeak * coreRadius / kProfileMax * (1 - std::exp(-r2 / a2)) / r2;
  else
    k = vortexPeak * coreRadius / kProfileMax / a2;
  // Counter-clockwise on the screen: the tangent (-dc, dr) in (row, column).
  u = driftU - k * dc;
  v = driftV + k * dr;
}

VortexDrift::operator Motion() const {
  return
      [f = *this](double row, double col, double& u, double& v) { f.displacement(row, col, u, v); };
}

UniformShift::operator Motion() const {
  return [s = *this](double, double, double& u, double& v) {
    u = s.u;
    v = s.v;
  };
}

std::size_t particleCount(const ParticleSettings& s, int rows, int cols) {
  return static_cast<std::size_t>(s.density * (rows + 2 * s.margin) * (cols + 2 * s.margin));
}

ImagePair renderParticlePair(const Motion& motion, const ParticleSettings& s, int rows, int cols) {
  ImagePair out;
  for (Image* im : {&out.first, &out.second}) {
    im->rows = rows;
    im->cols = cols;
    im->pixels.assign(static_cast<std::size_t>(rows) * cols, s.background);
  }
  const std::size_t count = particleCount(s, rows, cols);
  const double margin = s.margin;
  Random rng(s.seed);
  std::vector<double> rs, cs;
  for (std::size_t n = 0; n < count; ++n) {
    double row = rng.uniform(0.5 - margin, rows + 0.5 + margin);
    double col = rng.uniform(0.5 - margin, cols + 0.5 + margin);
    double peak = rng.uniform(s.minPeak, s.maxPeak);
    double u = 0, v = 0;
    motion(row, col, u, v);
    drawParticle(out.first, row, col, peak, s.sigma, rs, cs);
    drawParticle(out.second, row + u, col + v, peak, s.sigma, rs, cs);
  }
  // Noise after every particle, from the same stream: first image, then second.
  if (s.noise > 0)
    for (Image* im : {&out.first, &out.second})
      for (double& p : im->pixels)
        p += s.noise * rng.normal();
  return out;
}

TruthComparison compareWithTruth(const Field& field, const Motion& motion) {
  TruthComparison c;
  double sum = 0;
  for (std::size_t j = 0; j < field.ny(); ++j)
    for (std::size_t i = 0; i < field.nx(); ++i) {
      if (!field.valid(i, j)) {
        ++c.rejected;
        continue;
      }
      // The window the analysis reports at xi covers the rows from xi - (N/2 + 1/2) on, so
      // its middle, where its displacement is measured, is the 1-based row xi - 1.
      double u = 0, v = 0;
      motion(field.xi()[i] - 1, field.yi()[j] - 1, u, v);
      const double du = field.u(i, j) - u, dv = field.v(i, j) - v;
      const double e2 = du * du + dv * dv;
      sum += e2;
      c.largestError = std::max(c.largestError, std::sqrt(e2));
      ++c.compared;
    }
  if (c.compared)
    c.rmsError = std::sqrt(sum / static_cast<double>(c.compared));
  return c;
}

} // namespace tavlo
