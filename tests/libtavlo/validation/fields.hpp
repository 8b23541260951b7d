// Synthetic fields and images for the validation tests, built directly from formulas.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "libtavlo/validation/field_view.hpp"

namespace tavlo::test {

// splitmix64: a fixed sequence on every platform and standard library.
class Rng {
public:
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; } // [0, 1)
  double uniform(double a, double b) { return a + (b - a) * uniform(); }
  double normal() { // Box-Muller
    const double a = 1.0 - uniform(), b = uniform();
    return std::sqrt(-2.0 * std::log(a)) * std::cos(2 * std::numbers::pi * b);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

private:
  std::uint64_t s_;
};

// A field on the analysis's grid rule (first centre 0.75 n + 0.5, step n / 2) with owned
// storage; view() hands it to the library.
struct TestField {
  std::vector<double> xr, yc, u, v;
  int nrow = 32, ncol = 32;

  std::size_t rows() const { return xr.size(); }
  std::size_t cols() const { return yc.size(); }
  std::size_t index(std::size_t i, std::size_t j) const { return i + j * rows(); }
  FieldView view() const { return {{xr, yc, nrow, ncol}, u, v}; }
};

inline TestField makeGrid(std::size_t rows, std::size_t cols, int nrow = 32, int ncol = 32) {
  TestField f;
  f.nrow = nrow;
  f.ncol = ncol;
  for (std::size_t i = 0; i < rows; ++i) {
    f.xr.push_back(std::floor(0.75 * nrow) + 0.5 + static_cast<double>(i) * (nrow / 2));
  }
  for (std::size_t j = 0; j < cols; ++j) {
    f.yc.push_back(std::floor(0.75 * ncol) + 0.5 + static_cast<double>(j) * (ncol / 2));
  }
  f.u.assign(rows * cols, 0.0);
  f.v.assign(rows * cols, 0.0);
  return f;
}

// The smooth flow of the tests (a large vortex plus a drift), in pixels, at image position
// (r, c): displacements up to about 3 px varying over tens of windows.
inline double smoothU(double r, double c) {
  return 1.0 + 2.0 * std::sin(c / 400.0 + r / 900.0);
}
inline double smoothV(double r, double c) {
  return -0.5 + 2.0 * std::cos(r / 350.0 - c / 1000.0);
}

// smoothU/V at every window centre plus Gaussian measurement noise of `noise` px.
inline TestField smoothField(std::size_t rows, std::size_t cols, double noise, std::uint64_t seed) {
  TestField f = makeGrid(rows, cols);
  Rng rng(seed);
  for (std::size_t j = 0; j < cols; ++j) {
    for (std::size_t i = 0; i < rows; ++i) {
      f.u[f.index(i, j)] = smoothU(f.xr[i], f.yc[j]) + noise * rng.normal();
      f.v[f.index(i, j)] = smoothV(f.xr[i], f.yc[j]) + noise * rng.normal();
    }
  }
  return f;
}

// A textured column-major image: hash noise at every pixel smoothed by a 3 x 3 box, so that a
// correlation peak is a few pixels wide and unique. texture(r, c) depends only on (r, c) and the
// seed, so a shifted copy is built by shifting the arguments.
inline double texture(long r, long c, std::uint64_t seed = 1) {
  double s = 0;
  for (long dc = -1; dc <= 1; ++dc) {
    for (long dr = -1; dr <= 1; ++dr) {
      Rng h(seed * 0x100000001b3ULL ^ (static_cast<std::uint64_t>(r + dr) * 0x9e3779b1ULL) ^
            (static_cast<std::uint64_t>(c + dc) << 32));
      s += h.uniform();
    }
  }
  return s;
}

struct Image {
  std::vector<double> data;
  int rows = 0, cols = 0;
  ImageView view() const { return {data, rows, cols}; }
};

template <typename F> Image makeImage(int rows, int cols, F f) {
  Image im{std::vector<double>(static_cast<std::size_t>(rows) * cols), rows, cols};
  for (int c = 1; c <= cols; ++c) {
    for (int r = 1; r <= rows; ++r) {
      im.data[static_cast<std::size_t>(r - 1) + static_cast<std::size_t>(c - 1) * rows] = f(r, c);
    }
  }
  return im;
}

} // namespace tavlo::test
