// Internal interfaces shared by the runtime's source files.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <new>
#include <string>
#include <vector>

#include "zelrt/runtime.hpp"
#include "zelrt/testing.hpp"

namespace zelrt::detail {

// Process-wide tables that must outlive every static destructor: host values and extension
// teardowns may still free blocks while the process shuts down.
template <class T> class Immortal {
public:
  Immortal() { ::new (static_cast<void*>(storage_)) T(); }
  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

// The jump target of the current trap and the depths of the clean-up stack and of the call
// accounting when it was armed: an error unwinds exactly what was added since.
struct TrapState {
  jmp_buf* buffer = nullptr;
  std::size_t cleanupDepth = 0;
  std::size_t markDepth = 0;
  int callDepth = 0;
};
TrapState& trapState();
// Arms the trap of this thread with the current depths.
void armTrap(jmp_buf* buffer);

// Per-call accounting (accounting.cpp).
int callDepth();
void clearAllocationCount();
void unwindCallsTo(int depth);
// Whether the failure hook refuses this allocation (counting it down).
bool allocationRefused();
// Registers a new block (null passes through) with the call open on this thread, if any.
void* trackBlock(void* block, std::size_t bytes);
// Frees a block of the allocator that no host value holds; aborts on any other pointer.
void freeTrackedBlock(void* block);

// Clean-up stack (cleanup.cpp).
std::size_t cleanupDepth();
std::size_t markDepth();
// Drops registrations and marks above the given depths without calling any release.
void discardCleanupTo(std::size_t depth, std::size_t marks);
// Calls, innermost first, the release of every registration above the given depth.
void unwindCleanupTo(std::size_t depth, std::size_t marks);

// Root records (lifecycle.cpp): releases the root handle if it is one that is still live.
void releaseRoot(void* root);

// Pending error (errors.cpp). Every reporter stores the pending error in a function that has
// returned (so no object with a destructor is alive), then calls leaveCall.
void setPending(PendingError e);
[[noreturn]] void leaveCall();
std::vector<Frame> framesFrom(const zelrtStack* sp);
Location locationOf(const zelrtRTEInfo* info);
Location locationOf(const zelrtBCInfo* info);
Location locationOf(const zelrtDCInfo* info);
Location locationOf(const zelrtECInfo* info);
Location locationOf(const zelrtMCInfo* info);
// Decodes nWords argument words (class 4: count, address; class 12: value; class 6: the bits
// of a double).
std::vector<MessageArg> decodeWords(int32_t nWords, va_list ap);
// A host reporter's error: the message is formatted from the identifier and the arguments.
void setHostPending(const zelrtStack* sp, const char* identifier, Location loc,
                    std::vector<MessageArg> args);

// Host calls by name (errors.cpp): the failure of the last entry point called on this thread,
// raised by the module's check after the call. An entry point clears it when it starts and
// records one when it cannot do its work.
void clearHostCallFailure();
void recordHostCallFailure(const char* function, std::string reason);
bool hostCallFailed();

MessageArg intArg(int64_t v);
MessageArg doubleArg(double v);
MessageArg textArg(std::string s);
std::string formatNumber(double v);

// Prints the error and aborts: an error raised with no trap armed is a programming error.
[[noreturn]] void abortUntrapped(const PendingError& e);
[[noreturn]] void abortWith(const char* what);

} // namespace zelrt::detail
