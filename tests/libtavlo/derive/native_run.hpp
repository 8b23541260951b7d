// Runs the analysis natively on a pair of 480 x 640 images and returns its own results.
#pragma once

#include <optional>
#include <vector>

#include "analysis/Tavlo.h"
#include "tests/support/module_harness.hpp"
#include "tests/support/particles.hpp"

namespace tavlo::test {

struct AnalysisSettingsValues {
  double nx = 32, ny = 32, ox = 0.5, oy = 0.5, iuMax = 0, ivMax = 0;
};

// Either `err` is set and all four vectors are empty, or `err` is empty and they hold the outputs;
// check `err` before reading them.
struct NativeResult {
  std::optional<zelrt::PendingError> err;
  std::vector<double> xi, yi, iu, iv;
};

// Hands the analysis four arrays that start at 0 x 0, then copies their contents into vectors, so
// the result outlives the arrays.
inline NativeResult runNative(const ModuleInstance& inst, const ImagePair& im,
                              const AnalysisSettingsValues& p) {
  zexArray_real_T* xi = makeRealArray(0, 0, {});
  zexArray_real_T* yi = makeRealArray(0, 0, {});
  zexArray_real_T* iu = makeRealArray(0, 0, {});
  zexArray_real_T* iv = makeRealArray(0, 0, {});
  // Captures locals by reference, so it must run before this function returns.
  auto body = [&](const zelrtStack* sp) {
    Tavlo(inst.table(), sp, im.im1.data(), im.im2.data(), p.nx, p.ny, p.ox, p.oy, p.iuMax, p.ivMax,
          0.0, xi, yi, iu, iv);
  };
  NativeResult r;
  r.err = runModule(body);
  if (!r.err) {
    r.xi = readRealArray(xi).data;
    r.yi = readRealArray(yi).data;
    r.iu = readRealArray(iu).data;
    r.iv = readRealArray(iv).data;
  }
  // Reached with or without an error, since `runModule` reports one as a value.
  freeArray(xi);
  freeArray(yi);
  freeArray(iu);
  freeArray(iv);
  return r;
}

} // namespace tavlo::test
