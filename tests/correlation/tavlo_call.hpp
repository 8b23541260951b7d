// One whole Tavlo call on two column-major 480 x 640 images, natively, for the tests that
// compare its results.
#pragma once

#include <optional>

#include "analysis/Tavlo.h"
#include "tests/support/module_harness.hpp"

namespace tavlo::test {

struct TavloResult {
  RealMatrix xi, yi, iu, iv;
};

// The four results, or the call's error.
inline std::optional<TavloResult> runTavlo(const double* im1, const double* im2, double nx,
                                           double ny, double ox, double oy,
                                           std::optional<zelrt::PendingError>* error = nullptr) {
  ModuleInstance inst;
  zexArray_real_T* xi = makeRealArray(0, 0, {});
  zexArray_real_T* yi = makeRealArray(0, 0, {});
  zexArray_real_T* iu = makeRealArray(0, 0, {});
  zexArray_real_T* iv = makeRealArray(0, 0, {});
  auto body = [&](const zelrtStack* sp) {
    Tavlo(inst.table(), sp, im1, im2, nx, ny, ox, oy, 0.0, 0.0, 0.0, xi, yi, iu, iv);
  };
  std::optional<zelrt::PendingError> err = runModule(body);
  std::optional<TavloResult> result;
  if (!err) {
    result =
        TavloResult{readRealArray(xi), readRealArray(yi), readRealArray(iu), readRealArray(iv)};
  }
  for (zexArray_real_T* a : {xi, yi, iu, iv}) {
    freeArray(a);
  }
  if (error != nullptr) {
    *error = std::move(err);
  }
  return result;
}

} // namespace tavlo::test
