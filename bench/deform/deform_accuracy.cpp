// Accuracy of single-pass against multi-pass analysis on synthetic particle pairs, the real
// analysis run natively on 480 x 640 frames.
//
// Table 1 (peak locking): uniform shifts s along rows and columns, s = 0 to 1 px in 0.05 px
// steps, particle diameters 2, 2.6, 4 and 6 px; per cell the mean error (bias) and the RMS error
// over both components of every window, single pass with 32 px windows against 3 passes of
// 32 px windows (every pass run).
// Table 2: a vortex, a linear shear and a 12 px uniform shift.
//
// deform_accuracy                 both tables (several minutes on one core)
// deform_accuracy d [d ...]       table 1 for these diameters only
// deform_accuracy fields          table 2 only
// Before these, variants of the multi-pass analysis (each option and its value):
//   --share S      the first image's share of the deformation (0: one-sided, 0.5: symmetric)
//   --gain G       the gain of the residuals of the passes before the last
//   --degree D     the image B-spline's degree (3, 5, 7)
//   --smooth 0|1   the predictor's [1 2 1] smoothing
//   --schedule S   the schedule of table 1 (default 32,32,32)
//   --tol T        the convergence threshold of table 1 (default 0: every pass)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "libtavlo/deform/multipass.hpp"
#include "tests/libtavlo/deform/deform_support.hpp"

namespace {

using namespace tavlo;
using namespace tavlo::test;

struct Outcome {
  ErrorStats single, multi;
  int passes = 0;
};

MultipassOptions variant;
const char* kSchedule = "32,32,32";

Outcome run(const ModuleInstance& inst, const DisplacementFn& d, double diameter,
            const char* schedule, double convergence) {
  const tavlo::test::ImagePair im = movedParticlePair(d, sigmaOfDiameter(diameter));
  const AnalyzePass analyze = [&](ColumnView a, ColumnView b, const WindowSettings& w) {
    return analyzeFrame(inst, a, b, w);
  };
  MultipassOptions o = variant;
  o.convergence = convergence;
  const MultipassResult r = multipass(frameView(im.im1), frameView(im.im2),
                                      parseSchedule(schedule, 0), analyze, medianFill, o);
  Outcome out;
  out.multi = fieldErrors(r.field, d);
  out.passes = r.passes;
  out.single =
      fieldErrors(analyzeFrame(inst, frameView(im.im1), frameView(im.im2), WindowSettings{}), d);
  return out;
}

} // namespace

int main(int argc, char** argv) {
  std::vector<double> diameters;
  variant.convergence = 0;
  for (; argc > 2 && argv[1][0] == '-' && argv[1][1] == '-'; argc -= 2, argv += 2) {
    const std::string o = argv[1];
    if (o == "--gain")
      variant.intermediateGain = std::atof(argv[2]);
    else if (o == "--degree")
      variant.deform.degree = std::atoi(argv[2]);
    else if (o == "--smooth")
      variant.smoothPredictor = std::atoi(argv[2]) != 0;
    else if (o == "--schedule")
      kSchedule = argv[2];
    else if (o == "--tol")
      variant.convergence = std::atof(argv[2]);
    else if (o == "--share")
      variant.deform.firstShare = std::atof(argv[2]);
  }
  const bool fieldsOnly = argc == 2 && std::string(argv[1]) == "fields";
  for (int k = 1; k < argc && !fieldsOnly; ++k) {
    diameters.push_back(std::atof(argv[k]));
  }
  const bool all = argc == 1;
  if (all) {
    diameters = {2, 2.6, 4, 6};
  }
  ModuleInstance inst;
  if (!diameters.empty()) {
    std::printf("Table 1: uniform shift s (rows and columns), error of all windows, px\n");
    std::printf("%5s %5s | %9s %8s | %9s %8s\n", "d", "s", "1p mean", "1p rms", "3p mean",
                "3p rms");
  }
  for (const double d : diameters) {
    double worstBias1 = 0, worstRms1 = 0, worstBias3 = 0, worstRms3 = 0;
    for (int k = 0; k <= 20; ++k) {
      const double s = 0.05 * k;
      const Outcome o = run(inst, uniformShift(s, s), d, kSchedule, variant.convergence);
      std::printf("%5.1f %5.2f | %+9.4f %8.4f | %+9.4f %8.4f\n", d, s, o.single.mean, o.single.rms,
                  o.multi.mean, o.multi.rms);
      worstBias1 = std::max(worstBias1, std::fabs(o.single.mean));
      worstRms1 = std::max(worstRms1, o.single.rms);
      worstBias3 = std::max(worstBias3, std::fabs(o.multi.mean));
      worstRms3 = std::max(worstRms3, o.multi.rms);
    }
    std::printf("%5.1f worst | %9.4f %8.4f | %9.4f %8.4f\n", d, worstBias1, worstRms1, worstBias3,
                worstRms3);
  }
  if (!all && !fieldsOnly) {
    return 0;
  }
  struct Named {
    const char* name;
    DisplacementFn d;
    const char* schedule;
  };
  const Named cases[] = {
      {"vortex", vortexField(), "32,32,32"},
      {"linear shear", shearField(), "32,32,32"},
      {"uniform 12 px", uniformShift(12, -12), "64,32,32"},
  };
  std::printf("\nTable 2: error of all windows, particle diameter 3 px, px\n");
  std::printf("(a single pass of 32 px windows; lost: windows without a displacement)\n");
  std::printf("%-14s %-9s | %9s %8s %5s | %9s %8s %5s %6s\n", "field", "schedule", "1p mean",
              "1p rms", "lost", "mp mean", "mp rms", "lost", "passes");
  for (const Named& c : cases) {
    const Outcome o = run(inst, c.d, 3, c.schedule, 0);
    std::printf("%-14s %-9s | %+9.4f %8.4f %5zu | %+9.4f %8.4f %5zu %6d\n", c.name, c.schedule,
                o.single.mean, o.single.rms, o.single.missing, o.multi.mean, o.multi.rms,
                o.multi.missing, o.passes);
  }
  return 0;
}
