// The user grid: orientation, order, origin, y direction, units, validity and the printed
// form of quantised values.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>

#include "libtavlo/derive/convention.hpp"
#include "libtavlo/derive/numbers.hpp"
#include "libtavlo/derive/units.hpp"
#include "tests/libtavlo/derive/raw_field.hpp"

namespace {

using tavlo::GridOptions;
using tavlo::UserField;
using tavlo::YAxis;
using tavlo::test::RawField;

// Distinct values everywhere: iu (along rows) = 10 r + c + 0.25, iv (along columns) = -(10 r +
// c) - 0.5, on 2 x 3 windows.
RawField sample() {
  RawField raw;
  raw.xi = {24.5, 40.5};
  raw.yi = {24.5, 40.5, 56.5};
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 2; ++r) {
      raw.iu.push_back(10 * r + c + 0.25);
      raw.iv.push_back(-(10 * r + c) - 0.5);
    }
  }
  return raw;
}

struct OrientationCase {
  const char* name;
  YAxis axis;
  std::size_t imageRows;
  tavlo::Units units;
  // Expected mapping of the raw values at window (r, c).
  double lengthPerPx, vectorPerPx;
};

TEST(UserGrid, OrientationOrderOriginAndUnits) {
  tavlo::Units mm;
  mm.length = "mm";
  mm.lengthPerPixel = 0.08;
  tavlo::Units mmPerS = mm;
  mmPerS.timeStep = 0.002;
  const OrientationCase cases[] = {
      {"pixels, y down", YAxis::Down, 0, tavlo::Units{}, 1.0, 1.0},
      {"pixels, y up", YAxis::Up, 480, tavlo::Units{}, 1.0, 1.0},
      {"mm, y down", YAxis::Down, 0, mm, 0.08, 0.08},
      {"mm/s, y up on a 1000-row image", YAxis::Up, 1000, mmPerS, 0.08, 40.0},
  };
  const RawField raw = sample();
  for (const OrientationCase& k : cases) {
    SCOPED_TRACE(k.name);
    const UserField f = tavlo::toUserGrid(raw.view(), {k.units, k.axis, k.imageRows});
    ASSERT_EQ(f.rows, 2u);
    ASSERT_EQ(f.cols, 3u);
    const bool up = k.axis == YAxis::Up;
    for (std::size_t r = 0; r < 2; ++r) {
      for (std::size_t c = 0; c < 3; ++c) {
        const std::size_t i = r * 3 + c; // row-major
        const std::size_t in = r + 2 * c;
        // 0-based true centres: the window reported at 24.5 covers 1-based rows 8..39.
        const double rowPx = raw.xi[r] - 2.0;
        const double colPx = raw.yi[c] - 2.0;
        EXPECT_DOUBLE_EQ(f.x[i], colPx * k.lengthPerPx);
        EXPECT_DOUBLE_EQ(f.y[i], (up ? (k.imageRows - 1.0) - rowPx : rowPx) * k.lengthPerPx);
        EXPECT_DOUBLE_EQ(f.u[i], raw.iv[in] * k.vectorPerPx);
        EXPECT_DOUBLE_EQ(f.v[i], (up ? -raw.iu[in] : raw.iu[in]) * k.vectorPerPx);
        EXPECT_EQ(f.valid[i], 1);
      }
    }
  }
  // The first window: rows and columns 8..39 (1-based) have their middle at 22.5, 0-based.
  const UserField f = tavlo::toUserGrid(raw.view(), {});
  EXPECT_EQ(f.x[0], 22.5);
  EXPECT_EQ(f.y[0], 22.5);
  EXPECT_EQ(f.x[1], 38.5); // along the first window row, x grows
  EXPECT_EQ(f.y[3], 38.5); // the second window row lies further down
}

TEST(UserGrid, MaskAndRejectedWindowsAreInvalid) {
  RawField raw = sample();
  raw.iu[raw.at(0, 1)] = NAN; // rejected by the analysis: both components NaN there
  raw.iv[raw.at(0, 1)] = NAN;
  raw.iv[raw.at(1, 0)] = NAN; // one component alone is enough to make a window invalid
  raw.mask.assign(6, 1);
  raw.mask[raw.at(1, 2)] = 0; // removed by validation, values still there
  const UserField f = tavlo::toUserGrid(raw.view(), {});
  const std::uint8_t want[] = {1, 0, 1, 0, 1, 0}; // row-major
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(f.valid[i], want[i]) << i;
    EXPECT_EQ(std::isnan(f.u[i]), want[i] == 0) << i;
    EXPECT_EQ(std::isnan(f.v[i]), want[i] == 0) << i;
    EXPECT_FALSE(std::isnan(f.x[i]) || std::isnan(f.y[i])) << i;
  }
}

