// A measured field as the Python package holds it: the library's field, what its writers
// record about the run, and the first image for plots.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <string>

#include "libtavlo/field.hpp"
#include "libtavlo/formats.hpp"
#include "libtavlo/results.hpp"
#include "libtavlo/writers.hpp"

namespace tavlo::python {

namespace py = pybind11;

struct FieldData {
  Field field;
  RunInfo info;
  py::object background; // the first image (2-D float64 array), or None
  // Measured on the images when the field was made, so that the field renders the program's
  // outputs (validation, statuses, quality layers) without them.
  QualityFigures quality;
  std::size_t imageRows = 0;

  // The field's results under the program's default result options.
  Results results() const;

  // The bytes of the field in `format`, from the library's writers (GIL held; released while
  // rendering).
  py::bytes render(Format format) const;
  // Writes the field to `path` as one staged file put in place when complete; the format comes
  // from `format` or else from the file name. Raises ValueError for an unknown format, OSError
  // when the file cannot be written.
  void save(const std::string& path, py::handle format) const;

  // Everything a copy needs, as plain Python values (for pickling), and back.
  py::tuple state(py::handle self) const;
  static FieldData fromState(const py::tuple& state);
};

// Read-only numpy views of the field's grid and layers, kept alive by `owner`.
py::array gridView(const std::vector<double>& values, py::handle owner);
py::array layerView(const FieldData& data, const Layer& layer, py::handle owner);

void bindFieldData(py::module_& m);

} // namespace tavlo::python
