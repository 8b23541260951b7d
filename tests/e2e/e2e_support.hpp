// Shared pieces of the end-to-end tests: synthetic image pairs, the nine inputs of a call, and
// one call made two ways, through the extension library (the JIT-compiled module) and through
// the natively built module, so that the two can be compared bit for bit.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plg/plg.hpp"
#include "tests/support/module_harness.hpp"
#include "tests/support/particles.hpp"
#include "vy/value.hpp"
#include "zelrt/runtime.hpp"

namespace e2e {

constexpr int kRows = 480;
constexpr int kCols = 640;

// The extension library under test, and a cache directory in the build tree for its runtime.
const std::string& extensionPath();
void useTestCache();

using tavlo::test::ImagePair;
using tavlo::test::particlePair;

struct Params {
  double nx = 32, ny = 32, ox = 0.5, oy = 0.5;
  double iu_max = 0, iv_max = 0, i_mode = 0;
};

// im1, im2, nx_pixel, ny_pixel, overlap_x, overlap_y, iu_max, iv_max, i_mode.
std::vector<vy::Value> inputs(const ImagePair& im, const Params& p);

struct Outcome {
  std::optional<zelrt::PendingError> err;
  std::vector<vy::Value> outputs; // the slots returned (empty after an error)
};

// Through the extension library: a host error of the call becomes err.
Outcome viaExtension(plg::Extension& ext, int32_t nlhs, std::span<const vy::Value> in);

// Through the natively built module, driven as the shell drives the JIT-compiled one.
class NativeModule {
public:
  Outcome call(int32_t nlhs, std::span<const vy::Value> in);
  // The properties record of this instance, coverage included.
  vy::Value properties();

private:
  tavlo::test::ModuleInstance inst_;
};

// Same class, complexity, dimensions and element bits.
::testing::AssertionResult sameBits(const vy::View& a, const vy::View& b);
// Same identifier, text, location, frames and arguments.
::testing::AssertionResult sameError(const zelrt::PendingError& a, const zelrt::PendingError& b);
// The returned slots agree one by one; or both calls failed with the same error.
::testing::AssertionResult sameOutcome(const Outcome& a, const Outcome& b);

} // namespace e2e
