/*
 * Writes errors, notes and warnings to stderr, and can drop notes whose kind was already printed.
 */
#include "app/report.hpp"

#include <cstdio>
#include <memory>
#include <set>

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

NoteSink onceEachNote() {
  // Held by shared pointer so that copies of the returned lambda consult one set.
  auto seen = std::make_shared<std::set<std::string>>();
  return [seen](const std::string& note) {
    std::string kind = note;
    if (!kind.empty() && kind[0] == '\'') {
      // "'a.tif' has 3 channels" is keyed as "has 3 channels"; without a closing quote and space,
      // the whole note is the key.
      std::size_t end = kind.find("' ", 1);
      if (end != std::string::npos)
        kind.erase(0, end + 2);
    }
    if (seen->insert(kind).second)
      printNote(note);
  };
}

} // namespace tavlo
