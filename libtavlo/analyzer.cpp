/*
 * Turns two images into column-major double values, passes them with the scalar parameters through
 * one extension call, and checks the returned arrays before moving them into a Field. The other
 * analyze overloads funnel into the one taking host values, where the call, the stop handling and
 * the output checks live. Host errors are translated on the way out: to IoError while loading, and
 * to Interrupted or AnalysisError from an analysis call.
 */
#include "libtavlo/analyzer.hpp"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

#include "libtavlo/errors.hpp"
#include "libtavlo/interrupt.hpp"
#include "libtavlo/locations.hpp"
#include "plg/plg.hpp"
#include "zelrt/runtime.hpp"
#include "zelrt/zelrt.h"

namespace tavlo {
namespace {

constexpr const char* kInterruptedId = "ZELRT:runTime:Interrupted";

// Copies the data out, so the result does not depend on the host value's lifetime. Emptiness is
// tested first, so class and complexity are asked only of a filled slot.
std::vector<double> doubles(const vy::Value& v, const char* name) {
  if (!v || v.classId() != vy::ClassId::Double || v.isComplex())
    throw IoError(std::string("the extension returned no real double '") + name + "'",
                  {v ? "it returned a " + v.describe() : "the output slot is empty"});
  auto d = v.data<double>();
  return {d.begin(), d.end()};
}

} // namespace

std::filesystem::path extensionPath() {
  // A variable that is set but empty counts as unset.
  if (const char* env = std::getenv("TAVLO_EXTENSION"); env && *env)
    return env;
  return companionFile("Tavlo.plgl64");
}

uint8_t* breakCheckFlag() {
  return zelrtGetBreakCheckFlagAddressR2012b();
}

AnalysisError toAnalysisError(const zelrt::Error& e) {
  const zelrt::PendingError& p = e.pending();
  std::vector<std::string> detail;
  std::vector<ErrorFrame> frames;
  const zelrt::Location& at = p.location;
  if (at.kind != zelrt::Location::Kind::None && !at.function.empty()) {
    std::string where = "  at " + at.function + " (line " + std::to_string(at.line);
    if (at.column > 0)
      where += ", column " + std::to_string(at.column);
    detail.push_back(where + ")");
    frames.push_back({at.function, at.line, at.column});
  }
  for (const zelrt::Frame& f : p.frames) {
    detail.push_back("  called from " + f.function + " (line " + std::to_string(f.line) + ")");
    frames.push_back({f.function, f.line, 0});
  }
  std::string message = p.message.empty() ? std::string(e.what()) : p.message;
  // Identifier and message fall back to the exception's own values independently of each other.
  return AnalysisError(p.identifier.empty() ? e.identifier() : p.identifier, message,
                       std::move(detail), std::move(frames));
}

vy::Value imageValue(const Image& im) {
  const std::size_t rows = static_cast<std::size_t>(im.rows);
  const std::size_t cols = static_cast<std::size_t>(im.cols);
  vy::Value v = vy::Value::matrix<double>(rows, cols);
  std::span<double> out = v.mutableData<double>();
  // Image pixels are row-major, host values column-major. In a 2 x 3 image, row 0, column 1 is
  // read from index 1 and written to index 0 + 1 * 2 = 2.
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < cols; ++c)
      out[r + c * rows] = im.pixels[r * cols + c];
  return v;
}

Analyzer::Analyzer(const std::filesystem::path& path) {
  std::error_code ec;
  // With the error code overload a failed lookup does not throw; it yields false and is reported
  // as a missing file.
  if (!std::filesystem::exists(path, ec))
    throw IoError("cannot load the analysis extension '" + path.string() + "': no such file",
                  {"set TAVLO_EXTENSION to its path, or keep Tavlo.plgl64 next to the program"});
  try {
    extension_ = std::make_unique<plg::Extension>(path.string());
  } catch (const zelrt::Error& e) {
    throw IoError("cannot load the analysis extension '" + path.string() + "'",
                  {"[" + e.identifier() + "] " + e.pending().message});
  }
}

// Defined here because unique_ptr needs the complete plg::Extension to delete it, and the header
// only declares that class.
Analyzer::~Analyzer() = default;

vy::Value imageValue(std::span<const double> columnMajor, int rows, int cols) {
  const std::size_t r = static_cast<std::size_t>(rows), c = static_cast<std::size_t>(cols);
  // The copy below writes as many values as it is given, so a longer span would run past the
  // matrix.
  if (columnMajor.size() != r * c)
    throw std::invalid_argument("an image of " + std::to_string(rows) + " x " +
                                std::to_string(cols) + " pixels needs that many values, not " +
                                std::to_string(columnMajor.size()));
  vy::Value v = vy::Value::matrix<double>(r, c);
  std::span<double> out = v.mutableData<double>();
  std::copy(columnMajor.begin(), columnMajor.end(), out.begin());
  return v;
}

Field Analyzer::analyze(const Image& im1, const Image& im2, const Parameters& p) {
  return analyze(imageValue(im1), imageValue(im2), p);
}

Field Analyzer::analyze(std::span<const double> im1, std::span<const double> im2, int rows,
                        int cols, const Parameters& p) {
  return analyze(imageValue(im1, rows, cols), imageValue(im2, rows, cols), p);
}

Field Analyzer::analyze(vy::Value im1, vy::Value im2, const Parameters& p) {
  interrupt::throwIfRequested();
  std::vector<vy::Value> inputs;
  inputs.push_back(std::move(im1));
  inputs.push_back(std::move(im2));
  // Only the values are passed on, so the order of named() decides which input each parameter
  // becomes.
  for (auto& [name, value] : p.named())
    inputs.push_back(vy::Value::scalar(value));
  std::vector<vy::Value> out;
  try {
    out = extension_->call(4, inputs);
  } catch (const zelrt::Error& e) {
    // Any host error counts as a stop while a request is pending; SIGINT stands in when the host
    // reports an interruption without one.
    if (e.identifier() == kInterruptedId || interrupt::requested())
      throw Interrupted(interrupt::requested() ? interrupt::signal() : SIGINT);
    throw toAnalysisError(e);
  }
  // A stop request after the last check inside the call still stops before any output.
  interrupt::throwIfRequested();
  // Must precede the indexing below; outputs beyond the fourth are ignored.
  if (out.size() < 4)
    throw IoError("the extension returned " + std::to_string(out.size()) + " outputs, not 4");
  std::vector<double> xi = doubles(out[0], "xi"), yi = doubles(out[1], "yi");
  std::vector<double> iu = doubles(out[2], "iu"), iv = doubles(out[3], "iv");
  // Each displacement array holds one value per grid point: 30 xi and 20 yi need 600 in both iu
  // and iv.
  if (iu.size() != xi.size() * yi.size() || iv.size() != iu.size())
    throw IoError("the extension returned displacements of " + std::to_string(iu.size()) +
                  " windows for a grid of " + std::to_string(xi.size()) + " x " +
                  std::to_string(yi.size()));
  return Field(std::move(xi), std::move(yi), std::move(iu), std::move(iv));
}

vy::Value Analyzer::properties() {
  return extension_->properties();
}

std::string Analyzer::path() const {
  return extension_->path();
}
uint32_t Analyzer::requiredVersion() const {
  return extension_->requiredVersion();
}
uint32_t Analyzer::requiredRelease() const {
  return extension_->requiredRelease();
}

} // namespace tavlo
