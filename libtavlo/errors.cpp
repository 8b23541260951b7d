#include "libtavlo/errors.hpp"

namespace tavlo {

std::string formatReport(const ProgramError& e) {
  std::string out;
  // The analysis's own identifier and the place it was raised are for whoever digs into it:
  // they follow the plain first line.
  if (auto* a = dynamic_cast<const AnalysisError*>(&e)) {
    out = std::string("tavlo: error: the analysis failed: ") + e.what() + "\n";
    if (!a->identifier().empty())
      out += "  error identifier: " + a->identifier() + "\n";
  } else if (dynamic_cast<const Interrupted*>(&e))
    out = "tavlo: interrupted; no output was written\n";
  else
    out = std::string("tavlo: error: ") + e.what() + "\n";
  for (const std::string& d : e.detail())
    out += (d.rfind("  ", 0) == 0 ? d : "  " + d) + "\n";
  return out;
}

} // namespace tavlo
