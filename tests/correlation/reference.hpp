// Direct, slow reference computations for the correlation tests, in long double: textbook
// formulas that share nothing with the module's cumulative sums, engines or FFT layer.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "tests/support/module_harness.hpp"

namespace tavlo::test::ref {

using Matrix = RealMatrix;
using cld = std::complex<long double>;

inline double at(const Matrix& x, int32_t i, int32_t j) {
  return x.data[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * x.rows];
}

inline Matrix matrix(int32_t rows, int32_t cols, std::vector<double> data) {
  Matrix m;
  m.rows = rows;
  m.cols = cols;
  m.data = std::move(data);
  return m;
}

// Uniform values in [lo, hi), reproducible from the seed.
inline Matrix random(int32_t rows, int32_t cols, uint32_t seed, double lo = 0.0, double hi = 1.0) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> dist(lo, hi);
  Matrix m = matrix(rows, cols, std::vector<double>(static_cast<std::size_t>(rows) * cols));
  for (double& v : m.data) {
    v = dist(gen);
  }
  return m;
}

// Whole numbers in [lo, hi].
inline Matrix randomIntegers(int32_t rows, int32_t cols, uint32_t seed, int lo, int hi) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> dist(lo, hi);
  Matrix m = matrix(rows, cols, std::vector<double>(static_cast<std::size_t>(rows) * cols));
  for (double& v : m.data) {
    v = dist(gen);
  }
  return m;
}

// Element (i, j) of x (zero-based), 0 outside.
inline long double padded(const Matrix& x, int32_t i, int32_t j) {
  if (i < 0 || j < 0 || i >= x.rows || j >= x.cols) {
    return 0.0L;
  }
  return at(x, i, j);
}

// Sum of x over the m x n window whose last row and column are (i, j) (zero-based).
inline long double windowSum(const Matrix& x, int32_t m, int32_t n, int32_t i, int32_t j) {
  long double s = 0.0L;
  for (int32_t q = j - n + 1; q <= j; ++q) {
    for (int32_t p = i - m + 1; p <= i; ++p) {
      s += padded(x, p, q);
    }
  }
  return s;
}

// Full cross-correlation: c(p, q) = sum T(i, j) A(p - mT + 1 + i, q - nT + 1 + j), zero-based.
inline std::vector<long double> xcorrFull(const Matrix& T, const Matrix& A) {
  const int32_t R = A.rows + T.rows - 1;
  const int32_t S = A.cols + T.cols - 1;
  std::vector<long double> c(static_cast<std::size_t>(R) * S, 0.0L);
  for (int32_t q = 0; q < S; ++q) {
    for (int32_t p = 0; p < R; ++p) {
      long double s = 0.0L;
      for (int32_t j = 0; j < T.cols; ++j) {
        for (int32_t i = 0; i < T.rows; ++i) {
          s += static_cast<long double>(at(T, i, j)) *
               padded(A, p - T.rows + 1 + i, q - T.cols + 1 + j);
        }
      }
      c[p + static_cast<std::size_t>(q) * R] = s;
    }
  }
  return c;
}

// The correlation coefficient of T with every window of A (zero padding), by the textbook
// formula; positions whose denominator is below `minDenominator` are 0.
inline std::vector<long double> normalizedFull(const Matrix& T, const Matrix& A,
                                               long double minDenominator) {
  const int32_t m = T.rows;
  const int32_t n = T.cols;
  const long double mn = static_cast<long double>(m) * n;
  long double sT = 0.0L;
  for (double t : T.data) {
    sT += t;
  }
  const long double meanT = sT / mn;
  long double devT = 0.0L;
  for (double t : T.data) {
    devT += (t - meanT) * (t - meanT);
  }
  const int32_t R = A.rows + m - 1;
  const int32_t S = A.cols + n - 1;
  std::vector<long double> c(static_cast<std::size_t>(R) * S, 0.0L);
  const std::vector<long double> raw = xcorrFull(T, A);
  for (int32_t j = 0; j < S; ++j) {
    for (int32_t i = 0; i < R; ++i) {
      long double sa = 0.0L;
      long double sa2 = 0.0L;
      for (int32_t q = j - n + 1; q <= j; ++q) {
        for (int32_t p = i - m + 1; p <= i; ++p) {
          const long double a = padded(A, p, q);
          sa += a;
          sa2 += a * a;
        }
      }
      const std::size_t k = i + static_cast<std::size_t>(j) * R;
      const long double denom = std::sqrt(devT) * std::sqrt(std::max(sa2 - sa * sa / mn, 0.0L));
      if (denom > minDenominator) {
        c[k] = (raw[k] - sa * sT / mn) / denom;
      }
    }
  }
  return c;
}

