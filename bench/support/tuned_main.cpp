// The main of the benchmarks: the C allocator tuned the way the tavlo program tunes it, so that
// the figures are the program's.
#include <benchmark/benchmark.h>

#include "zelrt/runtime.hpp"

int main(int argc, char** argv) {
  zelrt::tuneAllocator();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
