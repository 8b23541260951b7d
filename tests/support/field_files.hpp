// Readers of the program's field files for the tests, written from the documented layouts
// only: each gives every layer by name as rows x cols values, row-major from the top row of
// windows, the status as its code. A file that does not follow its layout throws
// std::runtime_error.
#pragma once

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "libtavlo/npy.hpp"
#include "libtavlo/validation/status.hpp"

namespace tavlo::testing {

// Each reader fills one of these through add, which keeps names and layers in step. The map sorts
// its keys, so names alone holds the order of the file. Nothing here ties the length of a layer to
// rows x cols; the readers see to that themselves.
struct FieldFile {
  std::size_t rows = 0, cols = 0;
  std::vector<std::string> names; // in the file's order
  std::map<std::string, std::vector<double>> layers;
  std::map<std::string, std::string> units;    // where the format has them
  std::map<std::string, std::string> metadata; // where the format has them
  std::string title;

  // A missing name throws rather than inserting an empty layer, as the map's own operator[] would,
  // so a misspelt name shows up at once. The reference is into the map, so a later add of the same
  // name changes what it refers to.
  const std::vector<double>& operator[](const std::string& name) const {
    auto it = layers.find(name);
    if (it == layers.end())
      throw std::runtime_error("no layer '" + name + "'");
    return it->second;
  }
  // A name added twice is listed twice in names, while layers keeps the last values.
  void add(const std::string& name, std::vector<double> values) {
    names.push_back(name);
    layers[name] = std::move(values);
  }
};

// The whole text must be one number: from_chars takes no leading space or plus sign and ignores
// the locale, and the end check refuses anything left over. So "1.5" passes, while "", "1.5 " and
// a value out of range throw.
inline double readDecimal(const std::string& text) {
  if (text == "NaN")
    return NAN;
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size())
    throw std::runtime_error("'" + text + "' is not a number");
  return v;
}

// Gives the status as a double so that it can sit in a layer beside the measured values. A word
// parseStatus does not know throws.
inline double statusCodeOf(const std::string& word) {
  auto s = parseStatus(word);
  if (!s)
    throw std::runtime_error("'" + word + "' is not a status");
  return statusCode(*s);
}

// An empty line gives no cells at all, not one empty cell.
inline std::vector<std::string> splitOn(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::string cell;
  std::istringstream in(line);
  while (std::getline(in, cell, sep))
    out.push_back(cell);
  // getline reports no last cell when the line ends in the separator: "a,b," yields "a" and "b",
  // and the third, empty cell is added here so that the cell count matches the header.
  if (!line.empty() && line.back() == sep)
    out.push_back("");
  return out;
}

// '#' lines ("# key: value"), the header, one row per window.
inline FieldFile readCsvField(const std::string& text) {
  FieldFile f;
  std::istringstream in(text);
  std::string line;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> header;
  while (std::getline(in, line)) {
    // These lines are taken wherever they stand, even after the header. For "# key: value" the
    // colon is at 5, so the key is the 3 characters from 2 and the value starts at 7. The split is
    // at the first ": ", so a value may contain another; a line without one becomes the title.
    if (line.rfind("# ", 0) == 0) {
      std::size_t colon = line.find(": ");
      if (colon != std::string::npos)
        f.metadata[line.substr(2, colon - 2)] = line.substr(colon + 2);
      else
        f.title = line.substr(2);
      continue;
    }
    // The first line that is not a '#' line becomes the header. Blank lines before it leave the
    // header empty and are passed over, but a blank line after it counts as a row of 0 cells and
    // throws below.
    if (header.empty())
      header = splitOn(line, ',');
    else
      rows.push_back(splitOn(line, ','));
  }
  // Turns the rows into one vector per column. Row lengths are checked before r[c] is read, so a
  // short row cannot be read past its end.
  for (std::size_t c = 0; c < header.size(); ++c) {
    std::vector<double> values;
    for (const auto& r : rows) {
      if (r.size() != header.size())
        throw std::runtime_error("a CSV row has " + std::to_string(r.size()) + " cells");
      values.push_back(header[c] == "status" ? statusCodeOf(r[c]) : readDecimal(r[c]));
    }
    f.add(header[c], std::move(values));
  }
  // The grid: x repeats along each row of windows.
  const std::vector<double>& x = f["x"];
  // The width is the distance to the first repeat of x[0]: for x = 8, 16, 24, 8, 16, 24 the loop
  // stops at 3, giving 3 columns and 2 rows. A single column repeats at once and gives 1. With no
  // rows of data, cols is 1 and rows is 0.
  std::size_t cols = 1;
  while (cols < x.size() && x[cols] != x[0])
    ++cols;
  f.cols = cols;
  f.rows = x.size() / cols;
  return f;
}

