// The displacement-field driver, run natively on synthetic particle images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "analysis/Tavlo.h"
#include "covrt/covrt.hpp"
#include "tests/support/module_harness.hpp"
#include "tests/support/particles.hpp"

namespace {

using tavlo::test::RealMatrix;

constexpr int kRows = 480;

using tavlo::test::ImagePair;
using tavlo::test::particlePair;

struct Params {
  double nx = 32, ny = 32, ox = 0.5, oy = 0.5;
  double iu_max = 0, iv_max = 0, i_mode = 0;
};

struct Result {
  std::optional<zelrt::PendingError> err;
  RealMatrix xi, yi, iu, iv;
  double u(int ix, int iy) const { return iu.data[(ix - 1) + iu.rows * (iy - 1)]; }
  double v(int ix, int iy) const { return iv.data[(ix - 1) + iv.rows * (iy - 1)]; }
};

Result runTavlo(const tavlo::test::ModuleInstance& inst, const ImagePair& im, const Params& p) {
  zexArray_real_T* xi = tavlo::test::makeRealArray(0, 0, {});
  zexArray_real_T* yi = tavlo::test::makeRealArray(0, 0, {});
  zexArray_real_T* iu = tavlo::test::makeRealArray(0, 0, {});
  zexArray_real_T* iv = tavlo::test::makeRealArray(0, 0, {});
  auto body = [&](const zelrtStack* sp) {
    Tavlo(inst.table(), sp, im.im1.data(), im.im2.data(), p.nx, p.ny, p.ox, p.oy, p.iu_max,
          p.iv_max, p.i_mode, xi, yi, iu, iv);
    tavlo::test::keepArray(xi);
    tavlo::test::keepArray(yi);
    tavlo::test::keepArray(iu);
    tavlo::test::keepArray(iv);
  };
  Result r;
  r.err = tavlo::test::runModule(body);
  if (!r.err) {
    r.xi = tavlo::test::readRealArray(xi);
    r.yi = tavlo::test::readRealArray(yi);
    r.iu = tavlo::test::readRealArray(iu);
    r.iv = tavlo::test::readRealArray(iv);
  }
  tavlo::test::freeArray(xi);
  tavlo::test::freeArray(yi);
  tavlo::test::freeArray(iu);
  tavlo::test::freeArray(iv);
  return r;
}

bool sameBits(const RealMatrix& a, const RealMatrix& b) {
  return a.rows == b.rows && a.cols == b.cols && a.data.size() == b.data.size() &&
         std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(double)) == 0;
}

bool sameResults(const Result& a, const Result& b) {
  return sameBits(a.xi, b.xi) && sameBits(a.yi, b.yi) && sameBits(a.iu, b.iu) &&
         sameBits(a.iv, b.iv);
}

class TavloTest : public ::testing::Test {
protected:
  tavlo::test::ModuleInstance inst;
};

// ---- the grid and the first window ----

TEST_F(TavloTest, WorkedExampleGrid) {
  const ImagePair im = particlePair(0.0, 0.0);
  const Result r = runTavlo(inst, im, Params{});
  ASSERT_FALSE(r.err) << tavlo::test::describe(r.err);
  ASSERT_EQ(r.xi.rows, 1);
  ASSERT_EQ(r.xi.cols, 28);
  ASSERT_EQ(r.yi.rows, 1);
  ASSERT_EQ(r.yi.cols, 38);
  for (int k = 0; k < 28; ++k) {
    EXPECT_EQ(r.xi.data[k], 24.5 + 16 * k);
  }
  for (int k = 0; k < 38; ++k) {
    EXPECT_EQ(r.yi.data[k], 24.5 + 16 * k);
  }
  EXPECT_EQ(r.iu.rows, 28);
  EXPECT_EQ(r.iu.cols, 38);
  EXPECT_EQ(r.iv.rows, 28);
  EXPECT_EQ(r.iv.cols, 38);
}

