/*
 * Renders a displacement field as CSV, JSON, NPY or VTK bytes and writes output files in two
 * steps. A name or path is mapped to a Format, renderField picks the renderer, and OutputSet puts
 * the bytes into a temporary file beside the target. commit then renames the temporaries into
 * place, while discard, also run by the destructor, deletes those not yet renamed. Both work on
 * two parallel lists, targets_ and temporaries_, in which an empty temporary marks an entry that
 * is finished.
 */
#include "app/outputs.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "app/errors.hpp"
#include "app/npy.hpp"

namespace tavlo {
namespace {

std::string lower(std::string s) {
  // The parameter is unsigned char because tolower is undefined for negative values other than
  // EOF, which a plain char above 127 could become.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// JSON has no NaN: a rejected window's displacement becomes null.
std::string jsonNumber(double v) {
  // Infinities have no JSON form either and become null as well.
  return std::isfinite(v) ? formatNumber(v) : "null";
}

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  // Read as unsigned so that bytes from 0x80 up, as in UTF-8 text, do not look like control
  // characters below 0x20; they are copied unchanged.
  for (unsigned char c : s) {
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\r':
      out += "\\r";
      break;
    default:
      if (c < 0x20) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      } else {
        out += static_cast<char>(c);
      }
    }
  }
  return out + "\"";
}

void appendBigEndian(std::string& out, double v) {
  // Shifting the bit pattern gives the highest byte first whatever the byte order of the machine:
  // 1.0 is written as 3f f0 and six zero bytes.
  uint64_t bits = std::bit_cast<uint64_t>(v);
  for (int b = 7; b >= 0; --b)
    out += static_cast<char>((bits >> (8 * b)) & 0xff);
}

// Grid spacing for the structured-points header; a single centre gets spacing 1.
double spacing(const std::vector<double>& c) {
  // Only the first gap is measured, so the result describes the whole axis only if the centres are
  // evenly spaced.
  return c.size() > 1 ? c[1] - c[0] : 1.0;
}

} // namespace

std::optional<Format> formatOfName(const std::string& name) {
  static const std::pair<const char*, Format> names[] = {
      {"csv", Format::Csv}, {"json", Format::Json}, {"npy", Format::Npy}, {"vtk", Format::Vtk},
      {"png", Format::Png}, {"svg", Format::Svg},   {"pdf", Format::Pdf}};
  // Case and one leading dot are ignored, so "png", "PNG" and ".png" all match. This lets
  // formatOfPath pass an extension with its dot.
  std::string n = lower(name);
  if (!n.empty() && n[0] == '.')
    n.erase(0, 1);
  for (auto& [word, f] : names)
    if (n == word)
      return f;
  return std::nullopt;
}

std::optional<Format> formatOfPath(const std::filesystem::path& path) {
  // A name that is nothing but a dot and a word, such as ".csv", has no extension by the
  // filesystem rules and gives nullopt.
  std::string e = path.extension().string();
  if (e.empty())
    return std::nullopt;
  return formatOfName(e);
}

const char* extensionOf(Format f) {
  switch (f) {
  case Format::Csv:
    return ".csv";
  case Format::Json:
    return ".json";
  case Format::Npy:
    return ".npy";
  case Format::Vtk:
    return ".vtk";
  case Format::Png:
    return ".png";
  case Format::Svg:
    return ".svg";
  case Format::Pdf:
    return ".pdf";
  }
  // Reached only for a value that is none of the enumerators above.
  return "";
}

bool isPlotFormat(Format f) {
  return f == Format::Png || f == Format::Svg || f == Format::Pdf;
}

std::string formatNumber(double v) {
  if (std::isnan(v))
    return "NaN";
  if (std::isinf(v))
    return v > 0 ? "Inf" : "-Inf";
  // to_chars without a precision writes the shortest text that reads back as the same double,
  // independent of the locale. That takes at most 24 characters, so 32 are enough.
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}

std::string renderCsv(const Field& f) {
  std::string out = "x,y,u,v\n";
  // Row index inner, as the analysis walks the windows.
  for (std::size_t j = 0; j < f.ny(); ++j)
    for (std::size_t i = 0; i < f.nx(); ++i) {
      out += formatNumber(f.xi[i]);
      out += ',';
      out += formatNumber(f.yi[j]);
      out += ',';
      out += formatNumber(f.u(i, j));
      out += ',';
      out += formatNumber(f.v(i, j));
      out += '\n';
    }
  return out;
}

