/*
 * Carries errors from C++ into Python. registerTranslators installs one handler that rethrows the
 * pending exception and chooses the Python type by the catch clause it reaches, while requireFile
 * sets the Python error itself and throws error_already_set to bring it out.
 */
#include "errors.hpp"

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace py = pybind11;

namespace tavlo::python {
namespace {

// str(e) is the plain message (an errno given to the constructor would prefix "[Errno N]");
// e.errno is still set.
void raiseOsError(PyObject* type, int error, const std::string& message) {
  py::object e = py::reinterpret_borrow<py::object>(type)(message);
  e.attr("errno") = error;
  PyErr_SetObject(type, e.ptr());
}

// Builds the exception from the Python module's own classes, so Python code can read the
// identifier and frames. It only sets the error.
void raiseAnalysisError(const AnalysisError& e) {
  py::module_ errors = py::module_::import("tavlo._errors");
  py::list frames;
  for (const ErrorFrame& f : e.frames())
    frames.append(errors.attr("Frame")(f.function, f.line, f.column));
  py::object type = errors.attr("AnalysisError");
  py::object value = type(e.identifier(), e.what(), frames);
  PyErr_SetObject(type.ptr(), value.ptr());
}

} // namespace

std::string plainMessage(const ProgramError& e) {
  std::string out = e.what();
  // A detail line that already starts with two spaces stays as it is; any other gets them.
  for (const std::string& d : e.detail())
    out += "\n" + (d.rfind("  ", 0) == 0 ? d : "  " + d);
  return out;
}

void registerTranslators() {
  py::register_exception_translator([](std::exception_ptr p) {
    if (!p)
      return;
    try {
      // The first matching clause wins, so the specific types must stay above ProgramError. An
      // exception that matches none leaves the handler and goes to the translators registered
      // before it.
      std::rethrow_exception(p);
    } catch (const AnalysisError& e) {
      raiseAnalysisError(e);
    } catch (const Interrupted&) {
      PyErr_SetNone(PyExc_KeyboardInterrupt);
    } catch (const UsageError& e) {
      PyErr_SetString(PyExc_ValueError, plainMessage(e).c_str());
    } catch (const IoError& e) {
      PyErr_SetString(PyExc_OSError, plainMessage(e).c_str());
    } catch (const ProgramError& e) {
      PyErr_SetString(PyExc_RuntimeError, plainMessage(e).c_str());
    } catch (const std::invalid_argument& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    }
  });
}

void throwTypeError(const std::string& message) {
  throw py::type_error(message);
}

void throwValueError(const std::string& message) {
  throw py::value_error(message);
}

void requireFile(const std::string& path) {
  std::error_code ec;
  // This overload reports trouble through the status and ec instead of throwing a C++ filesystem
  // error.
  auto status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status)) {
    raiseOsError(PyExc_FileNotFoundError, ENOENT, "cannot read '" + path + "': no such file");
    throw py::error_already_set();
  }
  if (std::filesystem::is_directory(status)) {
    raiseOsError(PyExc_IsADirectoryError, EISDIR, "cannot read '" + path + "': it is a directory");
    throw py::error_already_set();
  }
}

} // namespace tavlo::python
