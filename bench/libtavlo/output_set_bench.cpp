// Writing one pair's outputs (CSV and JSON of a 28 x 38 field) as a set that appears whole
// (staged, flushed to disk, renamed together) against the plain way (each file written under a
// temporary name and renamed, nothing flushed). The ratio of the two is the price of the
// guarantee on this file system.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "libtavlo/output_set.hpp"
#include "libtavlo/writers.hpp"

namespace {

using namespace tavlo;

Field demoSizedField() {
  std::vector<double> xi, yi, iu, iv;
  for (int k = 0; k < 28; ++k)
    xi.push_back(24.5 + 16 * k);
  for (int k = 0; k < 38; ++k)
    yi.push_back(24.5 + 16 * k);
  for (std::size_t k = 0; k < 28 * 38; ++k) {
    iu.push_back(0.6 + 1e-3 * static_cast<double>(k % 97));
    iv.push_back(1.1 - 1e-3 * static_cast<double>(k % 89));
  }
  return Field(xi, yi, iu, iv);
}

struct Outputs {
  std::filesystem::path dir;
  std::string csv, json;
  Outputs() {
    dir = std::filesystem::temp_directory_path() / ("tavlo-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    Field f = demoSizedField();
    csv = renderCsv(f);
    json = renderJson(f, RunInfo{});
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
