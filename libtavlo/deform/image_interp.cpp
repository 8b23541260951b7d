#include "libtavlo/deform/image_interp.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>

namespace tavlo {

namespace {

// Poles of the B-spline prefilters (the roots inside the unit circle of the sampled spline's
// z-transform).
constexpr std::array<double, 1> kPoles3 = {-0.26794919243112270};
constexpr std::array<double, 2> kPoles5 = {-0.43057534709997380, -0.043096288203264653};
constexpr std::array<double, 3> kPoles7 = {-0.53528043079643820, -0.12255461519232670,
                                           -0.0091486948096082770};
// The causal filter's start sums z^k f(k) until |z|^k falls below this.
constexpr double kTolerance = 1e-15;

std::span<const double> poles(int degree) {
  switch (degree) {
  case 3:
    return kPoles3;
  case 5:
    return kPoles5;
  default:
    return kPoles7;
  }
}

// Mirror extension of n samples: period 2n - 2, index k and -k hold the same sample.
int fold(int k, int n) {
  if (n == 1) {
    return 0;
  }
  const int period = 2 * n - 2;
  k %= period;
  if (k < 0) {
    k += period;
  }
  return k < n ? k : period - k;
}

// One first-order causal + anti-causal pair of the prefilter, pole z, along one axis of n
// samples for `lanes` signals: sample k of signal l is at x[l * laneStride + k * step]. With
// Lanes = lanes-innermost the lane loop runs inside the recursion, which keeps a pass across
// columns (step = rows, laneStride = 1) in memory order; a pass down each column (step = 1)
// runs one signal at a time.
template <bool LanesInnermost>
void filterPole(double* x, int n, std::ptrdiff_t step, int lanes, std::ptrdiff_t laneStride,
                double z) {
  const double gain = (1 - z) * (1 - 1 / z);
  const int horizon = static_cast<int>(std::ceil(std::log(kTolerance) / std::log(std::abs(z))));
  // The causal filter's first value: z^k f(k) summed over the mirrored signal, truncated at the
  // horizon or exact for signals shorter than it.
  const bool truncated = horizon < n;
  std::vector<double> zk;
  if (truncated) {
    zk.resize(horizon);
    zk[0] = 1;
    for (int k = 1; k < horizon; ++k) {
      zk[k] = zk[k - 1] * z;
    }
  } else {
    const double iz = 1 / z;
    double zn = z, z2n = std::pow(z, n - 1);
    zk.assign(n, 0.0);
    zk[0] = 1;
    zk[n - 1] = z2n;
    z2n *= z2n * iz;
    for (int k = 1; k <= n - 2; ++k) {
      zk[k] = zn + z2n;
      zn *= z;
      z2n *= iz;
    }
    for (double& w : zk) {
      w /= 1 - zn * zn;
    }
  }
  const int terms = static_cast<int>(zk.size());
  const double last = z / (z * z - 1);
  if constexpr (LanesInnermost) {
    auto row = [&](int k) { return x + k * step; }; // lane l at row(k)[l * laneStride]
    std::vector<double> start(lanes, 0.0);
    for (int k = 0; k < n; ++k) {
      double* r = row(k);
      for (int l = 0; l < lanes; ++l) {
        r[l * laneStride] *= gain;
      }
    }
    for (int k = 0; k < terms; ++k) {
      const double* r = row(k);
      for (int l = 0; l < lanes; ++l) {
        start[l] += zk[k] * r[l * laneStride];
      }
    }
    for (int l = 0; l < lanes; ++l) {
      row(0)[l * laneStride] = start[l];
    }
    for (int k = 1; k < n; ++k) {
      double* r = row(k);
      const double* q = row(k - 1);
      for (int l = 0; l < lanes; ++l) {
        r[l * laneStride] += z * q[l * laneStride];
      }
    }
    {
      double* r = row(n - 1);
      const double* q = row(n - 2);
      for (int l = 0; l < lanes; ++l) {
        r[l * laneStride] = last * (z * q[l * laneStride] + r[l * laneStride]);
      }
    }
    for (int k = n - 2; k >= 0; --k) {
      double* r = row(k);
      const double* q = row(k + 1);
      for (int l = 0; l < lanes; ++l) {
        r[l * laneStride] = z * (q[l * laneStride] - r[l * laneStride]);
      }
    }
  } else {
    for (int l = 0; l < lanes; ++l) {
      double* c = x + l * laneStride;
      auto at = [&](int k) -> double& { return c[k * step]; };
      double start = 0;
      for (int k = 0; k < n; ++k) {
        at(k) *= gain;
      }
      for (int k = 0; k < terms; ++k) {
        start += zk[k] * at(k);
      }
      at(0) = start;
      for (int k = 1; k < n; ++k) {
        at(k) += z * at(k - 1);
      }
      at(n - 1) = last * (z * at(n - 2) + at(n - 1));
      for (int k = n - 2; k >= 0; --k) {
        at(k) = z * (at(k + 1) - at(k));
      }
    }
  }
}

// The prefilter along the rows of every column, then along the columns of every row.
void prefilterImage(double* x, int rows, int cols, int degree) {
  for (const double z : poles(degree)) {
    if (rows > 1) {
      filterPole<false>(x, rows, 1, cols, rows, z);
    }
  }
  for (const double z : poles(degree)) {
    if (cols > 1) {
      filterPole<true>(x, cols, rows, rows, 1, z);
    }
  }
}

// The B-spline of odd degree N as N + 1 polynomials in the fraction t of [0, 1): tap m (sample
// i - (N - 1) / 2 + m for the position i + t) weighs beta_N(t + (N - 1) / 2 - m), and
// coef[m][p] is the coefficient of t^p. Built from beta_N(x) = 1/N! sum_k (-1)^k C(N+1, k)
// (x + (N+1)/2 - k)_+^N: on [0, 1) each truncated power is 0 or (t + c)^N with c whole.
template <int N> struct Taps {
  static constexpr int count = N + 1;
  static constexpr int low = (N - 1) / 2;
  std::array<std::array<double, N + 1>, N + 1> coef{};

  Taps() {
    double factorial = 1;
    for (int k = 2; k <= N; ++k) {
      factorial *= k;
    }
    for (int m = 0; m < count; ++m) {
      double binom = 1; // (-1)^k C(N + 1, k)
      for (int k = 0; k <= N + 1; ++k) {
        const int c = low - m + (N + 1) / 2 - k; // argument = t + c
        if (c >= 0) {
          double bc = 1; // C(N, p) c^(N - p)
          for (int p = N; p >= 0; --p) {
            coef[m][p] += binom * bc * std::pow(c, N - p) / factorial;
            bc = bc * p / (N - p + 1);
          }
        }
        binom = -binom * (N + 1 - k) / (k + 1);
      }
    }
  }

  void weights(double t, double* w) const {
    for (int m = 0; m < count; ++m) {
      double s = coef[m][N];
      for (int p = N - 1; p >= 0; --p) {
        s = s * t + coef[m][p];
      }
      w[m] = s;
    }
  }
};

template <int N> const Taps<N>& taps() {
  static const Taps<N> t;
  return t;
}

// The spline at the zero-based position (x, y) of a rows x cols coefficient image.
template <int N> double interpolate(const double* c, int rows, int cols, double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) {
    return std::nan("");
  }
  const Taps<N>& tp = taps<N>();
  constexpr int n = Taps<N>::count, low = Taps<N>::low;
  const double fx = std::floor(x), fy = std::floor(y);
  double wx[n], wy[n];
  tp.weights(x - fx, wx);
  tp.weights(y - fy, wy);
  // Positions far outside fold back in; bounding the whole part first keeps the int exact.
  const int i = static_cast<int>(std::clamp(fx, -4.0 * rows - 8, 4.0 * rows + 8)) - low;
  const int j = static_cast<int>(std::clamp(fy, -4.0 * cols - 8, 4.0 * cols + 8)) - low;
  double s = 0;
  if (i >= 0 && i + n <= rows && j >= 0 && j + n <= cols) {
    const double* p = c + i + static_cast<std::ptrdiff_t>(rows) * j;
    for (int b = 0; b < n; ++b, p += rows) {
      double col = 0;
      for (int a = 0; a < n; ++a) {
        col += wx[a] * p[a];
      }
      s += wy[b] * col;
    }
    return s;
  }
  int ri[n];
  for (int a = 0; a < n; ++a) {
    ri[a] = fold(i + a, rows);
  }
  for (int b = 0; b < n; ++b) {
    const double* p = c + static_cast<std::ptrdiff_t>(rows) * fold(j + b, cols);
    double col = 0;
    for (int a = 0; a < n; ++a) {
      col += wx[a] * p[ri[a]];
    }
    s += wy[b] * col;
  }
  return s;
}

// One output column of a deformed image: the spline at the zero-based positions (x[i], y[i])
// for i < count. The weights are computed for the whole column first, tap by tap, in loops
// without dependencies between pixels (which the compiler vectorizes), then each pixel sums its
// taps; positions near the edge take the folding path of interpolate().
template <int N> struct ColumnSampler {
  static constexpr int n = Taps<N>::count, low = Taps<N>::low;
  std::vector<double> wx, wy, tx, ty;
  std::vector<int> ix, iy;

  explicit ColumnSampler(int rows)
      : wx(n * rows), wy(n * rows), tx(rows), ty(rows), ix(rows), iy(rows) {}

  void run(const double* c, int rows, int cols, const double* x, const double* y, int count,
           double* out) {
    const Taps<N>& tp = taps<N>();
    for (int i = 0; i < count; ++i) {
      const double fx = std::floor(x[i]), fy = std::floor(y[i]);
      tx[i] = x[i] - fx;
      ty[i] = y[i] - fy;
      // Finite, and bounded so that the int is exact; anything else takes the slow path.
      const bool inside = fx >= low && fx + n - low <= rows && fy >= low && fy + n - low <= cols;
      ix[i] = inside ? static_cast<int>(fx) - low : -1;
      iy[i] = inside ? static_cast<int>(fy) - low : -1;
    }
    for (int m = 0; m < n; ++m) {
      const std::array<double, N + 1>& k = tp.coef[m];
      double* wxm = &wx[static_cast<std::size_t>(m) * count];
      double* wym = &wy[static_cast<std::size_t>(m) * count];
      for (int i = 0; i < count; ++i) {
        double a = k[N], b = k[N];
        for (int p = N - 1; p >= 0; --p) {
          a = a * tx[i] + k[p];
          b = b * ty[i] + k[p];
        }
        wxm[i] = a;
        wym[i] = b;
      }
    }
    for (int i = 0; i < count; ++i) {
      if (ix[i] < 0) {
        out[i] = interpolate<N>(c, rows, cols, x[i], y[i]);
        continue;
      }
      const double* p = c + ix[i] + static_cast<std::ptrdiff_t>(rows) * iy[i];
      double s = 0;
      for (int b = 0; b < n; ++b, p += rows) {
        double col = 0;
        for (int a = 0; a < n; ++a) {
          col += wx[static_cast<std::size_t>(a) * count + i] * p[a];
        }
        s += wy[static_cast<std::size_t>(b) * count + i] * col;
      }
      out[i] = s;
    }
  }
};

template <int N>
void deformColumns(const double* k1, const double* k2, const FieldInterpolant::Rows& field,
                   int rows, int cols, int c0, int c1, double share, double* o1, double* o2) {
  std::vector<double> u(rows), v(rows), x(rows), y(rows);
  ColumnSampler<N> sampler(rows);
  for (int j = c0; j < c1; ++j) {
    field.column(j + 1, u, v);
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(rows) * j;
    for (const double sign : {-1.0, 1.0}) {
      if (sign < 0 && k1 == nullptr) {
        continue; // the first image stays as it is
      }
      const double part = sign < 0 ? -share : 1 - share;
      for (int i = 0; i < rows; ++i) {
        x[i] = i + part * u[i];
        y[i] = j + part * v[i];
      }
      sampler.run(sign < 0 ? k1 : k2, rows, cols, x.data(), y.data(), rows,
                  (sign < 0 ? o1 : o2) + at);
    }
  }
}

// The routines of one degree.
struct Kernel {
  double (*point)(const double*, int, int, double, double);
  void (*columns)(const double*, const double*, const FieldInterpolant::Rows&, int, int, int, int,
                  double, double*, double*);
};

template <int N> constexpr Kernel kKernel = {&interpolate<N>, &deformColumns<N>};

const Kernel& kernel(int degree) {
  switch (degree) {
  case 3:
    return kKernel<3>;
  case 5:
    return kKernel<5>;
  default:
    return kKernel<7>;
  }
}

void checkImage(ColumnView im, const char* name) {
  if (im.rows <= 0 || im.cols <= 0 ||
      im.data.size() != static_cast<std::size_t>(im.rows) * static_cast<std::size_t>(im.cols)) {
    throw std::invalid_argument(std::string(name) + " must be a non-empty rows x cols image; got " +
                                std::to_string(im.rows) + " x " + std::to_string(im.cols) +
                                " with " + std::to_string(im.data.size()) + " values");
  }
}

} // namespace

