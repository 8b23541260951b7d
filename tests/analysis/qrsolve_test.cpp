/*
 * Checks the 9 x 6 column-pivoted QR least-squares solver, along with a norm kernel and a
 * reflector kernel, against closed-form values and an independent elimination. A test builds a
 * matrix and passes it to factor, which exposes the factored matrix, pivots, rank and tolerance,
 * or to solve, which returns only the coefficients. Both open a fresh module instance and run the
 * kernel inside runModule, so an error raised there shows up as a test failure. The kernels count
 * columns and offsets from 1 while the arrays here count from 0.
 */
#include "analysis/qrsolve.h"

#include <array>
#include <cmath>

#include "tests/kernels/kernel_test_util.hpp"
#include "tests/support/module_harness.hpp"

namespace tavlo::test {
namespace {

using Matrix = std::array<double, 54>; // 9 x 6, column-major

// The design matrix of the 3 x 3 quadratic fit: columns 1, x, y, x y, x^2, y^2 for the
// neighbour at row 3j + i + 1 with x = j - 1, y = i - 1.
Matrix designMatrix() {
  Matrix X{};
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) {
      // Row r of column c is stored at r + 9 c. For j = 2, i = 0 the row is 6 with x = 1, y = -1,
      // and the six columns receive 1, 1, -1, -1, 1, 1.
      const int row = 3 * j + i;
      const double x = j - 1;
      const double y = i - 1;
      const double cols[6] = {1, x, y, x * y, x * x, y * y};
      for (int c = 0; c < 6; ++c) {
        X[row + 9 * c] = cols[c];
      }
    }
  }
  return X;
}

// What one factorisation leaves behind. R(k, k) is found at A[10 k] for 0-based k, since k + 9 k =
// 10 k. rank and tol start at -1, which no test here expects, so a run that stops before
// rankFromQR cannot pass for a result.
struct Factored {
  Matrix A;
  std::array<double, 6> tau;
  std::array<int32_t, 6> jpvt;
  int32_t rank = -1;
  double tol = -1;
};

// Works on a copy of X because xgeqp3 overwrites its matrix. rankFromQR reads that overwritten
// matrix, so it has to come second.
Factored factor(const Matrix& X) {
  ModuleInstance inst;
  Factored f;
  f.A = X;
  auto body = [&](const zelrtStack* sp) {
    xgeqp3(inst.table(), sp, f.A.data(), f.tau.data(), f.jpvt.data());
    f.rank = rankFromQR(inst.table(), f.A.data(), &f.tol);
  };
  const auto err = runModule(body);
  // EXPECT, not ASSERT: gtest's fatal assertions only compile in functions returning void.
  EXPECT_FALSE(err) << describe(err);
  return f;
}

std::array<double, 6> solve(const Matrix& X, const std::array<double, 9>& b) {
  ModuleInstance inst;
  std::array<double, 6> x{};
  auto body = [&](const zelrtStack* sp) {
    qrsolve(inst.table(), sp, X.data(), b.data(), x.data());
  };
  const auto err = runModule(body);
  EXPECT_FALSE(err) << describe(err);
  return x;
}

