/*
 * Runs a chain of checks that stops at the first failure, so each step can rely on those before
 * it: the ELF header is whole before its fields are used, and a table is known to fit in the file
 * before a buffer is sized from its entry count. Only the headers and the two tables are read; the
 * contents of segments and sections are judged by offset and size alone. All bounds are compared
 * with the length that fstat reports for the open descriptor, the same one the reads go through.
 */
#include "elf_check.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace plg {
namespace {

using Verdict = FileCheck::Verdict;

// Closes the descriptor on every return path of the check; not copyable, since two copies would
// close the same number twice.
class Descriptor {
public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

private:
  int fd_;
};

// Reads exactly `size` bytes or fails. pread may deliver less than asked, so the loop advances by
// what arrived; a size of 0 succeeds without a read, which is how an empty file gets past this
// step.
bool readAt(int fd, uint64_t offset, void* out, size_t size) {
  auto* p = static_cast<char*>(out);
  while (size > 0) {
    ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // Zero means the file ended before the requested bytes, which counts as a failure just like an
    // error.
    if (n <= 0) {
      return false;
    }
    p += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  return true;
}

// [offset, offset + size) within a file of `fileSize` bytes, without overflow.
bool within(uint64_t offset, uint64_t size, uint64_t fileSize) {
  // Subtracting avoids the wrap of offset + size: with offset 100 and size 2^64 - 1 the sum would
  // be 99, yet here the size is compared with fileSize - 100 and refused.
  return offset <= fileSize && size <= fileSize - offset;
}

std::string range(uint64_t offset, uint64_t size) {
  return "bytes " + std::to_string(offset) + " to " + std::to_string(offset + size);
}

const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) {
    return "a directory";
  }
  if (S_ISFIFO(mode)) {
    return "a FIFO";
  }
  if (S_ISCHR(mode) || S_ISBLK(mode)) {
    return "a device";
  }
  if (S_ISSOCK(mode)) {
    return "a socket";
  }
  return "not a regular file";
}

} // namespace

FileCheck checkExtensionFile(const std::string& path) {
  auto fail = [](Verdict v, std::string why) { return FileCheck{v, std::move(why)}; };
  // O_NONBLOCK keeps the open from waiting for a writer on a FIFO, and O_NOCTTY keeps a terminal
  // from becoming the controlling one; the type is tested only afterwards.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    return fail(Verdict::NotAFile, std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return fail(Verdict::NotAFile, std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) {
    return fail(Verdict::NotAFile,
                std::string("it is ") + kindOf(st.st_mode) + ", not a regular file");
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  Elf64_Ehdr eh{};
  // A file shorter than the header is read as far as it goes; the rest of `eh` stays zero.
  const size_t head = static_cast<size_t>(std::min<uint64_t>(size, sizeof eh));
  if (!readAt(fd.get(), 0, &eh, head)) {
    return fail(Verdict::NotAFile, "it cannot be read");
  }
  // A file cut before the end of its ELF header (or empty) is damaged; one with other first
  // bytes is something else altogether.
  if (head >= SELFMAG && std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) {
    return fail(Verdict::NotAnExtension, "it is not an ELF file");
  }
  if (head < sizeof eh) {
    return fail(Verdict::Damaged,
                "the file is " + std::to_string(size) + " bytes long, shorter than an ELF header");
  }
  if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB ||
      eh.e_machine != EM_X86_64 || eh.e_type != ET_DYN) {
    return fail(Verdict::NotAnExtension, "it is not an x86-64 shared library");
  }
  // The entry count has 16 bits, so its product with the entry size cannot overflow 64 bits.
  if (eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum == 0 ||
      !within(eh.e_phoff, uint64_t(eh.e_phnum) * sizeof(Elf64_Phdr), size)) {
    return fail(Verdict::Damaged, "its program header table is not within the file (" +
                                      std::to_string(size) + " bytes)");
  }
  std::vector<Elf64_Phdr> segments(eh.e_phnum);
  if (!readAt(fd.get(), eh.e_phoff, segments.data(), segments.size() * sizeof(Elf64_Phdr))) {
    return fail(Verdict::Damaged, "its program header table cannot be read");
  }
  for (size_t i = 0; i < segments.size(); ++i) {
    const Elf64_Phdr& p = segments[i];
    // p_filesz is used, not p_memsz: memory beyond the file contents of a segment is zero-filled
    // and needs no bytes in the file.
    if ((p.p_type == PT_LOAD || p.p_type == PT_DYNAMIC) && !within(p.p_offset, p.p_filesz, size)) {
      return fail(Verdict::Damaged,
                  "its segment " + std::to_string(i) + " (" + range(p.p_offset, p.p_filesz) +
                      ") ends past the end of the file (" + std::to_string(size) + " bytes)");
    }
  }
  // A library without section headers is accepted, as loading works from the segments.
  if (eh.e_shnum > 0) {
    if (eh.e_shentsize != sizeof(Elf64_Shdr) ||
        !within(eh.e_shoff, uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr), size) ||
        eh.e_shstrndx >= eh.e_shnum) {
      return fail(Verdict::Damaged, "its section header table is not within the file (" +
                                        std::to_string(size) + " bytes)");
    }
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    if (!readAt(fd.get(), eh.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) {
      return fail(Verdict::Damaged, "its section header table cannot be read");
    }
    for (size_t i = 0; i < sections.size(); ++i) {
      const Elf64_Shdr& s = sections[i];
      // NOBITS sections such as .bss state a size but occupy no bytes in the file.
      if (s.sh_type != SHT_NOBITS && s.sh_type != SHT_NULL &&
          !within(s.sh_offset, s.sh_size, size)) {
        return fail(Verdict::Damaged,
                    "its section " + std::to_string(i) + " (" + range(s.sh_offset, s.sh_size) +
                        ") ends past the end of the file (" + std::to_string(size) + " bytes)");
      }
    }
  }
  return {};
}

} // namespace plg
