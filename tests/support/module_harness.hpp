// Harness for running module code natively in tests.
//
//   tavlo::test::ModuleInstance inst;          // a fresh instance table (JIT_init_mem_fcn),
//                                              // entry 1 pointing at the host's break flag
//   zexArray_real_T* a = tavlo::test::makeRealArray(2, 3, {1, 2, 3, 4, 5, 6});  // column-major
//   zexArray_real_T* out = tavlo::test::makeRealArray(0, 0, {});
//   auto body = [&](const zelrtStack* sp) { some_kernel(inst.table(), sp, a, out); };
//   std::optional<zelrt::PendingError> err = tavlo::test::runModule(body);
//   ASSERT_FALSE(err) << tavlo::test::describe(err);
//   tavlo::test::RealMatrix m = tavlo::test::readRealArray(out);
//   tavlo::test::freeArray(a);
//   tavlo::test::freeArray(out);
//
// The rules the module's error model imposes on a body:
// - It runs as one call under a jump buffer. An error leaves it by longjmp, so nothing with a
//   destructor (std::string, std::vector, ...) may be alive in the body while module code runs.
//   Build such objects before runModule, or after the last module call in the body.
// - Every block allocated during the call that is neither freed nor handed over is freed when the
//   call ends. Arrays made by makeArray outside a body are the test's own and stay usable: a new
//   element block the module gave one survives a call that returned (and becomes the test's own
//   block before the next run), and a call that failed leaves the array empty (null data,
//   extents 0). They can be passed to further calls; free them with freeArray.
// - Arrays created inside a body belong to the call. To use one afterwards, call keepArray on
//   it at the end of the body; a kept array can be read and freed with freeArray, but not grown
//   by later module code (its blocks count as handed over to the host).
//
// Errors are checked with matchesError:
//   EXPECT_TRUE(tavlo::test::matchesError(err, {"ZELRT:runTime:IndexOutOfBounds", "Tavlo", 60, 15,
//                                               {"Tavlo:60", "_genix_Tavlo_api:1"}}));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "covrt/testing.hpp"
#include "runtime/zex_array.h"
#include "zelrt/runtime.hpp"
#include "zelrt/testing.hpp"

namespace tavlo::test {

// The create, make-room and release operations of each dynamic-array type, for tests that
// handle all four alike.
template <class A> struct ZexOps;
template <> struct ZexOps<zexArray_real_T> {
  static constexpr auto init = &zexInit_real_T;
  static constexpr auto ensure = &zexEnsureCapacity_real_T;
  static constexpr auto release = &zexFree_real_T;
};
template <> struct ZexOps<zexArray_int32_T> {
  static constexpr auto init = &zexInit_int32_T;
  static constexpr auto ensure = &zexEnsureCapacity_int32_T;
  static constexpr auto release = &zexFree_int32_T;
};
template <> struct ZexOps<zexArray_boolean_T> {
  static constexpr auto init = &zexInit_boolean_T;
  static constexpr auto ensure = &zexEnsureCapacity_boolean_T;
  static constexpr auto release = &zexFree_boolean_T;
};
template <> struct ZexOps<zexArray_creal_T> {
  static constexpr auto init = &zexInit_creal_T;
  static constexpr auto ensure = &zexEnsureCapacity_creal_T;
  static constexpr auto release = &zexFree_creal_T;
};

// One instance table for the life of the object.
class ModuleInstance {
public:
  ModuleInstance();
  ~ModuleInstance();
  ModuleInstance(const ModuleInstance&) = delete;
  ModuleInstance& operator=(const ModuleInstance&) = delete;

  void** table() const { return table_; }
  zelrtContext* context() const;

private:
  void** table_;
};

namespace detail {
// Bracket of runModule: the outermost body's end moves the new blocks of the test's arrays out
// of the call, and the run's end gives them back (or empties the arrays after an error).
void enterBody();
void leaveBodyNormally();
void exitRun(bool failed);
} // namespace detail

// Runs fn(const zelrtStack* root) as one trapped call; the pending error when it ended by error.
template <class F> std::optional<zelrt::PendingError> runModule(F& fn) {
  detail::enterBody();
  auto body = [&fn](zelrtStack* root) {
    fn(static_cast<const zelrtStack*>(root));
    detail::leaveBodyNormally();
  };
  std::optional<zelrt::PendingError> e = zelrt::trap(body);
  detail::exitRun(e.has_value());
  return e;
}

// ---- dynamic arrays built and read by tests ----

template <class A> struct ArrayTraits;
template <> struct ArrayTraits<zexArray_real_T> { using Element = real_T; };
template <> struct ArrayTraits<zexArray_int32_T> { using Element = int32_T; };
template <> struct ArrayTraits<zexArray_boolean_T> { using Element = boolean_T; };
template <> struct ArrayTraits<zexArray_creal_T> { using Element = creal_T; };
template <class A> using ElementOf = typename ArrayTraits<A>::Element;

// A record with the given extents (1 or 2 of them) holding `data` in column-major order.
template <class A>
A* makeArray(const std::vector<int32_t>& dims, const std::vector<ElementOf<A>>& data);
zexArray_real_T* makeRealArray(int32_t rows, int32_t cols, const std::vector<double>& colMajor);
zexArray_real_T* makeRealVector(const std::vector<double>& data);

template <class T> struct ArrayContents {
  std::vector<int32_t> dims;
  std::vector<T> data; // column-major, product of dims elements
};
template <class A> ArrayContents<ElementOf<A>> readArray(const A* array);

struct RealMatrix {
  int32_t rows = 0;
  int32_t cols = 0;
  std::vector<double> data; // column-major
};
RealMatrix readRealArray(const zexArray_real_T* array);

// Releases a record made by makeArray (or kept from a call) and nulls the handle.
template <class A> void freeArray(A*& array);
// For an array created inside the body: hands the record, its size vector and its element
// block over to the test, so that the end of the call does not reclaim them. Arrays made by
// makeArray outside the body need no keeping.
template <class A> void keepArray(const A* array);

// ---- errors ----

struct ExpectedError {
  std::string identifier;
  // Location record; an empty function means the error carries none.
  std::string function;
  int32_t line = 0;
  int32_t column = 0;
  std::vector<std::string> frames; // "function:line", innermost first
};

std::vector<std::string> frameList(const zelrt::PendingError& e);
// Arguments as texts: characters as they are, numbers in decimal.
std::vector<std::string> argList(const zelrt::PendingError& e);
std::string describe(const std::optional<zelrt::PendingError>& e);
::testing::AssertionResult matchesError(const std::optional<zelrt::PendingError>& e,
                                        const ExpectedError& want);

// Blocks of the host allocator alive now compared with when the object was made.
class BlockCount {
public:
  BlockCount() : start_(zelrt::liveBlocksTotal()) {}
  ::testing::AssertionResult unchanged() const;

private:
  std::size_t start_;
};

} // namespace tavlo::test