// Least squares on the first n columns of X through the normal equations, in long double:
// an independent reference for full-rank column subsets.
std::vector<double> normalEquations(const Matrix& X, const std::array<double, 9>& b, int n) {
  // The augmented system, n rows by n + 1 columns and row-major: X'X on the left, X'b in the last
  // column. For the full design matrix the first entry is 9 and the fifth is the sum of x^2, which
  // is 6.
  std::vector<long double> M(n * (n + 1));
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      long double s = 0;
      for (int k = 0; k < 9; ++k) {
        // Casting one factor makes the product itself long double, not only the running sum.
        s += static_cast<long double>(X[k + 9 * r]) * X[k + 9 * c];
      }
      M[r * (n + 1) + c] = s;
    }
    long double s = 0;
    for (int k = 0; k < 9; ++k) {
      s += static_cast<long double>(X[k + 9 * r]) * b[k];
    }
    M[r * (n + 1) + n] = s;
  }
  for (int p = 0; p < n; ++p) {
    // Partial pivoting: the largest entry left in column p becomes the pivot. When that is already
    // row p, the swap below changes nothing.
    int best = p;
    for (int r = p + 1; r < n; ++r) {
      if (std::fabs(M[r * (n + 1) + p]) > std::fabs(M[best * (n + 1) + p])) {
        best = r;
      }
    }
    for (int c = 0; c <= n; ++c) {
      std::swap(M[p * (n + 1) + c], M[best * (n + 1) + c]);
    }
    // Gauss-Jordan step: column p is cleared above the pivot as well as below, so the end result
    // is diagonal and needs no back substitution. Starting at c = p suffices because the pivot row
    // is already zero further left. Dependent columns would leave a pivot of zero or mere rounding
    // noise, so n may only span independent ones.
    for (int r = 0; r < n; ++r) {
      if (r != p) {
        const long double f = M[r * (n + 1) + p] / M[p * (n + 1) + p];
        for (int c = p; c <= n; ++c) {
          M[r * (n + 1) + c] -= f * M[p * (n + 1) + c];
        }
      }
    }
  }
  std::vector<double> x(n);
  for (int r = 0; r < n; ++r) {
    x[r] = static_cast<double>(M[r * (n + 1) + n] / M[r * (n + 1) + r]);
  }
  return x;
}

// The constant column has the largest norm, 3. Removing its direction reduces x^2 and y^2 from a
// squared norm of 6 to 6 - (6 / 3)^2 = 2, so the remaining norms are sqrt 6, sqrt 6, 2, sqrt 2,
// sqrt 2. They never rise from left to right and ties keep the lower column, hence no interchange.
TEST(Xgeqp3, DesignMatrixFactorsWithoutInterchange) {
  const Factored f = factor(designMatrix());
  EXPECT_EQ(f.jpvt, (std::array<int32_t, 6>{1, 2, 3, 4, 5, 6}));
  const double want[6] = {-3, std::sqrt(6.0), -std::sqrt(6.0), 2, std::sqrt(2.0), -std::sqrt(2.0)};
  for (int k = 0; k < 6; ++k) {
    EXPECT_NEAR(f.A[k * 10], want[k], 1e-14) << "R(" << k + 1 << "," << k + 1 << ")";
  }
  EXPECT_DOUBLE_EQ(f.tol, 5.995204332975845e-15);
  EXPECT_EQ(f.rank, 6);
}

TEST(Qrsolve, DesignMatrixFitOfAPlane) {
  // b(k) = k is 5 + 3 x + y on the neighbourhood.
  const std::array<double, 6> x = solve(designMatrix(), {1, 2, 3, 4, 5, 6, 7, 8, 9});
  EXPECT_TRUE(nearValues({x.begin(), x.end()}, {5, 3, 1, 0, 0, 0}, 1e-13));
}

TEST(Qrsolve, DesignMatrixMatchesTheNormalEquations) {
  const Matrix X = designMatrix();
  const std::array<double, 9> b = {3, 1, 4, 1, 5, 9, 2, 6, 5};
  const std::array<double, 6> x = solve(X, b);
  EXPECT_TRUE(nearValues({x.begin(), x.end()}, normalEquations(X, b, 6), 1e-13));
}

TEST(Qrsolve, RankFiveGivesTheBasicSolution) {
  Matrix X = designMatrix();
  for (int k = 0; k < 9; ++k) {
    // Column 6 becomes a second copy of x^2. The tie goes to column 5, so the copy stays last and
    // nothing but rounding is left of it at R(6, 6).
    X[k + 9 * 5] = X[k + 9 * 4];
  }
  const Factored f = factor(X);
  EXPECT_EQ(f.rank, 5);
  EXPECT_NEAR(f.A[5 * 10], 0.0, 1e-15);
  const std::array<double, 9> b = {3, 1, 4, 1, 5, 9, 2, 6, 5};
  const std::array<double, 6> x = solve(X, b);
  // The column beyond the rank gets exactly zero, and the other five coefficients must solve the
  // problem on the first five columns alone.
  EXPECT_EQ(x[5], 0.0);
  EXPECT_TRUE(nearValues({x.begin(), x.begin() + 5}, normalEquations(X, b, 5), 1e-13));
}

