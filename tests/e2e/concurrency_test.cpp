// Several threads calling into one loaded Tavlo.plgl64 at once, from before its environment
// exists: the environment and the instance are made once, every call gives exactly what the
// same call gives on its own, and the coverage record counts every call.
#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "jit/cgir_vm_rt.h"
#include "tests/e2e/e2e_support.hpp"

namespace {

using e2e::Outcome;
using e2e::Params;

cgirVmStats stats() {
  cgirVmStats s{};
  cgirVmGetStats(&s);
  return s;
}

// A host value as text: class, size, every number and text, struct fields in order.
void flatten(const vy::View& v, std::string& out) {
  out += v.describe() + "{";
  if (v.classId() == vy::ClassId::Struct) {
    for (size_t i = 0; i < v.numel(); ++i) {
      for (const std::string& name : v.fieldNames()) {
        out += name + "=";
        flatten(v.field(i, name), out);
      }
    }
  } else if (v.classId() == vy::ClassId::Char) {
    out += v.text();
  } else if (v.classId() == vy::ClassId::Double) {
    for (double x : v.data<double>()) {
      out += std::to_string(x) + ",";
    }
  }
  out += "}";
}

std::string coverageOf(const vy::Value& properties) {
  std::string text;
  flatten(properties.field(0, "CoverageInfo"), text);
  return text;
}

// One kind of call with what the natively built module answers for it.
struct Kind {
  std::vector<vy::Value> in;
  Outcome alone;
};

TEST(ConcurrentCallers, EachGetsTheResultOfItsCallAlone) {
  e2e::useTestCache();
  std::vector<Kind> kinds;
  // Two grids over two image pairs, and a window beyond the frame, which fails in the analysis
  // after its arrays are made.
  kinds.push_back(
      {e2e::inputs(e2e::particlePair(1.25, -0.5), Params{.nx = 40, .ny = 40, .ox = 0, .oy = 0}),
       {}});
  kinds.push_back(
      {e2e::inputs(e2e::particlePair(-2.0, 0.75), Params{.nx = 48, .ny = 48, .ox = 0, .oy = 0}),
       {}});
  kinds.push_back(
      {e2e::inputs(e2e::particlePair(0.5, 0.5), Params{.nx = 600, .ny = 40, .ox = 1.5, .oy = 0}),
       {}});
  e2e::NativeModule native;
  for (Kind& k : kinds) {
    k.alone = native.call(4, k.in);
  }
  constexpr int kCallers = 6;
  constexpr int kCallsEach = 3;
  static_assert(kCallers % 3 == 0, "each kind is called kCallers * kCallsEach / 3 times");
  // The coverage of all the calls below made one after another: the same as the first round
  // above, (kCallers * kCallsEach) / 3 times over.
  for (int round = 1; round < kCallers * kCallsEach / 3; ++round) {
    for (Kind& k : kinds) {
      native.call(4, k.in);
    }
  }
  const std::string serialCoverage = coverageOf(native.properties());
  ASSERT_FALSE(kinds[0].alone.err);
  ASSERT_FALSE(kinds[1].alone.err);
  ASSERT_TRUE(kinds[2].alone.err);

  const cgirVmStats before = stats();
  plg::Extension ext(e2e::extensionPath());
  // One more thread asks for the properties record, which reads the coverage that the calls
  // are writing.
  std::latch start(kCallers + 1);
  std::vector<std::vector<Outcome>> got(kCallers);
  std::vector<std::string> properties;
  std::vector<std::thread> threads;
  for (int t = 0; t < kCallers; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int c = 0; c < kCallsEach; ++c) {
        got[t].push_back(e2e::viaExtension(ext, 4, kinds[(t + c) % kinds.size()].in));
      }
    });
  }
  threads.emplace_back([&] {
    start.arrive_and_wait();
    for (int c = 0; c < kCallsEach; ++c) {
      properties.push_back(ext.properties().field(0, "EntryPoints").field(0, "Name").text());
    }
  });
  for (std::thread& t : threads) {
    t.join();
  }

  for (int t = 0; t < kCallers; ++t) {
    ASSERT_EQ(got[t].size(), size_t(kCallsEach));
    for (int c = 0; c < kCallsEach; ++c) {
      EXPECT_TRUE(e2e::sameOutcome(got[t][c], kinds[(t + c) % kinds.size()].alone))
          << "caller " << t << ", call " << c;
    }
  }
  EXPECT_EQ(properties, std::vector<std::string>(kCallsEach, "Tavlo"));
  // Every point counted every time it was passed: no count was lost to another caller.
  EXPECT_EQ(coverageOf(ext.properties()), serialCoverage);
  EXPECT_EQ(stats().environmentsCreated, before.environmentsCreated + 1);
  EXPECT_EQ(stats().instancesCreated, before.instancesCreated + 1);
}

} // namespace
