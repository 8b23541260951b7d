#include "libtavlo/validation/quality.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace tavlo {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Keys' cubic convolution kernel with a = -1/2 at the four taps floor(x) - 1 .. floor(x) + 2
// for the fraction t = x - floor(x) in [0, 1). At t = 0 the weights are exactly 0, 1, 0, 0.
std::array<double, 4> cubicWeights(double t) {
  auto near = [](double s) { return (1.5 * s - 2.5) * s * s + 1.0; };         // |s| <= 1
  auto far = [](double s) { return ((-0.5 * s + 2.5) * s - 4.0) * s + 2.0; }; // 1 < |s| <= 2
  return {far(1.0 + t), near(t), near(1.0 - t), far(2.0 - t)};
}

int clampIndex(long k, int n) {
  return static_cast<int>(std::clamp<long>(k, 1, n));
}

// The part [lo, hi] (0-based offsets within a window of extent n starting at first) whose
// displaced positions first + k + d lie within 1..extent; empty when lo > hi.
void insideRange(int first, int n, double d, int extent, int& lo, int& hi) {
  lo = std::max(0, static_cast<int>(std::ceil(1.0 - d - first)));
  hi = std::min(n - 1, static_cast<int>(std::floor(extent - d - first)));
}

void checkPair(const ImageView& im1, const ImageView& im2, const WindowGrid& grid) {
  checkImage(im1, "im1");
  checkImage(im2, "im2");
  if (im1.rows != im2.rows || im1.cols != im2.cols) {
    throw std::invalid_argument("the images differ in size: " + std::to_string(im1.rows) + " x " +
                                std::to_string(im1.cols) + " and " + std::to_string(im2.rows) +
                                " x " + std::to_string(im2.cols));
  }
  checkWindowsInside(grid, im1.rows, im1.cols);
}

// Runs column(j) for every grid column j, on up to `threads` threads, each a contiguous run of
// columns. The first exception a thread throws is rethrown here once all have finished.
template <typename F> void forEachColumn(std::size_t cols, int threads, F column) {
  if (threads < 1) {
    throw std::invalid_argument("threads = " + std::to_string(threads) + "; expected at least 1");
  }
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(threads), cols);
  if (n <= 1) {
    for (std::size_t j = 0; j < cols; ++j) {
      column(j);
    }
    return;
  }
  std::vector<std::exception_ptr> errors(n);
  auto share = [&](std::size_t t) {
    try {
      for (std::size_t j = cols * t / n; j < cols * (t + 1) / n; ++j) {
        column(j);
      }
    } catch (...) {
      errors[t] = std::current_exception();
    }
  };
  // Shares whose thread could not be started (no processes or memory to spare) run here.
  std::vector<std::size_t> here;
  {
    std::vector<std::jthread> pool;
    for (std::size_t t = 0; t < n; ++t) {
      try {
        pool.emplace_back(share, t);
      } catch (const std::system_error&) {
        here.push_back(t);
      }
    }
    for (std::size_t t : here) {
      share(t);
    }
  }
  for (const std::exception_ptr& e : errors) {
    if (e) {
      std::rethrow_exception(e);
    }
  }
}

} // namespace

