#include "app/report.hpp"

#include <cstdio>

namespace tavlo {

void printReport(const ProgramError& e) {
  std::fflush(stdout);
  std::fputs(formatReport(e).c_str(), stderr);
}

void printNote(const std::string& note) {
  std::fprintf(stderr, "tavlo: note: %s\n", note.c_str());
}

void printWarning(const std::string& warning) {
  std::fprintf(stderr, "tavlo: warning: %s\n", warning.c_str());
}

} // namespace tavlo
