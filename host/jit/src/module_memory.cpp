/*
 * Places the sections of one linked object in a single anonymous mapping cut into three equal
 * regions for code, constants and data. sectionBound gives a size to reserve before linking;
 * reserveAllocationSpace keeps that mapping or replaces it, take hands out space by moving one
 * offset per region forward, and finalizeMemory sets the page protections once the contents are in
 * place. Single sections are not given back: the whole mapping goes with the Reservation that owns
 * it.
 */
#include "module_memory.hpp"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

#include <llvm/Object/ObjectFile.h>
#include <llvm/Support/Memory.h>

namespace jit {

namespace {

// Three regions of at most this size stay well within the 2 GiB the code's offsets reach.
constexpr std::size_t kMaxRegionBytes = std::size_t(256) << 20;
// Room per relocation for a stub (x86-64 stubs are 6 bytes, aligned) and a GOT entry.
constexpr std::size_t kPerRelocation = 32;

std::size_t pageSize() {
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

// `to` must not be zero but need not be a power of two: roundUp(5000, 4096) is 9095 / 4096 * 4096
// = 8192.
std::size_t roundUp(std::size_t n, std::size_t to) {
  return (n + to - 1) / to * to;
}

} // namespace

std::optional<Reservation> Reservation::make(std::size_t regionBytes) {
  // A request for zero still gets one page, since mmap refuses an empty length. Whole pages let
  // each region take its own protection.
  regionBytes = roundUp(std::max<std::size_t>(regionBytes, 1), pageSize());
  if (regionBytes > kMaxRegionBytes) {
    errno = EFBIG;
    return std::nullopt;
  }
  void* p = ::mmap(nullptr, 3 * regionBytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    return std::nullopt;
  }
  Reservation r;
  r.base_ = static_cast<uint8_t*>(p);
  r.regionBytes_ = regionBytes;
  return r;
}

Reservation::Reservation(Reservation&& o) noexcept
    : base_(std::exchange(o.base_, nullptr)), regionBytes_(std::exchange(o.regionBytes_, 0)) {}

Reservation& Reservation::operator=(Reservation&& o) noexcept {
  // Without this check a move onto itself would unmap the memory and keep its address.
  if (this != &o) {
    if (base_ != nullptr) {
      ::munmap(base_, 3 * regionBytes_);
    }
    base_ = std::exchange(o.base_, nullptr);
    regionBytes_ = std::exchange(o.regionBytes_, 0);
  }
  return *this;
}

Reservation::~Reservation() {
  if (base_ != nullptr) {
    ::munmap(base_, 3 * regionBytes_);
  }
}

std::optional<std::size_t> sectionBound(llvm::MemoryBufferRef object, std::string& why) {
  auto file = llvm::object::ObjectFile::createObjectFile(object);
  if (!file) {
    why = llvm::toString(file.takeError());
    return std::nullopt;
  }
  std::size_t bound = 0;
  for (const llvm::object::SectionRef& s : (*file)->sections()) {
    // All kinds go into one sum, so it holds for a region however the sections are sorted. The
    // full alignment covers the worst padding before a section.
    bound += s.getSize() + s.getAlignment();
    for (auto it = s.relocation_begin(); it != s.relocation_end(); ++it) {
      bound += kPerRelocation;
    }
  }
  for (const llvm::object::SymbolRef& sym : (*file)->symbols()) {
    auto flags = sym.getFlags();
    if (flags && (*flags & llvm::object::SymbolRef::SF_Common)) {
      bound += sym.getCommonSize() + sym.getAlignment();
    }
  }
  return bound;
}

void ModuleMemory::reserveAllocationSpace(uintptr_t codeSize, uint32_t codeAlign, uintptr_t roSize,
                                          uint32_t roAlign, uintptr_t rwSize, uint32_t rwAlign) {
  const std::size_t need =
      std::max({codeSize + codeAlign, roSize + roAlign, rwSize + rwAlign}) + pageSize();
  // Has to run before the first take: replacing room_ unmaps the old mapping, and used_ is not
  // reset.
  if (room_ && room_.regionBytes() >= need) {
    return;
  }
  // Larger than the bound foreseen: a reservation of its own (on failure the allocations
  // answer null, which the linker reports).
  room_ = Reservation::make(need).value_or(Reservation());
}

uint8_t* ModuleMemory::take(Kind kind, uintptr_t size, unsigned alignment) {
  if (!room_) {
    return nullptr;
  }
  const std::size_t align = std::max(alignment, 1u);
  // Aligns the offset, not the address; regions start on a page, so this serves alignments up to
  // the page size. With 10 bytes used, an empty section aligned to 16 lands at 16 and leaves 17
  // used, so it still gets an address of its own.
  const std::size_t at = roundUp(used_[kind], align);
  if (at + std::max<uintptr_t>(size, 1) > room_.regionBytes()) {
    return nullptr;
  }
  used_[kind] = at + std::max<uintptr_t>(size, 1);
  return room_.region(kind) + at;
}

uint8_t* ModuleMemory::allocateCodeSection(uintptr_t size, unsigned alignment, unsigned,
                                           llvm::StringRef) {
  return take(kCode, size, alignment);
}

uint8_t* ModuleMemory::allocateDataSection(uintptr_t size, unsigned alignment, unsigned,
                                           llvm::StringRef, bool readOnly) {
  return take(readOnly ? kConstants : kData, size, alignment);
}

// True means failure, as LLVM defines it. Data is absent from the table and so stays writable.
bool ModuleMemory::finalizeMemory(std::string* error) {
  if (!room_) {
    return false;
  }
  const std::pair<Kind, int> protections[] = {{kCode, PROT_READ | PROT_EXEC},
                                              {kConstants, PROT_READ}};
  for (auto [kind, protection] : protections) {
    // Rounding up cannot touch the next region, because a region is a whole number of pages.
    const std::size_t bytes = roundUp(used_[kind], pageSize());
    if (bytes > 0 && ::mprotect(room_.region(kind), bytes, protection) != 0) {
      if (error != nullptr) {
        *error =
            std::string("cannot protect the compiled module's memory: ") + std::strerror(errno);
      }
      return true;
    }
  }
  llvm::sys::Memory::InvalidateInstructionCache(room_.region(kCode), used_[kCode]);
  return false;
}

} // namespace jit