double windowCorrelation(const ImageView& im1, const ImageView& im2, int r0, int c0, int nrow,
                         int ncol, double u, double v) {
  if (nrow < 1 || ncol < 1 || r0 < 1 || c0 < 1 || r0 + nrow - 1 > im1.rows ||
      c0 + ncol - 1 > im1.cols) {
    throw std::invalid_argument(
        "window at row " + std::to_string(r0) + ", column " + std::to_string(c0) + " of " +
        std::to_string(nrow) + " x " + std::to_string(ncol) + " pixels; expected it inside the " +
        std::to_string(im1.rows) + " x " + std::to_string(im1.cols) + " image");
  }
  if (!std::isfinite(u) || !std::isfinite(v)) {
    return kNaN;
  }
  int rlo, rhi, clo, chi;
  insideRange(r0, nrow, u, im2.rows, rlo, rhi);
  insideRange(c0, ncol, v, im2.cols, clo, chi);
  const int nr = rhi - rlo + 1, nc = chi - clo + 1;
  if (nr <= 0 || nc <= 0 || 2L * nr * nc < static_cast<long>(nrow) * ncol) {
    return kNaN;
  }

  const double fu = std::floor(u), fv = std::floor(v);
  const std::array<double, 4> wr = cubicWeights(u - fu), wc = cubicWeights(v - fv);
  const long iu = static_cast<long>(fu), iv = static_cast<long>(fv);

  // Rows first: tmp(r, k) is image 2 interpolated at row r0 + rlo + r + u in column
  // c0 + clo + iv - 1 + k, for the nc + 3 columns that the column taps reach.
  const int tc = nc + 3;
  std::vector<double> tmp(static_cast<std::size_t>(nr) * tc);
  for (int k = 0; k < tc; ++k) {
    const int col = clampIndex(c0 + clo + iv - 1 + k, im2.cols);
    for (int r = 0; r < nr; ++r) {
      const long base = r0 + rlo + r + iu - 1;
      double s = 0;
      for (int t = 0; t < 4; ++t) {
        s += wr[t] * im2.at(clampIndex(base + t, im2.rows), col);
      }
      tmp[r + static_cast<std::size_t>(nr) * k] = s;
    }
  }
  std::vector<double> b(static_cast<std::size_t>(nr) * nc);
  for (int c = 0; c < nc; ++c) {
    for (int r = 0; r < nr; ++r) {
      double s = 0;
      for (int t = 0; t < 4; ++t) {
        s += wc[t] * tmp[r + static_cast<std::size_t>(nr) * (c + t)];
      }
      b[r + static_cast<std::size_t>(nr) * c] = s;
    }
  }

  auto a = [&](int r, int c) { return im1.at(r0 + rlo + r, c0 + clo + c); };
  double ma = 0, mb = 0;
  for (int c = 0; c < nc; ++c) {
    for (int r = 0; r < nr; ++r) {
      ma += a(r, c);
      mb += b[r + static_cast<std::size_t>(nr) * c];
    }
  }
  const double n = static_cast<double>(nr) * nc;
  ma /= n;
  mb /= n;
  double saa = 0, sbb = 0, sab = 0;
  for (int c = 0; c < nc; ++c) {
    for (int r = 0; r < nr; ++r) {
      const double da = a(r, c) - ma, db = b[r + static_cast<std::size_t>(nr) * c] - mb;
      saa += da * da;
      sbb += db * db;
      sab += da * db;
    }
  }
  if (!(saa > 0) || !(sbb > 0)) {
    return kNaN;
  }
  return sab / std::sqrt(saa * sbb);
}

std::vector<double> correlationField(const FieldView& field, const ImageView& im1,
                                     const ImageView& im2, int threads) {
  checkField(field);
  const WindowGrid& g = field.grid;
  checkPair(im1, im2, g);
  std::vector<double> corr(g.size());
  forEachColumn(g.cols(), threads, [&](std::size_t j) {
    for (std::size_t i = 0; i < g.rows(); ++i) {
      const std::size_t k = g.index(i, j);
      corr[k] = windowCorrelation(im1, im2, static_cast<int>(g.firstRow(i)),
                                  static_cast<int>(g.firstCol(j)), g.nrow, g.ncol, field.u[k],
                                  field.v[k]);
    }
  });
  return corr;
}