std::string renderJson(const Field& f, const RunInfo& info) {
  auto vector = [](const std::vector<double>& values) {
    std::string s = "[";
    for (std::size_t k = 0; k < values.size(); ++k)
      s += (k ? "," : "") + jsonNumber(values[k]);
    return s + "]";
  };
  // iu and iv: Nx arrays of Ny values each (one array per window row).
  auto matrix = [&](const std::vector<double>& m) {
    // The outer array runs over i and the inner over j, so with Nx = 2 and Ny = 3 there are two
    // lines of three values. f.index maps the pair to its place in the flat vector.
    std::string s = "[";
    for (std::size_t i = 0; i < f.nx(); ++i) {
      s += i ? ",\n    [" : "\n    [";
      for (std::size_t j = 0; j < f.ny(); ++j)
        s += (j ? "," : "") + jsonNumber(m[f.index(i, j)]);
      s += "]";
    }
    return s + "\n  ]";
  };
  std::string out = "{\n";
  out += "  \"xi\": " + vector(f.xi) + ",\n";
  out += "  \"yi\": " + vector(f.yi) + ",\n";
  out += "  \"iu\": " + matrix(f.iu) + ",\n";
  out += "  \"iv\": " + matrix(f.iv) + ",\n";
  out += "  \"parameters\": {";
  bool first = true;
  // The comma goes in front of each entry but the first, which avoids a trailing comma that JSON
  // forbids.
  for (auto& [name, value] : info.parameters.named()) {
    out += std::string(first ? "" : ",") + "\n    " + jsonString(name) + ": " + jsonNumber(value);
    first = false;
  }
  out += "\n  },\n";
  out += "  \"images\": {\"im1\": " + jsonString(info.image1) +
         ", \"im2\": " + jsonString(info.image2) + "},\n";
  out += "  \"timing\": {";
  first = true;
  for (auto& [name, seconds] : info.timing) {
    out += std::string(first ? "" : ",") + "\n    " + jsonString(name) + ": " + jsonNumber(seconds);
    first = false;
  }
  // With no entries the brace closes on the same line, giving "{}".
  out += info.timing.empty() ? "}\n" : "\n  }\n";
  out += "}\n";
  return out;
}

std::string renderNpy(const Field& f) {
  // The four planes hold x, y, u and v in turn, each nx by ny. With nx = 2 and ny = 3 a plane has
  // 6 values, so u at (1, 2) has c = 5 and lands at 12 + 5 = 17.
  const std::size_t nx = f.nx(), ny = f.ny(), plane = nx * ny;
  std::vector<double> data(4 * plane);
  for (std::size_t i = 0; i < nx; ++i)
    for (std::size_t j = 0; j < ny; ++j) {
      std::size_t c = i * ny + j; // C order within each plane
      data[c] = f.xi[i];
      data[plane + c] = f.yi[j];
      data[2 * plane + c] = f.u(i, j);
      data[3 * plane + c] = f.v(i, j);
    }
  const int64_t shape[] = {4, static_cast<int64_t>(nx), static_cast<int64_t>(ny)};
  return encodeNpy(shape, data);
}

std::string renderVtk(const Field& f) {
  // Structured points: VTK's x runs along the image columns and its y along the rows, so the
  // points come row by row with the column index fastest. The vector is (v, u, 0), the
  // displacement in the same axes. Binary sections are big-endian.
  const std::size_t nx = f.nx(), ny = f.ny(), n = nx * ny;
  std::string out = "# vtk DataFile Version 3.0\n";
  out += "tavlo displacement field (x: column, y: row, pixels)\n";
  out += "BINARY\n";
  out += "DATASET STRUCTURED_POINTS\n";
  // ny comes first because VTK's x follows the columns, which j counts here. The origin and
  // spacing below swap the axes in the same way.
  out += "DIMENSIONS " + std::to_string(ny) + " " + std::to_string(nx) + " 1\n";
  // An empty axis gets origin 0, since there is no first centre to read.
  out += "ORIGIN " + formatNumber(ny ? f.yi[0] : 0) + " " + formatNumber(nx ? f.xi[0] : 0) + " 0\n";
  out += "SPACING " + formatNumber(spacing(f.yi)) + " " + formatNumber(spacing(f.xi)) + " 1\n";
  out += "POINT_DATA " + std::to_string(n) + "\n";
  out += "VECTORS displacement double\n";
  for (std::size_t i = 0; i < nx; ++i)
    for (std::size_t j = 0; j < ny; ++j) {
      appendBigEndian(out, f.v(i, j));
      appendBigEndian(out, f.u(i, j));
      appendBigEndian(out, 0.0);
    }
  // The newline ends the binary block, so that the next keyword starts on its own line. The
  // magnitudes follow in the same point order as the vectors.
  out += "\nSCALARS magnitude double 1\nLOOKUP_TABLE default\n";
  for (std::size_t i = 0; i < nx; ++i)
    for (std::size_t j = 0; j < ny; ++j)
      appendBigEndian(out, std::hypot(f.u(i, j), f.v(i, j)));
  out += "\n";
  return out;
}