// Two-dimensional DFT of the rows x cols array x zero-padded (or cut) to R x S, with the sign
// of the exponent; the inverse (sign +1) is scaled by 1 / (R S). Column transforms, then row
// transforms, each a direct sum with exactly reduced phases.
inline std::vector<cld> dft2(const std::vector<cld>& x, int32_t rows, int32_t cols, int32_t R,
                             int32_t S, int sign) {
  const long double pi = 3.141592653589793238462643383279502884L;
  auto twiddles = [&](int32_t L) {
    std::vector<cld> w(L);
    for (int32_t p = 0; p < L; ++p) {
      const long double angle = sign * 2.0L * pi * static_cast<long double>(p) / L;
      w[p] = cld(std::cos(angle), std::sin(angle));
    }
    return w;
  };
  const std::vector<cld> wR = twiddles(R);
  const std::vector<cld> wS = twiddles(S);
  const int32_t useRows = std::min(rows, R);
  const int32_t useCols = std::min(cols, S);
  // Down the columns: R x useCols.
  std::vector<cld> c(static_cast<std::size_t>(R) * useCols);
  for (int32_t j = 0; j < useCols; ++j) {
    for (int32_t u = 0; u < R; ++u) {
      cld s = 0.0L;
      for (int32_t i = 0; i < useRows; ++i) {
        s += x[i + static_cast<std::size_t>(j) * rows] * wR[(static_cast<int64_t>(i) * u) % R];
      }
      c[u + static_cast<std::size_t>(j) * R] = s;
    }
  }
  // Along the rows: R x S.
  std::vector<cld> y(static_cast<std::size_t>(R) * S);
  const long double scale = sign > 0 ? 1.0L / (static_cast<long double>(R) * S) : 1.0L;
  for (int32_t v = 0; v < S; ++v) {
    for (int32_t u = 0; u < R; ++u) {
      cld s = 0.0L;
      for (int32_t j = 0; j < useCols; ++j) {
        s += c[u + static_cast<std::size_t>(j) * R] * wS[(static_cast<int64_t>(j) * v) % S];
      }
      y[u + static_cast<std::size_t>(v) * R] = s * scale;
    }
  }
  return y;
}

inline std::vector<cld> complexOf(const Matrix& x) {
  std::vector<cld> c(x.data.size());
  for (std::size_t k = 0; k < c.size(); ++k) {
    c[k] = x.data[k];
  }
  return c;
}

// max |a - b| over max |b|.
inline long double relativeMaxError(const std::vector<creal_T>& a, const std::vector<cld>& b) {
  long double err = 0.0L;
  long double scale = 0.0L;
  for (std::size_t k = 0; k < b.size(); ++k) {
    err = std::max(err, std::abs(cld(a[k].re, a[k].im) - b[k]));
    scale = std::max(scale, std::abs(b[k]));
  }
  return scale == 0.0L ? err : err / scale;
}

// sqrt(sum |a - b|^2 / sum |b|^2).
inline long double relativeRmsError(const std::vector<creal_T>& a, const std::vector<cld>& b) {
  long double err = 0.0L;
  long double norm = 0.0L;
  for (std::size_t k = 0; k < b.size(); ++k) {
    err += std::norm(cld(a[k].re, a[k].im) - b[k]);
    norm += std::norm(b[k]);
  }
  return norm == 0.0L ? std::sqrt(err) : std::sqrt(err / norm);
}

} // namespace tavlo::test::ref
