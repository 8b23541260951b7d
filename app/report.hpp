// How the program shows errors and notes on stderr.
#pragma once

#include <string>

#include "libtavlo/errors.hpp"

namespace tavlo {

// The report of formatReport, after whatever stdout still holds.
void printReport(const ProgramError& e);
// "tavlo: note: ..." on stderr.
void printNote(const std::string& note);
// "tavlo: warning: ..." on stderr.
void printWarning(const std::string& warning);

} // namespace tavlo