double peakRatio(std::span<const double> f, int rows, int cols) {
  if (rows < 1 || cols < 1 || f.size() != static_cast<std::size_t>(rows) * cols) {
    throw std::invalid_argument(
        "peakRatio: a " + std::to_string(rows) + " x " + std::to_string(cols) + " surface needs " +
        std::to_string(rows * cols) + " values, got " + std::to_string(f.size()));
  }
  auto at = [&](int r, int c) { return f[r + static_cast<std::size_t>(rows) * c]; };
  int br = -1, bc = -1;
  double best = -std::numeric_limits<double>::infinity();
  for (int c = 0; c < cols; ++c) {
    for (int r = 0; r < rows; ++r) {
      if (at(r, c) > best) {
        best = at(r, c);
        br = r;
        bc = c;
      }
    }
  }
  if (br < 0) {
    return kNaN; // every value NaN (or -Inf)
  }
  if (!(best > 0)) {
    return 0.0;
  }
  double second = -std::numeric_limits<double>::infinity();
  for (int c = 0; c < cols; ++c) {
    for (int r = 0; r < rows; ++r) {
      const double x = at(r, c);
      if ((std::abs(r - br) <= 1 && std::abs(c - bc) <= 1) || !(x > second)) {
        continue;
      }
      bool isMax = true;
      for (int dc = -1; dc <= 1 && isMax; ++dc) {
        for (int dr = -1; dr <= 1; ++dr) {
          const int rr = r + dr, cc = c + dc;
          if ((dr != 0 || dc != 0) && rr >= 0 && rr < rows && cc >= 0 && cc < cols &&
              at(rr, cc) > x) {
            isMax = false;
            break;
          }
        }
      }
      if (isMax) {
        second = x;
      }
    }
  }
  if (!(second > 0)) {
    return std::numeric_limits<double>::infinity();
  }
  return best / second;
}

std::vector<double> peakRatioField(const WindowGrid& g, const ImageView& im1, const ImageView& im2,
                                   SearchMargin margin, int threads) {
  if (margin.rows < 0 || margin.cols < 0) {
    throw std::invalid_argument("search margin " + std::to_string(margin.rows) + " x " +
                                std::to_string(margin.cols) + "; expected no negative margin");
  }
  checkPair(im1, im2, g);
  // A column-major rows x cols image is the row-major cols x rows matrix of its transpose; the
  // surface of the transposed window is the transposed surface, and the peak ratio is the same.
  auto transposedFloat = [](const ImageView& im) {
    cv::Mat out;
    cv::Mat(im.cols, im.rows, CV_64F, const_cast<double*>(im.data.data())).convertTo(out, CV_32F);
    return out;
  };
  const cv::Mat t1 = transposedFloat(im1), t2 = transposedFloat(im2);
  std::vector<double> ratio(g.size());
  forEachColumn(g.cols(), threads, [&](std::size_t j) {
    cv::Mat surface;
    std::vector<double> s;
    const int c0 = static_cast<int>(g.firstCol(j)) - 1; // 0-based
    const int sc0 = std::max(0, c0 - margin.cols);
    const int sc1 = std::min(im1.cols, c0 + g.ncol + margin.cols);
    for (std::size_t i = 0; i < g.rows(); ++i) {
      const int r0 = static_cast<int>(g.firstRow(i)) - 1;
      const int sr0 = std::max(0, r0 - margin.rows);
      const int sr1 = std::min(im1.rows, r0 + g.nrow + margin.rows);
      // cv::Rect is (x, y, width, height) = (image row, image column, rows, columns) here.
      const cv::Mat templ = t1(cv::Rect(r0, c0, g.nrow, g.ncol));
      const cv::Mat region = t2(cv::Rect(sr0, sc0, sr1 - sr0, sc1 - sc0));
      cv::matchTemplate(region, templ, surface, cv::TM_CCOEFF_NORMED);
      // surface is row-major (image columns) x (image rows): read as column-major rows x cols.
      s.assign(surface.begin<float>(), surface.end<float>());
      ratio[g.index(i, j)] = peakRatio(s, surface.cols, surface.rows);
    }
  });
  return ratio;
}

} // namespace tavlo