// The first window's template is im1(8:39, 8:39) and its search region im2(1:47, 1:47): a copy
// of exactly that template pasted into an unrelated second image is found at the offset it
// was pasted at, for the two extreme offsets the search region admits.
TEST_F(TavloTest, FirstWindowTemplateAndSearchRegion) {
  const ImagePair texture = particlePair(0.0, 0.0, 7);
  const ImagePair other = particlePair(0.0, 0.0, 99);
  for (int s : {-7, 8}) {
    ImagePair im{texture.im1, other.im1};
    for (int c = 8; c <= 39; ++c) {
      for (int r = 8; r <= 39; ++r) {
        im.im2[(r + s - 1) + kRows * (c + s - 1)] = im.im1[(r - 1) + kRows * (c - 1)];
      }
    }
    const Result res = runTavlo(inst, im, Params{});
    ASSERT_FALSE(res.err) << tavlo::test::describe(res.err);
    EXPECT_NEAR(res.u(1, 1), s, 0.1) << "offset " << s;
    EXPECT_NEAR(res.v(1, 1), s, 0.1) << "offset " << s;
  }
}

// ---- accuracy on a uniform sub-pixel shift ----

struct ShiftCase {
  const char* name;
  double nx, ny;
};
void PrintTo(const ShiftCase& c, std::ostream* os) {
  *os << c.name;
}

class TavloShift : public TavloTest, public ::testing::WithParamInterface<ShiftCase> {};

struct Rms {
  double sum = 0;
  int n = 0;
  void add(double e) {
    sum += e * e;
    ++n;
  }
  double value() const { return n == 0 ? 0.0 : std::sqrt(sum / n); }
};

// +2.3 rows and -1.7 columns: iu measures along rows, iv along columns, both with their signs.
// The first grid row and column have search regions clipped along one axis only, so they are
// reported apart from the interior.
TEST_P(TavloShift, RecoversAUniformSubPixelShift) {
  const ShiftCase& c = GetParam();
  const double dr = 2.3, dc = -1.7;
  const ImagePair im = particlePair(dr, dc);
  Params p;
  p.nx = c.nx;
  p.ny = c.ny;
  const Result r = runTavlo(inst, im, p);
  ASSERT_FALSE(r.err) << tavlo::test::describe(r.err);
  Rms firstRow, firstCol, interior;
  double worst = 0;
  for (int iy = 1; iy <= r.iu.cols; ++iy) {
    for (int ix = 1; ix <= r.iu.rows; ++ix) {
      const double eu = r.u(ix, iy) - dr;
      const double ev = r.v(ix, iy) - dc;
      ASSERT_FALSE(std::isnan(eu) || std::isnan(ev)) << "window " << ix << ", " << iy;
      Rms& group = ix == 1 ? firstRow : iy == 1 ? firstCol : interior;
      group.add(eu);
      group.add(ev);
      worst = std::max({worst, std::fabs(eu), std::fabs(ev)});
    }
  }
  EXPECT_LT(interior.value(), 0.05);
  EXPECT_LT(firstRow.value(), 0.05);
  EXPECT_LT(firstCol.value(), 0.05);
  EXPECT_LT(worst, 0.25);
}