TEST(Qrsolve, ZeroMatrixHasRankZero) {
  const Factored f = factor(Matrix{});
  EXPECT_EQ(f.rank, 0);
  // With nothing to scale by, the tolerance is zero too, and the rank must still come out as 0
  // rather than 6.
  EXPECT_EQ(f.tol, 0.0);
  EXPECT_EQ(f.tau, (std::array<double, 6>{}));
  const std::array<double, 6> x = solve(Matrix{}, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  EXPECT_EQ(x, (std::array<double, 6>{}));
}

// A matrix of tiny entries takes the rescaled reflector (|beta| below 2^-970) at every step and
// still factors and solves like the unscaled one.
TEST(Qrsolve, TinyMatrixIsRescaled) {
  Matrix X = designMatrix();
  for (double& v : X) {
    v *= 1e-300;
  }
  const Factored f = factor(X);
  EXPECT_EQ(f.jpvt, (std::array<int32_t, 6>{1, 2, 3, 4, 5, 6}));
  const double want[6] = {-3, std::sqrt(6.0), -std::sqrt(6.0), 2, std::sqrt(2.0), -std::sqrt(2.0)};
  for (int k = 0; k < 6; ++k) {
    // Dividing by the scale allows comparison with the unscaled diagonal. Squares of such entries,
    // about 1e-600, underflow to zero in a double.
    EXPECT_NEAR(f.A[k * 10] / 1e-300, want[k], 1e-13) << "R(" << k + 1 << "," << k + 1 << ")";
  }
  // Full rank here needs a tolerance that shrinks with the matrix: every entry is far below the
  // 6e-15 used for the unscaled one.
  EXPECT_EQ(f.rank, 6);
  const std::array<double, 6> x =
      solve(X, {1e-300, 2e-300, 3e-300, 4e-300, 5e-300, 6e-300, 7e-300, 8e-300, 9e-300});
  EXPECT_TRUE(nearValues({x.begin(), x.end()}, {5, 3, 1, 0, 0, 0}, 1e-12));
}

// Columns c * e_k with the given norms: pivoting alone decides the order, since every
// reflector leaves the other columns' norms unchanged.
Matrix scaledUnitColumns(const std::array<double, 6>& norms) {
  Matrix X{};
  for (int c = 0; c < 6; ++c) {
    X[c + 9 * c] = norms[c];
  }
  return X;
}

struct PivotCase {
  const char* name;
  std::array<double, 6> norms;
  std::array<int32_t, 6> jpvt;
  int firstChecked; // how many leading entries of jpvt are checked
};

void PrintTo(const PivotCase& c, std::ostream* os) {
  *os << c.name;
}

class Pivoting : public ::testing::TestWithParam<PivotCase> {};

TEST_P(Pivoting, LargestNormFirstTiesToTheLowerColumn) {
  const PivotCase& c = GetParam();
  const Factored f = factor(scaledUnitColumns(c.norms));
  for (int k = 0; k < c.firstChecked; ++k) {
    EXPECT_EQ(f.jpvt[k], c.jpvt[k]) << "jpvt(" << k + 1 << ")";
  }
}

// Pivoting swaps two columns rather than shifting the rest. In "Ties", column 3 trades places with
// column 1, then 4 with 2, then 5 with the displaced 1, giving 3, 4, 5, 2, 1, 6. Comparisons with
// NaN are false, so a NaN cannot displace a candidate, nor be displaced once it is the first one;
// those cases check only the first pivot.
INSTANTIATE_TEST_SUITE_P(
    Norms, Pivoting,
    ::testing::Values(PivotCase{"Ties", {1, 2, 5, 5, 3, 1}, {3, 4, 5, 2, 1, 6}, 6},
                      PivotCase{"AllEqual", {2, 2, 2, 2, 2, 2}, {1, 2, 3, 4, 5, 6}, 6},
                      PivotCase{"NegativeEntries", {-1, 4, -4, 3, -5, 1}, {5, 2, 3, 4, 1, 6}, 6},
                      PivotCase{"NaNNeverReplaces", {1, 2, kNaN, 4, 3, 1}, {4}, 1},
                      PivotCase{"NaNFirstCandidateStays", {kNaN, 2, 5, 4, 3, 1}, {1}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BXnrm2, ScaledNormOfAStretch) {
  ModuleInstance inst;
  Matrix x{};
  x[2] = 3;
  x[3] = -4;
  x[10] = 1e300;
  x[11] = 1e300;
  x[20] = 1e-200;
  x[21] = -1e-200;
  // ix0 is a 1-based offset, so n = 2 from 3 reads x[2] and x[3], that is 3 and -4. The last two
  // cases need scaling: squaring 1e300 overflows and squaring 1e-200 underflows to zero.
  const struct {
    int32_t n, ix0;
    double want;
  } cases[] = {{0, 3, 0},
               {-1, 3, 0},
               {1, 4, 4},
               {2, 3, 5},
               {4, 1, 5},
               {2, 11, 1e300 * std::sqrt(2.0)},
               {2, 21, 1e-200 * std::sqrt(2.0)}};
  for (const auto& c : cases) {
    double got = -1;
    auto body = [&](const zelrtStack* sp) {
      got = b_xnrm2(inst.table(), sp, c.n, x.data(), c.ix0);
    };
    const auto err = runModule(body);
    ASSERT_FALSE(err) << describe(err);
    // The error is relative, except that an expected zero is compared directly to avoid dividing
    // by it.
    EXPECT_NEAR(got / (c.want == 0 ? 1 : c.want), c.want == 0 ? 0 : 1, 1e-15)
        << "n " << c.n << " from " << c.ix0;
  }
}

TEST(Xzlarf, AppliesTheReflectorFromTheLeft) {
  ModuleInstance inst;
  // Block 3 x 2 at C(2, 2) with v = C(2..4, 1), v(1) = 1.
  Matrix C{};
  for (int k = 0; k < 54; ++k) {
    C[k] = (k % 7) - 2.5;
  }
  C[1] = 1;
  const Matrix before = C;
  const double tau = 0.75;
  double work[6] = {};
  auto body = [&](const zelrtStack* sp) {
    // Offset 11 is C(2, 2), since 1 + 9 + 1 = 11, and the 2 before tau is where v starts, at C(2,
    // 1).
    xzlarf(inst.table(), sp, 3, 2, 2, tau, C.data(), 11, work);
  };
  const auto err = runModule(body);
  ASSERT_FALSE(err) << describe(err);
  for (int c = 0; c < 6; ++c) {
    for (int r = 0; r < 9; ++r) {
      double want = before[r + 9 * c];
      if (c >= 1 && c <= 2 && r >= 1 && r <= 3) {
        double vc = 0;
        for (int k = 0; k < 3; ++k) {
          vc += before[1 + k] * before[1 + k + 9 * c];
        }
        // H C = C - tau v (v' C), with v read from column 1. For the block's first column v = (1,
        // -0.5, 0.5) and C = (0.5, 1.5, 2.5), so vc = 1 and the first entry becomes 0.5 - 0.75 =
        // -0.25. Entries outside the block, v included, must stay as they were.
        want = before[r + 9 * c] - tau * before[r] * vc;
      }
      EXPECT_NEAR(C[r + 9 * c], want, 1e-14) << "C(" << r + 1 << "," << c + 1 << ")";
    }
  }
  // tau = 0 is the identity.
  const Matrix again = C;
  auto identity = [&](const zelrtStack* sp) {
    xzlarf(inst.table(), sp, 3, 2, 2, 0.0, C.data(), 11, work);
  };
  ASSERT_FALSE(runModule(identity));
  EXPECT_EQ(C, again);
}

} // namespace
} // namespace tavlo::test
