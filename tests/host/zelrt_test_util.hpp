// Small helpers shared by the zelrt tests: constant location records and a trapped runner.
#pragma once

#include <optional>
#include <utility>

#include "zelrt/runtime.hpp"
#include "zelrt/testing.hpp"

namespace zelrt_test {

// Runs f(root) under a trap and returns the pending error, if the call ended by error.
template <class F> std::optional<zelrt::PendingError> run(F f) {
  return zelrt::trap(f);
}

inline const zelrtRTEInfo kRte{12, 7, "unitUnderTest", "tests/unit.cpp"};
inline const zelrtBCInfo kBc{1, 480, 60, 15, "im1", "Tavlo", "analysis/Tavlo.cpp", 0};
inline const zelrtDCInfo kDc{33, 9, "findpeak32", "analysis/findpeak32.cpp", 1};
inline const zelrtDCInfo kDcNonNeg{41, 11, "fft", "correlation/fft.cpp", 4};
inline const zelrtECInfo kEc{2, 18, 21, "xcorr2_norm", "correlation/xcorr2_norm.cpp"};
inline const zelrtECInfo kEc1d{-1, 25, 3, "Tavlo", "analysis/Tavlo.cpp"};

} // namespace zelrt_test
