// The module's call gateway, native, on arguments built as host values from arbitrary bytes:
// counts, classes, complexity and sizes of every input, the nine values, and the number of
// outputs asked for. A call either returns its outputs or ends by the module's error report.
//
// Layout: nlhs, nrhs, then for each input a kind byte and what that kind needs.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "api/entry.h"
#include "runtime/location_records.h"
#include "tests/support/module_harness.hpp"
#include "vy/value.hpp"

namespace {

using vy::ClassId;
using vy::Value;

constexpr double kValues[] = {0,
                              1,
                              -1,
                              0.5,
                              0.25,
                              0.75,
                              0.99,
                              2,
                              3,
                              8,
                              16,
                              24,
                              31,
                              32,
                              33,
                              48,
                              64,
                              100,
                              479,
                              480,
                              481,
                              639,
                              640,
                              641,
                              1e9,
                              -0.0,
                              1e-9,
                              2.5,
                              -32,
                              1e308,
                              4294967296.0,
                              std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity()};

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t next() {
    if (n == 0)
      return 0;
    --n;
    return *p++;
  }
  double value() { return kValues[next() % std::size(kValues)]; }
};

struct Input {
  Value value;
  bool frame = false;
  bool scalar = false; // a real double 1 x 1
  double number = 0;
};

Input makeInput(Reader& r) {
  Input in;
  switch (r.next() % 10) {
  case 0: {
    const size_t rows = r.next() % 4, cols = r.next() % 4;
    std::vector<double> data(rows * cols);
    for (double& d : data)
      d = r.value();
    in.value = Value::matrix<double>(rows, cols, std::span<const double>(data));
    break;
  }
  case 1:
  case 2:
    in.number = r.value();
    in.value = Value::scalar(in.number);
    in.scalar = true;
    break;
  case 3:
    in.value = Value::zeros(ClassId::Double, true, {1, 1});
    break;
  case 4:
    in.value = Value::zeros(ClassId::Single, false, {1, 1});
    break;
  case 5:
    in.value = Value::logical(true);
    break;
  case 6:
    in.value = Value::string("32");
    break;
  case 7:
    in.value = Value::zeros(static_cast<ClassId>(r.next() % 2 ? VY_CLASS_INT32 : VY_CLASS_UINT8),
                            false, {1, 1, r.next() % 3 + 1u});
    break;
  case 8:
    in.value = Value::structure(1, 1, {});
    break;
  default: {
    // A whole frame, or one a row or column short or long.
    const int shape = r.next() % 8;
    const size_t rows = shape == 1 ? 479 : shape == 2 ? 481 : 480;
    const size_t cols = shape == 3 ? 639 : shape == 4 ? 641 : 640;
    const unsigned seed = r.next();
    std::vector<double> data(rows * cols);
    for (size_t k = 0; k < data.size(); ++k)
      data[k] = static_cast<double>((k * 31 + (k / rows) * 17 + seed) % 251);
    in.value = Value::matrix<double>(rows, cols, std::span<const double>(data));
    in.frame = rows == 480 && cols == 640;
  }
  }
  return in;
}

// A call that would run the analysis over many windows or wide search regions is skipped:
// the gateway is what is fuzzed here, and the analysis's cost is its own business.
bool tooCostly(const std::vector<Input>& in) {
  if (in.size() < 9 || !in[0].frame || !in[1].frame)
    return false;
  for (size_t k = 2; k < 9; ++k)
    if (!in[k].scalar || !std::isfinite(in[k].number))
      return false;
  const double nx = in[2].number, ny = in[3].number, ox = in[4].number, oy = in[5].number;
  if (nx < 1 || ny < 1 || nx > 480 || ny > 640 || ox < 0 || oy < 0 || ox >= 1 || oy >= 1)
    return false;
  const double windows = (std::floor((480 - nx) / std::max(1.0, nx * (1 - ox))) + 1) *
                         (std::floor((640 - ny) / std::max(1.0, ny * (1 - oy))) + 1);
  return windows > 120 || std::abs(in[6].number) > 64 || std::abs(in[7].number) > 64;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r{data, size};
  const int32_t nlhs = static_cast<int32_t>(r.next() % 7) - 1;
  const size_t nrhs = r.next() % 12;
  std::vector<Input> inputs;
  for (size_t k = 0; k < nrhs; ++k)
    inputs.push_back(makeInput(r));
  if (tooCostly(inputs))
    return 0;
  std::vector<const vyArray*> prhs;
  for (const Input& in : inputs)
    prhs.push_back(in.value.get());

  // A whole lifecycle per input, as the shell runs it: a fresh instance, the call, then the
  // at-exit work, so that whatever a call leaves behind shows as a leak of that input.
  tavlo::test::ModuleInstance instance;
  void** table = instance.table();
  plgFunctionCreateRootTLS(table);
  vyArray* plhs[4] = {nullptr, nullptr, nullptr, nullptr};
  const int32_t count = static_cast<int32_t>(prhs.size());
  const vyArray** in = prhs.data();
  auto body = [&](const zelrtStack*) { plgFunction(table, nlhs, plhs, count, in); };
  const bool failed = tavlo::test::runModule(body).has_value();
  if (failed)
    zelrtDestroyRootTLS(static_cast<void**>(table[ZEL_ENTRY_ROOT]));
  // A call that returned gives what was asked for: at least one output, all of them set.
  if (!failed)
    for (int32_t k = 0; k < std::min<int32_t>(std::max<int32_t>(nlhs, 1), 4); ++k)
      if (plhs[k] == nullptr)
        __builtin_trap();
  for (vyArray* v : plhs)
    Value::adopt(v);
  plgFunctionCreateRootTLS(table);
  auto atExit = [&](const zelrtStack*) { plgFunctionAtExit(table); };
  if (tavlo::test::runModule(atExit))
    __builtin_trap();
  return 0;
}