std::string renderField(Format fmt, const Field& field, const RunInfo& info) {
  switch (fmt) {
  case Format::Csv:
    return renderCsv(field);
  case Format::Json:
    return renderJson(field, info);
  case Format::Npy:
    return renderNpy(field);
  case Format::Vtk:
    return renderVtk(field);
  // Picture formats are not rendered here and yield an empty string; isPlotFormat tells them apart
  // beforehand.
  default:
    return {};
  }
}

// ---- staging ----

OutputSet::~OutputSet() {
  discard();
}

void OutputSet::checkTarget(const std::filesystem::path& target) {
  // A bare file name has an empty parent, which stands for the current directory. The error-code
  // overloads report a failed lookup as "not a directory" instead of throwing.
  std::filesystem::path dir = target.parent_path();
  if (dir.empty())
    dir = ".";
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec))
    throw IoError("cannot write '" + target.string() + "': the directory '" + dir.string() +
                  "' does not exist");
  if (std::filesystem::is_directory(target, ec))
    throw IoError("cannot write '" + target.string() + "': it is a directory");
  if (::access(dir.c_str(), W_OK) != 0)
    throw IoError("cannot write '" + target.string() + "': the directory '" + dir.string() +
                  "' is not writable");
}

std::filesystem::path OutputSet::stage(const std::filesystem::path& target) {
  checkTarget(target);
  static std::atomic<unsigned> counter{0};
  std::filesystem::path dir = target.parent_path();
  // Hidden, and unique per process and call, so that parallel workers never collide.
  std::string name = "." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                     std::to_string(counter++);
  // The temporary sits in the target's own directory, so the later rename stays within one file
  // system and needs no copy.
  std::filesystem::path temp = dir.empty() ? std::filesystem::path(name) : dir / name;
  // O_EXCL makes the call fail if the name already exists, so an existing file is not overwritten.
  // The umask still narrows the 0666 permissions.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0)
    throw IoError("cannot write '" + target.string() + "': " + std::strerror(errno));
  ::close(fd);
  // Recorded only once the file exists. Both lists grow together, because commit and discard rely
  // on equal indices.
  targets_.push_back(target);
  temporaries_.push_back(temp);
  return temp;
}

void OutputSet::stageContent(const std::filesystem::path& target, const std::string& bytes) {
  std::filesystem::path temp = stage(target);
  // stage has already created the file, so O_CREAT is not needed. If writing fails, the entry
  // stays listed and discard removes the partial file.
  int fd = ::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  bool ok = fd >= 0;
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
    // write may take only part of the data, so the loop continues from done. An interrupted call
    // is repeated; any other result of zero or less ends the loop as a failure.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    ok = n > 0;
    if (ok)
      done += static_cast<std::size_t>(n);
  }
  // Saved before close can change errno. A failing close counts as a write error too, as some file
  // systems report one only then, but it does not replace an earlier error.
  int err = errno;
  if (fd >= 0 && ::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok)
    throw IoError("cannot write '" + target.string() + "': " + std::strerror(err));
}

void OutputSet::commit() {
  // Each rename replaces an existing target in one step, but the set as a whole is not atomic: if
  // one fails, targets renamed before it stay in place and the remaining temporaries are left for
  // discard.
  for (std::size_t k = 0; k < temporaries_.size(); ++k) {
    if (temporaries_[k].empty())
      continue;
    std::error_code ec;
    std::filesystem::rename(temporaries_[k], targets_[k], ec);
    if (ec)
      throw IoError("cannot write '" + targets_[k].string() + "': " + ec.message());
    // The cleared name keeps discard from touching a finished entry and lets a repeated commit
    // skip it.
    temporaries_[k].clear();
  }
}

void OutputSet::discard() {
  // Failures of unlink are ignored, which suits a call from the destructor. Clearing the names
  // makes a second call do nothing.
  for (auto& t : temporaries_) {
    if (!t.empty())
      ::unlink(t.c_str());
    t.clear();
  }
}

} // namespace tavlo
