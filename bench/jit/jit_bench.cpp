// The just-in-time runtime through Tavlo.plgl64:
//   FirstCall/warm   loading the library and its first call, the compiled module in the cache
//   FirstCall/cold   the same with the cache off: the whole image is compiled
//   LaterCall        a call once the environment exists (a call refused by the gateway, so
//                    that only the way in and out is measured)
//   WholeCall/jit, WholeCall/native
//                    one analysis call through the extension library and through the natively
//                    built module, on the same inputs
// At the end the measurements are set against their goals: first call under 30 ms warm and
// under 4 s cold, a whole call through the JIT within 5 % of native.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.hpp"

namespace {

using Clock = std::chrono::steady_clock;

const std::vector<vy::Value>& analysisInputs(int window) {
  static std::map<int, std::vector<vy::Value>> made;
  auto it = made.find(window);
  if (it == made.end()) {
    e2e::Params p;
    p.nx = window;
    p.ny = window;
    it = made.emplace(window, e2e::inputs(e2e::particlePair(2.3, -1.7), p)).first;
  }
  return it->second;
}

// Library load and first call, then the unload (not timed) that frees the environment again.
void firstCall(benchmark::State& state, bool warm) {
  if (warm) {
    e2e::useTestCache();
    plg::Extension(e2e::extensionPath()).call(1, analysisInputs(32)); // fills the cache
  } else {
    setenv("TAVLO_JIT_CACHE", "off", 1);
  }
  for (auto _ : state) {
    const auto start = Clock::now();
    {
      plg::Extension ext(e2e::extensionPath());
      try {
        ext.call(1, {});
      } catch (const zelrt::Error&) {
        // Refused by the gateway: the environment was made, no analysis ran.
      }
      state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
  }
  e2e::useTestCache();
}

void BM_FirstCallWarm(benchmark::State& state) {
  firstCall(state, true);
}
void BM_FirstCallCold(benchmark::State& state) {
  firstCall(state, false);
}

void BM_LaterCall(benchmark::State& state) {
  e2e::useTestCache();
  plg::Extension ext(e2e::extensionPath());
  std::vector<vy::Value> none;
  for (auto _ : state) {
    try {
      ext.call(1, none);
    } catch (const zelrt::Error&) {
    }
  }
}

void BM_WholeCallJit(benchmark::State& state) {
  e2e::useTestCache();
  plg::Extension ext(e2e::extensionPath());
  const auto& in = analysisInputs(int(state.range(0)));
  for (auto _ : state) {
    auto out = ext.call(4, in);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_WholeCallNative(benchmark::State& state) {
  e2e::NativeModule native;
  const auto& in = analysisInputs(int(state.range(0)));
  for (auto _ : state) {
    auto out = native.call(4, in);
    benchmark::DoNotOptimize(out.outputs.data());
  }
}

BENCHMARK(BM_FirstCallWarm)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FirstCallCold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LaterCall)->Unit(benchmark::kMicrosecond);
// Jit and native side by side for each window size, so that a busy machine weighs on both alike.
BENCHMARK(BM_WholeCallJit)->Arg(32)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_WholeCallNative)->Arg(32)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_WholeCallJit)->Arg(64)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_WholeCallNative)->Arg(64)->Unit(benchmark::kMillisecond)->Repetitions(5);

// Keeps the mean real time of every run by name, then prints the comparisons.
class GoalReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "mean") {
        continue;
      }
      if (r.run_type == Run::RT_Iteration && r.repetitions > 1) {
        continue;
      }
      seconds_[r.run_name.str()] =
          r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
    }
  }
  void summarize() const {
    std::printf("\n");
    goal("first call, warm cache", "BM_FirstCallWarm/iterations:0/manual_time", 0.030);
    goal("first call, cold", "BM_FirstCallCold/iterations:3/manual_time", 4.0);
    for (const char* window : {"32", "64"}) {
      const std::string jit = std::string("BM_WholeCallJit/") + window + "/repeats:5";
      const std::string native = std::string("BM_WholeCallNative/") + window + "/repeats:5";
      if (auto a = find(jit), b = find(native); a > 0 && b > 0) {
        std::printf("whole call %sx%s windows: jit / native = %.3f (goal <= 1.05)%s\n", window,
                    window, a / b, a / b <= 1.05 ? "" : "  MISSED");
      }
    }
  }

private:
  double find(const std::string& prefix) const {
    for (const auto& [name, s] : seconds_) {
      if (name.rfind(prefix, 0) == 0) {
        return s;
      }
    }
    return -1;
  }
  void goal(const char* what, const std::string& prefix, double limit) const {
    const double s = find(prefix.substr(0, prefix.find('/')));
    if (s > 0) {
      std::printf("%s: %.1f ms (goal < %.0f ms)%s\n", what, s * 1e3, limit * 1e3,
                  s < limit ? "" : "  MISSED");
    }
  }
  std::map<std::string, double> seconds_;
};

} // namespace

int main(int argc, char** argv) {
  // As the tavlo program does, so that the native calls compare with the program's.
  zelrt::tuneAllocator();
  benchmark::Initialize(&argc, argv);
  GoalReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.summarize();
  benchmark::Shutdown();
  return 0;
}
