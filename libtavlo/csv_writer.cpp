#include "libtavlo/number_text.hpp"
#include "libtavlo/writers.hpp"

namespace tavlo {

std::string renderCsv(const Field& f) {
  std::string out = "x,y";
  for (const Layer& l : f.layers())
    out += "," + l.name;
  out += '\n';
  // Row index inner, as the analysis walks the windows.
  for (std::size_t j = 0; j < f.ny(); ++j)
    for (std::size_t i = 0; i < f.nx(); ++i) {
      out += formatNumber(f.xi()[i]);
      out += ',';
      out += formatNumber(f.yi()[j]);
      for (const Layer& l : f.layers()) {
        out += ',';
        out += formatNumber(l.values[f.index(i, j)]);
      }
      out += '\n';
    }
  return out;
}

} // namespace tavlo
