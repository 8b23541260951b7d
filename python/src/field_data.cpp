/*
 * Gives Python a field that stays in C++ memory: grids and layers go out as read-only NumPy views
 * that keep their owner alive. Rendering and saving compute the results anew from the stored
 * field, then call the chosen format's renderer. Pickling takes the field apart in state and
 * rebuilds it in fromState, two functions that must agree on the order of the tuple's items.
 * bindFieldData ties all this to the Python class.
 */
#include "field_data.hpp"

#include <array>

#include <pybind11/stl.h>
#include <stdexcept>

#include "errors.hpp"
#include "images.hpp"
#include "libtavlo/output_set.hpp"
#include "libtavlo/outputs.hpp"

namespace tavlo::python {
namespace {

// The arrays made here look straight into the field's vectors, so a write from Python would change
// the field itself.
py::array readOnly(py::array a) {
  a.attr("setflags")(py::arg("write") = false);
  return a;
}

std::string formatList() {
  std::string s;
  for (const FormatInfo& f : formats())
    s += std::string(s.empty() ? "" : ", ") + f.extension;
  return s;
}

// The parameters by the names the writers use, for rebuilding a field's record.
struct ParameterSlot {
  const char* name;
  double Parameters::*member;
};
constexpr ParameterSlot kParameterSlots[] = {
    {"nx_pixel", &Parameters::nx_pixel},   {"ny_pixel", &Parameters::ny_pixel},
    {"overlap_x", &Parameters::overlap_x}, {"overlap_y", &Parameters::overlap_y},
    {"iu_max", &Parameters::iu_max},       {"iv_max", &Parameters::iv_max},
    {"i_mode", &Parameters::i_mode},
};

// The values of an array in the given element order (c_style or f_style); an (Nx, Ny) layer in
// f_style order is column-major over the grid.
template <int Order> std::vector<double> flatDoubles(py::handle values) {
  // Forcecast converts other number types to double, and Order fixes how the grid is flattened.
  // For the rows (1, 2) and (3, 4), c_style gives 1, 2, 3, 4 and f_style gives 1, 3, 2, 4, the
  // order in which a field keeps its layers.
  auto a = py::array_t<double, Order | py::array::forcecast>::ensure(values);
  if (!a)
    throw py::error_already_set();
  return {a.data(), a.data() + a.size()};
}
constexpr auto doubles = flatDoubles<py::array::c_style>;
constexpr auto layerValues = flatDoubles<py::array::f_style>;

} // namespace

py::array gridView(const std::vector<double>& values, py::handle owner) {
  const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(values.size())};
  // Passing owner as the base makes NumPy refer to the vector's memory without copying and hold a
  // reference to the owner meanwhile. The vector must not be resized while a view exists.
  return readOnly(py::array_t<double>(shape, values.data(), owner));
}

py::array layerView(const FieldData& data, const Layer& layer, py::handle owner) {
  const auto nx = static_cast<py::ssize_t>(data.field.nx());
  const auto ny = static_cast<py::ssize_t>(data.field.ny());
  const py::ssize_t item = sizeof(double);
  // Column-major over the grid, as the analysis returns it: element (i, j) is window row i,
  // window column j.
  return readOnly(py::array_t<double>({nx, ny}, {item, item * nx}, layer.values.data(), owner));
}

Results FieldData::results() const {
  return computeResults(field, quality, imageRows, info.parameters, info.options);
}

py::bytes FieldData::render(Format format) const {
  Image image;
  if (isPlotFormat(format)) {
    // Only plot formats need the picture's background, so other formats render with an empty image
    // and work for a field that has none.
    if (background.is_none())
      throwValueError(std::string("a ") + formatInfo(format).name +
                      " picture needs the first image, which this field does not carry");
    image = imageFromArray(background);
  }
  std::string bytes;
  {
    // Rendering can be long, so other Python threads may run meanwhile. Nothing in this block may
    // touch a Python object: the background was converted before it, and the bytes object is made
    // after the lock is back.
    py::gil_scoped_release nogil;
    const Results r = results();
    const PlotOptions plot;
    bytes = formatInfo(format).render(OutputData{r, info, image, plot});
  }
  return py::bytes(bytes);
}

