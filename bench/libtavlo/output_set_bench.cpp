// Writing one pair's outputs (CSV and JSON of a 28 x 38 field) as a set that appears whole
// (staged, flushed to disk, renamed together) against the plain way (each file written under a
// temporary name and renamed, nothing flushed). The ratio of the two is the price of the
// guarantee on this file system.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "libtavlo/output_set.hpp"
#include "libtavlo/synth.hpp"
#include "libtavlo/writers.hpp"

namespace {

using namespace tavlo;

// The demo's pair with its known field on the default grid, as results with the default
// validation.
Results demoSizedResults() {
  VortexDrift motion;
  ImagePair pair = renderParticlePair(motion, ParticleSettings{});
  std::vector<double> xi, yi, iu, iv;
  for (int k = 0; k < 28; ++k)
    xi.push_back(24.5 + 16 * k);
  for (int k = 0; k < 38; ++k)
    yi.push_back(24.5 + 16 * k);
  for (double col : yi)
    for (double row : xi) {
      double u = 0, v = 0;
      motion.displacement(row - 1, col - 1, u, v);
      iu.push_back(std::round(u * 1000) / 1000);
      iv.push_back(std::round(v * 1000) / 1000);
    }
  return computeResults(Field(xi, yi, iu, iv), pair.first, pair.second, Parameters{}, {});
}

struct Outputs {
  std::filesystem::path dir;
  std::string csv, json;
  Outputs() {
    dir = std::filesystem::temp_directory_path() / ("tavlo-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    Results r = demoSizedResults();
    csv = renderCsv(r, RunInfo{});
    json = renderJson(r, RunInfo{});
  }
  ~Outputs() { std::filesystem::remove_all(dir); }
};

void BM_OutputSetCommit(benchmark::State& state) {
  Outputs o;
  for (auto _ : state) {
    OutputSet set;
    set.stageContent(o.dir / "f.csv", o.csv);
    set.stageContent(o.dir / "f.json", o.json);
    set.commit();
  }
}
BENCHMARK(BM_OutputSetCommit)->Unit(benchmark::kMicrosecond);

void BM_PlainWriteAndRename(benchmark::State& state) {
  Outputs o;
  for (auto _ : state) {
    for (auto [name, bytes] : {std::pair{"f.csv", &o.csv}, std::pair{"f.json", &o.json}}) {
      auto temp = o.dir / (std::string(".") + name + ".tmp");
      std::ofstream(temp, std::ios::binary) << *bytes;
      std::filesystem::rename(temp, o.dir / name);
    }
  }
}
BENCHMARK(BM_PlainWriteAndRename)->Unit(benchmark::kMicrosecond);

} // namespace
