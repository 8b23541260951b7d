// Derived fields: exact on linear fields in both y directions and in physical units, the
// stencil on a full block and at the edges, holes, and the --derive list.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "libtavlo/derive/derived.hpp"
#include "libtavlo/option_error.hpp"
#include "tests/libtavlo/derive/raw_field.hpp"

namespace {

using tavlo::DerivedSelection;
using tavlo::RealLayer;
using tavlo::UserField;
using tavlo::YAxis;

DerivedSelection all() {
  return {true, true, true, true, true};
}

const RealLayer& find(const std::vector<RealLayer>& layers, const std::string& name) {
  for (const RealLayer& l : layers) {
    if (l.name == name) {
      return l;
    }
  }
  throw std::runtime_error("no layer " + name);
}

// A linear pixel field in y-down coordinates and its constant gradient there.
struct LinearCase {
  const char* name;
  tavlo::test::PixelField field;
  double dudx, dudy, dvdx, dvdy;
};

std::vector<LinearCase> linearCases() {
  const double g = 0.03, th = 0.02, s = 0.01;
  const double c = std::cos(th), sn = std::sin(th);
  const double xc = 300, yc = 200;
  return {
      {"uniform shift",
       [](double, double) {
         return std::pair{2.5, -1.25};
       },
       0, 0, 0, 0},
      {"shear u = g y",
       [g](double, double y) {
         return std::pair{g * (y - 100), 0.0};
       },
       0, g, 0, 0},
      // A rotation by th about (xc, yc), exactly: du/dy = -sin, dv/dx = sin, du/dx = dv/dy = cos
      // - 1.
      {"rotation",
       [=](double x, double y) {
         return std::pair{(c - 1) * (x - xc) - sn * (y - yc), sn * (x - xc) + (c - 1) * (y - yc)};
       },
       c - 1, -sn, sn, c - 1},
      {"stretch along y",
       [s](double, double y) {
         return std::pair{0.0, s * y};
       },
       0, 0, 0, s},
  };
}

// Every window of a 5 x 6 grid, corners and edges included, carries the analytic values: the
// plane through a linear field is the field. With y up, y and v change sign, so du/dy and dv/dx
// do and with them vorticity and shear strain; with a time step the rates are per second and
// Green-Lagrange strain stays that of the displacement.
TEST(Derived, ExactOnLinearFieldsInBothYDirectionsAndInUnits) {
  tavlo::Units mmPerS;
  mmPerS.length = "mm";
  mmPerS.lengthPerPixel = 0.08;
  mmPerS.timeStep = 0.002;
  struct Frame {
    const char* name;
    YAxis axis;
    tavlo::Units units;
    double perTime; // factor of the gradient of velocity over that of displacement
  } frames[] = {{"y down, px", YAxis::Down, {}, 1.0},
                {"y up, px", YAxis::Up, {}, 1.0},
                {"y up, mm/s", YAxis::Up, mmPerS, 500.0}};
  for (const LinearCase& k : linearCases()) {
    const tavlo::test::RawField raw = tavlo::test::rawField(5, 6, k.field);
    for (const Frame& fr : frames) {
      SCOPED_TRACE(std::string(k.name) + ", " + fr.name);
      const UserField f = tavlo::toUserGrid(raw.view(), {fr.units, fr.axis, 480});
      const double flip = fr.axis == YAxis::Up ? -1.0 : 1.0;
      // The displacement gradient in the output's axes.
      const double ux = k.dudx, uy = flip * k.dudy, vx = flip * k.dvdx, vy = k.dvdy;
      const std::vector<RealLayer> d = tavlo::deriveFields(f, all());
      const double t = fr.perTime;
      const std::pair<const char*, double> want[] = {
          {"vorticity", (vx - uy) * t},
          {"divergence", (ux + vy) * t},
          {"exx", ux * t},
          {"eyy", vy * t},
          {"exy", 0.5 * (uy + vx) * t},
          {"Exx", ux + 0.5 * (ux * ux + vx * vx)},
          {"Eyy", vy + 0.5 * (uy * uy + vy * vy)},
          {"Exy", 0.5 * (uy + vx) + 0.5 * (ux * uy + vx * vy)},
      };
      for (const auto& [name, value] : want) {
        const RealLayer& l = find(d, name);
        for (std::size_t i = 0; i < l.values.size(); ++i) {
          ASSERT_NEAR(l.values[i], value, 1e-12 * t) << name << " at " << i;
        }
      }
    }
  }
}

// Named values for the cases above, as a reader checks them by hand: a shear of 0.03 has
// vorticity -0.03 with y down and +0.03 with y up; a rigid rotation has no Green-Lagrange strain.
TEST(Derived, SignsAndRigidRotationByHand) {
  const std::vector<LinearCase> cases = linearCases();
  const tavlo::test::RawField shear = tavlo::test::rawField(4, 4, cases[1].field);
  const auto down = tavlo::deriveFields(tavlo::toUserGrid(shear.view(), {}), all());
  const auto up =
      tavlo::deriveFields(tavlo::toUserGrid(shear.view(), {tavlo::Units{}, YAxis::Up, 480}), all());
  EXPECT_NEAR(find(down, "vorticity").values[5], -0.03, 1e-14);
  EXPECT_NEAR(find(up, "vorticity").values[5], 0.03, 1e-14);
  EXPECT_NEAR(find(down, "exy").values[5], 0.015, 1e-14);
  EXPECT_NEAR(find(up, "exy").values[5], -0.015, 1e-14);
  const tavlo::test::RawField rot = tavlo::test::rawField(4, 4, cases[2].field);
  const auto r = tavlo::deriveFields(tavlo::toUserGrid(rot.view(), {}), all());
  for (const char* name : {"Exx", "Eyy", "Exy"}) {
    EXPECT_NEAR(find(r, name).values[5], 0.0, 1e-14) << name;
  }
  EXPECT_NEAR(find(r, "vorticity").values[5], 2 * std::sin(0.02), 1e-14);
}

// On a full 3 x 3 block of a regular grid the plane's slope is the central difference averaged
// over the block's three rows (or columns); on a corner's 2 x 2 block, the mean of the two
// one-sided differences. Checked on a field with no structure.
TEST(Derived, StencilOnFullBlocksAndCorners) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> dist(-3, 3);
  const tavlo::test::RawField raw = tavlo::test::rawField(5, 6, [&](double, double) {
    return std::pair{dist(rng), dist(rng)};
  });
  const UserField f = tavlo::toUserGrid(raw.view(), {});
  const tavlo::Gradient g = tavlo::planeFitGradient(f);
  const double h = 16.0;
  auto u = [&](std::size_t r, std::size_t c) { return f.u[f.index(r, c)]; };
  auto v = [&](std::size_t r, std::size_t c) { return f.v[f.index(r, c)]; };
  for (std::size_t r = 1; r + 1 < f.rows; ++r) {
    for (std::size_t c = 1; c + 1 < f.cols; ++c) {
      double ux = 0, vy = 0;
      for (int i = -1; i <= 1; ++i) {
        ux += u(r + i, c + 1) - u(r + i, c - 1);
        vy += v(r + 1, c + i) - v(r - 1, c + i);
      }
      EXPECT_NEAR(g.dudx[f.index(r, c)], ux / (6 * h), 1e-13);
      EXPECT_NEAR(g.dvdy[f.index(r, c)], vy / (6 * h), 1e-13);
    }
  }
  EXPECT_NEAR(g.dudx[0], ((u(0, 1) - u(0, 0)) + (u(1, 1) - u(1, 0))) / (2 * h), 1e-13);
  EXPECT_NEAR(g.dvdy[0], ((v(1, 0) - v(0, 0)) + (v(1, 1) - v(0, 1))) / (2 * h), 1e-13);
}

