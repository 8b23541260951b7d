// The host FFT entry points, called directly: every bin of every column against a direct DFT,
// inverse scaling, cutting and padding of columns, and the plan cache.
#include <cmath>
#include <complex>
#include <cstddef>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zelrt/testing.hpp"

namespace {

using cld = std::complex<long double>;

// Column c of the one-dimensional DFT of the L-point column x(0..m-1) cut or padded to L.
std::vector<cld> dft(const std::vector<cld>& x, int32_t L, int sign) {
  const long double pi = 3.141592653589793238462643383279502884L;
  std::vector<cld> y(L);
  for (int32_t q = 0; q < L; ++q) {
    cld s = 0.0L;
    for (int32_t t = 0; t < std::min<int32_t>(static_cast<int32_t>(x.size()), L); ++t) {
      const long double angle =
          sign * 2.0L * pi * static_cast<long double>((int64_t{t} * q) % L) / L;
      s += x[t] * cld(std::cos(angle), std::sin(angle));
    }
    y[q] = sign > 0 ? s / static_cast<long double>(L) : s;
  }
  return y;
}

struct Batch {
  std::string name;
  friend void PrintTo(const Batch& c, std::ostream* os) { *os << c.name; }
  bool real; // R2C, else C2C
  int32_t L, m, k;
  int32_t direction;
  int32_t threads;
};

class HostFft : public ::testing::TestWithParam<Batch> {};

// All L bins of every column, against the direct transform of the cut or padded column.
TEST_P(HostFft, EveryBinMatchesTheDirectTransform) {
  const Batch& b = GetParam();
  std::mt19937 gen(b.L * 131 + b.m * 7 + b.k);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  const int32_t width = b.real ? 1 : 2;
  std::vector<double> in(static_cast<std::size_t>(b.m) * b.k * width);
  for (double& v : in) {
    v = dist(gen);
  }
  // Poisoned output: every value must be written by the entry point.
  std::vector<double> out(static_cast<std::size_t>(b.L) * b.k * 2, std::nan(""));
  zelrtFFTWSetNumThreads(b.threads);
  if (b.real) {
    zelrtFFTW_1D_R2C(in.data(), out.data(), 1, b.L, b.m, b.k, b.direction);
  } else {
    zelrtFFTW_1D_C2C(in.data(), out.data(), 1, b.L, b.m, b.k, b.direction);
  }
  zelrtFFTWSetNumThreads(1);
  long double worst = 0.0L;
  for (int32_t c = 0; c < b.k; ++c) {
    std::vector<cld> x(b.m);
    for (int32_t t = 0; t < b.m; ++t) {
      const std::size_t at = (static_cast<std::size_t>(c) * b.m + t) * width;
      x[t] = b.real ? cld(in[at], 0.0L) : cld(in[at], in[at + 1]);
    }
    const std::vector<cld> want = dft(x, b.L, b.direction);
    long double scale = 1e-300L;
    for (const cld& w : want) {
      scale = std::max(scale, std::abs(w));
    }
    for (int32_t q = 0; q < b.L; ++q) {
      const std::size_t at = (static_cast<std::size_t>(c) * b.L + q) * 2;
      ASSERT_FALSE(std::isnan(out[at]) || std::isnan(out[at + 1]))
          << "bin " << q << " of column " << c << " not written";
      worst = std::max(worst, std::abs(cld(out[at], out[at + 1]) - want[q]) / scale);
    }
  }
  EXPECT_LT(static_cast<double>(worst), 1e-14);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostFft,
    ::testing::Values(Batch{"r2c_even_length_conjugate_fill", true, 8, 8, 3, -1, 1},
                      Batch{"r2c_odd_length_conjugate_fill", true, 7, 7, 4, -1, 1},
                      Batch{"r2c_padded_columns", true, 10, 4, 3, -1, 1},
                      Batch{"r2c_cut_columns", true, 5, 9, 3, -1, 1},
                      Batch{"r2c_inverse_direction", true, 6, 6, 2, 1, 1},
                      Batch{"c2c_forward", false, 12, 12, 3, -1, 1},
                      Batch{"c2c_inverse_scaled", false, 12, 12, 3, 1, 1},
                      Batch{"c2c_inverse_odd_padded", false, 9, 5, 2, 1, 1},
                      Batch{"c2c_cut_columns", false, 4, 11, 5, -1, 1},
                      Batch{"driver_r2c_79_by_32", true, 79, 32, 32, -1, 2},
                      Batch{"driver_c2c_79_by_79", false, 79, 32, 79, -1, 2},
                      Batch{"driver_c2c_inverse_79_by_79", false, 79, 79, 79, 1, 2},
                      // Large enough to be split between threads.
                      Batch{"split_r2c_159_by_159", true, 159, 96, 159, -1, 2},
                      Batch{"split_c2c_inverse_160_by_130", false, 160, 160, 130, 1, 2},
                      Batch{"split_c2c_three_threads", false, 127, 127, 131, -1, 3}),
    [](const auto& info) { return info.param.name; });

TEST(HostFft, ColumnsWithNoRowsGiveZeros) {
  std::vector<double> out(6 * 3 * 2, std::nan(""));
  zelrtFFTW_1D_C2C(nullptr, out.data(), 1, 6, 0, 3, -1);
  for (double v : out) {
    EXPECT_EQ(v, 0.0);
  }
}

TEST(HostFft, InverseUndoesForward) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  const int32_t L = 15;
  const int32_t k = 4;
  std::vector<double> x(static_cast<std::size_t>(L) * k);
  for (double& v : x) {
    v = dist(gen);
  }
  std::vector<double> spectrum(static_cast<std::size_t>(L) * k * 2);
  std::vector<double> back(spectrum.size());
  zelrtFFTW_1D_R2C(x.data(), spectrum.data(), 1, L, L, k, -1);
  zelrtFFTW_1D_C2C(spectrum.data(), back.data(), 1, L, L, k, 1);
  for (std::size_t i = 0; i < x.size(); ++i) {
    EXPECT_NEAR(back[2 * i], x[i], 1e-15);
    EXPECT_NEAR(back[2 * i + 1], 0.0, 1e-15);
  }
}

