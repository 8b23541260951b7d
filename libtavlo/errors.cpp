#include "libtavlo/errors.hpp"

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

} // namespace tavlo