inline FieldFile readJsonField(const std::string& text) {
  const auto j = nlohmann::ordered_json::parse(text);
  FieldFile f;
  f.rows = j.at("rows").get<std::size_t>();
  f.cols = j.at("cols").get<std::size_t>();
  // The order of the layers comes from this array, and each name in it is also a key of the top
  // object that holds the layer as an array of rows.
  for (const auto& name : j.at("layers")) {
    const std::string n = name.get<std::string>();
    const auto& m = j.at(n);
    if (m.size() != f.rows)
      throw std::runtime_error("layer " + n + " has " + std::to_string(m.size()) + " rows");
    std::vector<double> values;
    for (const auto& row : m) {
      if (row.size() != f.cols)
        throw std::runtime_error("a row of " + n + " has " + std::to_string(row.size()));
      // JSON has no NaN, so null stands for it. Strings are read as status words in whichever
      // layer they occur.
      for (const auto& e : row)
        values.push_back(e.is_null()     ? NAN
                         : e.is_string() ? statusCodeOf(e.get<std::string>())
                                         : e.get<double>());
    }
    f.add(n, std::move(values));
    f.units[n] = j.at("units").at(n).get<std::string>();
  }
  for (auto& [key, value] : j.at("convention").items())
    f.metadata[key] = value.get<std::string>();
  return f;
}

// layers x rows x cols float64, the names as documented for the run's options.
inline FieldFile readNpyField(const std::string& bytes, const std::vector<std::string>& names) {
  // The span views the caller's bytes without copying them.
  NpyArray a = decodeNpy(std::as_bytes(std::span<const char>(bytes.data(), bytes.size())), "npy");
  if (a.shape.size() != 3 || a.shape[0] != static_cast<int64_t>(names.size()))
    throw std::runtime_error("the array is not " + std::to_string(names.size()) + " x rows x cols");
  FieldFile f;
  f.rows = static_cast<std::size_t>(a.shape[1]);
  f.cols = static_cast<std::size_t>(a.shape[2]);
  // Layer l is the slice from l * plane up to (l + 1) * plane: with 2 rows and 3 columns, layer 1
  // is values 6 to 11.
  const std::size_t plane = f.rows * f.cols;
  for (std::size_t l = 0; l < names.size(); ++l)
    f.add(names[l],
          std::vector<double>(a.data.begin() + static_cast<std::ptrdiff_t>(l * plane),
                              a.data.begin() + static_cast<std::ptrdiff_t>((l + 1) * plane)));
  return f;
}

// Builds the value by shifting, so the result does not depend on the byte order of the host. T
// must have 4 or 8 bytes, since bit_cast needs Bits to be of the same size.
template <class T> T bigEndian(const std::string& s, std::size_t at) {
  using Bits = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
  if (at + sizeof(T) > s.size())
    throw std::runtime_error("the VTK file ends inside its data");
  Bits bits = 0;
  // The cast to unsigned char matters where char is signed: a byte of 0x80 or more would otherwise
  // be sign-extended and set all the higher bits. Bytes 00 00 01 02 give 258.
  for (std::size_t b = 0; b < sizeof(T); ++b)
    bits = (bits << 8) | static_cast<unsigned char>(s[at + b]);
  return std::bit_cast<T>(bits);
}

// Legacy binary rectilinear grid: points by increasing x, then increasing y; with y up (the
// title says so) the top row of windows comes last.
inline FieldFile readVtkField(const std::string& s) {
  FieldFile f;
  std::size_t at = 0;
  // Text lines and binary values share the cursor at. This reads up to the next newline and steps
  // past it, so it may be called just where a line of text starts or a binary block has ended.
  auto line = [&] {
    std::size_t end = s.find('\n', at);
    if (end == std::string::npos)
      throw std::runtime_error("the VTK file ends inside its header");
    std::string l = s.substr(at, end - at);
    at = end + 1;
    return l;
  };
  auto words = [](const std::string& l) {
    std::vector<std::string> w;
    std::istringstream in(l);
    for (std::string t; in >> t;)
      w.push_back(t);
    return w;
  };
  if (line() != "# vtk DataFile Version 3.0")
    throw std::runtime_error("not a VTK file");
  f.title = line();
  const bool up = f.title.find("upward") != std::string::npos;
  // The || runs left to right, so the second line is read after the first has matched.
  if (line() != "BINARY" || line() != "DATASET RECTILINEAR_GRID")
    throw std::runtime_error("not a binary rectilinear grid");
  auto dims = words(line());
  f.cols = std::stoul(dims.at(1));
  f.rows = std::stoul(dims.at(2));
  const std::size_t n = f.rows * f.cols;
  // Skips the line that names the axis, reads count doubles of 8 bytes, then steps over the
  // newline behind them. Without that last step the next header line would come out empty.
  auto coordinates = [&](std::size_t count) {
    line();
    std::vector<double> c;
    for (std::size_t k = 0; k < count; ++k, at += 8)
      c.push_back(bigEndian<double>(s, at));
    line(); // the end of the binary block
    return c;
  };
  const std::vector<double> xs = coordinates(f.cols), ys = coordinates(f.rows);
  // The third axis has one value, which is read to move the cursor on and then dropped.
  coordinates(1);
  // Point k of the file is window (row, col) of the grid from the top.
  auto window = [&](std::size_t k) {
    std::size_t r = k / f.cols, c = k % f.cols;
    return (up ? f.rows - 1 - r : r) * f.cols + c;
  };
  std::vector<double> x(n), y(n);
  for (std::size_t k = 0; k < n; ++k) {
    x[window(k)] = xs[k % f.cols];
    y[window(k)] = ys[k / f.cols];
  }
  f.add("x", x);
  f.add("y", y);
  if (words(line()).at(0) != "POINT_DATA")
    throw std::runtime_error("no POINT_DATA");
  while (at < s.size()) {
    auto w = words(line());
    if (w.empty())
      continue;
    if (w[0] == "VECTORS") {
      std::vector<double> u(n), v(n);
      // A vector is three doubles, 24 bytes; the third is stepped over.
      for (std::size_t k = 0; k < n; ++k, at += 24) {
        u[window(k)] = bigEndian<double>(s, at);
        v[window(k)] = bigEndian<double>(s, at + 8);
      }
      f.add(w[1] + ".u", u);
      f.add(w[1] + ".v", v);
      line();
    } else if (w[0] == "SCALARS") {
      line(); // LOOKUP_TABLE
      // An int layer takes 4 bytes a value and the others are read as 8-byte doubles; a wrong
      // choice would put the cursor off for all that follows.
      const bool integer = w.at(2) == "int";
      std::vector<double> values(n);
      for (std::size_t k = 0; k < n; ++k) {
        values[window(k)] = integer ? bigEndian<int32_t>(s, at) : bigEndian<double>(s, at);
        at += integer ? 4 : 8;
      }
      f.add(w[1], values);
      line();
    } else {
      throw std::runtime_error("unexpected VTK line " + w[0]);
    }
  }
  return f;
}