// A shape seen before plans nothing; a new shape, direction or alignment plans once more.
TEST(HostFftPlans, CachedPerShape) {
  zelrtFFTWSetNumThreads(1);
  zelrt::fftClearPlans();
  std::vector<double> in(64 * 10 * 2 + 1, 0.5);
  std::vector<double> out(64 * 10 * 2 + 2, 0.0);
  zelrtFFTW_1D_C2C(in.data(), out.data(), 1, 64, 64, 10, -1);
  EXPECT_EQ(zelrt::fftPlanCount(), 1u);
  zelrtFFTW_1D_C2C(in.data(), out.data(), 1, 64, 64, 10, -1);
  EXPECT_EQ(zelrt::fftPlanCount(), 1u);
  zelrtFFTW_1D_C2C(in.data(), out.data(), 1, 64, 64, 10, 1);
  EXPECT_EQ(zelrt::fftPlanCount(), 2u);
  zelrtFFTW_1D_C2C(in.data(), out.data(), 1, 64, 64, 9, -1);
  EXPECT_EQ(zelrt::fftPlanCount(), 3u);
  zelrtFFTW_1D_R2C(in.data(), out.data(), 1, 64, 64, 10, -1);
  EXPECT_EQ(zelrt::fftPlanCount(), 4u);
  zelrtFFTW_1D_R2C(in.data(), out.data(), 1, 64, 64, 10, -1);
  EXPECT_EQ(zelrt::fftPlanCount(), 4u);
}

// An input one double off the alignment of the first call gets a plan of its own (a plan is
// only valid for arrays of its alignment class) and the same transform.
TEST(HostFftPlans, MisalignedArraysAreTransformedCorrectly) {
  zelrtFFTWSetNumThreads(1);
  zelrt::fftClearPlans();
  const int32_t L = 16;
  const int32_t k = 3;
  std::vector<double> storage(static_cast<std::size_t>(L) * k + 1);
  for (std::size_t i = 0; i < storage.size(); ++i) {
    storage[i] = std::sin(0.37 * static_cast<double>(i));
  }
  std::vector<double> aligned(static_cast<std::size_t>(L) * k * 2);
  std::vector<double> shifted(aligned.size());
  // Both views see the same values: storage[0..] and a copy shifted by one element.
  std::vector<double> copy(storage.begin() + 1, storage.end());
  zelrtFFTW_1D_R2C(copy.data(), aligned.data(), 1, L, L, k, -1);
  zelrtFFTW_1D_R2C(storage.data() + 1, shifted.data(), 1, L, L, k, -1);
  EXPECT_EQ(zelrt::fftPlanCount(), 2u);
  for (std::size_t i = 0; i < aligned.size(); ++i) {
    EXPECT_NEAR(shifted[i], aligned[i], 1e-13) << "value " << i;
  }
}

} // namespace