void FieldData::save(const std::string& path, py::handle format) const {
  std::optional<Format> f;
  // An explicit format wins over the file name, so "a.txt" with the format csv is written as csv.
  // The name's ending counts only when the format is None.
  if (format.is_none()) {
    f = formatOfPath(path);
    if (!f)
      throwValueError("save: the format comes from the file name, which must end in one of " +
                      formatList() + "; got '" + path + "'");
  } else {
    f = formatOfName(py::str(format));
    if (!f)
      throwValueError("save: '" + std::string(py::str(format)) + "' is not one of " + formatList());
  }
  // The target is checked before the rendering, so a path that cannot be used fails without that
  // work.
  OutputSet::checkTarget(path);
  py::bytes bytes = render(*f);
  // The view points into the Python bytes object and is taken while the lock is held. bytes is
  // declared before nogil, so it is released only after the lock has been taken again.
  std::string_view view = bytes;
  py::gil_scoped_release nogil;
  OutputSet set;
  // The content is staged first and takes effect with commit, so both calls are needed.
  set.stageContent(path, view);
  set.commit();
}

namespace {

// The parameters as the json output records them: the analysis's, the image size when known
// and the crop (None without one).
py::dict parameterDict(const RunInfo& info) {
  py::dict p;
  for (auto& [name, value] : info.parameters.named())
    p[name] = value;
  // A size of 0 x 0 means not known and leaves the key out, whereas crop is always present, with
  // None for no crop. fromState relies on both.
  if (info.imageRows > 0 && info.imageCols > 0)
    p["image_size"] = py::list(py::make_tuple(info.imageRows, info.imageCols));
  const FrameCrop& c = info.crop;
  p["crop"] = c.enabled ? py::object(py::list(py::make_tuple(c.row, c.col, c.rows, c.cols)))
                        : py::object(py::none());
  return p;
}

} // namespace

// The pickled form: a tuple of eight items that fromState reads by position. It takes the Python
// object as well as the C++ one, because the array views need an owner.
py::tuple FieldData::state(py::handle self) const {
  py::list layers;
  for (const Layer& l : field.layers())
    layers.append(py::make_tuple(l.name, l.key, l.description, layerView(*this, l, self)));
  py::dict parameters = parameterDict(info);
  // The last item keeps this object's imageRows, which is stored apart from the image size in the
  // parameters and is used by results().
  return py::make_tuple(gridView(field.xi(), self), gridView(field.yi(), self), layers, parameters,
                        py::make_tuple(info.image1, info.image2), info.timing, background,
                        py::make_tuple(quality.corr, imageRows));
}

