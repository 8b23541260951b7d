// The program's multi-pass analysis of one pair: the extension analyses every frame of every
// pass (libtavlo/passes), and the result becomes a Field with the last pass's statuses.
#pragma once

#include <string>
#include <utility>

#include "libtavlo/analyzer.hpp"
#include "libtavlo/deform/schedule.hpp"
#include "libtavlo/field.hpp"
#include "libtavlo/image.hpp"
#include "libtavlo/parameters.hpp"
#include "libtavlo/results.hpp"

namespace tavlo {

struct PassRun {
  PassRun() = default;
  PassRun(PassSchedule s, double t) : schedule(std::move(s)), tolerance(t) {}

  PassSchedule schedule;
  double tolerance = 0.01; // px; the RMS change below which the passes stop
  // The tests between passes, on the analysis's own displacements (limits along rows and
  // columns), and the replacement that fills the predictor's outliers.
  ValidationOptions tests;
  ReplaceOptions replacement;
  // Whether the last pass's replaced windows keep their filled vectors in the result (status
  // "replaced"); otherwise they are NaN with the status of the test they failed.
  bool reportReplaced = false;
};

// The run's passes with the user's tests and replacement (results.hpp) between them, so that
// the last pass's statuses are those the user asked for.
PassRun withResultOptions(PassRun run, const ResultOptions& options);

struct PassRunResult {
  // u, v, then "status": the last pass's validation code of every window. A window that is not
  // valid in the last pass has no vector (but a reported replaced one), whatever an earlier pass
  // found there.
  Field field;
  int passes = 0;
  bool converged = false;
};

// The schedule of --passes TEXT: "3" repeats p's window three times; "64,32,32" lists the windows
// ("RxC" for unequal sides); overlaps and limits come from p. Throws UsageError naming --passes.
PassSchedule parsePasses(const std::string& text, const Parameters& p);

// The schedule's windows and limits replace those of p; p's mode goes to every call.
PassRunResult analyzeWithPasses(Analyzer& analyzer, const Image& im1, const Image& im2,
                                const Parameters& p, const PassRun& run);

} // namespace tavlo
