// The multi-pass analysis through tiling and the real validation, the native analysis as the
// frame analyzer, on pixel-integrated particle pairs (diameter = 4 standard deviations),
// against one pass of the same pipeline on the same pair.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>

#include "libtavlo/frame_size.hpp"
#include "libtavlo/passes/multipass_analysis.hpp"
#include "tests/libtavlo/deform/deform_support.hpp"

namespace {

using namespace tavlo;
using namespace tavlo::test;

struct Pair {
  test::ImagePair im;
  int rows, cols;
  ColumnView first() const { return {im.im1, rows, cols}; }
  ColumnView second() const { return {im.im2, rows, cols}; }
};

Pair makePair(const DisplacementFn& d, double diameter, int rows = tavlo::kFrameRows,
              int cols = tavlo::kFrameCols) {
  return {movedParticlePair(d, sigmaOfDiameter(diameter), 7, 0.03, rows, cols), rows, cols};
}

class PassesTest : public ::testing::Test {
protected:
  FrameAnalyzer frames() {
    return [this](std::span<const double> a, std::span<const double> b, const WindowSettings& w) {
      ++calls;
      return analyzeFrame(inst, {a, tavlo::kFrameRows, tavlo::kFrameCols},
                          {b, tavlo::kFrameRows, tavlo::kFrameCols}, w);
    };
  }
  MultipassAnalysis run(const Pair& p, const char* schedule, int passes = 0,
                        MultipassAnalysisOptions o = everyPass()) {
    return analyzeMultipass(p.first(), p.second(), parseSchedule(schedule, passes), frames(), o);
  }
  static MultipassAnalysisOptions everyPass() {
    MultipassAnalysisOptions o;
    o.loop.convergence = 0;
    return o;
  }
  ModuleInstance inst;
  int calls = 0;
};

struct Compared {
  ErrorStats single, multi;
  MultipassAnalysis result;
};

class Accuracy : public PassesTest {
protected:
  Compared compare(const Pair& p, const DisplacementFn& d, const char* schedule,
                   const MultipassAnalysisOptions& o = everyPass()) {
    Compared c;
    c.result = run(p, schedule, 0, o);
    c.multi = fieldErrors(c.result.field, d);
    c.single = fieldErrors(run(p, "32", 1, o).field, d);
    return c;
  }
};

// ---- peak locking: uniform sub-pixel shifts, 3 passes of 32 px windows ----

struct LockingCase {
  const char* name;
  double diameter;
  double maxBias = 0.005; // |mean error|, px
};
void PrintTo(const LockingCase& c, std::ostream* os) {
  *os << c.name;
}

class PeakLocking : public Accuracy, public ::testing::WithParamInterface<LockingCase> {};

// A quarter of a pixel is where one pass's pull to whole pixels is strongest, half a pixel
// where its random error peaks; 2 px particles, nearly unresolved, are where the image
// interpolation and the peak fit leave the most bias.
TEST_P(PeakLocking, ThreePassesRemoveTheBias) {
  for (const double s : {0.25, 0.5}) {
    const Compared c =
        compare(makePair(uniformShift(s, s), GetParam().diameter), uniformShift(s, s), "32,32,32");
    std::printf("shift %.2f, %.1f px particles: bias %.4f -> %.4f px, RMS %.4f -> %.4f px\n", s,
                GetParam().diameter, c.single.mean, c.multi.mean, c.single.rms, c.multi.rms);
    EXPECT_EQ(c.result.passes, 3);
    EXPECT_EQ(c.multi.missing, 0u) << "shift " << s;
    EXPECT_LE(std::fabs(c.multi.mean), GetParam().maxBias) << "shift " << s;
    EXPECT_LE(c.multi.rms, 0.02) << "shift " << s;
  }
}

INSTANTIATE_TEST_SUITE_P(Diameters, PeakLocking,
                         ::testing::Values(LockingCase{"d2", 2}, LockingCase{"d2_6", 2.6},
                                           LockingCase{"d4", 4}, LockingCase{"d6", 6}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- pairs larger than one frame: every pass is tiled ----

struct LargeCase {
  const char* name;
  DisplacementFn d;
  const char* schedule;
  double maxRms;         // px; 0: at most half the single pass's RMS
  std::size_t finalRows; // window rows of the output grid
};
void PrintTo(const LargeCase& c, std::ostream* os) {
  *os << c.name;
}

class LargePair : public Accuracy, public ::testing::WithParamInterface<LargeCase> {};

// In-window gradients (vortex, shear) broaden one pass's peak; the deformation takes them out.
// A 12 px shift is beyond the search margin of 32 px windows (8 px): a first pass of 64 px
// windows finds it, the 32 px passes refine it.
TEST_P(LargePair, MultiPassOn600x800) {
  const LargeCase& c = GetParam();
  const Compared r = compare(makePair(c.d, 3, 600, 800), c.d, c.schedule);
  std::printf("%s: RMS %.4f (single pass) -> %.4f px\n", c.name, r.single.rms, r.multi.rms);
  EXPECT_EQ(r.result.passes, 3);
  EXPECT_EQ(r.result.field.nx(), c.finalRows);
  EXPECT_GT(calls, 3 * 2) << "every pass is cut into several frames";
  EXPECT_EQ(r.multi.missing, 0u);
  EXPECT_LE(r.multi.rms, c.maxRms > 0 ? c.maxRms : 0.5 * r.single.rms)
      << "single pass " << r.single.rms;
}

INSTANTIATE_TEST_SUITE_P(
    Fields, LargePair,
    // Every case with the default validation. The shear's 0.4 px from window to window is
    // what a plain median test fails the edge rows for; replaced by their neighbours, one step
    // inwards on the gradient, they would feed the predictor a 0.4 px error there every pass.
    ::testing::Values(LargeCase{"vortex", vortexField(), "32,32,32", 0, 35},
                      LargeCase{"shear", shearField(0.025, 0.3), "32,32,32", 0, 35},
                      LargeCase{"shift12", uniformShift(12, -12), "64,32,32", 0.02, 35}),
    [](const auto& info) { return std::string(info.param.name); });

// The program's own path on one frame: default validation and convergence, 2.6 px particles.
// A gradient across the windows must not cost accuracy anywhere: not at the field's edge rows
// (a median test that fails them there feeds replaced vectors to the predictor), and not in the
// middle (a predictor placed at the reported window centres instead of the middles of the
// pixels correlated is off by the gradient times one pixel, everywhere).
TEST_F(Accuracy, ShearWithTheDefaultValidation) {
  for (const double gamma : {0.01, 0.025}) {
    const DisplacementFn d = shearField(gamma, 0.3);
    const Compared c = compare(makePair(d, 2.6), d, "32,32,32", MultipassAnalysisOptions{});
    std::printf("shear %.3f: RMS %.4f (single pass) -> %.4f px, mean %.4f -> %.4f px\n", gamma,
                c.single.rms, c.multi.rms, c.single.mean, c.multi.mean);
    EXPECT_EQ(c.multi.missing, 0u) << gamma;
    EXPECT_LE(c.multi.rms, 0.5 * c.single.rms) << gamma;
    EXPECT_LE(c.multi.rms, 0.025) << gamma;
    EXPECT_LE(std::fabs(c.multi.mean), 0.003) << gamma;
  }
}

// ---- statuses ----

// A window whose last pass failed is not reported valid because earlier passes measured it:
// the frame analyzer loses a block of windows in the last pass only.
TEST_F(PassesTest, TheLastPassDecidesTheStatus) {
  const Pair p = makePair(uniformShift(0.3, 0.2), 4);
  const FrameAnalyzer native = frames();
  int frame = 0;
  const FrameAnalyzer lossy = [&](std::span<const double> a, std::span<const double> b,
                                  const WindowSettings& w) {
    GridField g = native(a, b, w);
    if (++frame == 3) {
      for (std::size_t j = 10; j < 14; ++j) {
        for (std::size_t i = 10; i < 14; ++i) {
          g.u[i + g.nx() * j] = g.v[i + g.nx() * j] = NAN;
        }
      }
    }
    return g;
  };
  for (const bool reportReplaced : {true, false}) {
    frame = 0;
    MultipassAnalysisOptions o = everyPass();
    o.reportReplaced = reportReplaced;
    const MultipassAnalysis r =
        analyzeMultipass(p.first(), p.second(), parseSchedule("32", 3), lossy, o);
    ASSERT_EQ(r.passes, 3);
    std::size_t valid = 0;
    for (std::size_t j = 0; j < r.field.ny(); ++j) {
      for (std::size_t i = 0; i < r.field.nx(); ++i) {
        const std::size_t k = i + r.field.nx() * j;
        const bool lost = i >= 10 && i < 14 && j >= 10 && j < 14;
        if (lost) {
          EXPECT_EQ(r.status[k], Status::replaced) << i << ", " << j;
          EXPECT_EQ(std::isnan(r.field.u[k]), !reportReplaced) << i << ", " << j;
        }
        valid += r.status[k] == Status::valid;
      }
    }
    EXPECT_GE(valid, r.field.windows() - 16 - 10) << "the rest stays valid";
  }
}

// Masked windows have nothing to measure and are never filled for the output, yet the
// predictor needs a value there: the pass series runs through and the windows around the
// masked block are as accurate as elsewhere.
TEST_F(PassesTest, MaskedWindowsStayOutOfTheOutput) {
  const DisplacementFn d = uniformShift(1.3, -2.6);
  const Pair p = makePair(d, 3);
  MultipassAnalysisOptions o = everyPass();
  PixelMask mask(tavlo::kFrameRows, tavlo::kFrameCols);
  for (int c = 200; c <= 360; ++c) {
    for (int r = 150; r <= 300; ++r) {
      mask.exclude(r, c);
    }
  }
  o.validation.mask = mask;
  const MultipassAnalysis r = run(p, "32", 3, o);
  const StatusCounts n = countStatuses(r.status);
  EXPECT_GT(n[Status::masked], 40u);
  for (std::size_t k = 0; k < r.status.size(); ++k) {
    if (r.status[k] == Status::masked) {
      EXPECT_TRUE(std::isnan(r.field.u[k]) && std::isnan(r.field.v[k]));
    }
  }
  const ErrorStats e = fieldErrors(r.field, d);
  EXPECT_EQ(e.missing, n[Status::masked]);
  EXPECT_LE(e.rms, 0.05);
}

// ---- bad input: refused before any frame is analysed ----

TEST_F(PassesTest, RefusesWhatCannotWorkBeforeAnyAnalysis) {
  const Pair p = makePair(uniformShift(0.3, 0.2), 4);
  MultipassAnalysisOptions badMedian;
  badMedian.validation.tests.medianThreshold = -1;
  MultipassAnalysisOptions wrongMask;
  wrongMask.validation.mask = PixelMask(100, 100);
  struct Case {
    const char* name;
    PassSchedule schedule;
    MultipassAnalysisOptions options;
    const char* message;
  } cases[] = {
      {"no pass", PassSchedule{}, {}, "the schedule has no pass"},
      {"growing",
       PassSchedule{{WindowSettings{32, 32}, WindowSettings{64, 64}}},
       {},
       "pass 2: window 64x64 is larger than 32x32 in pass 1"},
      {"median", parseSchedule("32", 2), badMedian, "median"},
      {"mask", parseSchedule("32", 2), wrongMask, "the mask is 100 x 100 pixels"},
  };
  for (const Case& c : cases) {
    calls = 0;
    try {
      (void)analyzeMultipass(p.first(), p.second(), c.schedule, frames(), c.options);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.name << ": " << e.what();
    }
    EXPECT_EQ(calls, 0) << c.name;
  }
}

} // namespace
