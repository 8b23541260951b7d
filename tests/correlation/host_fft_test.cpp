// The host FFT entry points, called directly, on every transform path this processor runs:
// every bin of every column against a long-double DFT (the normwise error of each column),
// cutting and padding of columns, inverse scaling, bit agreement of the vector paths, the
// plan caches, and clearing them while other threads transform.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstring>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tests/correlation/fft_paths.hpp"
#include "zelrt/runtime.hpp"
#include "zelrt/testing.hpp"

namespace {

using cld = std::complex<long double>;
using tavlo::test::kAllFftPaths;
using tavlo::test::kVectorFftPaths;
using OnPath = tavlo::test::OnFftPath;
using zelrt::FftPath;

struct Shape {
  bool real; // R2C, else C2C
  int32_t L, m, k;
  int32_t direction;
  int32_t threads = 1;
};

std::string nameOf(const Shape& s) {
  return std::string(s.real ? "r2c" : "c2c") + "_L" + std::to_string(s.L) + "_m" +
         std::to_string(s.m) + "_k" + std::to_string(s.k) + (s.direction > 0 ? "_inv" : "_fwd") +
         (s.threads > 1 ? "_t" + std::to_string(s.threads) : "");
}

std::vector<double> inputFor(const Shape& s, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<double> in(static_cast<std::size_t>(s.m) * s.k * (s.real ? 1 : 2));
  for (double& v : in) {
    v = dist(gen);
  }
  return in;
}

// Output of one entry-point call; poisoned first, so that every value must be written.
std::vector<double> transform(const Shape& s, const std::vector<double>& in) {
  std::vector<double> out(static_cast<std::size_t>(s.L) * s.k * 2, std::nan(""));
  zelrtFFTWSetNumThreads(s.threads);
  if (s.real) {
    zelrtFFTW_1D_R2C(in.data(), out.data(), 1, s.L, s.m, s.k, s.direction);
  } else {
    zelrtFFTW_1D_C2C(in.data(), out.data(), 1, s.L, s.m, s.k, s.direction);
  }
  zelrtFFTWSetNumThreads(1);
  return out;
}

// The largest normwise error ||y - Y|| / ||Y|| over the columns, Y the long-double DFT of the
// column cut or padded to L (scaled by 1/L for direction +1). Fails the test for an unwritten
// value.
double worstColumnError(const Shape& s, const std::vector<double>& in,
                        const std::vector<double>& out) {
  const long double pi = 3.141592653589793238462643383279502884L;
  std::vector<cld> roots(s.L);
  for (int32_t j = 0; j < s.L; ++j) {
    const long double a = s.direction * 2.0L * pi * j / s.L;
    roots[j] = cld(std::cos(a), std::sin(a));
  }
  const int32_t width = s.real ? 1 : 2;
  const int32_t keep = std::min(s.m, s.L);
  long double worst = 0.0L;
  for (int32_t c = 0; c < s.k; ++c) {
    long double diff = 0.0L;
    long double norm = 0.0L;
    for (int32_t q = 0; q < s.L; ++q) {
      cld sum = 0.0L;
      int32_t j = 0;
      for (int32_t t = 0; t < keep; ++t) {
        const std::size_t at = (static_cast<std::size_t>(c) * s.m + t) * width;
        const cld x = s.real ? cld(in[at], 0.0L) : cld(in[at], in[at + 1]);
        sum += x * roots[j];
        j += q;
        j -= j >= s.L ? s.L : 0;
      }
      if (s.direction > 0) {
        sum /= static_cast<long double>(s.L);
      }
      const std::size_t at = (static_cast<std::size_t>(c) * s.L + q) * 2;
      if (std::isnan(out[at]) || std::isnan(out[at + 1])) {
        ADD_FAILURE() << "bin " << q << " of column " << c << " was not written";
        return 1.0;
      }
      diff += std::norm(cld(out[at], out[at + 1]) - sum);
      norm += std::norm(sum);
    }
    if (norm > 0.0L) {
      worst = std::max(worst, std::sqrt(diff / norm));
    } else {
      worst = std::max(worst, std::sqrt(diff));
    }
  }
  return static_cast<double>(worst);
}

// The bound every path meets for L <= 1000 (and, measured, well beyond).
constexpr double kMaxNormwiseError = 2e-15;

// ---- the accuracy table ----

class Accuracy : public ::testing::TestWithParam<std::tuple<FftPath, Shape>> {};

TEST_P(Accuracy, EveryColumnIsTheDftToRounding) {
  const auto& [path, s] = GetParam();
  OnPath on(path);
  TAVLO_SKIP_UNLESS_RUNNABLE(on, path);
  const std::vector<double> in = inputFor(s, static_cast<uint32_t>(s.L * 131 + s.m * 7 + s.k));
  const std::vector<double> out = transform(s, in);
  EXPECT_LE(worstColumnError(s, in, out), kMaxNormwiseError);
}

const Shape kShapes[] = {
    // Small lengths: conjugate fill of both parities, padding, cutting, the inverse.
    {true, 8, 8, 3, -1},
    {true, 7, 7, 4, -1},
    {true, 10, 4, 3, -1},
    {true, 5, 9, 3, -1},
    {true, 6, 6, 2, 1},
    {false, 12, 12, 3, -1},
    {false, 12, 12, 3, 1},
    {false, 9, 5, 2, 1},
    {false, 4, 11, 5, -1},
    // One column; an odd number of real columns (the last travels alone).
    {true, 79, 32, 1, -1},
    {false, 79, 79, 1, 1},
    {true, 119, 48, 7, -1},
    {true, 158, 64, 33, 1},
    // The six batches of a 32 x 32 window in a 48 x 48 region, and its edge windows (78).
    {true, 79, 32, 32, -1},
    {false, 79, 32, 79, -1},
    {true, 79, 48, 48, -1},
    {false, 79, 48, 79, -1},
    {false, 79, 79, 79, 1},
    {true, 78, 47, 47, -1},
    {false, 78, 78, 78, 1},
    // Other window settings: 48 x 48 (119 = 7 x 17), 64 x 64 (159 = 3 x 53, 158 = 2 x 79),
    // 48 x 24 (71), 24 x 48 (107, Rader inside Rader), 64 x 32 (86 = 2 x 43, 95 = 5 x 19),
    // 256 x 256 (638 = 2 x 11 x 29, 639 = 9 x 71).
    {true, 119, 48, 48, -1},
    {false, 119, 72, 119, 1},
    {true, 159, 64, 64, -1},
    {false, 158, 158, 158, 1},
    {false, 71, 48, 64, -1},
    {false, 107, 72, 59, 1},
    {true, 86, 64, 32, -1},
    {false, 95, 48, 86, 1},
    {true, 638, 256, 5, -1},
    {false, 639, 384, 3, 1},
    // Large k, and a batch large enough to be split between threads.
    {false, 16, 16, 1279, -1},
    {true, 64, 64, 1001, -1},
    {false, 255, 255, 255, -1, 2},
    {true, 479, 320, 130, 1, 3},
    // Long primes: Rader two and three deep (983: 982 = 2 x 491, 490 = 2 x 5 x 7 x 7), two
    // large prime factors (899 = 29 x 31, the larger radix butterfly), L = 1000, the longest
    // vector length and the first one beyond it (FFTW on every path).
    {false, 983, 983, 3, -1},
    {true, 997, 500, 3, 1},
    {false, 899, 899, 3, -1},
    {false, 961, 961, 2, 1},
    {true, 1000, 1000, 3, -1},
    {false, 2039, 2039, 1, -1},
    {false, 2048, 1024, 2, 1},
    {false, 2053, 2053, 1, -1},
};

INSTANTIATE_TEST_SUITE_P(Table, Accuracy,
                         ::testing::Combine(::testing::ValuesIn(kAllFftPaths),
                                            ::testing::ValuesIn(kShapes)),
                         [](const auto& info) {
                           return std::string(zelrt::fftPathName(std::get<0>(info.param))) + "_" +
                                  nameOf(std::get<1>(info.param));
                         });

class EveryPath : public ::testing::TestWithParam<FftPath> {};

// Every length up to 400, forward and inverse, real and complex: each factorization the planner
// can choose (direct, radix 2, 4 and odd, Rader at several depths) on a short column.
TEST_P(EveryPath, EveryLengthUpTo400) {
  const FftPath path = GetParam();
  OnPath on(path);
  TAVLO_SKIP_UNLESS_RUNNABLE(on, path);
  for (int32_t L = 1; L <= 400; ++L) {
    for (const Shape& s : {Shape{false, L, L, 3, -1}, Shape{true, L, L - L / 3, 3, 1}}) {
      const std::vector<double> in = inputFor(s, static_cast<uint32_t>(L));
      const double err = worstColumnError(s, in, transform(s, in));
      ASSERT_LE(err, kMaxNormwiseError) << nameOf(s);
    }
  }
}

TEST_P(EveryPath, ColumnsWithNoRowsGiveZeros) {
  OnPath on(GetParam());
  TAVLO_SKIP_UNLESS_RUNNABLE(on, GetParam());
  std::vector<double> out(6 * 3 * 2, std::nan(""));
  zelrtFFTW_1D_C2C(nullptr, out.data(), 1, 6, 0, 3, -1);
  for (double v : out) {
    EXPECT_EQ(v, 0.0);
  }
}

TEST_P(EveryPath, InverseUndoesForward) {
  OnPath on(GetParam());
  TAVLO_SKIP_UNLESS_RUNNABLE(on, GetParam());
  const Shape s{true, 79, 79, 9, -1};
  const std::vector<double> x = inputFor(s, 5);
  std::vector<double> spectrum = transform(s, x);
  std::vector<double> back(spectrum.size());
  zelrtFFTW_1D_C2C(spectrum.data(), back.data(), 1, s.L, s.L, s.k, 1);
  for (std::size_t i = 0; i < x.size(); ++i) {
    EXPECT_NEAR(back[2 * i], x[i], 1e-15);
    EXPECT_NEAR(back[2 * i + 1], 0.0, 1e-15);
  }
}

// The output may be the input's own storage: the result is that of a separate output.
TEST_P(EveryPath, InPlaceCallGivesTheSameResult) {
  OnPath on(GetParam());
  TAVLO_SKIP_UNLESS_RUNNABLE(on, GetParam());
  const Shape s{false, 79, 79, 20, -1};
  std::vector<double> data = inputFor(s, 9);
  const std::vector<double> apart = transform(s, data);
  zelrtFFTW_1D_C2C(data.data(), data.data(), 1, s.L, s.m, s.k, s.direction);
  EXPECT_EQ(data, apart);
}

INSTANTIATE_TEST_SUITE_P(Paths, EveryPath, ::testing::ValuesIn(kAllFftPaths),
                         [](const auto& info) { return zelrt::fftPathName(info.param); });

// ---- columns that mirror each other ----

// Inputs with the exact symmetries a two-dimensional correlation hands the complex batches:
// columns c and k - c conjugate (column 0, and k / 2, real); column k - c the conjugate of
// column c reversed (column 0, and k / 2, Hermitian); every column Hermitian. `broken` pairs
// (from the last column down) get one value changed by 2^-20 of itself, so that they no longer
// mirror, and a transform shared by mistake would be far off.
enum class Symmetry { ConjugatePairs, ConjugateReversedPairs, Hermitian };

struct SymmetricCase {
  Symmetry symmetry;
  int32_t L, m, k;
  int32_t direction;
  int32_t broken;
};

std::string nameOf(const SymmetricCase& c) {
  const char* kind[] = {"conj", "conjrev", "hermitian"};
  return std::string(kind[static_cast<int>(c.symmetry)]) + "_L" + std::to_string(c.L) + "_m" +
         std::to_string(c.m) + "_k" + std::to_string(c.k) + (c.direction > 0 ? "_inv" : "_fwd") +
         (c.broken > 0 ? "_broken" + std::to_string(c.broken) : "");
}

std::vector<double> symmetricInput(const SymmetricCase& c) {
  const Shape s{false, c.L, c.m, c.k, c.direction};
  std::vector<double> in = inputFor(s, static_cast<uint32_t>(c.L + c.k));
  auto at = [&](int32_t col, int32_t t) -> double* {
    return &in[2 * (static_cast<std::size_t>(col) * c.m + t)];
  };
  auto reversed = [&](int32_t t) { return t == 0 ? 0 : c.L - t; };
  for (int32_t col = 0; col < c.k; ++col) {
    const int32_t mate = (c.k - col) % c.k;
    for (int32_t t = 0; t < c.m; ++t) {
      switch (c.symmetry) {
      case Symmetry::ConjugatePairs:
        if (mate == col) {
          at(col, t)[1] = 0.0;
        } else if (mate < col) {
          at(col, t)[0] = at(mate, t)[0];
          at(col, t)[1] = -at(mate, t)[1];
        }
        break;
      case Symmetry::ConjugateReversedPairs:
        if (mate < col || (mate == col && reversed(t) < t)) {
          at(col, t)[0] = at(mate, reversed(t))[0];
          at(col, t)[1] = -at(mate, reversed(t))[1];
        } else if (mate == col && reversed(t) == t) {
          at(col, t)[1] = 0.0;
        }
        break;
      case Symmetry::Hermitian:
        if (reversed(t) < t) {
          at(col, t)[0] = at(col, reversed(t))[0];
          at(col, t)[1] = -at(col, reversed(t))[1];
        } else if (reversed(t) == t) {
          at(col, t)[1] = 0.0;
        }
        break;
      }
    }
  }
  for (int32_t b = 0; b < c.broken; ++b) {
    double& v = at(c.k - 1 - b, c.m / 2)[0];
    v = v * (1.0 + 0x1.0p-20);
  }
  return in;
}

class MirroredColumns : public ::testing::TestWithParam<std::tuple<FftPath, SymmetricCase>> {};

// Every column is its own DFT to rounding, and on the vector paths the mirrored transforms are
// exact: conj X(-q), conj X(q), real.
TEST_P(MirroredColumns, AreTransformedExactlyAsMirrors) {
  const FftPath path = std::get<0>(GetParam());
  const SymmetricCase& c = std::get<1>(GetParam());
  OnPath on(path);
  TAVLO_SKIP_UNLESS_RUNNABLE(on, path);
  const Shape s{false, c.L, c.m, c.k, c.direction};
  const std::vector<double> in = symmetricInput(c);
  const std::vector<double> out = transform(s, in);
  EXPECT_LE(worstColumnError(s, in, out), kMaxNormwiseError);
  if (path == FftPath::Fftw) {
    return;
  }
  auto bin = [&](int32_t col, int32_t q) {
    const std::size_t at = 2 * (static_cast<std::size_t>(col) * c.L + (q % c.L + c.L) % c.L);
    return std::pair{out[at], out[at + 1]};
  };
  // Whether the transform of col is exactly what the symmetry gives it (from its mate, or real).
  auto mirrored = [&](int32_t col) {
    const int32_t mate = (c.k - col) % c.k;
    bool exact = true;
    for (int32_t q = 0; q < c.L; ++q) {
      const auto [re, im] = bin(col, q);
      if (c.symmetry == Symmetry::Hermitian) {
        exact = exact && im == 0.0;
      } else {
        const auto [mre, mim] = bin(mate, c.symmetry == Symmetry::ConjugatePairs ? -q : q);
        exact = exact && re == mre && im == -mim;
      }
    }
    return exact;
  };
  const int32_t intact = c.k - c.broken;
  for (int32_t col = 0; col < c.k; ++col) {
    const int32_t mate = (c.k - col) % c.k;
    if (col < intact && (c.symmetry == Symmetry::Hermitian || mate < intact)) {
      EXPECT_TRUE(mirrored(col)) << "column " << col;
    }
  }
}

const SymmetricCase kSymmetricCases[] = {
    // A 32 x 32 window's column passes and inverse, and the clipped window's even length.
    {Symmetry::ConjugatePairs, 79, 32, 79, -1, 0},
    {Symmetry::ConjugateReversedPairs, 79, 79, 79, 1, 0},
    {Symmetry::Hermitian, 79, 79, 79, 1, 0},
    {Symmetry::ConjugatePairs, 78, 47, 78, -1, 0},
    {Symmetry::ConjugateReversedPairs, 78, 78, 78, 1, 0},
    {Symmetry::Hermitian, 78, 78, 78, 1, 0},
    // A 48 x 24 window: L and k differ.
    {Symmetry::ConjugatePairs, 119, 48, 71, -1, 0},
    {Symmetry::ConjugateReversedPairs, 71, 71, 119, 1, 0},
    {Symmetry::Hermitian, 119, 119, 71, 1, 0},
    // Lengths whose transform of a real (Hermitian) column is not exactly Hermitian (real) by
    // itself: the self-paired columns are made so after the batch.
    {Symmetry::ConjugatePairs, 99, 40, 98, -1, 0},
    {Symmetry::ConjugateReversedPairs, 109, 109, 108, 1, 0},
    // Forward and inverse of each kind; one or two columns; pairs that miss.
    {Symmetry::ConjugatePairs, 64, 64, 9, 1, 0},
    {Symmetry::ConjugateReversedPairs, 64, 64, 9, -1, 0},
    {Symmetry::Hermitian, 17, 17, 9, -1, 0},
    {Symmetry::Hermitian, 17, 17, 1, 1, 0},
    {Symmetry::ConjugatePairs, 5, 5, 2, -1, 0},
    {Symmetry::ConjugatePairs, 79, 32, 79, -1, 3},
    {Symmetry::ConjugateReversedPairs, 79, 79, 79, 1, 2},
    {Symmetry::Hermitian, 79, 79, 79, 1, 5},
};

INSTANTIATE_TEST_SUITE_P(Cases, MirroredColumns,
                         ::testing::Combine(::testing::ValuesIn(kAllFftPaths),
                                            ::testing::ValuesIn(kSymmetricCases)),
                         [](const auto& info) {
                           return std::string(zelrt::fftPathName(std::get<0>(info.param))) + "_" +
                                  nameOf(std::get<1>(info.param));
                         });

// ---- the vector paths ----

// Each lane computes the same operations in the same order whatever the vector width, so the
// three paths agree bit for bit, with one thread or several.
TEST(VectorPaths, AgreeBitForBit) {
  const Shape shapes[] = {{true, 79, 32, 32, -1},       {false, 79, 79, 79, 1},
                          {true, 159, 64, 63, 1},       {false, 638, 256, 5, -1},
                          {false, 47, 40, 3, -1},       {true, 1, 1, 2, -1},
                          {false, 255, 255, 255, -1, 2}};
  for (const Shape& s : shapes) {
    const std::vector<double> in = inputFor(s, 21);
    std::optional<std::vector<double>> first;
    for (FftPath p : kVectorFftPaths) {
      OnPath on(p);
      if (!on.ok()) {
        continue;
      }
      std::vector<double> out = transform(s, in);
      if (!first) {
        first = std::move(out);
      } else {
        EXPECT_EQ(std::memcmp(first->data(), out.data(), out.size() * sizeof(double)), 0)
            << nameOf(s) << " on " << zelrt::fftPathName(p);
      }
    }
  }
}

TEST(VectorPaths, SplitBetweenThreadsGivesTheSameBits) {
  OnPath on(FftPath::Portable);
  const Shape one{false, 255, 200, 300, 1, 1};
  Shape split = one;
  split.threads = 4;
  const std::vector<double> in = inputFor(one, 33);
  EXPECT_EQ(transform(one, in), transform(split, in));
}

// One plan per length serves both kinds, both directions and every column count.
TEST(VectorPaths, OnePlanPerLength) {
  OnPath on(FftPath::Portable);
  zelrt::fftClearPlans();
  for (const Shape& s : {Shape{true, 79, 32, 32, -1}, Shape{false, 79, 32, 79, -1},
                         Shape{false, 79, 79, 5, 1}, Shape{true, 79, 79, 1, 1}}) {
    transform(s, inputFor(s, 1));
  }
  EXPECT_EQ(zelrt::fftPlanCount(), 1u);
  transform(Shape{false, 78, 78, 2, -1}, inputFor(Shape{false, 78, 78, 2, -1}, 2));
  EXPECT_EQ(zelrt::fftPlanCount(), 2u);
}

// ---- the FFTW path ----

// A shape seen before plans nothing; a new shape, direction or alignment plans once more.
TEST(FftwPlans, CachedPerShape) {
  OnPath on(FftPath::Fftw);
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
TEST(FftwPlans, MisalignedArraysAreTransformedCorrectly) {
  OnPath on(FftPath::Fftw);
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
  std::vector<double> copy(storage.begin() + 1, storage.end());
  zelrtFFTW_1D_R2C(copy.data(), aligned.data(), 1, L, L, k, -1);
  zelrtFFTW_1D_R2C(storage.data() + 1, shifted.data(), 1, L, L, k, -1);
  EXPECT_EQ(zelrt::fftPlanCount(), 2u);
  for (std::size_t i = 0; i < aligned.size(); ++i) {
    EXPECT_NEAR(shifted[i], aligned[i], 1e-13) << "value " << i;
  }
}

// ---- clearing the plans under load ----

class ClearPlans : public ::testing::TestWithParam<FftPath> {};

// Threads keep transforming while the caches are cleared again and again: every batch still
// runs a live plan and gives the bits it gave before.
TEST_P(ClearPlans, WhileOtherThreadsTransform) {
  OnPath on(GetParam());
  TAVLO_SKIP_UNLESS_RUNNABLE(on, GetParam());
  const Shape shapes[] = {
      {false, 1024, 1024, 16, -1}, {true, 79, 48, 48, -1}, {false, 160, 160, 64, 1}};
  std::vector<std::vector<double>> inputs;
  std::vector<std::vector<double>> wanted;
  for (const Shape& s : shapes) {
    inputs.push_back(inputFor(s, 3));
    wanted.push_back(transform(s, inputs.back()));
  }
  std::atomic<bool> stop{false};
  std::atomic<int> mismatches{0};
  std::atomic<int> batches{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w) {
    workers.emplace_back([&, w] {
      for (int n = 0; !stop.load(); ++n) {
        const std::size_t i = static_cast<std::size_t>(n + w) % std::size(shapes);
        const Shape& s = shapes[i];
        std::vector<double> out(wanted[i].size());
        if (s.real) {
          zelrtFFTW_1D_R2C(inputs[i].data(), out.data(), 1, s.L, s.m, s.k, s.direction);
        } else {
          zelrtFFTW_1D_C2C(inputs[i].data(), out.data(), 1, s.L, s.m, s.k, s.direction);
        }
        mismatches += out != wanted[i];
        ++batches;
      }
    });
  }
  for (int n = 0; n < 2000 || batches.load() < 300; ++n) {
    zelrt::fftClearPlans();
    std::this_thread::yield();
  }
  stop = true;
  for (std::thread& t : workers) {
    t.join();
  }
  EXPECT_EQ(mismatches.load(), 0) << "of " << batches.load() << " batches";
}

INSTANTIATE_TEST_SUITE_P(Paths, ClearPlans, ::testing::Values(FftPath::Fftw, FftPath::Portable),
                         [](const auto& info) { return zelrt::fftPathName(info.param); });

} // namespace
