// The library's errors as Python exceptions, with the program's plain messages.
#pragma once

#include <pybind11/pybind11.h>
#include <string>

#include "libtavlo/errors.hpp"

namespace tavlo::python {

// The report of an error without the program's "tavlo: error: " prefix: the first line, then
// the detail lines, indented.
std::string plainMessage(const ProgramError& e);

// AnalysisError becomes tavlo.AnalysisError (identifier, message, frames), Interrupted
// KeyboardInterrupt, UsageError ValueError, IoError OSError; std::invalid_argument ValueError.
void registerTranslators();

// For bad arguments: the exception types that pybind11 translates.
[[noreturn]] void throwTypeError(const std::string& message);
[[noreturn]] void throwValueError(const std::string& message);
// FileNotFoundError (errno ENOENT) or IsADirectoryError when `path` is missing or a directory,
// with the message a reader of that file gives; nothing otherwise.
void requireFile(const std::string& path);

} // namespace tavlo::python
