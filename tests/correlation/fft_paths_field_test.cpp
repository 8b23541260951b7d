// The displacement field on the FFTW path against the vector path, for the demo pair and the
// synthetic pairs of the end-to-end tests, at several window settings. The transforms differ
// by rounding only, so a displacement may differ only where its quantised value flips by one
// step of 0.001 px, and in at most 0.5% of the windows.
#include <cmath>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libtavlo/synth.hpp"
#include "tests/correlation/fft_paths.hpp"
#include "tests/correlation/tavlo_call.hpp"
#include "tests/support/module_harness.hpp"
#include "tests/support/particles.hpp"

namespace tavlo::test {
namespace {

using Frames = tavlo::test::ImagePair; // column-major 480 x 640

// Copies the rendered pair element by element into the column-major layout the module takes, so
// the demo case goes through analyse like the synthetic ones.
Frames demoPair() {
  const tavlo::ImagePair p = renderParticlePair(VortexDrift{}, ParticleSettings{});
  Frames f{std::vector<double>(kFrameRows * kFrameCols),
           std::vector<double>(kFrameRows * kFrameCols)};
  for (int r = 0; r < kFrameRows; ++r) {
    for (int c = 0; c < kFrameCols; ++c) {
      // Element (r, c) lands at r + kFrameRows * c: with 480 rows, (2, 3) goes to 1442.
      f.im1[r + kFrameRows * c] = p.first.at(r, c);
      f.im2[r + kFrameRows * c] = p.second.at(r, c);
    }
  }
  return f;
}

enum class Pair { Demo, Shift, ShiftAlongColumns };

const Frames& frames(Pair which) {
  // Function-local statics: the first call builds all three pairs, whichever was asked for, and
  // later calls reuse them. The returned references therefore stay valid across test cases, and
  // both runs of a case see identical pixels.
  static const Frames demo = demoPair();
  static const Frames shift = particlePair(2.3, -1.7);
  static const Frames along = particlePair(0.0, 7.6);
  switch (which) {
  case Pair::Demo:
    return demo;
  case Pair::Shift:
    return shift;
  default:
    return along;
  }
}

struct Field {
  std::vector<double> iu, iv;
};

// Passes the one overlap for both directions. A failed run becomes nullopt, which the caller has
// to test before it dereferences.
std::optional<Field> analyse(const Frames& f, double nx, double ny, double overlap) {
  const std::optional<TavloResult> r =
      runTavlo(f.im1.data(), f.im2.data(), nx, ny, overlap, overlap);
  if (!r) {
    return std::nullopt;
  }
  return Field{r->iu.data, r->iv.data};
}

struct FieldCase {
  const char* name;
  Pair pair;
  double nx, ny, overlap;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const FieldCase& c, std::ostream* os) {
  *os << c.name;
}

class FieldOnBothPaths : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FieldOnBothPaths, DiffersOnlyByRareFlipsOfOneThousandth) {
  const FieldCase& c = GetParam();
  std::optional<Field> fftw;
  {
    // The inner scope matters: the destructor puts the setting's choice back before the second
    // analysis runs.
    OnFftPath on(zelrt::FftPath::Fftw);
    fftw = analyse(frames(c.pair), c.nx, c.ny, c.overlap);
  }
  const std::optional<Field> vector = analyse(frames(c.pair), c.nx, c.ny, c.overlap);
  ASSERT_TRUE(fftw && vector);
  ASSERT_EQ(fftw->iu.size(), vector->iu.size());
  const std::size_t windows = fftw->iu.size();
  std::size_t flipped = 0;
  for (std::size_t k = 0; k < windows; ++k) {
    // Kept per window, so a window where both iu and iv flip counts once.
    bool differs = false;
    for (const auto& [a, b] :
         {std::pair{fftw->iu[k], vector->iu[k]}, {fftw->iv[k], vector->iv[k]}}) {
      // NaN compares unequal to itself, so without this branch a window that is NaN on both paths
      // would count as flipped. NaN on one path only is a failure.
      if (std::isnan(a) || std::isnan(b)) {
        EXPECT_TRUE(std::isnan(a) && std::isnan(b)) << "window " << k << ": " << a << " / " << b;
        continue;
      }
      if (a != b) {
        differs = true;
        // The 1e-9 absorbs binary rounding, since neighbouring multiples of 0.001 rarely differ by
        // exactly 0.001.
        EXPECT_LE(std::abs(a - b), 0.001 + 1e-9) << "window " << k << ": " << a << " / " << b;
      }
    }
    flipped += differs;
  }
  std::printf("%s: %zu of %zu windows flip by 0.001 px\n", c.name, flipped, windows);
  // For 1000 windows this allows 5 flips; below 200 windows the bound is under 1, so a single flip
  // fails.
  EXPECT_LE(static_cast<double>(flipped), 0.005 * static_cast<double>(windows));
}

// The names become test name suffixes, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Pairs, FieldOnBothPaths,
                         ::testing::Values(FieldCase{"demo_32", Pair::Demo, 32, 32, 0.5},
                                           FieldCase{"demo_64", Pair::Demo, 64, 64, 0.5},
                                           FieldCase{"demo_48x24", Pair::Demo, 48, 24, 0.5},
                                           FieldCase{"demo_24x48", Pair::Demo, 24, 48, 0.5},
                                           FieldCase{"demo_64x32", Pair::Demo, 64, 32, 0.5},
                                           FieldCase{"demo_40_no_overlap", Pair::Demo, 40, 40, 0.0},
                                           FieldCase{"shift_32", Pair::Shift, 32, 32, 0.5},
                                           FieldCase{"shift_48x24", Pair::Shift, 48, 24, 0.5},
                                           FieldCase{"along_columns_48x24", Pair::ShiftAlongColumns,
                                                     48, 24, 0.5}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tavlo::test
