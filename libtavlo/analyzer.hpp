// The thin layer over the host libraries: loading the analysis extension, turning images into
// host values and results back into a field, and host errors into the program's errors.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "libtavlo/field.hpp"
#include "libtavlo/image.hpp"
#include "libtavlo/parameters.hpp"
#include "vy/value.hpp"

namespace plg {
class Extension;
}
namespace zelrt {
class Error;
}

namespace tavlo {

class AnalysisError;

// The extension the program uses: $TAVLO_EXTENSION when set, else Tavlo.plgl64 among the
// companion files (see locations.hpp).
std::filesystem::path extensionPath();

// The break-check flag byte of the host runtime, which a running analysis polls.
uint8_t* breakCheckFlag();

class Analyzer {
public:
  // Throws IoError when the library cannot be loaded or is not an extension of this host.
  explicit Analyzer(const std::filesystem::path& path);
  ~Analyzer();
  Analyzer(const Analyzer&) = delete;
  Analyzer& operator=(const Analyzer&) = delete;

  // One call of the analysis. Throws AnalysisError for an error the analysis reports and
  // Interrupted after a stop signal (see interrupt.hpp).
  Field analyze(const Image& im1, const Image& im2, const Parameters& p);
  // The same call on images that already are host values (column-major rows x cols); the
  // analysis reads them in place, so an alias of the caller's pixels (vy::Value::aliasDoubles)
  // costs no copy. A value that is not a real double frame is the analysis's to reject.
  Field analyze(vy::Value im1, vy::Value im2, const Parameters& p);
  // The same on two column-major rows x cols images.
  Field analyze(std::span<const double> im1, std::span<const double> im2, int rows, int cols,
                const Parameters& p);
  // The extension's properties record.
  vy::Value properties();

  std::string path() const;
  uint32_t requiredVersion() const;
  uint32_t requiredRelease() const;

private:
  std::unique_ptr<plg::Extension> extension_;
};

// The program's form of a host error: identifier and message, then the place it was raised,
// innermost first.
AnalysisError toAnalysisError(const zelrt::Error& e);

// A column-major rows x cols host value of the image's pixels.
vy::Value imageValue(const Image& im);
// A rows x cols host value of pixels that are column-major already.
vy::Value imageValue(std::span<const double> columnMajor, int rows, int cols);

} // namespace tavlo
