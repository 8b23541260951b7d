// Pins the exact bits of the results: xcorr2_norm on seeded operands of the driver's shapes,
// and whole Tavlo calls on a seeded image pair, each reduced to a 64-bit FNV-1a hash of the
// extents and the raw bytes of every output. Any change to the arithmetic, its order, the
// transforms or the engine choice moves a hash; a pure speed-up must leave all of them as they
// are.
//
// Each case has two hashes, one per transform implementation behind the FFT entry points. The
// vector transforms give the same bits on every processor and every vector path, so their
// hashes are checked on each path this processor runs. The FFTW hashes were recorded with
// clang-14 and Debian's FFTW 3 on an x86-64 processor with AVX2 and AVX-512; FFTW chooses its
// codelets by the instruction set, so elsewhere the frequency-engine FFTW cases are skipped
// (the spatial cases and the 16 x 16 whole call do not depend on the transforms).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/Tavlo.h"
#include "correlation/xcorr2_norm.h"
#include "tests/correlation/fft_paths.hpp"
#include "tests/correlation/tavlo_call.hpp"
#include "tests/support/module_harness.hpp"
#include "zelrt/runtime.hpp"

namespace tavlo::test {
namespace {

using zelrt::FftPath;

// Whether FFTW picks the plans the frequency-engine hashes were recorded with.
bool fftPlansAsRecorded() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f");
}

using OnPath = OnFftPath;

// Why a case cannot be checked on this path here, or nothing.
std::optional<std::string> skipReason(FftPath path, bool usesTransforms, const OnPath& on) {
  if (!on.ok()) {
    return std::string("this processor cannot run the ") + zelrt::fftPathName(path) + " path";
  }
  if (path == FftPath::Fftw && usesTransforms && !fftPlansAsRecorded()) {
    return std::string("FFTW hash recorded on a processor with AVX2 and AVX-512");
  }
  return std::nullopt;
}

template <class Case>
std::string caseName(const ::testing::TestParamInfo<std::tuple<FftPath, Case>>& info) {
  return std::string(zelrt::fftPathName(std::get<0>(info.param))) + "_" +
         std::get<1>(info.param).name;
}

class Fnv1a {
public:
  void bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t k = 0; k < n; ++k) {
      h_ ^= b[k];
      h_ *= 0x100000001b3ull;
    }
  }
  void matrix(const RealMatrix& m) {
    bytes(&m.rows, sizeof m.rows);
    bytes(&m.cols, sizeof m.cols);
    bytes(m.data.data(), m.data.size() * sizeof(double));
  }
  uint64_t value() const { return h_; }

private:
  uint64_t h_ = 0xcbf29ce484222325ull;
};