TEST(UserGrid, RejectsInconsistentInput) {
  RawField raw = sample();
  raw.iu.pop_back();
  EXPECT_THROW(tavlo::toUserGrid(raw.view(), {}), std::invalid_argument);
  raw = sample();
  raw.mask.assign(5, 1);
  EXPECT_THROW(tavlo::toUserGrid(raw.view(), {}), std::invalid_argument);
  EXPECT_THROW(tavlo::toUserGrid(sample().view(), {tavlo::Units{}, YAxis::Up, 0}),
               std::invalid_argument);
}

// A peak found at 41.241 in a surface whose zero-displacement position is 40 comes out of the
// analysis as 1.2409999999999997; the user grid carries 1.241 and prints it so.
TEST(UserGrid, QuantisedValuesPrintInTheirShortestExactForm) {
  volatile double peak = 41.241;
  const double analysed = peak - 40.0;
  ASSERT_NE(tavlo::formatShortest(analysed), "1.241"); // the noise this removes is real
  RawField raw;
  raw.xi = {24.5};
  raw.yi = {24.5, 40.5};
  raw.iu = {analysed, -0.5};
  raw.iv = {1.2345678, 3.0};
  const UserField f = tavlo::toUserGrid(raw.view(), {});
  EXPECT_EQ(tavlo::formatShortest(f.v[0]), "1.241");
  EXPECT_EQ(tavlo::formatShortest(f.v[1]), "-0.5");
  EXPECT_EQ(f.u[0], 1.2345678); // not a thousandth: left as it is
  EXPECT_EQ(tavlo::formatShortest(f.x[1]), "38.5");
}

TEST(Numbers, ShortestFormatRoundTripsAndNamesSpecialValues) {
  const std::pair<double, const char*> cases[] = {
      {1.241, "1.241"},
      {0.1 + 0.2, "0.30000000000000004"},
      {22.5, "22.5"},
      {-0.0, "0"},
      {1e-300, "1e-300"},
      {NAN, "NaN"},
      {INFINITY, "Inf"},
      {-INFINITY, "-Inf"},
      {123456789.0, "123456789"},
  };
  for (const auto& [v, text] : cases) {
    EXPECT_EQ(tavlo::formatShortest(v), text);
  }
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> dist(-1e6, 1e6);
  for (int k = 0; k < 2000; ++k) {
    const double v = dist(rng) / (1 + k);
    const std::string s = tavlo::formatShortest(v);
    ASSERT_EQ(std::stod(s), v) << s;
  }
}

TEST(UserGrid, MetadataStatesTheConventionAndUnits) {
  tavlo::Units u;
  u.length = "mm";
  u.lengthPerPixel = 0.08;
  u.timeStep = 0.002;
  const UserField up = tavlo::toUserGrid(sample().view(), {u, YAxis::Up, 480});
  std::vector<std::pair<std::string, std::string>> m = tavlo::conventionMetadata(up);
  auto value = [&m](const std::string& key) {
    for (const auto& [k, v] : m) {
      if (k == key) {
        return v;
      }
    }
    return std::string("(missing)");
  };
  EXPECT_EQ(value("vector_unit"), "mm/s");
  EXPECT_EQ(value("position_unit"), "mm");
  EXPECT_EQ(value("vector_quantity"), "velocity");
  EXPECT_EQ(value("time_step"), "0.002 s");
  EXPECT_NE(value("origin").find("bottom-left"), std::string::npos);
  EXPECT_NE(value("vectors").find("upward"), std::string::npos);
  m = tavlo::conventionMetadata(tavlo::toUserGrid(sample().view(), {}));
  EXPECT_NE(value("origin").find("top-left"), std::string::npos);
  EXPECT_EQ(value("vector_unit"), "px");
  EXPECT_EQ(value("vector_quantity"), "displacement");
}

} // namespace
