/*
 * Renders the grid layers as one Tecplot text: title, variable list, metadata records, zone line,
 * then a line of values for each grid point. The values on a point's line follow the order of the
 * variable list (x, y, reals, bytes, ints), because a reader of the format matches them by
 * position. renderTecplot builds the whole text before writeTecplot touches the stream, so input
 * that makes it throw leaves nothing half written.
 */
#include "libtavlo/derive/tecplot.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "libtavlo/derive/numbers.hpp"

namespace tavlo {
namespace {

// The text is quoted without any escaping, so a double quote would end it early and a line break
// would split the record. The unsigned type keeps UTF-8 bytes, which are 0x80 and above, out of
// the control range.
std::string quotedText(std::string_view s, const char* what) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F || c == '"') {
      throw std::invalid_argument(std::string("Tecplot ") + what + " must be plain text");
    }
  }
  return "\"" + std::string(s) + "\"";
}

std::string variable(const std::string& name, const std::string& unit) {
  return unit.empty() ? "\"" + name + "\"" : "\"" + name + " [" + unit + "]\"";
}

bool isNaN(double v) {
  return std::isnan(v);
}

void appendNumber(std::string& line, double v) {
  line += std::isnan(v) ? "0" : formatShortest(v);
}

} // namespace

std::string renderTecplot(const GridLayers& g, std::string_view title, std::string_view zone) {
  g.check();
  std::string out = "TITLE = " + quotedText(title, "title") + "\n";
  out += "VARIABLES = " + variable(g.x.name, g.x.unit) + " " + variable(g.y.name, g.y.unit);
  for (const RealLayer& l : g.reals) {
    out += " " + variable(l.name, l.unit);
  }
  for (const ByteLayer& l : g.bytes) {
    out += " " + variable(l.name, l.unit);
  }
  for (const IntLayer& l : g.ints) {
    out += " " + variable(l.name, l.unit);
  }
  out += "\n";
  for (const auto& [key, value] : g.metadata) {
    out += "DATASETAUXDATA " + key + " = \"" + value + "\"\n";
  }
  bool anyNaN = false;
  for (const RealLayer* l : {&g.x, &g.y}) {
    anyNaN = anyNaN || std::any_of(l->values.begin(), l->values.end(), isNaN);
  }
  for (const RealLayer& l : g.reals) {
    anyNaN = anyNaN || std::any_of(l.values.begin(), l.values.end(), isNaN);
  }
  if (anyNaN) {
    out += "DATASETAUXDATA nan_written_as = \"0 (the flag variables tell which values are "
           "measured)\"\n";
  }
  out += "ZONE T = " + quotedText(zone, "zone name") + ", I = " + std::to_string(g.cols) +
         ", J = " + std::to_string(g.rows) + ", F = POINT\n";
  // Points run row by row, matching I = cols as the fastest index: with 3 columns, k = 4 is row 1,
  // column 1, counted from 0.
  const std::size_t n = g.rows * g.cols;
  std::string line;
  for (std::size_t k = 0; k < n; ++k) {
    line.clear();
    appendNumber(line, g.x.values[k]);
    line += ' ';
    appendNumber(line, g.y.values[k]);
    for (const RealLayer& l : g.reals) {
      line += ' ';
      appendNumber(line, l.values[k]);
    }
    for (const ByteLayer& l : g.bytes) {
      line += ' ';
      line += std::to_string(l.values[k]);
    }
    for (const IntLayer& l : g.ints) {
      line += ' ';
      line += std::to_string(l.values[k]);
    }
    line += '\n';
    out += line;
  }
  return out;
}

void writeTecplot(std::ostream& out, const GridLayers& g, std::string_view title,
                  std::string_view zone) {
  out << renderTecplot(g, title, zone);
}

} // namespace tavlo