// Invalid neighbours are left out and the fit still returns the linear field's gradient; a
// window whose valid block is on one line, or has fewer than 3 windows, or that is itself
// invalid, gets NaN.
TEST(Derived, HolesSkipInvalidNeighboursAndLeaveNaNWhereTooFew) {
  tavlo::test::RawField raw = tavlo::test::rawField(5, 6, [](double x, double y) {
    return std::pair{0.01 * x + 0.02 * y, -0.03 * x};
  });
  raw.mask.assign(30, 1);
  // Row-major picture of the mask (r down, c across), X invalid, and where a plane fits (F):
  //   . X . . X .     . . F F . .   (0,0) alone; (0,2), (0,3) three windows in an L
  //   X X X . X .     . . . F . .   (1,3) five windows
  //   . . . . X .     . . F F . .   (2,0) two; (2,1) three on a row; (2,5) three on a column
  //   X X X X X .     . . . . . F   (3,5) three not on a line
  //   . X . X . X     . . . . . .   row 4: one or two each
  const char* picture[] = {".X..X.", "XXX.X.", "....X.", "XXXXX.", ".X.X.X"};
  const char* fits[] = {"..FF..", "...F..", "..FF..", ".....F", "......"};
  for (std::size_t r = 0; r < 5; ++r) {
    for (std::size_t c = 0; c < 6; ++c) {
      raw.mask[raw.at(r, c)] = picture[r][c] == 'X' ? 0 : 1;
    }
  }
  const UserField f = tavlo::toUserGrid(raw.view(), {});
  const tavlo::Gradient g = tavlo::planeFitGradient(f);
  for (std::size_t r = 0; r < 5; ++r) {
    for (std::size_t c = 0; c < 6; ++c) {
      const std::size_t k = f.index(r, c);
      if (fits[r][c] == 'F') {
        EXPECT_NEAR(g.dudx[k], 0.01, 1e-12) << r << "," << c;
        EXPECT_NEAR(g.dudy[k], 0.02, 1e-12) << r << "," << c;
        EXPECT_NEAR(g.dvdx[k], -0.03, 1e-12) << r << "," << c;
        EXPECT_NEAR(g.dvdy[k], 0.0, 1e-12) << r << "," << c;
      } else {
        EXPECT_TRUE(std::isnan(g.dudx[k]) && std::isnan(g.dudy[k]) && std::isnan(g.dvdx[k]) &&
                    std::isnan(g.dvdy[k]))
            << r << "," << c;
      }
    }
  }
  const auto d = tavlo::deriveFields(f, all());
  const RealLayer& m = find(d, "magnitude");
  EXPECT_TRUE(std::isnan(m.values[f.index(0, 1)]));
  EXPECT_DOUBLE_EQ(m.values[f.index(0, 0)], std::hypot(f.u[0], f.v[0]));
}