INSTANTIATE_TEST_SUITE_P(Windows, TavloShift,
                         ::testing::Values(ShiftCase{"w32x32", 32, 32}, ShiftCase{"w64x64", 64, 64},
                                           ShiftCase{"w48x24", 48, 24}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- displacement limits ----

// 48 x 24 windows with both limits 0: the limits are 16 along rows and 8 along columns (the
// search margin is 12 along both, so a row shift of 11.5 is within reach but below its limit).
// The shifts point away from the first row and column, so that every window's match stays
// inside the frame.
TEST_F(TavloTest, DefaultLimitsAreAThirdOfTheWindowExtents) {
  struct Case {
    double dr, dc;
    bool rejected;
  } cases[] = {{11.5, 0.0, false}, {0.0, 7.6, false}, {0.0, 8.4, true}, {3.0, 8.4, true}};
  for (const Case& c : cases) {
    const ImagePair im = particlePair(c.dr, c.dc);
    Params p;
    p.nx = 48;
    p.ny = 24;
    const Result r = runTavlo(inst, im, p);
    ASSERT_FALSE(r.err) << tavlo::test::describe(r.err);
    int nan = 0, near = 0;
    for (std::size_t k = 0; k < r.iu.data.size(); ++k) {
      const bool isNan = std::isnan(r.iu.data[k]);
      EXPECT_EQ(isNan, std::isnan(r.iv.data[k]));
      nan += isNan ? 1 : 0;
      near += !isNan && std::fabs(r.iu.data[k] - c.dr) < 0.1 && std::fabs(r.iv.data[k] - c.dc) < 0.1
                  ? 1
                  : 0;
    }
    const int n = static_cast<int>(r.iu.data.size());
    if (c.rejected) {
      EXPECT_EQ(nan, n) << c.dr << ", " << c.dc;
    } else {
      EXPECT_EQ(near, n) << c.dr << ", " << c.dc;
    }
  }
}

// With limits that reject nothing the raw displacements are known; each case's result must then
// be those values, or NaN in both components exactly where the rule rejects.
TEST_F(TavloTest, RejectionRule) {
  const ImagePair im = particlePair(2.3, -1.7);
  Params open;
  open.iu_max = 1e9;
  open.iv_max = 1e9;
  const Result raw = runTavlo(inst, im, open);
  ASSERT_FALSE(raw.err) << tavlo::test::describe(raw.err);
  struct Case {
    double iu_max, iv_max;
    int expectRejected; // -1: all, 0: none
  } cases[] = {
      {0.0, 5.0, -1},           // every u is non-zero
      {-1.0, 100.0, -1},        // a negative limit rejects every u that is not NaN
      {100.0, 1.0, -1},         // |v| is about 1.7
      {std::nan(""), 100.0, 0}, // a NaN limit never rejects
      {3.0, std::nan(""), 0},   //
      {100.0, 100.0, 0},        //
  };
  for (const Case& c : cases) {
    Params p;
    p.iu_max = c.iu_max;
    p.iv_max = c.iv_max;
    const Result r = runTavlo(inst, im, p);
    ASSERT_FALSE(r.err) << tavlo::test::describe(r.err);
    for (std::size_t k = 0; k < raw.iu.data.size(); ++k) {
      const double u = raw.iu.data[k], v = raw.iv.data[k];
      const bool reject = std::fabs(u) > c.iu_max || std::fabs(v) > c.iv_max;
      if (reject) {
        EXPECT_TRUE(std::isnan(r.iu.data[k]) && std::isnan(r.iv.data[k]));
      } else {
        EXPECT_EQ(r.iu.data[k], u);
        EXPECT_EQ(r.iv.data[k], v);
      }
      EXPECT_EQ(reject, c.expectRejected == -1) << c.iu_max << ", " << c.iv_max << " at " << k;
    }
  }
}

// ---- failures ----

struct FailureCase {
  const char* name;
  Params p;
  const char* identifier;
  int line, column;
  const char* array; // bounds checks: the array named
  int first, last;   // bounds checks: the record's fixed bounds
  std::vector<std::string> args;
};
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

Params with(double nx, double ny, double ox, double oy) {
  Params p;
  p.nx = nx;
  p.ny = ny;
  p.ox = ox;
  p.oy = oy;
  return p;
}

const FailureCase kFailures[] = {
    {"emptyXi",
     with(32, 32, 1, 0.5),
     "ZELRT:runTime:IndexOutOfBounds",
     42,
     11,
     "xi",
     -1,
     -1,
     {"1", "1", "0", "xi"}},
    {"emptyYi",
     with(32, 427, 0.5, 0.5),
     "ZELRT:runTime:IndexOutOfBounds",
     44,
     11,
     "yi",
     -1,
     -1,
     {"1", "1", "0", "yi"}},
    {"oddHeight",
     with(31, 32, 0.5, 0.5),
     "ZELRT:runTime:NonIntegerIndex",
     60,
     15,
     nullptr,
     0,
     0,
     {}},
    {"fractionalMargin",
     with(30, 32, 0.5, 0.5),
     "ZELRT:runTime:NonIntegerIndex",
     61,
     20,
     nullptr,
     0,
     0,
     {}},
    {"windowBelowFrame",
     with(600, 32, 1.5, 0.5),
     "ZELRT:runTime:IndexOutOfBounds",
     60,
     19,
     "im1",
     1,
     480,
     {"749", "1", "480", "im1"}},
    {"windowRightOfFrame",
     with(32, 800, 0.5, 1.5),
     "ZELRT:runTime:IndexOutOfBounds",
     60,
     28,
     "im1",
     1,
     640,
     {"999", "1", "640", "im1"}},
};

class TavloFailure : public TavloTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TavloFailure, ReportsAtTheRecordAndLeaksNothing) {
  const FailureCase& c = GetParam();
  const ImagePair im = particlePair(1.0, 1.0);
  tavlo::test::BlockCount blocks;
  const Result r = runTavlo(inst, im, c.p);
  EXPECT_TRUE(tavlo::test::matchesError(r.err, {c.identifier, "Tavlo", c.line, c.column, {}}));
  ASSERT_TRUE(r.err);
  const zelrt::Location& l = r.err->location;
  EXPECT_EQ(l.path, "analysis/Tavlo.cpp");
  if (c.array != nullptr) {
    EXPECT_EQ(l.kind, zelrt::Location::Kind::BC);
    EXPECT_EQ(l.arrayName, c.array);
    EXPECT_EQ(l.first, c.first);
    EXPECT_EQ(l.last, c.last);
    EXPECT_EQ(tavlo::test::argList(*r.err), c.args);
  } else {
    EXPECT_EQ(l.kind, zelrt::Location::Kind::DC);
    EXPECT_EQ(l.checkKind, 1);
  }
  EXPECT_TRUE(blocks.unchanged());
}

INSTANTIATE_TEST_SUITE_P(Cases, TavloFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// Exhausted memory in the driver's own arrays: after the two rows of centres, iu and iv are
// sized, the three work arrays created (record and size vector each), then the template and
// the search region of the first window sized. Each reports its record on the frame of its
// own line, and nothing of the call is left.
TEST_F(TavloTest, AllocationFailuresReportTheirRecordsOnTheirLines) {
  const struct {
    std::size_t failAt;
    int32_t line, column;
    const char* frame;
  } cases[] = {
      {3, 31, 8, "Tavlo:31"},   {4, 31, 8, "Tavlo:31"},   {5, 63, 9, "Tavlo:63"},
      {6, 63, 9, "Tavlo:63"},   {7, 60, 10, "Tavlo:60"},  {8, 60, 10, "Tavlo:60"},
      {9, 61, 10, "Tavlo:61"},  {10, 61, 10, "Tavlo:61"}, {11, 60, 10, "Tavlo:60"},
      {12, 61, 10, "Tavlo:61"},
  };
  const ImagePair im = particlePair(1.0, 1.0);
  const Params p;
  for (const auto& c : cases) {
    tavlo::test::BlockCount blocks;
    zexArray_real_T* xi = tavlo::test::makeRealArray(0, 0, {});
    zexArray_real_T* yi = tavlo::test::makeRealArray(0, 0, {});
    zexArray_real_T* iu = tavlo::test::makeRealArray(0, 0, {});
    zexArray_real_T* iv = tavlo::test::makeRealArray(0, 0, {});
    auto body = [&](const zelrtStack* sp) {
      zelrt::failAllocationAfter(c.failAt);
      Tavlo(inst.table(), sp, im.im1.data(), im.im2.data(), p.nx, p.ny, p.ox, p.oy, p.iu_max,
            p.iv_max, p.i_mode, xi, yi, iu, iv);
    };
    const auto err = tavlo::test::runModule(body);
    zelrt::failAllocationAfter(0);
    EXPECT_TRUE(tavlo::test::matchesError(
        err, {"ZELRT:runTime:OutOfMemory", "Tavlo", c.line, c.column, {c.frame}}))
        << "allocation " << c.failAt;
    tavlo::test::freeArray(xi);
    tavlo::test::freeArray(yi);
    tavlo::test::freeArray(iu);
    tavlo::test::freeArray(iv);
    EXPECT_TRUE(blocks.unchanged()) << "allocation " << c.failAt;
  }
}

// ---- what does not change the result ----

TEST_F(TavloTest, ModeValueHasNoEffect) {
  const ImagePair im = particlePair(2.3, -1.7);
  Params p;
  const Result base = runTavlo(inst, im, p);
  ASSERT_FALSE(base.err) << tavlo::test::describe(base.err);
  for (double mode : {1.0, std::nan("")}) {
    p.i_mode = mode;
    const Result r = runTavlo(inst, im, p);
    ASSERT_FALSE(r.err) << tavlo::test::describe(r.err);
    EXPECT_TRUE(sameResults(base, r)) << "i_mode " << mode;
  }
}

TEST_F(TavloTest, PassThroughLoggingLeavesResultsUnchanged) {
  const ImagePair im = particlePair(2.3, -1.7);
  const Result base = runTavlo(inst, im, Params{});
  ASSERT_FALSE(base.err);
  Result quiet;
  {
    covrt::ScopedPassThrough passThrough;
    quiet = runTavlo(inst, im, Params{});
  }
  ASSERT_FALSE(quiet.err);
  EXPECT_TRUE(sameResults(base, quiet));
}

// ---- interrupts ----

TEST_F(TavloTest, InterruptEndsTheCallAfterTheFirstWindow) {
  const ImagePair im = particlePair(2.3, -1.7);
  const Result before = runTavlo(inst, im, Params{});
  ASSERT_FALSE(before.err);
  tavlo::test::BlockCount blocks;
  int windows = 0;
  Result stopped;
  {
    covrt::ScopedLogTrace trace;
    zelrt::requestInterrupt();
    stopped = runTavlo(inst, im, Params{});
    for (const covrt::LogEvent& e : trace.events()) {
      windows += e.op == covrt::LogOp::For && e.file == 0 && e.point == 1 && e.value == 1;
    }
  }
  EXPECT_TRUE(tavlo::test::matchesError(stopped.err, {"ZELRT:runTime:Interrupted", "", 0, 0, {}}));
  EXPECT_EQ(windows, 1);
  EXPECT_TRUE(blocks.unchanged());
  const Result after = runTavlo(inst, im, Params{});
  ASSERT_FALSE(after.err) << tavlo::test::describe(after.err);
  EXPECT_TRUE(sameResults(before, after));
}

// ---- coverage of file 0 ----

// A 2 x 2 grid (240 x 320 windows, overlaps 0.5) logs, in order, every point of the driver.
TEST_F(TavloTest, CoverageEventsOfATwoByTwoGrid) {
  using covrt::LogEvent;
  using covrt::LogOp;
  const ImagePair im = particlePair(2.0, 1.0);
  Params p = with(240, 320, 0.5, 0.5);
  std::vector<LogEvent> got;
  {
    covrt::ScopedLogTrace trace;
    const Result r = runTavlo(inst, im, p);
    ASSERT_FALSE(r.err) << tavlo::test::describe(r.err);
    ASSERT_EQ(r.iu.rows, 2);
    ASSERT_EQ(r.iu.cols, 2);
    for (const LogEvent& e : trace.events()) {
      if (e.file == 0) {
        got.push_back(e);
      }
    }
  }
  // Centres 180.5, 300.5 (rows) and 240.5, 400.5 (columns); margin 60. Window rows 60..299 and
  // 180..419, columns 80..399 and 240..559: only the first row's search region is clipped (at
  // the top), and the last column's at neither side (its end 619 is inside 640).
  const bool clipTop[2] = {true, false};
  const bool clipBottom[2] = {false, false};
  const bool clipLeft[2] = {false, false};
  const bool clipRight[2] = {false, false};
  std::vector<LogEvent> want = {{LogOp::Fcn, 0, 0, 0},
                                {LogOp::BasicBlock, 0, 0, 0},
                                {LogOp::If, 0, 0, 1},
                                {LogOp::BasicBlock, 0, 1, 0},
                                {LogOp::BasicBlock, 0, 3, 0}};
  for (int iy = 0; iy < 2; ++iy) {
    want.push_back({LogOp::For, 0, 0, 1});
    want.push_back({LogOp::Cond, 0, 0, 1}); // iu_max = 0
    want.push_back({LogOp::Cond, 0, 1, 1}); // iv_max = 0
    want.push_back({LogOp::Mcdc, 0, 0, 1});
    want.push_back({LogOp::If, 0, 5, 1});
    want.push_back({LogOp::BasicBlock, 0, 13, 0});
    for (int ix = 0; ix < 2; ++ix) {
      want.push_back({LogOp::For, 0, 1, 1});
      want.push_back({LogOp::BasicBlock, 0, 4, 0});
      const bool clip[4] = {clipTop[ix], clipBottom[ix], clipLeft[iy], clipRight[iy]};
      for (int k = 0; k < 4; ++k) {
        want.push_back({LogOp::If, 0, 1 + k, clip[k] ? 1 : 0});
        if (clip[k]) {
          want.push_back({LogOp::BasicBlock, 0, 5 + 2 * k, 0});
        }
        want.push_back({LogOp::BasicBlock, 0, 6 + 2 * k, 0});
      }
      // Neither component is near its limit: both conditions false, each logged twice.
      want.push_back({LogOp::Cond, 0, 2, 0});
      want.push_back({LogOp::Cond, 0, 2, 0});
      want.push_back({LogOp::Cond, 0, 3, 0});
      want.push_back({LogOp::Cond, 0, 3, 0});
      want.push_back({LogOp::Mcdc, 0, 1, 0});
      want.push_back({LogOp::If, 0, 6, 0});
      want.push_back({LogOp::BasicBlock, 0, 16, 0});
    }
    want.push_back({LogOp::For, 0, 1, 0});
  }
  want.push_back({LogOp::For, 0, 0, 0});
  want.push_back({LogOp::BasicBlock, 0, 17, 0});
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(got[k], want[k]) << "event " << k;
  }
}

// A rejected window logs condition 2 true (twice), skips condition 3 and takes block 15.
TEST_F(TavloTest, CoverageOfARejectedWindow) {
  using covrt::LogEvent;
  using covrt::LogOp;
  const ImagePair im = particlePair(2.0, 1.0);
  Params p = with(240, 320, 0.5, 0.5);
  p.iu_max = 0.5;
  p.iv_max = 100;
  std::vector<LogEvent> conds;
  {
    covrt::ScopedLogTrace trace;
    const Result r = runTavlo(inst, im, p);
    ASSERT_FALSE(r.err) << tavlo::test::describe(r.err);
    for (const LogEvent& e : trace.events()) {
      if (e.file == 0 &&
          (e.op == LogOp::Cond || e.op == LogOp::Mcdc || (e.op == LogOp::If && e.point >= 5) ||
           (e.op == LogOp::BasicBlock && e.point >= 13 && e.point <= 16))) {
        conds.push_back(e);
      }
    }
  }
  std::vector<LogEvent> want;
  for (int iy = 0; iy < 2; ++iy) {
    // iu_max is not 0: condition 1 is never logged.
    want.push_back({LogOp::Cond, 0, 0, 0});
    want.push_back({LogOp::Mcdc, 0, 0, 0});
    want.push_back({LogOp::If, 0, 5, 0});
    want.push_back({LogOp::BasicBlock, 0, 14, 0});
    for (int ix = 0; ix < 2; ++ix) {
      want.push_back({LogOp::Cond, 0, 2, 1});
      want.push_back({LogOp::Cond, 0, 2, 1});
      want.push_back({LogOp::Mcdc, 0, 1, 1});
      want.push_back({LogOp::If, 0, 6, 1});
      want.push_back({LogOp::BasicBlock, 0, 15, 0});
      want.push_back({LogOp::BasicBlock, 0, 16, 0});
    }
  }
  EXPECT_EQ(conds, want);
}

} // namespace
