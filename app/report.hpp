// How the program shows errors and notes on stderr.
#pragma once

#include <string>

#include "libtavlo/image.hpp"

#include "libtavlo/errors.hpp"

namespace tavlo {

// The report of formatReport, after whatever stdout still holds.
void printReport(const ProgramError& e);
// "tavlo: note: ..." on stderr.
void printNote(const std::string& note);
// "tavlo: warning: ..." on stderr.
void printWarning(const std::string& warning);
// A note sink that prints each kind of note once: notes that differ only in the file they
// name at their start ("'a.tif' has 3 channels; ...") are one kind.
NoteSink onceEachNote();

} // namespace tavlo
