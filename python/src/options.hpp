// Keyword options of the Python functions, read into the library's settings. Every analysis
// option lives in one table (options.cpp): a new setting of the library is one row there.
#pragma once

#include <optional>
#include <string>

#include <pybind11/pybind11.h>
#include <string>
#include <vector>

#include "libtavlo/formats.hpp"
#include "libtavlo/frame.hpp"
#include "libtavlo/parameters.hpp"
#include "libtavlo/pass_run.hpp"
#include "libtavlo/sequence.hpp"

namespace tavlo::python {

namespace py = pybind11;

// What one analysis is asked to do, besides its images.
struct AnalysisRequest {
  Parameters parameters;
  FrameCrop crop;
  std::string passes;                  // as --passes takes it; empty: one pass
  std::optional<double> passTolerance; // px; only with passes
  ReadOptions read;                    // max_pixels, allow_damaged: what image files may hold

  // The passes asked for, as `tavlo --passes` runs them; none for one pass. Raises ValueError
  // (UsageError) for a schedule that cannot work.
  std::optional<PassRun> passRun() const;
};

// Reads the options by name; None keeps an option's default. Raises TypeError for an unknown
// name (`function` names the caller, as Python does) or a value of the wrong type, ValueError
// for a value of the right type that cannot be used.
AnalysisRequest parseAnalysisOptions(const py::dict& options, const std::string& function);

// The options' names and their defaults, as the Python signatures show them.
py::dict optionDefaults();

// Worker processes: None or 0 for one per core, else a positive count.
int parseJobs(py::handle jobs);
// "csv", "csv,png" or an iterable of names.
std::vector<Format> parseFormats(py::handle formats);
Pairing parsePairing(py::handle pairing);

} // namespace tavlo::python
