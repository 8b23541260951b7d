// The transform paths behind the host FFT entry points, for tests that run on each of them.
#pragma once

#include <optional>
#include <ostream>

#include "zelrt/runtime.hpp"
#include "zelrt/testing.hpp"

namespace zelrt {
inline void PrintTo(FftPath p, std::ostream* os) {
  *os << fftPathName(p);
}
} // namespace zelrt

namespace tavlo::test {

inline constexpr zelrt::FftPath kAllFftPaths[] = {zelrt::FftPath::Fftw, zelrt::FftPath::Avx512,
                                                  zelrt::FftPath::Avx2, zelrt::FftPath::Portable};
inline constexpr zelrt::FftPath kVectorFftPaths[] = {zelrt::FftPath::Avx512, zelrt::FftPath::Avx2,
                                                     zelrt::FftPath::Portable};

// Uses one path for the life of the object, then the setting's choice again. ok() is false
// (and nothing changed) when this processor cannot run the path.
class OnFftPath {
public:
  explicit OnFftPath(zelrt::FftPath p) : ok_(zelrt::fftUsePath(p)) {}
  ~OnFftPath() { zelrt::fftUsePath(std::nullopt); }
  OnFftPath(const OnFftPath&) = delete;
  OnFftPath& operator=(const OnFftPath&) = delete;
  bool ok() const { return ok_; }

private:
  bool ok_;
};

} // namespace tavlo::test

// Skips the test when the processor cannot run the path `on` was made for.
#define TAVLO_SKIP_UNLESS_RUNNABLE(on, path)                                                       \
  if (!(on).ok()) {                                                                                \
    GTEST_SKIP() << "this processor cannot run the " << zelrt::fftPathName(path) << " path";       \
  }
