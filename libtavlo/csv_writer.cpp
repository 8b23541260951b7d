/*
 * Builds the whole csv text in memory: '#' lines with metadata, units, status words and run
 * settings, then the column names, then one line per window. The header and the cells both follow
 * the order of r.layers, which keeps names and values aligned.
 */
#include "libtavlo/derive/numbers.hpp"
#include "libtavlo/writers.hpp"

namespace tavlo {

std::string renderCsv(const Results& r, const RunInfo& info) {
  // '#' lines first: csv readers are told to skip them (comment="#"), and a person sees at
  // once what the columns mean.
  std::string out = "# tavlo displacement field: " + std::to_string(r.rows) + " x " +
                    std::to_string(r.cols) + " windows (rows x columns), one line per window, " +
                    "row by row from the top\n";
  for (const auto& [key, value] : r.metadata)
    out += "# " + key + ": " + value + "\n";
  std::string units;
  // Layers without a unit are left out of this line.
  for (const ResultLayer& l : r.layers)
    if (!l.unit.empty())
      units += (units.empty() ? "" : ", ") + l.name + " " + l.unit;
  out += "# units: " + units + "\n";
  std::string words;
  for (Status s : kAllStatuses)
    words += (words.empty() ? "" : ", ") + std::string(statusWord(s));
  out += "# status: " + words + "\n";
  for (const auto& [key, value] : runSettingsText(info))
    out += "# " + key + ": " + value + "\n";

  std::string header;
  for (const ResultLayer& l : r.layers)
    header += (header.empty() ? "" : ",") + l.name;
  out += header + "\n";
  for (std::size_t k = 0; k < r.windows(); ++k) {
    bool first = true;
    for (const ResultLayer& l : r.layers) {
      if (!first)
        out += ',';
      first = false;
      // A status column takes its words from r.status, not from the layer's values; the other
      // layers need a value for each of the r.windows() windows.
      if (l.kind == LayerKind::Status)
        out += statusWord(r.status[k]);
      else
        out += formatShortest(l.values[k]);
    }
    out += '\n';
  }
  return out;
}

} // namespace tavlo