TEST(Derived, LayerNamesOrderAndUnits) {
  tavlo::Units u;
  u.length = "mm";
  u.lengthPerPixel = 0.08;
  u.timeStep = 0.002;
  const tavlo::test::RawField raw = tavlo::test::rawField(3, 3, [](double, double) {
    return std::pair{1.0, 0.0};
  });
  const auto d = tavlo::deriveFields(tavlo::toUserGrid(raw.view(), {u}), all());
  const std::pair<const char*, const char*> want[] = {
      {"vorticity", "1/s"}, {"divergence", "1/s"}, {"exx", "1/s"},
      {"eyy", "1/s"},       {"exy", "1/s"},        {"Exx", "1"},
      {"Eyy", "1"},         {"Exy", "1"},          {"magnitude", "mm/s"}};
  ASSERT_EQ(d.size(), std::size(want));
  for (std::size_t k = 0; k < d.size(); ++k) {
    EXPECT_EQ(d[k].name, want[k].first);
    EXPECT_EQ(d[k].unit, want[k].second);
  }
  EXPECT_DOUBLE_EQ(find(d, "magnitude").values[4], 40.0);
  const auto px =
      tavlo::deriveFields(tavlo::toUserGrid(raw.view(), {}), {true, false, false, false, true});
  ASSERT_EQ(px.size(), 2u);
  EXPECT_EQ(px[0].unit, "1");
  EXPECT_EQ(px[1].unit, "px");
}

TEST(Derived, ParseDeriveList) {
  struct Good {
    const char* text;
    DerivedSelection want;
  } good[] = {
      {"vorticity", {true, false, false, false, false}},
      {"vorticity,divergence,strain,magnitude,green-lagrange", all()},
      {" strain , Magnitude ", {false, false, true, false, true}},
      {"strain,strain", {false, false, true, false, false}},
  };
  for (const Good& k : good) {
    const DerivedSelection s = tavlo::parseDeriveList(k.text);
    EXPECT_EQ(s.vorticity, k.want.vorticity) << k.text;
    EXPECT_EQ(s.divergence, k.want.divergence) << k.text;
    EXPECT_EQ(s.strain, k.want.strain) << k.text;
    EXPECT_EQ(s.greenLagrange, k.want.greenLagrange) << k.text;
    EXPECT_EQ(s.magnitude, k.want.magnitude) << k.text;
  }
  const std::pair<const char*, const char*> bad[] = {
      {"", "nothing to derive"},
      {"vorticity,,strain", "empty item"},
      {"vorticity,", "empty item"},
      {"vortcity", "did you mean vorticity?"},
      {"greenlagrange", "did you mean green-lagrange?"},
      {"pressure", "'pressure' is not a field that can be derived; expected a comma-separated"},
  };
  for (const auto& [text, says] : bad) {
    try {
      tavlo::parseDeriveList(text);
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const tavlo::OptionError& e) {
      EXPECT_EQ(e.option(), "--derive");
      EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
    }
  }
}

} // namespace
