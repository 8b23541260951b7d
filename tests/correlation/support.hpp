// Shared helpers of the correlation tests: arrays owned by the test, and trapped calls that
// keep their outputs.
#pragma once

#include <optional>
#include <vector>

#include "correlation/correlation.h"
#include "tests/correlation/reference.hpp"
#include "tests/support/module_harness.hpp"

namespace tavlo::test::corr {

// Arrays made for one test, released when it ends.
class Arrays {
public:
  Arrays() = default;
  Arrays(const Arrays&) = delete;
  Arrays& operator=(const Arrays&) = delete;
  ~Arrays() {
    for (zexArray_real_T*& a : reals_) {
      freeArray(a);
    }
    for (zexArray_creal_T*& a : complexes_) {
      freeArray(a);
    }
  }

  zexArray_real_T* real(const ref::Matrix& m) {
    reals_.push_back(makeRealArray(m.rows, m.cols, m.data));
    return reals_.back();
  }
  // An empty output array.
  zexArray_real_T* out() { return real(ref::matrix(0, 0, {})); }
  zexArray_creal_T* complex(int32_t rows, int32_t cols, const std::vector<creal_T>& data) {
    complexes_.push_back(makeArray<zexArray_creal_T>({rows, cols}, data));
    return complexes_.back();
  }
  zexArray_creal_T* complexOut() { return complex(0, 0, {}); }

private:
  std::vector<zexArray_real_T*> reals_;
  std::vector<zexArray_creal_T*> complexes_;
};

// Runs fn(sp) as one trapped call and keeps the given outputs past its end.
template <class F, class... Out>
std::optional<zelrt::PendingError> call(const F& fn, const Out*... outs) {
  auto body = [&](const zelrtStack* sp) {
    fn(sp);
    (keepArray(outs), ...);
  };
  return runModule(body);
}

inline std::vector<creal_T> complexData(const zexArray_creal_T* a) {
  return readArray(a).data;
}

inline std::vector<int32_t> dims(const zexArray_creal_T* a) {
  return readArray(a).dims;
}

} // namespace tavlo::test::corr
