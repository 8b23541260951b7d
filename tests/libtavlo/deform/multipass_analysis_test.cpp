// The pass loop over the real correlation, run natively on a 480 x 640 synthetic particle pair,
// with the tests' own median fill. The accuracy of the analysis as the program runs it (tiled,
// the validation unit between passes) is tested in tests/libtavlo/passes;
// bench/deform/deform_accuracy prints the full tables.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "libtavlo/deform/multipass.hpp"
#include "tests/libtavlo/deform/deform_support.hpp"

namespace {

using namespace tavlo;
using namespace tavlo::test;

class MultipassAnalysis : public ::testing::Test {
protected:
  AnalyzePass analysis() {
    return [this](ColumnView a, ColumnView b, const WindowSettings& w) {
      return analyzeFrame(inst, a, b, w);
    };
  }
  ModuleInstance inst;
};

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