BSplineImage::BSplineImage(ColumnView image, int degree)
    : coef_(image.data.begin(), image.data.end()), rows_(image.rows), cols_(image.cols),
      degree_(degree) {
  checkImage(image, "the image");
  if (degree != 3 && degree != 5 && degree != 7) {
    throw std::invalid_argument("B-spline degree " + std::to_string(degree) +
                                " is not one of 3, 5 and 7");
  }
  prefilterImage(coef_.data(), rows_, cols_, degree_);
}

double BSplineImage::at(double row, double col) const {
  return kernel(degree_).point(coef_.data(), rows_, cols_, row - 1, col - 1);
}

DeformedPair deformPair(ColumnView im1, ColumnView im2, const FieldInterpolant& predictor,
                        const DeformOptions& options) {
  checkImage(im1, "the first image");
  checkImage(im2, "the second image");
  if (im1.rows != im2.rows || im1.cols != im2.cols) {
    throw std::invalid_argument("the images differ in size: " + std::to_string(im1.rows) + " x " +
                                std::to_string(im1.cols) + " and " + std::to_string(im2.rows) +
                                " x " + std::to_string(im2.cols));
  }
  if (!(options.firstShare >= 0 && options.firstShare <= 1)) {
    throw std::invalid_argument("the first image's share of the deformation must be 0 to 1");
  }
  const int rows = im1.rows, cols = im1.cols;
  const bool moveFirst = options.firstShare > 0;
  const BSplineImage s1(moveFirst ? im1 : ColumnView{im1.data.first(1), 1, 1}, options.degree);
  const BSplineImage s2(im2, options.degree);
  std::vector<double> pixelRows(rows);
  for (int i = 0; i < rows; ++i) {
    pixelRows[i] = i + 1;
  }
  const FieldInterpolant::Rows field = predictor.prepareRows(pixelRows);
  const auto columns = kernel(options.degree).columns;

  DeformedPair out{{moveFirst ? std::vector<double>(im1.data.size())
                              : std::vector<double>(im1.data.begin(), im1.data.end()),
                    rows, cols},
                   {std::vector<double>(im1.data.size()), rows, cols}};
  const double* k1 = moveFirst ? s1.coefficients().data() : nullptr;
  const int n = std::clamp(options.threads, 1, cols);
  auto work = [&](int t) {
    columns(k1, s2.coefficients().data(), field, rows, cols, cols * t / n, cols * (t + 1) / n,
            options.firstShare, out.im1.data.data(), out.im2.data.data());
  };
  if (n == 1) {
    work(0);
    return out;
  }
  {
    std::vector<std::jthread> pool;
    for (int t = 1; t < n; ++t) {
      pool.emplace_back(work, t);
    }
    work(0);
  } // every block is joined before the result leaves
  return out;
}

} // namespace tavlo