std::string hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// A generator whose doubles depend on nothing but integer arithmetic, so that the operands are
// the same with any standard library.
class Rng {
public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  uint64_t next() {
    // splitmix64
    uint64_t z = (s_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1) with 53 random bits.
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

private:
  uint64_t s_;
};

enum class Values {
  Uniform,  // [0, 255)
  Signed,   // [-100, 100): both inputs are shifted first
  Levels,   // integers 0..3: flat windows, denominators exactly 0
  Particles // sparse bumps on a dark background: long runs of zero
};

std::vector<double> operand(int32_t rows, int32_t cols, Values kind, uint64_t seed) {
  Rng rng(seed);
  std::vector<double> v(static_cast<std::size_t>(rows) * cols);
  for (double& x : v) {
    const double u = rng.unit();
    switch (kind) {
    case Values::Uniform:
      x = 255.0 * u;
      break;
    case Values::Signed:
      x = 200.0 * u - 100.0;
      break;
    case Values::Levels:
      x = static_cast<double>(static_cast<int>(4.0 * u));
      break;
    case Values::Particles:
      x = u < 0.9 ? 0.0 : 100.0 * (u - 0.9);
      break;
    }
  }
  return v;
}

struct XcorrCase {
  const char* name;
  int32_t m, n; // template
  int32_t M, N; // search region
  Values values;
  uint64_t fftwHash;
  uint64_t vectorHash;
};
void PrintTo(const XcorrCase& c, std::ostream* os) {
  *os << c.name;
}

class Xcorr2NormBits : public ::testing::TestWithParam<std::tuple<FftPath, XcorrCase>> {};

TEST_P(Xcorr2NormBits, SurfaceHashIsUnchanged) {
  const FftPath path = std::get<0>(GetParam());
  const auto& c = std::get<1>(GetParam());
  OnPath on(path);
  if (const auto why = skipReason(path, c.m >= 32, on)) {
    GTEST_SKIP() << *why;
  }
  ModuleInstance inst;
  zexArray_real_T* T = makeRealArray(c.m, c.n, operand(c.m, c.n, c.values, 2 * c.M + 1));
  zexArray_real_T* A = makeRealArray(c.M, c.N, operand(c.M, c.N, c.values, 2 * c.M + 2));
  zexArray_real_T* C = makeRealArray(0, 0, {});
  // Twice on the same arrays: the second call runs with the output's block already grown and
  // the FFT plans cached, as every call after a driver's first does.
  auto body = [&](const zelrtStack* sp) {
    xcorr2_norm(inst.table(), sp, T, A, C);
    xcorr2_norm(inst.table(), sp, T, A, C);
  };
  const std::optional<zelrt::PendingError> err = runModule(body);
  ASSERT_FALSE(err) << describe(err);
  const RealMatrix out = readRealArray(C);
  EXPECT_EQ(out.rows, c.M + c.m - 1);
  EXPECT_EQ(out.cols, c.N + c.n - 1);
  Fnv1a h;
  h.matrix(out);
  EXPECT_EQ(hex(h.value()), hex(path == FftPath::Fftw ? c.fftwHash : c.vectorHash));
  freeArray(T);
  freeArray(A);
  freeArray(C);
}

const XcorrCase kXcorrCases[] = {
    // Spatial engine: one hash for both.
    {"t16_r24", 16, 16, 24, 24, Values::Uniform, 0x2f00584936afd50eull, 0x2f00584936afd50eull},
    {"t16_r24_levels", 16, 16, 24, 24, Values::Levels, 0xc3eb6c6a7251ba66ull,
     0xc3eb6c6a7251ba66ull},
    {"t16_r20x23_clipped", 16, 16, 20, 23, Values::Particles, 0x35af226bb4d1fa5cull,
     0x35af226bb4d1fa5cull},
    // Frequency engine.
    {"t32_r48", 32, 32, 48, 48, Values::Uniform, 0x8e71cde4b02854cfull, 0xf6e4b5793bd0765full},
    {"t32_r48_signed", 32, 32, 48, 48, Values::Signed, 0x2deaa1c9a5e46851ull,
     0xf53cbb0ed87266c7ull},
    {"t32_r48_levels", 32, 32, 48, 48, Values::Levels, 0x692233ad78242b12ull,
     0x2894324fee4fbdadull},
    {"t32_r40x47_clipped", 32, 32, 40, 47, Values::Uniform, 0x28eaa15233856f83ull,
     0x45d3db5cd99fdac9ull},
    {"t64_r96", 64, 64, 96, 96, Values::Uniform, 0x89030ef74b8f192cull, 0x24fb262e8031a9afull},
    {"t64_r80x96_particles", 64, 64, 80, 96, Values::Particles, 0xef6848d83678feeaull,
     0x4a3da71262848d92ull},
};

INSTANTIATE_TEST_SUITE_P(Shapes, Xcorr2NormBits,
                         ::testing::Combine(::testing::ValuesIn(kAllFftPaths),
                                            ::testing::ValuesIn(kXcorrCases)),
                         caseName<XcorrCase>);

// ---- whole calls ----

constexpr int kRows = 480;
constexpr int kCols = 640;

// Bumps (1 - d^2 / r^2)^2 of radius 3 px at seeded positions, the second image's moved by
// (dr, dc): only +, - and * on doubles, so the images do not depend on the maths library.
struct ImagePair {
  std::vector<double> im1, im2;
};

void addBump(std::vector<double>& im, double r, double c, double amplitude) {
  const double radius = 3.0;
  for (int j = static_cast<int>(c - radius); j <= static_cast<int>(c + radius) + 1; ++j) {
    for (int i = static_cast<int>(r - radius); i <= static_cast<int>(r + radius) + 1; ++i) {
      if (i < 1 || i > kRows || j < 1 || j > kCols) {
        continue;
      }
      const double d2 = (i - r) * (i - r) + (j - c) * (j - c);
      const double w = 1.0 - d2 / (radius * radius);
      if (w > 0.0) {
        im[(i - 1) + kRows * (j - 1)] += amplitude * w * w;
      }
    }
  }
}

const ImagePair& imagePair() {
  static const ImagePair pair = [] {
    ImagePair p{std::vector<double>(kRows * kCols, 0.0), std::vector<double>(kRows * kCols, 0.0)};
    Rng rng(20240611);
    for (int k = 0; k < 8000; ++k) {
      const double r = -10.0 + (kRows + 20.0) * rng.unit();
      const double c = -10.0 + (kCols + 20.0) * rng.unit();
      const double a = 0.5 + 0.5 * rng.unit();
      addBump(p.im1, r, c, a);
      addBump(p.im2, r + 2.3, c - 1.7, a);
    }
    return p;
  }();
  return pair;
}

struct TavloCase {
  const char* name;
  double window;
  uint64_t fftwHash;
  uint64_t vectorHash;
};
void PrintTo(const TavloCase& c, std::ostream* os) {
  *os << c.name;
}

class TavloBits : public ::testing::TestWithParam<std::tuple<FftPath, TavloCase>> {};

TEST_P(TavloBits, DisplacementHashIsUnchanged) {
  const FftPath path = std::get<0>(GetParam());
  const auto& c = std::get<1>(GetParam());
  OnPath on(path);
  if (const auto why = skipReason(path, c.window >= 32, on)) {
    GTEST_SKIP() << *why;
  }
  const ImagePair& im = imagePair();
  std::optional<zelrt::PendingError> err;
  const std::optional<TavloResult> r =
      runTavlo(im.im1.data(), im.im2.data(), c.window, c.window, 0.5, 0.5, &err);
  ASSERT_TRUE(r) << describe(err);
  Fnv1a h;
  for (const RealMatrix* m : {&r->xi, &r->yi, &r->iu, &r->iv}) {
    h.matrix(*m);
  }
  EXPECT_EQ(hex(h.value()), hex(path == FftPath::Fftw ? c.fftwHash : c.vectorHash));
}

// On this pair no displacement moves by even 0.001 px between the two implementations.
const TavloCase kTavloCases[] = {
    {"w16", 16, 0xb393ecfbbb60eef7ull, 0xb393ecfbbb60eef7ull},
    {"w32", 32, 0x47ec58935b67f3beull, 0x47ec58935b67f3beull},
    {"w64", 64, 0xda02736cdecb5876ull, 0xda02736cdecb5876ull},
};

INSTANTIATE_TEST_SUITE_P(Windows, TavloBits,
                         ::testing::Combine(::testing::ValuesIn(kAllFftPaths),
                                            ::testing::ValuesIn(kTavloCases)),
                         caseName<TavloCase>);

} // namespace
} // namespace tavlo::test
