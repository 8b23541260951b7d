/*
 * Reads a field back from an NPY, CSV or JSON output. readFieldOutput picks the reader by format;
 * the reader gathers x, y, u, v and the derived layers asked for as row-major vectors, and
 * fromRowMajor reorders them into a column-major Field. Content that a reader finds malformed ends
 * in notAField, which throws an IoError with the path and the reason.
 */
#include "libtavlo/field_read.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string_view>

#include "libtavlo/errors.hpp"
#include "libtavlo/file_io.hpp"
#include "libtavlo/npy.hpp"
#include "libtavlo/results.hpp"

namespace tavlo {
namespace {

// Does not return, so code after a failed check can rely on the condition that was tested.
[[noreturn]] void notAField(const std::filesystem::path& path, const std::string& why) {
  throw IoError("cannot read the field '" + path.string() + "': " + why);
}

// The derived fields among the layers of an output, in their order.
std::vector<std::string> derivedOf(const std::vector<std::string>& layers) {
  std::vector<std::string> out;
  for (const std::string& l : layers)
    if (isDerivedLayer(l))
      out.push_back(l);
  return out;
}

using NamedValues = std::vector<std::pair<std::string, std::vector<double>>>;

// The outputs' grid and vectors, rows x cols row-major, as statsField makes them, with the
// derived fields as further layers.
Field fromRowMajor(std::size_t rows, std::size_t cols, const std::vector<double>& x,
                   const std::vector<double>& y, const std::vector<double>& u,
                   const std::vector<double>& v, const NamedValues& derived) {
  // The vectors must hold rows * cols values each, coordinates included. The axes change roles: xi
  // holds row centres, so it comes from the first column of y, and yi comes from the first row of
  // x. The vectors are not exchanged: u goes to iu and v to iv.
  std::vector<double> xi(rows), yi(cols), iu(rows * cols), iv(rows * cols);
  for (std::size_t i = 0; i < rows; ++i)
    xi[i] = y[i * cols];
  for (std::size_t j = 0; j < cols; ++j)
    yi[j] = x[j];
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t j = 0; j < cols; ++j) {
      // With 2 rows and 3 columns, the window at row 1, column 0 moves from index 3 to index 1.
      iu[i + j * rows] = u[i * cols + j];
      iv[i + j * rows] = v[i * cols + j];
    }
  Field f(std::move(xi), std::move(yi), std::move(iu), std::move(iv));
  for (const auto& [name, values] : derived) {
    std::vector<double> columnMajor(rows * cols);
    for (std::size_t i = 0; i < rows; ++i)
      for (std::size_t j = 0; j < cols; ++j)
        columnMajor[i + j * rows] = values[i * cols + j];
    // The name serves as the key too, and the description stays empty. A name that addLayer
    // refuses, such as a repeated one, surfaces as std::invalid_argument and not as an IoError.
    f.addLayer({name, name, {}, std::move(columnMajor)});
  }
  return f;
}

// Planes x, y, u, v, ... of rows x cols values each, row-major within a plane; `layers` names
// the planes when given.
Field fromNpy(const std::filesystem::path& path, const std::vector<std::string>& layers) {
  NpyArray a = readNpy(path);
  if (a.shape.size() != 3 || a.shape[0] < 4)
    notAField(path, "not an array of planes x, y, u, v");
  // A list that is given must name the x, y, u and v planes too, because a name's position in it
  // is used as the plane number below. With an empty list no derived layer is read.
  if (!layers.empty() && a.shape[0] != static_cast<int64_t>(layers.size()))
    notAField(path, "it has " + std::to_string(a.shape[0]) + " planes, not the " +
                        std::to_string(layers.size()) + " of this run's outputs");
  const std::size_t rows = static_cast<std::size_t>(a.shape[1]);
  const std::size_t cols = static_cast<std::size_t>(a.shape[2]), plane = rows * cols;
  // Copies out plane p: with 2 x 3 windows, plane 2 (u) is values 12 to 17.
  auto planeOf = [&](std::size_t p) {
    return std::vector<double>(a.data.begin() + static_cast<std::ptrdiff_t>(p * plane),
                               a.data.begin() + static_cast<std::ptrdiff_t>((p + 1) * plane));
  };
  NamedValues derived;
  for (std::size_t p = 0; p < layers.size(); ++p)
    if (isDerivedLayer(layers[p]))
      derived.emplace_back(layers[p], planeOf(p));
  return fromRowMajor(rows, cols, planeOf(0), planeOf(1), planeOf(2), planeOf(3), derived);
}

bool parseNumber(std::string_view s, double& out) {
  if (s == "NaN") {
    out = NAN;
    return true;
  }
  if (s == "Inf" || s == "-Inf") {
    out = s[0] == '-' ? -INFINITY : INFINITY;
    return true;
  }
  // from_chars accepts neither a leading space nor a plus sign, and the comparison with the end
  // refuses trailing text, so "1.5x" fails. An empty cell and a number out of range fail through
  // the error code.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// '#' lines, a header x,y,u,v,... then one line per window, row by row from the top.
Field fromCsv(const std::filesystem::path& path, const std::vector<std::string>& wanted) {
  const std::vector<char> bytes = readFileBytes(path);
  std::string_view text(bytes.data(), bytes.size());
  std::vector<double> x, y, u, v;
  NamedValues derived;
  std::vector<std::size_t> derivedColumn; // of each derived field wanted
  std::size_t columns = 0;
  bool header = true;
  // number counts the '#' lines and the header as well, so that number + 1 in a message is the
  // line as an editor shows it. A last line without a newline is still read, and a final newline
  // adds no empty line.
  for (std::size_t start = 0, number = 0; start < text.size(); ++number) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    start = end == std::string_view::npos ? text.size() : end + 1;
    // Only '#' lines ahead of the header are skipped; a later one is read as data and refused as
    // not a number.
    if (header && !line.empty() && line[0] == '#')
      continue;
    if (header) {
      // Fixing the first four columns lets the data lines take them by position; only derived
      // columns are looked up by name.
      if (line != "x,y,u,v" && line.substr(0, 8) != "x,y,u,v,")
        notAField(path, "its header does not start with x,y,u,v");
      std::vector<std::string> names;
      for (std::size_t b = 0; b <= line.size();) {
        const std::size_t comma = line.find(',', b);
        names.emplace_back(line.substr(b, comma == std::string_view::npos ? comma : comma - b));
        if (comma == std::string_view::npos)
          break;
        b = comma + 1;
      }
      columns = names.size();
      // derived and derivedColumn grow together, so entry k of one belongs to entry k of the
      // other. For the header x,y,u,v,a,b and the wanted layer b, derivedColumn holds 5.
      for (const std::string& w : wanted) {
        const auto at = std::find(names.begin(), names.end(), w);
        if (at == names.end())
          notAField(path, "it has no column " + w);
        derived.emplace_back(w, std::vector<double>());
        derivedColumn.push_back(static_cast<std::size_t>(at - names.begin()));
      }
      header = false;
      continue;
    }
    std::size_t cells = 0;
    // The limit includes line.size() so that a trailing comma counts as one more, empty cell.
    for (std::size_t b = 0; b <= line.size(); ++cells) {
      std::size_t comma = line.find(',', b);
      std::string_view cell =
          line.substr(b, comma == std::string_view::npos ? std::string_view::npos : comma - b);
      const auto d = std::find(derivedColumn.begin(), derivedColumn.end(), cells);
      // Cells of other columns are counted but not parsed, so they may hold something that is not
      // a number.
      if (cells < 4 || d != derivedColumn.end()) {
        double value = 0;
        if (!parseNumber(cell, value))
          notAField(path, "line " + std::to_string(number + 1) + " holds '" + std::string(cell) +
                              "', not a number");
        if (cells < 4)
          (cells == 0 ? x : cells == 1 ? y : cells == 2 ? u : v).push_back(value);
        else
          derived[static_cast<std::size_t>(d - derivedColumn.begin())].second.push_back(value);
      }
      if (comma == std::string_view::npos) {
        // Leaving by break skips the loop's own increment, so the last cell is counted here:
        // "1,2,3,4" arrives with 3 and leaves with 4.
        ++cells;
        break;
      }
      b = comma + 1;
    }
    // Equal counts on each line keep x, y, u, v and the derived vectors the same length, which the
    // grid checks and fromRowMajor depend on.
    if (cells != columns)
      notAField(path, "line " + std::to_string(number + 1) + " has " + std::to_string(cells) +
                          " values for " + std::to_string(columns) + " columns");
  }
  // A file without a header line ends here too, as no data line was read.
  if (x.empty())
    notAField(path, "it holds no windows");
  // The grid's width is the length of the first run of equal y: 8, 8, 8, 24, 24, 24 gives 3
  // columns and so 2 rows.
  std::size_t cols = 0;
  while (cols < y.size() && y[cols] == y[0])
    ++cols;
  if (y.size() % cols != 0)
    notAField(path, "its rows do not make a grid");
  const std::size_t rows = y.size() / cols;
  // Each row must repeat the x values of the first row and keep a single y. fromRowMajor takes its
  // axes from one row and one column, so a deviation elsewhere would be lost there without notice.
  for (std::size_t k = 0; k < y.size(); ++k)
    if (x[k] != x[k % cols] || y[k] != y[(k / cols) * cols])
      notAField(path, "its rows do not make a grid");
  return fromRowMajor(rows, cols, x, y, u, v, derived);
}

// rows and cols, then each layer as rows arrays of cols values, null for NaN.
Field fromJson(const std::filesystem::path& path, const std::vector<std::string>& wanted) {
  const std::vector<char> bytes = readFileBytes(path);
  // The last argument turns exceptions off, so a syntax error comes back as a discarded value and
  // gets the same kind of message as other bad content.
  nlohmann::json j = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object())
    notAField(path, "not a JSON document");
  for (const char* key : {"rows", "cols", "x", "y", "u", "v"})
    if (!j.contains(key))
      notAField(path, std::string("it has no '") + key + "'");
  // Negative numbers and numbers written with a fraction, such as 2.0, are refused as well.
  if (!j["rows"].is_number_unsigned() || !j["cols"].is_number_unsigned())
    notAField(path, "'rows' and 'cols' are not counts");
  const auto rows = j["rows"].get<std::size_t>(), cols = j["cols"].get<std::size_t>();
  // Flattens one layer row by row. The sizes are checked against rows and cols, so the result
  // holds exactly rows * cols values.
  auto matrix = [&](const char* key) {
    const nlohmann::json& m = j[key];
    if (!m.is_array() || m.size() != rows)
      notAField(path, std::string("'") + key + "' does not have " + std::to_string(rows) + " rows");
    std::vector<double> out;
    out.reserve(rows * cols);
    for (const auto& row : m) {
      if (!row.is_array() || row.size() != cols)
        notAField(path,
                  std::string("'") + key + "' does not have " + std::to_string(cols) + " columns");
      for (const auto& value : row) {
        if (!value.is_null() && !value.is_number())
          notAField(path, std::string("'") + key + "' holds a value that is not a number");
        out.push_back(value.is_null() ? NAN : value.get<double>());
      }
    }
    return out;
  };
  NamedValues derived;
  // Looked for before matrix() runs, because operator[] there would add a null under a missing
  // name and the message would then complain about rows.
  for (const std::string& w : wanted) {
    if (!j.contains(w))
      notAField(path, "it has no '" + w + "'");
    derived.emplace_back(w, matrix(w.c_str()));
  }
  return fromRowMajor(rows, cols, matrix("x"), matrix("y"), matrix("u"), matrix("v"), derived);
}

} // namespace

Field readFieldOutput(const std::filesystem::path& path, Format format,
                      const std::vector<std::string>& layers) {
  // NPY planes have no names, so that reader needs the full layer list to match names to
  // positions. The other two find layers by name and get only the derived ones.
  switch (format) {
  case Format::Npy:
    return fromNpy(path, layers);
  case Format::Csv:
    return fromCsv(path, derivedOf(layers));
  case Format::Json:
    return fromJson(path, derivedOf(layers));
  default:
    throw UsageError(std::string("a field cannot be read back from ") + formatInfo(format).name +
                     " output");
  }
}

} // namespace tavlo
