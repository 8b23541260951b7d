// TAVLO_FFT, the setting that chooses the transforms behind the host FFT entry points, as a
// user meets it: every vector path writes the same field as the default, the FFTW path the
// same field up to rare 0.001 px flips, and a value that names no path ends the analysis with
// a message that says what was expected.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "libtavlo/npy.hpp"
#include "libtavlo/synth.hpp"
#include "tests/app/run_program.hpp"

namespace tavlo {
namespace {

using testing::run;
using testing::RunResult;
using testing::ScratchDir;

const std::string kProgram = TAVLO_PROGRAM;

// The demo's pair in a.npy and b.npy.
void writeDemoPair(const ScratchDir& dir) {
  const ImagePair p = renderParticlePair(VortexDrift{}, ParticleSettings{});
  const int64_t shape[] = {p.first.rows, p.first.cols};
  testing::writeFile(dir / "a.npy", encodeNpy(shape, p.first.pixels));
  testing::writeFile(dir / "b.npy", encodeNpy(shape, p.second.pixels));
}

RunResult analyze(const ScratchDir& dir, const std::string& setting, const std::string& out) {
  std::vector<std::string> env;
  if (!setting.empty()) {
    env.push_back("TAVLO_FFT=" + setting);
  }
  return run({kProgram, "analyze", "a.npy", "b.npy", "-o", out}, dir.path(), env);
}

std::vector<std::vector<double>> csvRows(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  std::vector<std::vector<double>> rows;
  while (std::getline(in, line)) {
    std::vector<double> cells;
    std::istringstream ls(line);
    for (std::string cell; std::getline(ls, cell, ',');) {
      cells.push_back(std::strtod(cell.c_str(), nullptr));
    }
    rows.push_back(cells);
  }
  return rows;
}

TEST(TavloFftSetting, EveryVectorPathWritesTheDefaultField) {
  ScratchDir dir;
  writeDemoPair(dir);
  const RunResult base = analyze(dir, "", "default.csv");
  ASSERT_EQ(base.status, 0) << base.err;
  const std::string want = testing::readFile(dir / "default.csv");
  for (const std::string setting : {"auto", "avx512", "avx2", "portable"}) {
    const RunResult r = analyze(dir, setting, setting + ".csv");
    if (r.status != 0 && setting != "portable" && setting != "auto" &&
        r.err.find("cannot run") != std::string::npos) {
      continue; // this processor lacks the instruction set; the message says so
    }
    ASSERT_EQ(r.status, 0) << setting << ": " << r.err;
    EXPECT_EQ(testing::readFile(dir / (setting + ".csv")), want) << setting;
  }
}

TEST(TavloFftSetting, FftwPathDiffersOnlyByRareFlipsOfOneThousandth) {
  ScratchDir dir;
  writeDemoPair(dir);
  ASSERT_EQ(analyze(dir, "", "vector.csv").status, 0);
  const RunResult r = analyze(dir, "fftw", "fftw.csv");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto vector = csvRows(testing::readFile(dir / "vector.csv"));
  const auto fftw = csvRows(testing::readFile(dir / "fftw.csv"));
  ASSERT_EQ(vector.size(), fftw.size());
  ASSERT_FALSE(vector.empty());
  std::size_t flipped = 0;
  for (std::size_t k = 0; k < vector.size(); ++k) {
    ASSERT_EQ(vector[k].size(), fftw[k].size());
    bool differs = false;
    for (std::size_t j = 0; j < vector[k].size(); ++j) {
      const double a = vector[k][j];
      const double b = fftw[k][j];
      if (std::isnan(a) || std::isnan(b)) {
        EXPECT_TRUE(std::isnan(a) && std::isnan(b)) << "row " << k;
      } else if (a != b) {
        differs = true;
        EXPECT_LE(std::abs(a - b), 0.001 + 1e-9) << "row " << k << ": " << a << " / " << b;
      }
    }
    flipped += differs;
  }
  EXPECT_LE(static_cast<double>(flipped), 0.005 * static_cast<double>(vector.size()));
}

TEST(TavloFftSetting, AValueNamingNoPathFailsWithAClearMessage) {
  ScratchDir dir;
  writeDemoPair(dir);
  for (const std::string setting : {"bogus", "AVX2", "fftw3"}) {
    const RunResult r = analyze(dir, setting, "f.csv");
    EXPECT_EQ(r.status, 1) << setting;
    EXPECT_NE(r.err.find("TAVLO_FFT is '" + setting +
                         "', which names no transform path; expected auto, avx512, avx2, "
                         "portable or fftw"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "f.csv")) << setting;
  }
}

} // namespace
} // namespace tavlo
