/*
 * Lets tests run a module and own the arrays that go into it and come out of it. Arrays made at
 * depth zero are entered in testArrays, which enterBody, leaveBodyNormally and exitRun walk around
 * each outermost run, while keptRecords lists arrays taken over through keepArray. A run calls
 * enterBody first, leaveBodyNormally if the body succeeds, and exitRun in either case, so that
 * bodyDepth returns to zero. This state is static and has no lock, so runs must not overlap on
 * several threads. The last functions turn pending errors into text and test results.
 */
#include "tests/support/module_harness.hpp"

#include <cstring>
#include <map>
#include <new>
#include <set>
#include <sstream>
#include <stdexcept>

#include "api/record_table.h"

// C linkage lets the linker match these by plain name. It does not compare types, so the
// signatures must be kept equal to the module's by hand.
extern "C" void** JIT_init_mem_fcn(void);
extern "C" void JIT_release_mem_fcn(void** ptr_gvar_instance);

namespace tavlo::test {
namespace {

// Passed wherever a runtime call wants the caller's stack, since calls from the harness have no
// calling function to report.
const zelrtStack kRoot = {nullptr, nullptr, nullptr};

// The product is taken in 64 bits: extents of 65536 x 65536 would overflow an int32_t. No extents
// at all give 1, not 0.
int64_t elementCount(const std::vector<int32_t>& dims) {
  int64_t n = 1;
  for (int32_t d : dims) {
    n *= d;
  }
  return n;
}

} // namespace

// If this throws, the destructor does not run, so a null table is not handed to the release
// function. The break entry holds the address of a pointer, which is set here to the runtime's
// flag.
ModuleInstance::ModuleInstance() : table_(JIT_init_mem_fcn()) {
  if (table_ == nullptr) {
    throw std::runtime_error("JIT_init_mem_fcn returned no table");
  }
  *static_cast<uint8_t**>(table_[ZEL_ENTRY_BREAK]) = zelrtGetBreakCheckFlagAddressR2012b();
}

ModuleInstance::~ModuleInstance() {
  JIT_release_mem_fcn(table_);
}

// Looked up in the table at each call; the pointer is not the caller's to free and must not be
// used after the instance is gone.
zelrtContext* ModuleInstance::context() const {
  return static_cast<zelrtContext*>(table_[ZEL_ENTRY_CONTEXT]);
}

namespace {

// Arrays made by makeArray outside a body, with the element block each one held when last
// seen, so that a block the module put in during a call can be told apart. Such a block is
// detached at the end of the body so that the call's end does not reclaim it, and replaced by a
// block of the test's own before the next run (a detached block must not reach the module's
// release or growth, which give blocks back through the call's allocator).
struct TestArray {
  // Used for comparison with the record's present pointer and not read through, because the block
  // may be gone by then.
  const void* data = nullptr;
  bool detached = false;
  // The registry holds records of several array types as void*, so makeArray stores the functions
  // of the matching Adoption<A> here.
  void (*adopt)(void* record, TestArray& t) = nullptr;
  void (*rehome)(void* record, TestArray& t) = nullptr;
  void (*empty)(void* record, TestArray& t) = nullptr;
};

template <class A> struct Adoption {
  static void adopt(void* record, TestArray& t) {
    A* a = static_cast<A*>(record);
    // Nothing to take over: the block is the one already known, there is none, or the record does
    // not own it.
    if (a->data == t.data || a->data == nullptr || !a->canFreeData) {
      return;
    }
    zelrt::detachBlock(static_cast<void*>(a->data));
    t.data = a->data;
    t.detached = true;
  }
  static void rehome(void* record, TestArray& t) {
    A* a = static_cast<A*>(record);
    // If the record has moved on to another block since, the flag no longer describes what it
    // holds and is dropped.
    if (!t.detached || a->data != t.data) {
      t.detached = false;
      return;
    }
    // Copies the whole capacity, not just the elements in use, so that allocatedSize stays true
    // for the new block. The old block is freed after the copy, and a failed allocation leaves the
    // record as it was.
    const std::size_t n = static_cast<std::size_t>(a->allocatedSize);
    void* block = zelrtCallocPlg(n, sizeof(*a->data));
    if (block == nullptr) {
      throw std::bad_alloc();
    }
    std::memcpy(block, static_cast<const void*>(a->data), n * sizeof(*a->data));
    zelrt::freeDetached(static_cast<void*>(a->data));
    a->data = static_cast<ElementOf<A>*>(block);
    t.data = block;
    t.detached = false;
  }
  // After a failed call: a block the call put in was reclaimed with it.
  static void empty(void* record, TestArray& t) {
    A* a = static_cast<A*>(record);
    // The pointer is dropped without being read or freed. The record becomes an empty array that
    // can be used again; one still holding its known block is left as it is.
    if (a->data != t.data) {
      a->data = nullptr;
      a->allocatedSize = 0;
      a->canFreeData = true;
      for (int32_t k = 0; k < a->numDimensions; ++k) {
        a->size[k] = 0;
      }
      t.data = nullptr;
      t.detached = false;
    }
  }
};

// Keyed by the address of the record. freeArray must remove the entry, or the next run would look
// into a freed record.
std::map<const void*, TestArray>& testArrays() {
  static std::map<const void*, TestArray> arrays;
  return arrays;
}

// How many runs are nested, 0 outside any. Raised by enterBody and lowered by exitRun.
int bodyDepth = 0;

} // namespace

namespace detail {

void enterBody() {
  // The depth rises for nested runs too, but the arrays are seen to when it was 0.
  if (bodyDepth++ != 0) {
    return;
  }
  for (auto& [record, t] : testArrays()) {
    t.rehome(const_cast<void*>(record), t);
  }
}

void leaveBodyNormally() {
  // Leaves the depth alone, so it must come before exitRun: the outermost body is still at 1 here.
  if (bodyDepth != 1) {
    return;
  }
  for (auto& [record, t] : testArrays()) {
    t.adopt(const_cast<void*>(record), t);
  }
}

void exitRun(bool failed) {
  // The decrement stands first so that it happens whether or not the run failed. A nested failure
  // clears nothing; the flag of the outermost run decides.
  if (--bodyDepth != 0 || !failed) {
    return;
  }
  for (auto& [record, t] : testArrays()) {
    t.empty(const_cast<void*>(record), t);
  }
}

} // namespace detail

template <class A>
A* makeArray(const std::vector<int32_t>& dims, const std::vector<ElementOf<A>>& data) {
  // Extents {2, 3} need 6 values, and {0} goes with an empty vector. Empty extents are refused
  // first, as their product would count as 1.
  if (dims.empty() || dims.size() > 2 || elementCount(dims) != static_cast<int64_t>(data.size())) {
    throw std::invalid_argument("makeArray: 1 or 2 extents whose product is the element count");
  }
  A* a = nullptr;
  ZexOps<A>::init(&kRoot, &a, static_cast<int32_t>(dims.size()), nullptr, 0);
  // The extents must be in place before ensure, which makes room for the elements they describe.
  for (std::size_t k = 0; k < dims.size(); ++k) {
    a->size[k] = dims[k];
  }
  ZexOps<A>::ensure(&kRoot, a, 0, nullptr);
  if (!data.empty()) {
    std::memcpy(static_cast<void*>(a->data), data.data(), data.size() * sizeof(ElementOf<A>));
  }
  // An array made inside a body is not registered and belongs to that call. For the others the
  // present block is noted, so a different pointer later means the module replaced it.
  if (bodyDepth == 0) {
    TestArray t;
    t.data = a->data;
    t.adopt = &Adoption<A>::adopt;
    t.rehome = &Adoption<A>::rehome;
    t.empty = &Adoption<A>::empty;
    testArrays()[a] = t;
  }
  return a;
}

// Copies extents and elements in storage order, so the result outlives the array. Null gives no
// extents, which differs from an empty array with its zero extents.
template <class A> ArrayContents<ElementOf<A>> readArray(const A* array) {
  ArrayContents<ElementOf<A>> c;
  if (array == nullptr) {
    return c;
  }
  c.dims.assign(array->size, array->size + array->numDimensions);
  const int64_t n = elementCount(c.dims);
  if (n > 0) {
    c.data.assign(array->data, array->data + n);
  }
  return c;
}

namespace {

// Records handed over by keepArray: their blocks are detached, so they go back through
// freeDetached rather than through the module's release.
std::set<const void*>& keptRecords() {
  static std::set<const void*> kept;
  return kept;
}

} // namespace

template <class A> void freeArray(A*& array) {
  if (array == nullptr) {
    return;
  }
  if (auto it = testArrays().find(array); it != testArrays().end()) {
    // A detached block must go back through freeDetached. Clearing the pointer keeps the release
    // below from giving it back a second time.
    if (it->second.detached && array->data == it->second.data && array->canFreeData) {
      zelrt::freeDetached(static_cast<void*>(array->data));
      array->data = nullptr;
    }
    testArrays().erase(it);
  }
  // A count of 0 means the record was not kept, so the normal release applies. A kept one is taken
  // apart by hand, the record last because its fields are still needed.
  if (keptRecords().erase(array) == 0) {
    ZexOps<A>::release(&kRoot, &array);
    return;
  }
  if (array->data != nullptr && array->canFreeData) {
    zelrt::freeDetached(static_cast<void*>(array->data));
  }
  zelrt::freeDetached(static_cast<void*>(array->size));
  zelrt::freeDetached(static_cast<void*>(array));
  array = nullptr;
}

// Call this inside the body that made the array, before the end of the call reclaims it. Data,
// extents and record are separate blocks and each is detached; data the record does not own is
// left alone. Arrays already kept or made by the test are skipped, and freeArray must later free
// the kept ones.
template <class A> void keepArray(const A* array) {
  if (array == nullptr || keptRecords().count(array) != 0 || testArrays().count(array) != 0) {
    return;
  }
  if (array->data != nullptr && array->canFreeData) {
    zelrt::detachBlock(static_cast<void*>(array->data));
  }
  zelrt::detachBlock(static_cast<void*>(array->size));
  zelrt::detachBlock(const_cast<A*>(array));
  keptRecords().insert(array);
}

// The templates are defined in this source file, so each array type the tests use has to be
// instantiated here; a type without a line fails at link time.
#define TAVLO_HARNESS_ARRAY(A)                                                                     \
  template A* makeArray<A>(const std::vector<int32_t>&, const std::vector<ElementOf<A>>&);         \
  template ArrayContents<ElementOf<A>> readArray<A>(const A*);                                     \
  template void freeArray<A>(A*&);                                                                 \
  template void keepArray<A>(const A*);
TAVLO_HARNESS_ARRAY(zexArray_real_T)
TAVLO_HARNESS_ARRAY(zexArray_int32_T)
TAVLO_HARNESS_ARRAY(zexArray_boolean_T)
TAVLO_HARNESS_ARRAY(zexArray_creal_T)
#undef TAVLO_HARNESS_ARRAY

zexArray_real_T* makeRealArray(int32_t rows, int32_t cols, const std::vector<double>& colMajor) {
  return makeArray<zexArray_real_T>({rows, cols}, colMajor);
}

zexArray_real_T* makeRealVector(const std::vector<double>& data) {
  return makeArray<zexArray_real_T>({static_cast<int32_t>(data.size())}, data);
}

// A single extent of n is read as n rows by 1 column, which suits makeRealVector. For null, rows
// and cols keep their defaults.
RealMatrix readRealArray(const zexArray_real_T* array) {
  ArrayContents<double> c = readArray(array);
  RealMatrix m;
  if (c.dims.size() == 2) {
    m.rows = c.dims[0];
    m.cols = c.dims[1];
  } else if (c.dims.size() == 1) {
    m.rows = c.dims[0];
    m.cols = 1;
  }
  m.data = std::move(c.data);
  return m;
}

std::vector<std::string> frameList(const zelrt::PendingError& e) {
  std::vector<std::string> list;
  for (const zelrt::Frame& f : e.frames) {
    list.push_back(f.function + ":" + std::to_string(f.line));
  }
  return list;
}

std::vector<std::string> argList(const zelrt::PendingError& e) {
  std::vector<std::string> list;
  for (const zelrt::MessageArg& a : e.args) {
    list.push_back(a.classCode == ZELRT_CLASS_INT32 ? std::to_string(a.value) : a.text);
  }
  return list;
}

std::string describe(const std::optional<zelrt::PendingError>& e) {
  if (!e) {
    return "no error";
  }
  return e->identifier + ": " + zelrt::Error(*e).describe();
}

namespace {

std::string joined(const std::vector<std::string>& v) {
  std::ostringstream s;
  s << "[";
  for (std::size_t i = 0; i < v.size(); ++i) {
    s << (i == 0 ? "" : ", ") << v[i];
  }
  s << "]";
  return s.str();
}

} // namespace

::testing::AssertionResult matchesError(const std::optional<zelrt::PendingError>& e,
                                        const ExpectedError& want) {
  // The checks run from identifier to location to frames and stop at the first difference. Message
  // arguments are not compared; argList gives them for that.
  if (!e) {
    return ::testing::AssertionFailure() << "expected " << want.identifier << ", got no error";
  }
  if (e->identifier != want.identifier) {
    return ::testing::AssertionFailure() << "identifier " << e->identifier << ", expected "
                                         << want.identifier << " (" << describe(e) << ")";
  }
  const zelrt::Location& l = e->location;
  // An empty function name in want means that the error must carry no location, rather than that
  // any will do.
  if (want.function.empty()) {
    if (l.kind != zelrt::Location::Kind::None) {
      return ::testing::AssertionFailure() << "expected no location record, got " << l.function
                                           << " " << l.line << ", " << l.column;
    }
  } else if (l.kind == zelrt::Location::Kind::None || l.function != want.function ||
             l.line != want.line || l.column != want.column) {
    return ::testing::AssertionFailure()
           << "location " << l.function << " " << l.line << ", " << l.column << ", expected "
           << want.function << " " << want.line << ", " << want.column;
  }
  const std::vector<std::string> frames = frameList(*e);
  if (frames != want.frames) {
    return ::testing::AssertionFailure()
           << "frames " << joined(frames) << ", expected " << joined(want.frames);
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult BlockCount::unchanged() const {
  // Compares the net count, so a fall below the start fails just as a rise does.
  const std::size_t now = zelrt::liveBlocksTotal();
  if (now == start_) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "live blocks " << now << ", expected " << start_ << " as at the start";
}

} // namespace tavlo::test