FieldData FieldData::fromState(const py::tuple& s) {
  // The count is checked before any item is read by position.
  if (s.size() != 8)
    throwValueError("not the state of a field");
  auto layers = s[2].cast<py::list>();
  if (layers.size() < 2)
    throwValueError("a field has at least the layers u and v");
  auto layer = [&](std::size_t k) { return layers[k].cast<py::tuple>(); };
  // u and v are the first two layers and go to the constructor as values. layerValues flattens
  // them column by column, the reverse of what layerView shows, so a field comes back in its
  // original order.
  FieldData d{
      Field(doubles(s[0]), doubles(s[1]), layerValues(layer(0)[3]), layerValues(layer(1)[3])),
      {},
      py::reinterpret_borrow<py::object>(s[6]),
      {},
      0};
  // The remaining layers keep their name, key, description and order; u and v are skipped because
  // the constructor has made them.
  for (std::size_t k = 2; k < layers.size(); ++k) {
    py::tuple l = layer(k);
    d.field.addLayer({l[0].cast<std::string>(), l[1].cast<std::string>(), l[2].cast<std::string>(),
                      layerValues(l[3])});
  }
  auto parameters = s[3].cast<py::dict>();
  // A name missing from the dictionary leaves that parameter at its default.
  for (const ParameterSlot& slot : kParameterSlots)
    if (parameters.contains(slot.name))
      d.info.parameters.*slot.member = parameters[slot.name].cast<double>();
  if (parameters.contains("image_size")) {
    auto size = parameters["image_size"].cast<std::pair<int, int>>();
    d.info.imageRows = size.first;
    d.info.imageCols = size.second;
  }
  if (parameters.contains("crop") && !parameters["crop"].is_none()) {
    auto c = parameters["crop"].cast<std::array<int, 4>>();
    // The four numbers are row, column, height and width, as parameterDict writes them; a crop
    // that is present is always an enabled one.
    d.info.crop = {true, c[0], c[1], c[2], c[3]};
  }
  auto images = s[4].cast<py::tuple>();
  d.info.image1 = images[0].cast<std::string>();
  d.info.image2 = images[1].cast<std::string>();
  d.info.timing = s[5].cast<std::vector<std::pair<std::string, double>>>();
  auto quality = s[7].cast<py::tuple>();
  d.quality.corr = quality[0].cast<std::vector<double>>();
  d.imageRows = quality[1].cast<std::size_t>();
  // The correlation has one value per window, so a 3 x 4 grid needs 12. A mismatch stops here
  // instead of reaching computeResults.
  if (d.quality.corr.size() != d.field.windows())
    throwValueError("not the state of a field: its correlation does not fit its grid");
  return d;
}

void bindFieldData(py::module_& m) {
  // A setting added to the library's parameters needs its slot here to survive pickling.
  if (Parameters{}.named().size() != std::size(kParameterSlots))
    throw std::logic_error("tavlo._core: the field's parameter slots are out of step with the "
                           "library's parameters");
  py::class_<FieldData>(m, "FieldData", "The library's field behind a tavlo.Field.")
      .def_property_readonly(
          "x",
          [](py::object self) { return gridView(self.cast<const FieldData&>().field.xi(), self); })
      .def_property_readonly(
          "y",
          [](py::object self) { return gridView(self.cast<const FieldData&>().field.yi(), self); })
      .def_property_readonly("layers",
                             [](const FieldData& d) {
                               py::list out;
                               for (const Layer& l : d.field.layers())
                                 out.append(py::make_tuple(l.name, l.key, l.description));
                               return out;
                             })
      .def("layer",
           [](py::object self, const std::string& name) -> py::object {
             const FieldData& d = self.cast<const FieldData&>();
             const Layer* l = d.field.find(name);
             // An unknown layer name gives None, not an exception.
             if (!l)
               return py::none();
             return layerView(d, *l, self);
           })
      .def_property_readonly("parameters", [](const FieldData& d) { return parameterDict(d.info); })
      .def_property_readonly(
          "images", [](const FieldData& d) { return py::make_tuple(d.info.image1, d.info.image2); })
      .def_property_readonly("timing",
                             [](const FieldData& d) {
                               py::dict t;
                               for (auto& [name, seconds] : d.info.timing)
                                 t[py::str(name)] = seconds;
                               return t;
                             })
      .def_readonly("background", &FieldData::background)
      .def("stats",
           [](const FieldData& d) {
             FieldStats s = fieldStats(d.field);
             py::dict out;
             out["windows"] = s.windows;
             out["valid"] = s.valid;
             out["rejected"] = s.rejected;
             out["mean_u"] = s.meanU;
             out["mean_v"] = s.meanV;
             out["rms_magnitude"] = s.rmsMagnitude;
             out["max_magnitude"] = s.maxMagnitude;
             return out;
           })
      .def(
          "render",
          [](const FieldData& d, const std::string& format) {
            auto f = formatOfName(format);
            if (!f)
              throwValueError("'" + format + "' is not one of " + formatList());
            return d.render(*f);
          },
          py::arg("format"))
      .def("save", &FieldData::save, py::arg("path"), py::arg("format") = py::none())
      .def(py::pickle([](py::object self) { return self.cast<const FieldData&>().state(self); },
                      [](const py::tuple& s) { return FieldData::fromState(s); }));
}

} // namespace tavlo::python
