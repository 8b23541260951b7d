// Multi-pass analysis with the real correlation, run natively on 480 x 640 synthetic particle
// pairs (pixel-integrated particles, diameter = 4 standard deviations), against single passes
// of the same pairs. bench/deform/deform_accuracy prints the full tables.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <stdexcept>
#include <string>

#include "libtavlo/deform/multipass.hpp"
#include "tests/libtavlo/deform/deform_support.hpp"

namespace {

using namespace tavlo;
using namespace tavlo::test;

struct PairRun {
  ErrorStats single, multi;
  MultipassResult result;
};

class MultipassAnalysis : public ::testing::Test {
protected:
  PairRun run(const DisplacementFn& d, double diameter, const char* schedule, unsigned seed = 7) {
    const test::ImagePair im = movedParticlePair(d, sigmaOfDiameter(diameter), seed);
    MultipassOptions o;
    o.convergence = 0; // every pass of the schedule
    PairRun r;
    r.result = multipass(frameView(im.im1), frameView(im.im2), parseSchedule(schedule, 0),
                         analysis(), medianFill, o);
    r.multi = fieldErrors(r.result.field, d);
    r.single =
        fieldErrors(analyzeFrame(inst, frameView(im.im1), frameView(im.im2), WindowSettings{}), d);
    return r;
  }
  AnalyzePass analysis() {
    return [this](ColumnView a, ColumnView b, const WindowSettings& w) {
      return analyzeFrame(inst, a, b, w);
    };
  }
  ModuleInstance inst;
};

// ---- peak locking: uniform sub-pixel shifts ----

struct LockingCase {
  const char* name;
  double diameter;
  double maxBias; // |mean error| of every window, per shift
};
void PrintTo(const LockingCase& c, std::ostream* os) {
  *os << c.name;
}

class PeakLocking : public MultipassAnalysis, public ::testing::WithParamInterface<LockingCase> {};

// 3 passes of 32 px windows remove the pull towards whole pixels: mean error within 0.005 px and
// RMS within 0.02 px at the shifts where a single pass is most biased (a quarter and three
// quarters of a pixel) and at half a pixel, where its random error peaks. 2 px particles
// converge more slowly (the peak fit's own bias slope is steepest) and keep a bias from the
// interpolation of their nearly unresolved images: 0.009 px at worst.
TEST_P(PeakLocking, ThreePassesOf32PxWindows) {
  const LockingCase& c = GetParam();
  for (const double s : {0.25, 0.5, 0.8}) {
    const PairRun r = run(uniformShift(s, s), c.diameter, "32,32,32");
    EXPECT_EQ(r.result.passes, 3);
    EXPECT_EQ(r.multi.missing, 0u) << "shift " << s;
    EXPECT_LE(std::fabs(r.multi.mean), c.maxBias)
        << "shift " << s << " (single pass " << r.single.mean << ")";
    EXPECT_LE(r.multi.rms, 0.02) << "shift " << s << " (single pass " << r.single.rms << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(Diameters, PeakLocking,
                         ::testing::Values(LockingCase{"d2", 2, 0.010},
                                           LockingCase{"d2_6", 2.6, 0.005},
                                           LockingCase{"d4", 4, 0.005},
                                           LockingCase{"d6", 6, 0.005}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- gradients ----

struct GradientCase {
  const char* name;
  DisplacementFn d;
};
void PrintTo(const GradientCase& c, std::ostream* os) {
  *os << c.name;
}

class Gradients : public MultipassAnalysis, public ::testing::WithParamInterface<GradientCase> {};

// Displacement that varies inside a window broadens a single pass's peak; deforming the images
// by the predictor takes the variation out. Multi-pass error at most half the single pass's.
TEST_P(Gradients, MultiPassHalvesTheError) {
  const PairRun r = run(GetParam().d, 3, "32,32,32");
  EXPECT_EQ(r.multi.missing, 0u);
  EXPECT_LE(r.multi.rms, 0.5 * r.single.rms)
      << "single pass " << r.single.rms << ", multi-pass " << r.multi.rms;
}

INSTANTIATE_TEST_SUITE_P(Fields, Gradients,
                         ::testing::Values(GradientCase{"vortex", vortexField()},
                                           GradientCase{"shear", shearField()}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- large displacements ----

// 12 px along both axes is beyond the search margin of 32 px windows (8 px): a first pass of
// 64 px windows finds it and the 32 px passes refine it.
TEST_F(MultipassAnalysis, LargeShiftWithACoarseFirstPass) {
  const PairRun r = run(uniformShift(12, -12), 3, "64,32,32");
  EXPECT_EQ(r.result.passes, 3);
  EXPECT_EQ(r.result.field.nx(), 28u);
  EXPECT_EQ(r.multi.missing, 0u);
  EXPECT_LE(r.multi.rms, 0.02);
}

// With 32 px windows from the start nothing is found, and the loop says so rather than building
// a predictor from nothing.
TEST_F(MultipassAnalysis, LargeShiftWithoutACoarsePassFailsClearly) {
  const test::ImagePair im = movedParticlePair(uniformShift(12, -12), sigmaOfDiameter(3));
  try {
    (void)multipass(frameView(im.im1), frameView(im.im2), parseSchedule("32", 3), analysis(),
                    medianFill);
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("pass 1: validation left 1064 of 1064 windows"),
              std::string::npos)
        << e.what();
  }
}

} // namespace
