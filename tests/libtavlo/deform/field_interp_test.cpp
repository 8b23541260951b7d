// The predictor interpolant: the natural cubic spline over window centres, linear beyond them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "libtavlo/deform/field_interp.hpp"

namespace {

using tavlo::FieldInterpolant;
using tavlo::GridField;
using tavlo::SplineAxis;

std::vector<double> range(double first, double step, int n) {
  std::vector<double> x;
  for (int k = 0; k < n; ++k) {
    x.push_back(first + step * k);
  }
  return x;
}

using Fn = std::function<double(double, double)>;

GridField sampled(const std::vector<double>& xi, const std::vector<double>& yi, const Fn& fu,
                  const Fn& fv) {
  GridField f{xi, yi, {}, {}};
  for (const double y : yi) {
    for (const double x : xi) {
      f.u.push_back(fu(x, y));
      f.v.push_back(fv(x, y));
    }
  }
  return f;
}

// ---- fields the interpolant must reproduce exactly, inside and beyond the centres ----

struct ExactCase {
  const char* name;
  std::vector<double> xi, yi;
  Fn u, v;
};

class Exact : public ::testing::TestWithParam<ExactCase> {};

TEST_P(Exact, ReproducesTheFieldEverywhere) {
  const ExactCase& c = GetParam();
  const FieldInterpolant f(sampled(c.xi, c.yi, c.u, c.v));
  // Points across the whole 480 x 640 frame and past it, off the centres.
  for (double r = -5.25; r <= 490; r += 13.7) {
    for (double col = -3.5; col <= 650; col += 17.3) {
      double u, v;
      f.at(r, col, u, v);
      ASSERT_NEAR(u, c.u(r, col), 1e-9 * (1 + std::fabs(c.u(r, col)))) << r << ", " << col;
      ASSERT_NEAR(v, c.v(r, col), 1e-9 * (1 + std::fabs(c.v(r, col)))) << r << ", " << col;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, Exact,
    ::testing::Values(
        ExactCase{"constant", range(24.5, 16, 28), range(24.5, 16, 38),
                  [](double, double) { return 1.25; }, [](double, double) { return -0.5; }},
        ExactCase{"bilinear", range(24.5, 16, 28), range(24.5, 16, 38),
                  [](double r, double c) { return 0.3 + 0.01 * r - 0.02 * c + 1e-4 * r * c; },
                  [](double r, double c) { return -1 + 0.025 * (r - 240.5) + 3e-5 * r * c; }},
        ExactCase{"uneven centres",
                  {10.5, 40.5, 47.5, 200.5, 201.5, 460.5},
                  {3.5, 90.5, 600.5},
                  [](double r, double c) { return 2 - 0.004 * r + 0.001 * c; },
                  [](double r, double) { return 0.05 * r; }},
        ExactCase{"two by two",
                  {48.5, 432.5},
                  {48.5, 592.5},
                  [](double r, double c) { return 1e-3 * r * c; },
                  [](double r, double c) { return r - c; }},
        ExactCase{"one row of centres",
                  {240.5},
                  range(24.5, 16, 38),
                  [](double, double c) { return 0.01 * c; },
                  [](double, double) { return 7.0; }},
        ExactCase{"one centre",
                  {240.5},
                  {320.5},
                  [](double, double) { return -3.0; },
                  [](double, double) { return 0.125; }}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (char& ch : n) {
        if (ch == ' ') {
          ch = '_';
        }
      }
      return n;
    });

// ---- the spline itself ----

// Through random data on uneven nodes the interpolant passes through every node, is continuous
// with its first and second derivatives at the interior nodes, has zero curvature at the end
// nodes, and continues as a straight line with the end slope.
TEST(SplineAxisTest, NaturalCubicSplineProperties) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> gap(3.0, 30.0), val(-2.0, 2.0);
  std::vector<double> x{5.0}, y{val(rng)};
  for (int k = 1; k < 9; ++k) {
    x.push_back(x.back() + gap(rng));
    y.push_back(val(rng));
  }
  const SplineAxis axis(x);
  std::vector<double> m(x.size());
  axis.secondDerivatives(y.data(), 1, m.data());
  auto s = [&](double t) { return evaluate(axis.weights(t), y.data(), m.data(), 1); };
  const double h = 1e-4;
  auto d1 = [&](double t, double side) { return side * (s(t + side * h) - s(t)) / h; };
  auto d2 = [&](double t, double side) {
    return (s(t + 2 * side * h) - 2 * s(t + side * h) + s(t)) / (h * h);
  };
  for (std::size_t k = 0; k < x.size(); ++k) {
    EXPECT_NEAR(s(x[k]), y[k], 1e-12) << "node " << k;
    EXPECT_NEAR(d1(x[k], -1), d1(x[k], 1), 1e-3) << "slope at node " << k;
    if (k > 0 && k + 1 < x.size()) {
      EXPECT_NEAR(d2(x[k], -1), d2(x[k], 1), 2e-3) << "curvature at node " << k;
    }
  }
  EXPECT_NEAR(d2(x.front(), 1), 0, 2e-3);
  EXPECT_NEAR(d2(x.back(), -1), 0, 2e-3);
  // Straight beyond the ends, with the end slopes.
  for (const double e : {1.0, 10.0, 100.0}) {
    EXPECT_NEAR(s(x.front() - e), y.front() - e * d1(x.front(), 1), 1e-3 * e);
    EXPECT_NEAR(s(x.back() + e), y.back() + e * d1(x.back(), -1), 1e-3 * e);
  }
}

// A smooth field on the 16 px grid of 32 px windows comes back within the cubic spline's error
// between the centres, three or more centres in from the ends: the natural end condition (no
// curvature at the end centres) costs accuracy next to the ends, decaying by about 0.27 per
// centre inwards.
TEST(FieldInterpolantTest, SmoothFieldBetweenCentres) {
  const Fn fu = [](double r, double c) { return 2 * std::sin(r / 40) * std::cos(c / 50); };
  const Fn fv = [](double r, double c) { return std::cos((r + c) / 60); };
  const std::vector<double> xi = range(24.5, 16, 28), yi = range(24.5, 16, 38);
  const FieldInterpolant f(sampled(xi, yi, fu, fv));
  double worst = 0;
  for (double r = xi[3]; r <= xi[24]; r += 3.3) {
    for (double c = yi[3]; c <= yi[34]; c += 4.1) {
      double u, v;
      f.at(r, c, u, v);
      worst = std::max({worst, std::fabs(u - fu(r, c)), std::fabs(v - fv(r, c))});
    }
  }
  // Bilinear interpolation of the same field is off by up to about h^2 / 8 |f''| = 4e-2.
  EXPECT_LT(worst, 1e-3);
}

// sample() evaluates on a tensor grid, the form the pass loop uses at new window centres.
TEST(FieldInterpolantTest, SampleOnAnotherGrid) {
  const Fn fu = [](double r, double c) { return 0.5 + 0.002 * r * c / 100; };
  const Fn fv = [](double r, double) { return -0.01 * r; };
  const FieldInterpolant f(sampled(range(48.5, 32, 13), range(48.5, 32, 18), fu, fv));
  const std::vector<double> rows = range(24.5, 16, 28), cols = range(24.5, 16, 38);
  const GridField g = f.sample(rows, cols);
  ASSERT_EQ(g.xi, rows);
  ASSERT_EQ(g.yi, cols);
  ASSERT_EQ(g.u.size(), rows.size() * cols.size());
  for (std::size_t j = 0; j < cols.size(); ++j) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_NEAR(g.u[i + rows.size() * j], fu(rows[i], cols[j]), 1e-9);
      EXPECT_NEAR(g.v[i + rows.size() * j], fv(rows[i], cols[j]), 1e-9);
    }
  }
}

// ---- fields it refuses ----

TEST(FieldInterpolantTest, RejectsFieldsItCannotInterpolate) {
  const GridField good = sampled(
      range(24.5, 16, 4), range(24.5, 16, 5), [](double, double) { return 1.0; },
      [](double, double) { return 2.0; });
  struct Case {
    const char* what;
    std::function<void(GridField&)> spoil;
    const char* message;
  } cases[] = {
      {"NaN", [](GridField& f) { f.u[6] = NAN; }, "window (3, 2); validate and fill"},
      {"infinite", [](GridField& f) { f.v[0] = INFINITY; }, "window (1, 1)"},
      {"centres not increasing", [](GridField& f) { f.xi[2] = f.xi[1]; }, "increase strictly"},
      {"centre NaN", [](GridField& f) { f.yi[4] = NAN; }, "not a finite number"},
      {"too few values", [](GridField& f) { f.v.pop_back(); }, "do not match its 4 x 5 windows"},
      {"no windows", [](GridField& f) { f = GridField{}; }, "no windows"},
  };
  for (const Case& c : cases) {
    GridField f = good;
    c.spoil(f);
    try {
      const FieldInterpolant interp(f);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.what << ": " << e.what();
    }
  }
}

} // namespace
