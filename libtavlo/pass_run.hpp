// The program's multi-pass analysis of one pair: the extension analyses every frame of every
// pass (libtavlo/passes), and the result becomes a Field with the last pass's statuses.
#pragma once

#include <string>

#include "libtavlo/analyzer.hpp"
#include "libtavlo/deform/schedule.hpp"
#include "libtavlo/field.hpp"
#include "libtavlo/image.hpp"
#include "libtavlo/parameters.hpp"

namespace tavlo {

struct PassRun {
  PassSchedule schedule;
  double tolerance = 0.01; // px; the RMS change below which the passes stop
};

struct PassRunResult {
  Field field; // u, v, then "status": the last pass's validation code of every window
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
