#include "libtavlo/field_read.hpp"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string_view>

#include "libtavlo/errors.hpp"
#include "libtavlo/file_io.hpp"
#include "libtavlo/npy.hpp"

namespace tavlo {
namespace {

[[noreturn]] void notAField(const std::filesystem::path& path, const std::string& why) {
  throw IoError("cannot read the field '" + path.string() + "': " + why);
}

// Planes x, y, u, v, ... of Nx x Ny values each, C order within a plane.
Field fromNpy(const std::filesystem::path& path) {
  NpyArray a = readNpy(path);
  if (a.shape.size() != 3 || a.shape[0] < 4)
    notAField(path, "not an array of planes x, y, u, v");
  const std::size_t nx = static_cast<std::size_t>(a.shape[1]);
  const std::size_t ny = static_cast<std::size_t>(a.shape[2]), plane = nx * ny;
  std::vector<double> xi(nx), yi(ny), iu(plane), iv(plane);
  for (std::size_t i = 0; i < nx; ++i)
    xi[i] = a.data[i * ny];
  for (std::size_t j = 0; j < ny; ++j)
    yi[j] = a.data[plane + j];
  for (std::size_t i = 0; i < nx; ++i)
    for (std::size_t j = 0; j < ny; ++j) {
      iu[i + j * nx] = a.data[2 * plane + i * ny + j];
      iv[i + j * nx] = a.data[3 * plane + i * ny + j];
    }
  return Field(std::move(xi), std::move(yi), std::move(iu), std::move(iv));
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
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// A header x,y,u,v,... then one row per window, the window row index inner.
Field fromCsv(const std::filesystem::path& path) {
  const std::vector<char> bytes = readFileBytes(path);
  std::string_view text(bytes.data(), bytes.size());
  std::vector<std::vector<double>> rows;
  std::size_t columns = 0;
  for (std::size_t start = 0, number = 0; start < text.size(); ++number) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    start = end == std::string_view::npos ? text.size() : end + 1;
    if (number == 0) {
      if (line != "x,y,u,v" && line.substr(0, 8) != "x,y,u,v,")
        notAField(path, "its header does not start with x,y,u,v");
      columns = 1;
      for (char c : line)
        columns += c == ',';
      continue;
    }
    std::vector<double> cells;
    for (std::size_t b = 0; b <= line.size();) {
      std::size_t comma = line.find(',', b);
      std::string_view cell =
          line.substr(b, comma == std::string_view::npos ? std::string_view::npos : comma - b);
      double v = 0;
      if (!parseNumber(cell, v))
        notAField(path, "line " + std::to_string(number + 1) + " holds '" + std::string(cell) +
                            "', not a number");
      cells.push_back(v);
      if (comma == std::string_view::npos)
        break;
      b = comma + 1;
    }
    if (cells.size() != columns)
      notAField(path, "line " + std::to_string(number + 1) + " has " +
                          std::to_string(cells.size()) + " values for " + std::to_string(columns) +
                          " columns");
    rows.push_back(std::move(cells));
  }
  if (rows.empty())
    notAField(path, "it holds no windows");
  std::size_t nx = 0;
  while (nx < rows.size() && rows[nx][1] == rows[0][1])
    ++nx;
  if (rows.size() % nx != 0)
    notAField(path, "its rows do not make a grid");
  const std::size_t ny = rows.size() / nx;
  std::vector<double> xi(nx), yi(ny), iu(rows.size()), iv(rows.size());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const std::size_t i = k % nx, j = k / nx;
    if (j == 0)
      xi[i] = rows[k][0];
    if (i == 0)
      yi[j] = rows[k][1];
    if (rows[k][0] != xi[i] || rows[k][1] != yi[j])
      notAField(path, "its rows do not make a grid");
    iu[k] = rows[k][2];
    iv[k] = rows[k][3];
  }
  return Field(std::move(xi), std::move(yi), std::move(iu), std::move(iv));
}

// xi, yi, then each layer as Nx arrays of Ny values, null for NaN.
Field fromJson(const std::filesystem::path& path) {
  const std::vector<char> bytes = readFileBytes(path);
  nlohmann::json j = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object())
    notAField(path, "not a JSON document");
  auto numbers = [&](const nlohmann::json& a, const char* what) {
    if (!a.is_array())
      notAField(path, std::string("'") + what + "' is not an array");
    std::vector<double> v;
    for (const auto& x : a) {
      if (!x.is_null() && !x.is_number())
        notAField(path, std::string("'") + what + "' holds a value that is not a number");
      v.push_back(x.is_null() ? NAN : x.get<double>());
    }
    return v;
  };
  for (const char* key : {"xi", "yi", "iu", "iv"})
    if (!j.contains(key))
      notAField(path, std::string("it has no '") + key + "'");
  std::vector<double> xi = numbers(j["xi"], "xi"), yi = numbers(j["yi"], "yi");
  const std::size_t nx = xi.size(), ny = yi.size();
  auto matrix = [&](const char* key) {
    const nlohmann::json& m = j[key];
    if (!m.is_array() || m.size() != nx)
      notAField(path, std::string("'") + key + "' does not have " + std::to_string(nx) + " rows");
    std::vector<double> out(nx * ny);
    for (std::size_t i = 0; i < nx; ++i) {
      std::vector<double> row = numbers(m[i], key);
      if (row.size() != ny)
        notAField(path,
                  std::string("'") + key + "' does not have " + std::to_string(ny) + " columns");
      for (std::size_t c = 0; c < ny; ++c)
        out[i + c * nx] = row[c];
    }
    return out;
  };
  std::vector<double> iu = matrix("iu"), iv = matrix("iv");
  return Field(std::move(xi), std::move(yi), std::move(iu), std::move(iv));
}

} // namespace

Field readFieldOutput(const std::filesystem::path& path, Format format) {
  switch (format) {
  case Format::Npy:
    return fromNpy(path);
  case Format::Csv:
    return fromCsv(path);
  case Format::Json:
    return fromJson(path);
  default:
    throw UsageError(std::string("a field cannot be read back from ") + formatInfo(format).name +
                     " output");
  }
}

} // namespace tavlo
