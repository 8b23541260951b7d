/*
 * Turns the keyword arguments of the Python functions into library settings, raising TypeError or
 * ValueError with the option's name in front. Analysis options go through one table: parsing
 * starts from a default request, finds the row for a given name and lets that row's reader
 * overwrite its own fields, then checks the options against each other. The same table produces
 * the defaults for display. Passes are kept as text and become a schedule only when passRun is
 * called. Jobs, formats and pairing have parsers of their own outside the table, built on the same
 * type tests.
 */
#include <cmath>

#include "options.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <thread>

#include "errors.hpp"
#include "libtavlo/checks.hpp"
#include "libtavlo/errors.hpp"
#include "libtavlo/text.hpp"

namespace tavlo::python {
namespace {

std::string typeName(py::handle obj) {
  return py::str(py::type::handle_of(obj).attr("__name__"));
}

bool isBool(py::handle v) {
  // The second test goes by the type's bare name, so an array library's boolean scalar can be
  // recognised without importing that library.
  return PyBool_Check(v.ptr()) || typeName(v) == "bool_";
}

bool isText(py::handle v) {
  return py::isinstance<py::str>(v) || py::isinstance<py::bytes>(v);
}

bool isNumber(py::handle v) {
  // Python would convert both: float("64") is 64.0 and float(True) is 1.0. Without this test a
  // string or a flag would pass as a number.
  if (isText(v) || isBool(v))
    return false;
  PyObject* f = PyNumber_Float(v.ptr());
  if (!f) {
    // The failed trial conversion leaves a Python exception pending. It has to be cleared, or it
    // would surface in a later, unrelated call.
    PyErr_Clear();
    return false;
  }
  Py_DECREF(f);
  return true;
}

// Any double is accepted, NaN and infinities included: the analysis judges the values, as it
// does for the program.
double number(py::handle v, const std::string& option) {
  if (!isNumber(v))
    throwTypeError(option + ": expected a number; got " + typeName(v));
  return py::cast<double>(py::float_(py::reinterpret_borrow<py::object>(v)));
}

std::vector<py::object> items(py::handle v) {
  std::vector<py::object> out;
  // The iterator only lends its items, so the vector takes a reference of its own to keep them
  // alive after the loop moves on.
  for (py::handle item : py::iter(v))
    out.push_back(py::reinterpret_borrow<py::object>(item));
  return out;
}

bool isSequence(py::handle v) {
  // A str or bytes object is a sequence to Python too, and would otherwise be split into
  // characters. Sets and generators do not pass, as they have no indexing.
  return !isText(v) && PySequence_Check(v.ptr());
}

// One number for both axes, or a pair (rows, columns).
std::array<double, 2> numberPair(py::handle v, const std::string& option) {
  // 32 becomes {32, 32}, while (64, 32) skips this branch and becomes {64, 32}, rows first.
  if (isNumber(v)) {
    double x = number(v, option);
    return {x, x};
  }
  if (!isSequence(v))
    throwTypeError(option + ": expected a number or a pair of numbers (rows, columns); got " +
                   typeName(v));
  std::vector<py::object> xs = items(v);
  if (xs.size() != 2)
    throwValueError(option + ": expected a number or a pair of numbers (rows, columns); got " +
                    std::to_string(xs.size()) + " values");
  return {number(xs[0], option), number(xs[1], option)};
}

void readWindow(py::handle v, AnalysisRequest& r) {
  auto [a, b] = numberPair(v, "window");
  // The first number of the pair is the one for rows, so x in the parameter names goes with rows
  // and y with columns. The overlap and max_disp readers keep the same order.
  r.parameters.nx_pixel = a;
  r.parameters.ny_pixel = b;
}

void readOverlap(py::handle v, AnalysisRequest& r) {
  auto [a, b] = numberPair(v, "overlap");
  r.parameters.overlap_x = a;
  r.parameters.overlap_y = b;
}

void readMaxDisp(py::handle v, AnalysisRequest& r) {
  auto [a, b] = numberPair(v, "max_disp");
  r.parameters.iu_max = a;
  r.parameters.iv_max = b;
}

void readMode(py::handle v, AnalysisRequest& r) {
  // Only the type is tested here; the number is stored as given, whatever its value.
  r.parameters.i_mode = number(v, "mode");
}

void readCrop(py::handle v, AnalysisRequest& r) {
  const std::string expected = "expected (row, col), the 1-based row and column of the top-left "
                               "pixel of the 480 x 640 frame";
  if (!isSequence(v))
    throwTypeError("crop: " + expected + "; got " + typeName(v));
  std::vector<py::object> xs = items(v);
  if (xs.size() != 2)
    throwValueError("crop: " + expected + "; got " + std::to_string(xs.size()) + " values");
  int rc[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    // PyIndex_Check lets through integers and objects with __index__, but no floats, so 1.0 is a
    // TypeError. Booleans are integers to Python and need their own test.
    if (isBool(xs[k]) || !PyIndex_Check(xs[k].ptr()))
      throwTypeError("crop: " + expected + "; got a " + typeName(xs[k]));
    long long n = py::cast<long long>(py::int_(xs[k]));
    // The range is tested on the wide type, before the cast to int could change the value. The
    // frame's own size is not tested here.
    if (n < 1 || n > INT_MAX)
      throwValueError("crop: " + expected + "; got " + std::string(py::repr(v)));
    rc[k] = static_cast<int>(n);
  }
  // The leading true marks the crop as given; without the option the default FrameCrop stays in
  // place.
  r.crop = {true, rc[0], rc[1]};
}

// Three spellings end up as one text: "64,32,32" is kept as it is, 3 becomes "3", and [64, 32, 32]
// becomes "64,32,32". An empty text means that no passes were asked for.
void readPasses(py::handle v, AnalysisRequest& r) {
  const std::string expected = "expected a number of passes or their windows (\"64,32,32\", or "
                               "a sequence of window sizes)";
  if (py::isinstance<py::str>(v)) {
    r.passes = py::str(v);
  } else if (!isBool(v) && PyIndex_Check(v.ptr())) {
    long long n = py::cast<long long>(py::int_(py::reinterpret_borrow<py::object>(v)));
    if (n < 1)
      throwValueError("passes: " + std::to_string(n) + " passes: at least one is needed");
    r.passes = std::to_string(n);
  } else if (isSequence(v)) {
    std::string text;
    for (const py::object& w : items(v)) {
      if (isBool(w) || !(PyIndex_Check(w.ptr()) || py::isinstance<py::str>(w)))
        throwTypeError("passes: " + expected + "; got a " + typeName(w));
      text += (text.empty() ? "" : ",") + std::string(py::str(w));
    }
    r.passes = text;
  } else {
    throwTypeError("passes: " + expected + "; got " + typeName(v));
  }
}

void readPassTolerance(py::handle v, AnalysisRequest& r) {
  const double t = number(v, "pass_tolerance");
  // Written as a negated comparison so that NaN, for which t >= 0 is false, is refused too.
  // Infinity passes that test and is caught by isfinite.
  if (!(t >= 0) || !std::isfinite(t))
    throwValueError("pass_tolerance: expected a change in px, 0 or more; got " +
                    std::string(py::repr(v)));
  r.passTolerance = t;
}

void readMaxPixels(py::handle v, AnalysisRequest& r) {
  const std::string expected = "expected a whole number of pixels from 1";
  if (isBool(v) || !PyIndex_Check(v.ptr()))
    throwTypeError("max_pixels: " + expected + "; got " + typeName(v));
  const py::int_ n(py::reinterpret_borrow<py::object>(v));
  // The comparison is made between Python integers, which have no size limit: -1 and 2**64 get the
  // ValueError below instead of failing in the cast, and 2**64 - 1 is still accepted.
  if (py::cast<bool>(n.attr("__lt__")(py::int_(1))) ||
      py::cast<bool>(n.attr("__gt__")(py::int_(UINT64_MAX))))
    throwValueError("max_pixels: " + expected + "; got " + std::string(py::repr(v)));
  r.read.maxPixels = py::cast<std::uint64_t>(n);
}

void readAllowDamaged(py::handle v, AnalysisRequest& r) {
  // Truthiness is not enough: 0, 1 and "no" are all refused.
  if (!isBool(v))
    throwTypeError("allow_damaged: expected True or False; got " + typeName(v));
  r.read.allowDamaged = py::cast<bool>(py::bool_(py::reinterpret_borrow<py::object>(v)));
}

py::object shownPair(double a, double b) {
  auto shown = [](double x) -> py::object {
    // Whole values are shown as Python integers, 32.0 as 32, and others such as 0.5 as floats. The
    // value must fit a long long, since the cast is undefined outside that range or for NaN.
    if (x == static_cast<double>(static_cast<long long>(x)))
      return py::int_(static_cast<long long>(x));
    return py::float_(x);
  };
  // Equal axes collapse to one number, which numberPair would read back as the same pair.
  if (a == b)
    return shown(a);
  return py::make_tuple(shown(a), shown(b));
}

// One row of the option table. Both members are plain function pointers, so the lambdas used for
// them cannot capture anything.
struct OptionSpec {
  const char* name;
  void (*read)(py::handle value, AnalysisRequest& r);
  py::object (*shown)(const AnalysisRequest& defaults);
};

// The row order is the order of the names in the unknown-option message and of the entries in
// optionDefaults. Options without a default value show None, which the parser also takes as "not
// given". mode passes its value twice so that shownPair gives a single number.
const OptionSpec kOptions[] = {
    {"window", readWindow,
     [](const AnalysisRequest& d) {
       return shownPair(d.parameters.nx_pixel, d.parameters.ny_pixel);
     }},
    {"overlap", readOverlap,
     [](const AnalysisRequest& d) {
       return shownPair(d.parameters.overlap_x, d.parameters.overlap_y);
     }},
    {"max_disp", readMaxDisp,
     [](const AnalysisRequest& d) { return shownPair(d.parameters.iu_max, d.parameters.iv_max); }},
    {"mode", readMode,
     [](const AnalysisRequest& d) { return shownPair(d.parameters.i_mode, d.parameters.i_mode); }},
    {"crop", readCrop, [](const AnalysisRequest&) { return py::object(py::none()); }},
    {"passes", readPasses, [](const AnalysisRequest&) { return py::object(py::none()); }},
    {"pass_tolerance", readPassTolerance,
     [](const AnalysisRequest&) { return py::object(py::none()); }},
    {"max_pixels", readMaxPixels,
     [](const AnalysisRequest& d) { return py::object(py::int_(d.read.maxPixels)); }},
    {"allow_damaged", readAllowDamaged,
     [](const AnalysisRequest& d) { return py::object(py::bool_(d.read.allowDamaged)); }},
};

} // namespace

AnalysisRequest parseAnalysisOptions(const py::dict& options, const std::string& function) {
  AnalysisRequest r;
  for (auto [key, value] : options) {
    const std::string name = py::str(key);
    auto spec = std::find_if(std::begin(kOptions), std::end(kOptions),
                             [&](const OptionSpec& s) { return name == s.name; });
    // The name is looked up before the value is tested for None, so a misspelt option raises even
    // when its value is None.
    if (spec == std::end(kOptions)) {
      std::string known;
      for (const OptionSpec& s : kOptions)
        known += std::string(known.empty() ? "" : ", ") + s.name;
      throwTypeError(function + "() got an unexpected keyword argument '" + name +
                     "' (the analysis options are " + known + ")");
    }
    if (!value.is_none())
      spec->read(value, r);
  }
  // This has to wait until the loop is over, because pass_tolerance may come before passes in the
  // dict.
  if (r.passTolerance && r.passes.empty())
    throwValueError("pass_tolerance: it applies to passes, and passes was not given");
  // The settings no analysis can use, said in the package's terms before any image is read, as
  // the program says them in its own.
  try {
    checkWindowSettings(r.parameters, SIZE_MAX, SIZE_MAX, {"window", "overlap", "max_disp", "="});
  } catch (const UsageError& e) {
    // The error's heading and its detail lines are joined with line breaks, so the single
    // ValueError carries the whole explanation.
    std::string message = e.what();
    for (const std::string& line : e.detail())
      message += "\n" + line;
    throwValueError(message);
  }
  return r;
}

std::optional<PassRun> AnalysisRequest::passRun() const {
  if (passes.empty())
    return std::nullopt;
  // The text is parsed here, not in parseAnalysisOptions, so a bad schedule raises at this call.
  // Without a given tolerance, the one of a default PassRun applies, which keeps that number in
  // one place.
  return PassRun{parsePasses(passes, parameters), passTolerance.value_or(PassRun{}.tolerance)};
}

py::dict optionDefaults() {
  // The same default construction that parsing starts from, so the displayed defaults cannot drift
  // from those in effect.
  const AnalysisRequest defaults;
  py::dict d;
  for (const OptionSpec& s : kOptions)
    d[s.name] = s.shown(defaults);
  return d;
}

int parseJobs(py::handle jobs) {
  // hardware_concurrency may return 0 when the count is unknown; the maximum keeps the result at 1
  // or more.
  if (jobs.is_none())
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  if (isBool(jobs) || !PyIndex_Check(jobs.ptr()))
    throwTypeError("jobs: expected a number of processes; got " + typeName(jobs));
  long long n = py::cast<long long>(py::int_(py::reinterpret_borrow<py::object>(jobs)));
  if (n < 0 || n > INT_MAX)
    throwValueError("jobs: " + std::to_string(n) + " is not a number of processes");
  // 0 means the same as None. The nested call ends in the first branch, so it goes one level deep.
  if (n == 0)
    return parseJobs(py::none());
  return static_cast<int>(n);
}

std::vector<Format> parseFormats(py::handle formats) {
  std::vector<std::string> names;
  if (py::isinstance<py::str>(formats)) {
    std::string text = py::str(formats);
    // Cuts at commas and trims the pieces: "csv, png" gives "csv" and "png". The last piece has no
    // comma after it, so the exit is inside the loop, and even an empty text yields one name.
    for (std::size_t start = 0;;) {
      std::size_t comma = text.find(',', start);
      names.push_back(
          trimmed(text.substr(start, comma == std::string::npos ? comma : comma - start)));
      if (comma == std::string::npos)
        break;
      start = comma + 1;
    }
  } else if (isSequence(formats)) {
    for (py::object f : items(formats)) {
      // Names from a sequence are taken whole, neither trimmed nor split at commas.
      if (!py::isinstance<py::str>(f))
        throwTypeError("formats: expected format names; got " + typeName(f));
      names.push_back(py::str(f));
    }
  } else {
    throwTypeError("formats: expected a format name or a list of them; got " + typeName(formats));
  }
  std::string known;
  for (const FormatInfo& f : tavlo::formats())
    known += std::string(known.empty() ? "" : ", ") + f.name;
  std::vector<Format> out;
  for (const std::string& n : names) {
    auto f = formatOfName(n);
    if (!f)
      throwValueError("formats: '" + n + "' is not one of " + known);
    // Repeats are dropped and the order of first mention is kept: "csv,png,csv" gives csv, png.
    // Comparing formats, not names, also merges two names of one format.
    if (std::find(out.begin(), out.end(), *f) == out.end())
      out.push_back(*f);
  }
  // Only an empty sequence gets here, since a string yields at least one name, which is either
  // added or refused above.
  if (out.empty())
    throwValueError("formats: no output format given (one of " + known + ")");
  return out;
}

Pairing parsePairing(py::handle pairing) {
  const char* expected = "'sequential', 'consecutive', 'reference', 'reference:FRAME' or 'pattern'";
  if (!py::isinstance<py::str>(pairing))
    throwTypeError(std::string("pairing: expected ") + expected + "; got " + typeName(pairing));
  const std::string p = py::str(pairing);
  if (p == "sequential")
    return {PairingMode::Sequential};
  if (p == "consecutive")
    return {PairingMode::Consecutive};
  if (p == "pattern")
    return {PairingMode::Pattern};
  if (p == "reference")
    return {PairingMode::Reference};
  // 10 is the length of "reference:". "reference:5" gives the frame text "5", uninterpreted, while
  // "reference:" with nothing after it falls through to the error.
  if (p.rfind("reference:", 0) == 0 && p.size() > 10)
    return {PairingMode::Reference, p.substr(10)};
  // No return follows, so throwValueError must not come back.
  throwValueError("pairing: '" + p + "' is not one of " + expected);
}

} // namespace tavlo::python
