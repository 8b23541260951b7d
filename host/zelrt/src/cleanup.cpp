// The clean-up stack: every dynamic array a function creates is registered with its release
// operation; Enter/Leave bracket a function, and an error calls every release still registered,
// innermost first, before it leaves the call.
#include <vector>

#include "internal.hpp"

namespace zelrt::detail {
namespace {

struct Registration {
  const zelrtStack* sp;
  void* handleAddress;
  zelrtReleaseFcn release;
};

thread_local std::vector<Registration> tRegistrations;
// Depth of the registration list at each open Enter.
thread_local std::vector<std::size_t> tMarks;
thread_local bool tUnwinding = false;

} // namespace

std::size_t cleanupDepth() {
  return tRegistrations.size();
}

std::size_t markDepth() {
  return tMarks.size();
}

void discardCleanupTo(std::size_t depth, std::size_t marks) {
  if (tRegistrations.size() > depth) {
    tRegistrations.resize(depth);
  }
  if (tMarks.size() > marks) {
    tMarks.resize(marks);
  }
}

void unwindCleanupTo(std::size_t depth, std::size_t marks) {
  if (tUnwinding) {
    abortWith("zelrt: an error was raised by a release operation while unwinding");
  }
  tUnwinding = true;
  while (tRegistrations.size() > depth) {
    // Popped before the call: release may not see its own registration again.
    const Registration r = tRegistrations.back();
    tRegistrations.pop_back();
    r.release(r.sp, r.handleAddress);
  }
  tUnwinding = false;
  if (tMarks.size() > marks) {
    tMarks.resize(marks);
  }
}

} // namespace zelrt::detail

using namespace zelrt::detail;

extern "C" {

void zelrtHeapReferenceStackEnterFcnR2012b(const zelrtStack* sp) {
  (void)sp;
  tMarks.push_back(tRegistrations.size());
}

void zelrtHeapReferenceStackLeaveFcnR2012b(const zelrtStack* sp) {
  (void)sp;
  // A Leave without its Enter (or one below the current trap) discards nothing.
  if (tMarks.size() <= trapState().markDepth) {
    return;
  }
  const std::size_t mark = tMarks.back();
  tMarks.pop_back();
  if (tRegistrations.size() > mark) {
    tRegistrations.resize(mark);
  }
}

void zelrtPushHeapReferenceStackR2018a(const zelrtStack* sp, void* handleAddress,
                                       zelrtReleaseFcn release) {
  if (handleAddress == nullptr || release == nullptr) {
    return;
  }
  tRegistrations.push_back(Registration{sp, handleAddress, release});
}

} // extern "C"
