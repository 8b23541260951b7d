// Memory for the sections of one compiled module object, all in one mapping.
//
// The module is compiled for the small code model: its code reaches its constants, its data,
// its stubs and the GOT through 32-bit PC-relative offsets, so every section must lie within
// 2 GiB of every other. Separate mappings per section give no such guarantee: the kernel
// places each one in the highest gap that fits, and in a process that holds large mappings
// (the shared images of a worker) one section can land above them and the next far below, where
// the linker silently truncates the offsets. Here one reservation holds the three kinds of
// section side by side, each kind in its own page-aligned region.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <llvm/ExecutionEngine/RTDyldMemoryManager.h>
#include <llvm/Support/MemoryBufferRef.h>

namespace jit {

// Reserved address space, unmapped when the object goes. Its pages are writable until
// protected; untouched ones cost no memory.
class Reservation {
public:
  Reservation() = default;
  // `regionBytes` for each of the three regions; nullopt (with errno set) when the address
  // space cannot be had.
  static std::optional<Reservation> make(std::size_t regionBytes);
  Reservation(Reservation&& o) noexcept;
  Reservation& operator=(Reservation&& o) noexcept;
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
  ~Reservation();

  uint8_t* region(int k) const { return base_ + static_cast<std::size_t>(k) * regionBytes_; }
  std::size_t regionBytes() const { return regionBytes_; }
  explicit operator bool() const { return base_ != nullptr; }

private:
  uint8_t* base_ = nullptr;
  std::size_t regionBytes_ = 0;
};

// An upper bound of what linking the object allocates of any one kind (code, constants,
// data): every section with its alignment, a stub and a GOT entry per relocation, and its
// common symbols. Nullopt with the reason when the object cannot be read.
std::optional<std::size_t> sectionBound(llvm::MemoryBufferRef object, std::string& why);

class ModuleMemory final : public llvm::RTDyldMemoryManager {
public:
  // Allocates from `room` when it is large enough for what the linker asks, else reserves anew.
  explicit ModuleMemory(Reservation room) : room_(std::move(room)) {}

  bool needsToReserveAllocationSpace() override { return true; }
  void reserveAllocationSpace(uintptr_t codeSize, uint32_t codeAlign, uintptr_t roSize,
                              uint32_t roAlign, uintptr_t rwSize, uint32_t rwAlign) override;
  uint8_t* allocateCodeSection(uintptr_t size, unsigned alignment, unsigned sectionId,
                               llvm::StringRef name) override;
  uint8_t* allocateDataSection(uintptr_t size, unsigned alignment, unsigned sectionId,
                               llvm::StringRef name, bool readOnly) override;
  // Code becomes read and execute, constants read-only.
  bool finalizeMemory(std::string* error) override;

private:
  enum Kind { kCode, kConstants, kData, kKinds };
  uint8_t* take(Kind kind, uintptr_t size, unsigned alignment);

  Reservation room_;
  std::size_t used_[kKinds] = {};
};

} // namespace jit
