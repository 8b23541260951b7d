// The convention against the analysis itself, run natively: the window the analysis correlates
// lies where the user grid says, and known shifts, shears and rotations come out with the
// analytic positions, vectors and derived fields.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "libtavlo/derive/convention.hpp"
#include "libtavlo/derive/derived.hpp"
#include "libtavlo/random.hpp"
#include "tests/libtavlo/derive/native_run.hpp"
#include "tests/support/particles.hpp"

namespace {

using tavlo::UserField;
using tavlo::test::AnalysisSettingsValues;
using tavlo::test::ImagePair;
using tavlo::test::kFrameCols;
using tavlo::test::kFrameRows;

tavlo::AnalysisView viewOf(const tavlo::test::NativeResult& r) {
  return {r.xi, r.yi, r.iu, r.iv, {}};
}

class AnalysisPairs : public ::testing::Test {
protected:
  tavlo::test::ModuleInstance inst;
};

// ---- which pixels a window covers ----

// Two unrelated noise images, and bright pixels at the 0-based (row, col) in the first and
// moved by (dr, dc) in the second. A window whose template holds a bright pixel finds
// (dr, dc); one whose template misses it finds nothing in particular.
ImagePair brightPixelPair(const std::vector<std::pair<int, int>>& pixels, int dr, int dc) {
  ImagePair p{std::vector<double>(kFrameRows * kFrameCols),
              std::vector<double>(kFrameRows * kFrameCols)};
  tavlo::Random rng(5);
  for (double& v : p.im1) {
    v = rng.uniform();
  }
  for (double& v : p.im2) {
    v = rng.uniform();
  }
  for (const auto& [row, col] : pixels) {
    p.im1[row + kFrameRows * col] = 1000.0;
    p.im2[(row + dr) + kFrameRows * (col + dc)] = 1000.0;
  }
  return p;
}

// Eight bright pixels in one pair, each just inside or just outside one edge of its own
// window; the windows are four grid steps apart, so that no other bright pixel reaches a
// window's template or search region.
TEST_F(AnalysisPairs, WindowsCoverThePixelsAroundTheirUserPositions) {
  const int dr = 2, dc = -3;
  struct Shape {
    double h, w, overlap;
  } shapes[] = {{32, 32, 0.0}, {48, 24, 0.5}, {20, 30, 0.25}};
  for (const Shape& s : shapes) {
    SCOPED_TRACE(std::to_string(s.h) + "x" + std::to_string(s.w));
    const AnalysisSettingsValues p{s.h, s.w, s.overlap, s.overlap, 0, 0};
    // The grid alone: any pair of images gives it.
    const tavlo::test::NativeResult grid = runNative(inst, brightPixelPair({}, dr, dc), p);
    ASSERT_FALSE(grid.err) << tavlo::test::describe(grid.err);
    const UserField f = tavlo::toUserGrid(viewOf(grid), {});
    struct Place {
      const char* where;
      int edge;   // 0 top, 1 bottom, 2 left, 3 right
      int beyond; // 0 on the window's outermost pixels, 1 one pixel beyond them
      std::size_t r, c;
      int row = 0, col = 0;
    } places[] = {{"top row", 0, 0, 2, 3},       {"above", 0, 1, 2, 7},
                  {"bottom row", 1, 0, 2, 11},   {"below", 1, 1, 6, 3},
                  {"left column", 2, 0, 6, 7},   {"left of it", 2, 1, 6, 11},
                  {"right column", 3, 0, 10, 3}, {"right of it", 3, 1, 10, 7}};
    std::vector<std::pair<int, int>> pixels;
    for (Place& at : places) {
      const double x = f.x[f.index(at.r, at.c)], y = f.y[f.index(at.r, at.c)];
      // The claimed pixels: rows y - (h-1)/2 .. y + (h-1)/2, columns likewise, all whole.
      const double top = y - (s.h - 1) / 2, bottom = y + (s.h - 1) / 2;
      const double left = x - (s.w - 1) / 2, right = x + (s.w - 1) / 2;
      ASSERT_EQ(top, std::floor(top));
      ASSERT_EQ(left, std::floor(left));
      const int midRow = static_cast<int>(std::floor(y)), midCol = static_cast<int>(std::floor(x));
      switch (at.edge) {
      case 0:
        at.row = static_cast<int>(top) - at.beyond, at.col = midCol;
        break;
      case 1:
        at.row = static_cast<int>(bottom) + at.beyond, at.col = midCol;
        break;
      case 2:
        at.row = midRow, at.col = static_cast<int>(left) - at.beyond;
        break;
      default:
        at.row = midRow, at.col = static_cast<int>(right) + at.beyond;
      }
      pixels.emplace_back(at.row, at.col);
    }
    const tavlo::test::NativeResult res = runNative(inst, brightPixelPair(pixels, dr, dc), p);
    ASSERT_FALSE(res.err) << tavlo::test::describe(res.err);
    const UserField g = tavlo::toUserGrid(viewOf(res), {});
    for (const Place& at : places) {
      const double u = g.u[g.index(at.r, at.c)], v = g.v[g.index(at.r, at.c)];
      const bool found = std::fabs(u - dc) < 0.25 && std::fabs(v - dr) < 0.25;
      EXPECT_EQ(found, at.beyond == 0) << at.where << ": u " << u << ", v " << v;
    }
  }
}

// ---- known fields ----

// Particle images moved by a field given in the user's y-down pixel coordinates.
using Motion = std::function<std::pair<double, double>(double x, double y)>;

ImagePair movedParticles(const Motion& move, uint64_t seed = 21) {
  tavlo::ParticleSettings s;
  s.density = 0.03;
  s.sigma = 1.5;
  s.minPeak = 0.5;
  s.maxPeak = 1.0;
  s.background = 0;
  s.margin = 20;
  s.seed = seed;
  // The renderer takes 1-based (row, column) and displacements along (rows, columns).
  const tavlo::Motion rowsCols = [&](double row, double col, double& u, double& v) {
    const auto [ux, vy] = move(col - 1, row - 1);
    u = vy;
    v = ux;
  };
  const tavlo::ImagePair p = tavlo::renderParticlePair(rowsCols, s);
  return {tavlo::columnMajor(p.first), tavlo::columnMajor(p.second)};
}

struct Stats {
  double sum = 0, sq = 0, worst = 0;
  int n = 0;
  void add(double e) {
    sum += e;
    sq += e * e;
    worst = std::max(worst, std::fabs(e));
    ++n;
  }
  double mean() const { return sum / n; }
  double rms() const { return std::sqrt(sq / n); }
};

struct KnownField {
  const char* name;
  Motion move;
  // The gradient in y-down pixel coordinates.
  double dudx, dudy, dvdx, dvdy;
};

// Positions and vectors in the convention, and derived fields from the measured vectors, within
// these tolerances: vectors 0.05 px RMS and 0.3 px at worst; derived fields 3e-3 RMS and 5e-4
// in the mean over the grid (the plane's slope over 3 x 3 windows 16 px apart turns 0.03 px of
// noise into about 1e-3). The truth is taken at the true window centres; taken one pixel
// further along, at the reported centres, the shear's mean error would be 0.02 px instead of
// nothing, which the test checks it can tell apart.
TEST_F(AnalysisPairs, KnownFieldsMatchTheirAnalyticValues) {
  const double g = 0.02, th = 0.01;
  const double xc = 319.5, yc = 239.5;
  const double co = std::cos(th), sn = std::sin(th);
  const KnownField cases[] = {
      {"uniform shift",
       [](double, double) {
         return std::pair{-0.7, 1.3};
       },
       0, 0, 0, 0},
      {"shear",
       [=](double, double y) {
         return std::pair{g * (y - yc), 0.0};
       },
       0, g, 0, 0},
      {"rotation",
       [=](double x, double y) {
         return std::pair{(co - 1) * (x - xc) - sn * (y - yc), sn * (x - xc) + (co - 1) * (y - yc)};
       },
       co - 1, -sn, sn, co - 1},
  };
  for (const KnownField& k : cases) {
    SCOPED_TRACE(k.name);
    const tavlo::test::NativeResult res = runNative(inst, movedParticles(k.move), {});
    ASSERT_FALSE(res.err) << tavlo::test::describe(res.err);
    const UserField f = tavlo::toUserGrid(viewOf(res), {});
    ASSERT_EQ(f.rows, 28u);
    ASSERT_EQ(f.cols, 38u);
    EXPECT_EQ(f.x[0], 22.5);
    EXPECT_EQ(f.y[0], 22.5);
    EXPECT_EQ(f.x[f.index(27, 37)], 614.5);
    EXPECT_EQ(f.y[f.index(27, 37)], 454.5);

    Stats vec, uAtTrue, uAtReported;
    for (std::size_t i = 0; i < f.u.size(); ++i) {
      ASSERT_EQ(f.valid[i], 1) << "window " << i;
      const auto [u, v] = k.move(f.x[i], f.y[i]);
      vec.add(f.u[i] - u);
      vec.add(f.v[i] - v);
      uAtTrue.add(f.u[i] - u);
      uAtReported.add(f.u[i] - k.move(f.x[i] + 1, f.y[i] + 1).first);
    }
    EXPECT_LT(vec.rms(), 0.05);
    EXPECT_LT(vec.worst, 0.3);
    if (std::string(k.name) == "shear") {
      EXPECT_LT(std::fabs(uAtTrue.mean()), 0.005);
      EXPECT_GT(std::fabs(uAtReported.mean()), 0.015);
    }

    const std::vector<tavlo::RealLayer> d =
        tavlo::deriveFields(f, {true, true, true, false, false});
    const std::pair<const char*, double> want[] = {{"vorticity", k.dvdx - k.dudy},
                                                   {"divergence", k.dudx + k.dvdy},
                                                   {"exx", k.dudx},
                                                   {"eyy", k.dvdy},
                                                   {"exy", 0.5 * (k.dudy + k.dvdx)}};
    for (std::size_t j = 0; j < std::size(want); ++j) {
      ASSERT_EQ(d[j].name, want[j].first);
      Stats e;
      for (double value : d[j].values) {
        e.add(value - want[j].second);
      }
      EXPECT_LT(e.rms(), 3e-3) << want[j].first;
      EXPECT_LT(std::fabs(e.mean()), 5e-4) << want[j].first;
    }
  }
}

// The same rotation in millimetres per second with y up: the vorticity of a turn that looks
// clockwise on the screen is negative, in 1/s.
TEST_F(AnalysisPairs, RotationInPhysicalUnitsWithYUp) {
  const double th = 0.01, xc = 319.5, yc = 239.5;
  const double co = std::cos(th), sn = std::sin(th);
  const tavlo::test::NativeResult res = runNative(
      inst, movedParticles([=](double x, double y) {
        return std::pair{(co - 1) * (x - xc) - sn * (y - yc), sn * (x - xc) + (co - 1) * (y - yc)};
      }),
      {});
  ASSERT_FALSE(res.err) << tavlo::test::describe(res.err);
  const tavlo::Units units = tavlo::parseUnits("12.5px/mm", "10ms", std::nullopt);
  const UserField f = tavlo::toUserGrid(viewOf(res), {units, tavlo::YAxis::Up, 480});
  // The top-left window's true centre, 22.5 px right of and 456.5 px above the bottom-left
  // pixel's centre.
  EXPECT_DOUBLE_EQ(f.x[0], 22.5 * 0.08);
  EXPECT_DOUBLE_EQ(f.y[0], 456.5 * 0.08);
  // At (xc + 100, yc) px the turn moves points by sin(th) * 100 px down the image: in y-up mm/s,
  // v = -100 sin(th) * 0.08 / 0.01.
  const std::vector<tavlo::RealLayer> d =
      tavlo::deriveFields(f, {true, false, false, false, false});
  Stats vort, v;
  for (std::size_t i = 0; i < f.u.size(); ++i) {
    vort.add(d[0].values[i] - (-2 * sn / 0.01));
    const double xPx = f.x[i] / 0.08, yDownPx = 479.0 - f.y[i] / 0.08;
    const double vDown = sn * (xPx - xc) + (co - 1) * (yDownPx - yc);
    v.add(f.v[i] - (-vDown * 0.08 / 0.01));
  }
  EXPECT_EQ(d[0].unit, "1/s");
  EXPECT_LT(std::fabs(vort.mean()), 5e-4 / 0.01);
  EXPECT_LT(vort.rms(), 3e-3 / 0.01);
  EXPECT_LT(v.rms(), 0.03 * 0.08 / 0.01);
}

} // namespace