// TITLE, VARIABLES with units in brackets, DATASETAUXDATA, one POINT zone with x fastest.
inline FieldFile readTecplotField(const std::string& text) {
  FieldFile f;
  std::istringstream in(text);
  std::string line;
  std::vector<std::string> variables;
  // Takes the text between pairs of quotes; a moves to the closing quote so that the search goes
  // on behind it. The line VARIABLES = "x [px]", "u" gives x [px] and u.
  auto quoted = [](const std::string& l) {
    std::vector<std::string> out;
    for (std::size_t a = l.find('"'); a != std::string::npos; a = l.find('"', a + 1)) {
      std::size_t b = l.find('"', a + 1);
      out.push_back(l.substr(a + 1, b - a - 1));
      a = b;
    }
    return out;
  };
  std::vector<std::vector<double>> points;
  bool inZone = false;
  while (std::getline(in, line)) {
    if (line.rfind("TITLE = ", 0) == 0) {
      f.title = quoted(line).at(0);
    } else if (line.rfind("VARIABLES = ", 0) == 0) {
      variables = quoted(line);
    } else if (line.rfind("DATASETAUXDATA ", 0) == 0) {
      // The prefix is 15 characters long, so the key runs from there to the equals sign. Quotes
      // are looked for behind that sign.
      std::size_t eq = line.find(" = ");
      f.metadata[line.substr(15, eq - 15)] = quoted(line.substr(eq)).at(0);
    } else if (line.rfind("ZONE ", 0) == 0) {
      // The 5 added to the key length covers ", " before it and " = " after it. stoul stops at the
      // first character that is not a digit, so ", I = 12, J = 5" gives 12 for I. The leading
      // comma keeps a longer name ending in the key from matching.
      auto value = [&](const std::string& key) {
        std::size_t at = line.find(", " + key + " = ");
        if (at == std::string::npos)
          throw std::runtime_error("the zone has no " + key);
        return std::stoul(line.substr(at + key.size() + 5));
      };
      f.cols = value("I");
      f.rows = value("J");
      if (line.find("F = POINT") == std::string::npos)
        throw std::runtime_error("not POINT packing");
      inZone = true;
    } else if (inZone) {
      std::vector<double> p;
      std::istringstream ls(line);
      for (std::string t; ls >> t;)
        p.push_back(readDecimal(t));
      if (p.size() != variables.size())
        throw std::runtime_error("a point has " + std::to_string(p.size()) + " values");
      points.push_back(std::move(p));
    }
  }
  if (points.size() != f.rows * f.cols)
    throw std::runtime_error("the zone holds " + std::to_string(points.size()) + " points");
  // Turns points into one vector per variable, in the order of the file, with no flip of the rows.
  for (std::size_t v = 0; v < variables.size(); ++v) {
    std::string name = variables[v], unit;
    // For "u [px/s]", b is 1 and the length 8, so the unit is the 4 characters from 3, "px/s", and
    // the name is "u". A variable without brackets gets an empty unit.
    if (std::size_t b = name.find(" ["); b != std::string::npos) {
      unit = name.substr(b + 2, name.size() - b - 3);
      name = name.substr(0, b);
    }
    std::vector<double> values;
    for (const auto& p : points)
      values.push_back(p[v]);
    f.add(name, std::move(values));
    f.units[name] = unit;
  }
  return f;
}

} // namespace tavlo::testing
