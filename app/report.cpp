// How the program reports errors and notes on stderr.
#include <cstdio>

#include "app/errors.hpp"

namespace tavlo {

std::string formatReport(const ProgramError& e) {
  std::string out;
  if (auto* a = dynamic_cast<const AnalysisError*>(&e))
    out = "tavlo: error [" + a->identifier() + "]: " + e.what() + "\n";
  else if (dynamic_cast<const Interrupted*>(&e))
    out = "tavlo: interrupted; no output was written\n";
  else
    out = std::string("tavlo: error: ") + e.what() + "\n";
  for (const std::string& d : e.detail())
    out += (d.rfind("  ", 0) == 0 ? d : "  " + d) + "\n";
  return out;
}

void printReport(const ProgramError& e) {
  std::fflush(stdout);
  std::fputs(formatReport(e).c_str(), stderr);
}

void printNote(const std::string& note) {
  std::fprintf(stderr, "tavlo: note: %s\n", note.c_str());
}

} // namespace tavlo
