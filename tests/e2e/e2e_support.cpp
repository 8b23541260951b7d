/*
 * Makes one call of the analysis in two ways and compares what comes back. The nine values from
 * inputs go either through the loaded extension (viaExtension) or into the module linked into the
 * test (NativeModule::call), and both give an Outcome holding either an error or the returned
 * slots. sameOutcome then compares two of these, through sameError when both calls failed and
 * through sameBits slot by slot when neither did. A NativeModule keeps one instance for its
 * lifetime, so its properties record carries the coverage of the calls made on it so far.
 */
#include "tests/e2e/e2e_support.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "api/entry.h"
#include "api/record_table.h"

namespace e2e {

const std::string& extensionPath() {
  static const std::string path = TAVLO_EXTENSION;
  return path;
}

void useTestCache() {
  // The 1 overwrites a value already in the environment, so the tests use the cache in the build
  // tree whatever the calling shell has set.
  setenv("TAVLO_JIT_CACHE", TAVLO_TEST_CACHE, 1);
}

std::vector<vy::Value> inputs(const ImagePair& im, const Params& p) {
  std::vector<vy::Value> in;
  in.push_back(vy::Value::matrix<double>(kRows, kCols, std::span<const double>(im.im1)));
  in.push_back(vy::Value::matrix<double>(kRows, kCols, std::span<const double>(im.im2)));
  // The arguments are positional: after the two images, nx is in[2] and i_mode is in[8]. Changing
  // this order would change the meaning of the call without any type error.
  for (double s : {p.nx, p.ny, p.ox, p.oy, p.iu_max, p.iv_max, p.i_mode}) {
    in.push_back(vy::Value::scalar(s));
  }
  return in;
}

Outcome viaExtension(plg::Extension& ext, int32_t nlhs, std::span<const vy::Value> in) {
  Outcome o;
  try {
    o.outputs = ext.call(nlhs, in);
  } catch (const zelrt::Error& e) {
    // When call throws, the assignment to outputs has not happened, so an Outcome with an error
    // has no outputs.
    o.err = e.pending();
  }
  return o;
}

vy::Value NativeModule::properties() {
  return vy::Value::adopt(zelrtPlgFcnProperties(inst_.table()));
}

Outcome NativeModule::call(int32_t nlhs, std::span<const vy::Value> in) {
  void** table = inst_.table();
  plgFunctionCreateRootTLS(table);
  std::vector<const vyArray*> prhs;
  for (const vy::Value& v : in) {
    prhs.push_back(v.get());
  }
  // The slots start null because all four are adopted below, including those the module never
  // fills.
  vyArray* plhs[4] = {nullptr, nullptr, nullptr, nullptr};
  const int32_t nrhs = static_cast<int32_t>(prhs.size());
  const vyArray** args = prhs.data();
  auto body = [&](const zelrtStack*) { plgFunction(table, nlhs, plhs, nrhs, args); };
  Outcome o;
  o.err = tavlo::test::runModule(body);
  if (o.err) {
    // What the shell's report does for a failed call: release the root handle.
    zelrtDestroyRootTLS(static_cast<void**>(table[ZEL_ENTRY_ROOT]));
  }
  // A call with nlhs = 0 still returns one value, so slot 0 is kept then; nlhs = 4 keeps all four.
  const int32_t returned = std::max(nlhs, 1);
  for (int32_t i = 0; i < 4; ++i) {
    // Each slot is adopted even after an error or beyond the returned ones, so that an array left
    // there is released when v goes out of scope.
    vy::Value v = vy::Value::adopt(plhs[i]);
    if (!o.err && i < returned) {
      o.outputs.push_back(std::move(v));
    }
  }
  return o;
}

::testing::AssertionResult sameBits(const vy::View& a, const vy::View& b) {
  if (!a || !b) {
    return bool(a) == bool(b) ? ::testing::AssertionSuccess()
                              : ::testing::AssertionFailure() << "one value is missing";
  }
  // Equal descriptions mean equal class and size, which lets the loop below index b with the
  // element count of a.
  if (a.describe() != b.describe()) {
    return ::testing::AssertionFailure() << a.describe() << " vs " << b.describe();
  }
  if (a.classId() == vy::ClassId::Double && !a.isComplex()) {
    auto x = a.data<double>(), y = b.data<double>();
    for (size_t k = 0; k < x.size(); ++k) {
      // Bytes are compared instead of values: a NaN matches a NaN with the same bits, while 0.0
      // and -0.0 count as different.
      if (std::memcmp(&x[k], &y[k], sizeof(double)) != 0) {
        return ::testing::AssertionFailure()
               << "element " << k << ": " << x[k] << " vs " << y[k] << " (of " << x.size() << ")";
      }
    }
    return ::testing::AssertionSuccess();
  }
  // A class without a comparison here fails the test instead of passing unexamined.
  return ::testing::AssertionFailure() << "no bit comparison for " << a.describe();
}

::testing::AssertionResult sameError(const zelrt::PendingError& a, const zelrt::PendingError& b) {
  auto fail = [](const char* what, const std::string& x, const std::string& y) {
    return ::testing::AssertionFailure() << what << ": '" << x << "' vs '" << y << "'";
  };
  if (a.identifier != b.identifier) {
    return fail("identifier", a.identifier, b.identifier);
  }
  if (a.message != b.message) {
    return fail("message", a.message, b.message);
  }
  const zelrt::Location &la = a.location, &lb = b.location;
  if (la.kind != lb.kind || la.function != lb.function || la.path != lb.path ||
      la.arrayName != lb.arrayName || la.line != lb.line || la.column != lb.column ||
      la.first != lb.first || la.last != lb.last || la.checkKind != lb.checkKind ||
      la.nDims != lb.nDims) {
    // The message gives only function and line. If both sides read the same, the difference is in
    // another of the fields compared above.
    return fail("location", la.function + ":" + std::to_string(la.line),
                lb.function + ":" + std::to_string(lb.line));
  }
  if (tavlo::test::frameList(a) != tavlo::test::frameList(b)) {
    return ::testing::AssertionFailure() << "frames differ";
  }
  if (tavlo::test::argList(a) != tavlo::test::argList(b)) {
    return ::testing::AssertionFailure() << "arguments differ";
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult sameOutcome(const Outcome& a, const Outcome& b) {
  if (a.err || b.err) {
    // Exactly one error is set in this branch, and past it both are, so both can be dereferenced.
    if (!a.err || !b.err) {
      return ::testing::AssertionFailure()
             << "only one call failed: " << tavlo::test::describe(a.err ? a.err : b.err);
    }
    return sameError(*a.err, *b.err);
  }
  if (a.outputs.size() != b.outputs.size()) {
    return ::testing::AssertionFailure()
           << a.outputs.size() << " vs " << b.outputs.size() << " outputs";
  }
  for (size_t i = 0; i < a.outputs.size(); ++i) {
    if (auto r = sameBits(a.outputs[i], b.outputs[i]); !r) {
      return r << " (output " << i + 1 << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

} // namespace e2e
