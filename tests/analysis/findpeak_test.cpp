#include "analysis/findpeak32.h"

#include "analysis/qrsolve.h"

#include <array>
#include <cmath>
#include <functional>

#include "covrt/covrt.hpp"
#include "tests/kernels/kernel_test_util.hpp"
#include "tests/support/module_harness.hpp"

namespace tavlo::test {
namespace {

// A rows x cols surface with f(r, c), one-based, in column-major order.
std::vector<double> sample(int rows, int cols, const std::function<double(int, int)>& f) {
  std::vector<double> v;
  for (int c = 1; c <= cols; ++c) {
    for (int r = 1; r <= rows; ++r) {
      v.push_back(f(r, c));
    }
  }
  return v;
}

struct Peak {
  std::optional<zelrt::PendingError> err;
  double xpeak = -99, ypeak = -99, max_f = -99;
  std::size_t liveAfter = 99; // blocks of the call still live after findpeak32 returned
};

Peak findPeak(int rows, int cols, const std::vector<double>& data) {
  ModuleInstance inst;
  zexArray_real_T* f = makeRealArray(rows, cols, data);
  Peak p;
  auto body = [&](const zelrtStack* sp) {
    findpeak32(inst.table(), sp, f, &p.xpeak, &p.ypeak, &p.max_f);
    p.liveAfter = zelrt::liveBlocks();
  };
  p.err = runModule(body);
  freeArray(f);
  return p;
}

TEST(Findpeak32, ExactQuadraticIsFittedExactly) {
  const Peak p = findPeak(5, 5, sample(5, 5, [](int r, int c) {
                            return 1 - 0.1 * (c - 3.3) * (c - 3.3) - 0.2 * (r - 2.6) * (r - 2.6);
                          }));
  ASSERT_FALSE(p.err) << describe(p.err);
  EXPECT_NEAR(p.xpeak, 3.3, 1e-12);
  EXPECT_NEAR(p.ypeak, 2.6, 1e-12);
  EXPECT_NEAR(p.max_f, 1.0, 1e-12);
  EXPECT_EQ(p.liveAfter, 0u);
}

// The least-squares quadratic a1 + a2 x + a3 y + a4 x y + a5 x^2 + a6 y^2 through f at the nine
// points (col + x, row + y), x, y in -1..1, from its 6 x 6 normal equations solved in long
// double by elimination with partial pivoting, and the quadratic's stationary point, where both
// partial derivatives vanish: 2 a5 x + a4 y = -a2 and a4 x + 2 a6 y = -a3, by Cramer's rule.
struct Offset {
  long double x, y;
};
Offset stationaryPointOfTheFit(const std::function<double(int, int)>& f, int row, int col) {
  long double n[6][7] = {};
  for (int dx = -1; dx <= 1; ++dx) {
    for (int dy = -1; dy <= 1; ++dy) {
      const long double x = dx, y = dy;
      const long double phi[6] = {1, x, y, x * y, x * x, y * y};
      for (int a = 0; a < 6; ++a) {
        for (int b = 0; b < 6; ++b) {
          n[a][b] += phi[a] * phi[b];
        }
        n[a][6] += phi[a] * f(row + dy, col + dx);
      }
    }
  }
  for (int k = 0; k < 6; ++k) {
    int pivot = k;
    for (int r = k + 1; r < 6; ++r) {
      pivot = std::fabs(n[r][k]) > std::fabs(n[pivot][k]) ? r : pivot;
    }
    std::swap(n[k], n[pivot]);
    for (int r = k + 1; r < 6; ++r) {
      const long double m = n[r][k] / n[k][k];
      for (int c = k; c < 7; ++c) {
        n[r][c] -= m * n[k][c];
      }
    }
  }
  long double a[6];
  for (int k = 5; k >= 0; --k) {
    long double s = n[k][6];
    for (int c = k + 1; c < 6; ++c) {
      s -= n[k][c] * a[c];
    }
    a[k] = s / n[k][k];
  }
  const long double det = 4 * a[4] * a[5] - a[3] * a[3];
  return {(a[3] * a[2] - 2 * a[5] * a[1]) / det, (a[3] * a[1] - 2 * a[4] * a[2]) / det};
}

// A sampled Gaussian is no quadratic: the fitted peak lies a few thousandths from the true
// centre (20.7, 10.3). The expected position is the integer peak plus the stationary point of
// the fit (stationaryPointOfTheFit), rounded to thousandths.
TEST(Findpeak32, GaussianIsBiasedByAFewThousandths) {
  const auto gaussian = [](int r, int c) {
    return std::exp(-((c - 20.7) * (c - 20.7) + (r - 10.3) * (r - 10.3)) / 8);
  };
  const Peak p = findPeak(30, 40, sample(30, 40, gaussian));
  ASSERT_FALSE(p.err) << describe(p.err);

  // The sample nearest the centre is the largest.
  const int row = 10, col = 21;
  const Offset o = stationaryPointOfTheFit(gaussian, row, col);
  const long double xk = o.x * 1000, yk = o.y * 1000;
  // Far from a half thousandth, so that rounding either way cannot differ.
  ASSERT_GT(std::fabs(xk - std::floor(xk) - 0.5L), 1e-3L);
  ASSERT_GT(std::fabs(yk - std::floor(yk) - 0.5L), 1e-3L);
  const double xWant = col + double(std::round(xk)) / 1000;
  const double yWant = row + double(std::round(yk)) / 1000;
  EXPECT_NEAR(p.xpeak, xWant, 1e-12);
  EXPECT_NEAR(p.ypeak, yWant, 1e-12);
  EXPECT_GT(std::fabs(p.xpeak - 20.7), 0.001);
  EXPECT_LT(std::fabs(p.xpeak - 20.7), 0.01);
  EXPECT_GT(std::fabs(p.ypeak - 10.3), 0.001);
  EXPECT_LT(std::fabs(p.ypeak - 10.3), 0.01);
}

// The neighbourhood is fitted with its signs: here the peak magnitude is a negative centre
// among mostly positive neighbours, an exact quadratic with its minimum at x = -1/36.
TEST(Findpeak32, NegativePeakUsesTheSignedNeighbourhood) {
  const Peak p = findPeak(3, 3, sample(3, 3, [](int r, int c) {
                            const double x = c - 2, y = r - 2;
                            return -1 + 0.05 * x + 0.9 * x * x + 0.9 * y * y;
                          }));
  ASSERT_FALSE(p.err) << describe(p.err);
  EXPECT_NEAR(p.xpeak, 2 - 0.028, 1e-12);
  EXPECT_NEAR(p.ypeak, 2.0, 1e-12);
  EXPECT_NEAR(p.max_f, 1 + 0.05 * 0.028 - 0.9 * 0.028 * 0.028, 1e-12);
}

struct IntegerPeakCase {
  const char* name;
  int rows, cols;
  std::vector<std::pair<int, int>> at; // (row, col) of the values below, on a zero surface
  std::vector<double> values;
  double xpeak, ypeak, max_f; // max_f NaN: not checked
};

void PrintTo(const IntegerPeakCase& c, std::ostream* os) {
  *os << c.name;
}

class IntegerPeak : public ::testing::TestWithParam<IntegerPeakCase> {};

TEST_P(IntegerPeak, PositionAndMagnitude) {
  const IntegerPeakCase& c = GetParam();
  std::vector<double> data(c.rows * c.cols, 0.0);
  for (std::size_t k = 0; k < c.at.size(); ++k) {
    data[(c.at[k].first - 1) + (c.at[k].second - 1) * c.rows] = c.values[k];
  }
  const Peak p = findPeak(c.rows, c.cols, data);
  ASSERT_FALSE(p.err) << describe(p.err);
  EXPECT_EQ(p.xpeak, c.xpeak);
  EXPECT_EQ(p.ypeak, c.ypeak);
  if (!std::isnan(c.max_f)) {
    EXPECT_EQ(p.max_f, c.max_f);
  }
  EXPECT_EQ(p.liveAfter, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Surfaces, IntegerPeak,
    ::testing::Values(
        IntegerPeakCase{"FirstRow", 5, 5, {{1, 3}}, {1}, 3, 1, 1},
        IntegerPeakCase{"LastRow", 5, 5, {{5, 2}}, {-2}, 2, 5, 2},
        IntegerPeakCase{"FirstColumn", 5, 5, {{3, 1}}, {1}, 1, 3, 1},
        IntegerPeakCase{"LastColumn", 4, 6, {{2, 6}}, {3}, 6, 2, 3},
        IntegerPeakCase{"SingleElement", 1, 1, {{1, 1}}, {-4}, 1, 1, 4},
        IntegerPeakCase{"OneColumn", 5, 1, {{4, 1}}, {2}, 1, 4, 2},
        // Equal magnitudes: the first in column-major order (lowest column, then row) wins;
        // the symmetric neighbourhood leaves the position where it is.
        IntegerPeakCase{"TieLowerColumnWins", 5, 5, {{3, 2}, {2, 4}}, {1, 1}, 2, 3, kNaN},
        IntegerPeakCase{"TieLowerRowWins", 5, 5, {{4, 3}, {2, 3}}, {1, 1}, 3, 2, kNaN},
        IntegerPeakCase{"TieOfMagnitudes", 6, 6, {{5, 5}, {2, 2}}, {1, -1}, 2, 2, kNaN}),
    [](const auto& info) { return std::string(info.param.name); });

// A 3 x 3 neighbourhood (columns x = -1, 0, 1) embedded at the centre of a 5 x 5 zero surface.
std::vector<double> embedded(const std::array<double, 9>& u) {
  std::vector<double> data(25, 0.0);
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) {
      data[(1 + i) + (1 + j) * 5] = u[3 * j + i];
    }
  }
  return data;
}

// The stationary point of the fit lies more than a pixel away, or at infinity (no curvature
// along x): the integer peak and the maximum magnitude are kept.
TEST(Findpeak32, DistantStationaryPointKeepsTheIntegerPeak) {
  const std::array<double, 9> distant = {0, 4, 0, 0, 10, 0, 5, 5, 5};
  const std::array<double, 9> flat = {0, 5, 0, 0, 10, 0, 5, 5, 5};
  for (const auto& u : {distant, flat}) {
    const Peak p = findPeak(5, 5, embedded(u));
    ASSERT_FALSE(p.err) << describe(p.err);
    EXPECT_EQ(p.xpeak, 3);
    EXPECT_EQ(p.ypeak, 3);
    EXPECT_EQ(p.max_f, 10);
  }
}

// Neighbourhoods of 1000 -+ x - 200 x^2 - 100 y^2 (offset -+1/400), nudged by a few units in the
// last place so that the fitted offset times 1000 comes out as exactly -2.5 and 2.5. Halves
// round away from zero: -0.003 and 0.003.
TEST(Findpeak32, HalfThousandthsRoundAwayFromZero) {
  const struct {
    std::array<double, 9> u;
    double xpeak;
  } cases[] = {
      {{0x1.5e7ffffffffffp+9, 0x1.907fffffffffep+9, 0x1.5e8p+9, 0x1.c2p+9, 0x1.f4p+9,
        0x1.c200000000003p+9, 0x1.5d7fffffffffdp+9, 0x1.8f80000000002p+9, 0x1.5d8p+9},
       2 - 0.003},
      {{0x1.5d80000000001p+9, 0x1.8f7fffffffffep+9, 0x1.5d80000000002p+9, 0x1.c2p+9,
        0x1.f3fffffffffffp+9, 0x1.c2p+9, 0x1.5e80000000003p+9, 0x1.907fffffffffdp+9,
        0x1.5e80000000001p+9},
       2 + 0.003},
  };
  for (const auto& c : cases) {
    // The construction: the fit through qrsolve and the stationary point in its order.
    ModuleInstance inst;
    double X[54];
    for (int k = 0; k < 9; ++k) {
      const double x = k / 3 - 1, y = k % 3 - 1;
      const double row[6] = {1, x, y, x * y, x * x, y * y};
      for (int q = 0; q < 6; ++q) {
        X[k + 9 * q] = row[q];
      }
    }
    double A[6];
    auto fit = [&](const zelrtStack* sp) { qrsolve(inst.table(), sp, X, c.u.data(), A); };
    ASSERT_FALSE(runModule(fit));
    const double den = A[3] * A[3] - (A[4] * 4.0) * A[5];
    const double x_offset = ((-A[2]) * A[3] + (A[5] * 2.0) * A[1]) / den;
    ASSERT_EQ(std::fabs(x_offset * 1000), 2.5);

    const Peak p = findPeak(3, 3, {c.u.begin(), c.u.end()});
    ASSERT_FALSE(p.err) << describe(p.err);
    EXPECT_EQ(p.xpeak, c.xpeak);
    EXPECT_EQ(p.ypeak, 2);
  }
}

TEST(Findpeak32, NaNInTheNeighbourhoodGivesNaN) {
  std::vector<double> data = sample(5, 5, [](int r, int c) {
    return 1 - 0.1 * (c - 3.3) * (c - 3.3) - 0.2 * (r - 2.6) * (r - 2.6);
  });
  data[(2 - 1) + (4 - 1) * 5] = kNaN; // row 2, column 4: a neighbour of (3, 3)
  const Peak p = findPeak(5, 5, data);
  ASSERT_FALSE(p.err) << describe(p.err);
  EXPECT_TRUE(std::isnan(p.xpeak));
  EXPECT_TRUE(std::isnan(p.ypeak));
  EXPECT_TRUE(std::isnan(p.max_f));
}

TEST(Findpeak32, NaNElsewhereIsIgnored) {
  std::vector<double> data = sample(5, 5, [](int r, int c) {
    return 1 - 0.1 * (c - 3.3) * (c - 3.3) - 0.2 * (r - 2.6) * (r - 2.6);
  });
  data[0] = kNaN;
  data[24] = kNaN;
  const Peak p = findPeak(5, 5, data);
  ASSERT_FALSE(p.err) << describe(p.err);
  EXPECT_NEAR(p.xpeak, 3.3, 1e-12);
  EXPECT_NEAR(p.ypeak, 2.6, 1e-12);
}

TEST(Findpeak32, AllNaNGivesTheFirstElement) {
  const Peak p = findPeak(4, 4, std::vector<double>(16, kNaN));
  ASSERT_FALSE(p.err) << describe(p.err);
  EXPECT_EQ(p.xpeak, 1);
  EXPECT_EQ(p.ypeak, 1);
  EXPECT_TRUE(std::isnan(p.max_f));
}

TEST(Findpeak32, EmptySurfaceReportsBeforeAnyOutput) {
  for (const auto& [rows, cols] : {std::pair{0, 0}, std::pair{0, 5}, std::pair{3, 0}}) {
    const Peak p = findPeak(rows, cols, {});
    EXPECT_TRUE(matchesError(p.err, {"Genix:toolbox:zel_min_or_max_varDimZero",
                                     "unaryMinOrMax",
                                     77,
                                     27,
                                     {"minOrMax:38", "minOrMax:16", "max:15", "findpeak32:3"}}))
        << rows << " x " << cols;
    EXPECT_EQ(p.xpeak, -99);
    EXPECT_EQ(p.ypeak, -99);
    EXPECT_EQ(p.max_f, -99);
  }
}

TEST(Findpeak32, ExtentBeyondSixteenBitsReports) {
  for (const auto& [rows, cols] : {std::pair{32768, 1}, std::pair{1, 32768}}) {
    const Peak p = findPeak(rows, cols, std::vector<double>(32768, 0.5));
    EXPECT_TRUE(matchesError(p.err, {"Tavlo:findpeak32:surfaceTooLarge", "findpeak32", 4, 1, {}}));
    ASSERT_TRUE(p.err);
    EXPECT_EQ(argList(*p.err),
              (std::vector<std::string>{std::to_string(rows), std::to_string(cols)}));
  }
  // The largest extent that fits is accepted.
  std::vector<double> column(32767, 0.0);
  column[32766] = 2;
  const Peak p = findPeak(32767, 1, column);
  ASSERT_FALSE(p.err) << describe(p.err);
  EXPECT_EQ(p.xpeak, 1);
  EXPECT_EQ(p.ypeak, 32767);
  EXPECT_EQ(p.max_f, 2);
}

// Exhausted memory for the magnitudes or for the copy the maximum works on reports against
// that array's record, on the frame of the line that creates or sizes it: the magnitudes are
// created and both are sized on line 3, the copy is created on line 1.
TEST(Findpeak32, AllocationFailuresReportTheirRecords) {
  const struct {
    std::size_t failAt;
    const char* function;
    int32_t line, column;
    std::vector<std::string> frames;
  } cases[] = {
      {1, "findpeak32", 3, 21, {"findpeak32:3"}}, {2, "findpeak32", 3, 21, {"findpeak32:3"}},
      {3, "abs", 16, 5, {"findpeak32:3"}},        {4, "findpeak32", 1, 34, {"findpeak32:1"}},
      {5, "findpeak32", 1, 34, {"findpeak32:1"}}, {6, "max", 15, 51, {"findpeak32:3"}},
  };
  for (const auto& c : cases) {
    ModuleInstance inst;
    zexArray_real_T* f = makeRealArray(3, 3, {1, 2, 3, 4, 9, 6, 7, 8, 5});
    double xpeak = -99, ypeak = -99, max_f = -99;
    auto body = [&](const zelrtStack* sp) {
      zelrt::failAllocationAfter(c.failAt);
      findpeak32(inst.table(), sp, f, &xpeak, &ypeak, &max_f);
    };
    const auto err = runModule(body);
    zelrt::failAllocationAfter(0);
    EXPECT_TRUE(
        matchesError(err, {"ZELRT:runTime:OutOfMemory", c.function, c.line, c.column, c.frames}))
        << "allocation " << c.failAt;
    EXPECT_EQ(max_f, -99);
    freeArray(f);
  }
}

// Logged points: function 0, block 0, condition 0 (fixed true), conditions 1 to 4 up to the
// first true one, condition set 0 and if 0 with the outcome, then block 1 or 2; past the
// border test conditions 5 and 6 (6 only when 5 is false), set 1, if 1, block 3 or 4.
TEST(Findpeak32, CoverageOfTheTwoDecisions) {
  using covrt::LogOp;
  const auto quadratic = [](int r, int c) {
    return 1 - 0.1 * (c - 3.3) * (c - 3.3) - 0.2 * (r - 2.6) * (r - 2.6);
  };
  std::vector<double> border(25, 0.0);
  border[(4 - 1) + (5 - 1) * 5] = 1; // row 4, column 5: condition 2 is the first true one
  const struct {
    const char* name;
    std::vector<double> data;
    std::vector<covrt::LogEvent> tail; // after function 0 and block 0
  } cases[] = {
      {"Border",
       border,
       {{LogOp::Cond, 3, 0, 1},
        {LogOp::Cond, 3, 1, 0},
        {LogOp::Cond, 3, 2, 1},
        {LogOp::Mcdc, 3, 0, 1},
        {LogOp::If, 3, 0, 1},
        {LogOp::BasicBlock, 3, 1, 0}}},
      {"Inside",
       sample(5, 5, quadratic),
       {{LogOp::Cond, 3, 0, 1},
        {LogOp::Cond, 3, 1, 0},
        {LogOp::Cond, 3, 2, 0},
        {LogOp::Cond, 3, 3, 0},
        {LogOp::Cond, 3, 4, 0},
        {LogOp::Mcdc, 3, 0, 0},
        {LogOp::If, 3, 0, 0},
        {LogOp::BasicBlock, 3, 2, 0},
        {LogOp::Cond, 3, 5, 0},
        {LogOp::Cond, 3, 6, 0},
        {LogOp::Mcdc, 3, 1, 0},
        {LogOp::If, 3, 1, 0},
        {LogOp::BasicBlock, 3, 4, 0}}},
      {"Distant",
       embedded({0, 4, 0, 0, 10, 0, 5, 5, 5}),
       {{LogOp::Cond, 3, 0, 1},
        {LogOp::Cond, 3, 1, 0},
        {LogOp::Cond, 3, 2, 0},
        {LogOp::Cond, 3, 3, 0},
        {LogOp::Cond, 3, 4, 0},
        {LogOp::Mcdc, 3, 0, 0},
        {LogOp::If, 3, 0, 0},
        {LogOp::BasicBlock, 3, 2, 0},
        {LogOp::Cond, 3, 5, 1},
        {LogOp::Mcdc, 3, 1, 1},
        {LogOp::If, 3, 1, 1},
        {LogOp::BasicBlock, 3, 3, 0}}},
  };
  for (const auto& c : cases) {
    std::vector<covrt::LogEvent> events;
    {
      covrt::ScopedLogTrace trace;
      const Peak p = findPeak(5, 5, c.data);
      EXPECT_FALSE(p.err) << describe(p.err);
      events = trace.events();
    }
    std::vector<covrt::LogEvent> want = {{LogOp::Fcn, 3, 0, 0}, {LogOp::BasicBlock, 3, 0, 0}};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(events, want) << c.name;
  }
}

} // namespace
} // namespace tavlo::test
