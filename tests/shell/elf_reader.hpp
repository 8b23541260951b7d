// Just enough of an ELF64 reader for the tests: the section headers and the defined global
// symbols of the dynamic symbol table, read straight from the file.
#pragma once

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace elftest {

// Loads a whole ELF64 file into memory and, in the constructor, copies out its machine, type,
// section list and exported dynamic symbols; the accessors then answer from those copies. Raw
// bytes are kept for contents, which cuts a section's range out of them. Structures, names and
// contents pass through the same bounds check after the header test, so a range outside the file
// ends in a std::runtime_error.
struct Section {
  std::string name;
  uint32_t type = 0;
  uint64_t flags = 0;
  uint64_t address = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t alignment = 0;
};

class ElfFile {
public:
  explicit ElfFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), {});
    // The size comes first so that the magic and the class byte are read inside the buffer. A file
    // that cannot be opened gives no bytes and is refused here too.
    if (bytes_.size() < sizeof(Elf64_Ehdr) || std::memcmp(bytes_.data(), ELFMAG, SELFMAG) != 0 ||
        bytes_[EI_CLASS] != ELFCLASS64) {
      throw std::runtime_error(path + " is not an ELF64 file");
    }
    const auto& eh = at<Elf64_Ehdr>(0);
    machine_ = eh.e_machine;
    type_ = eh.e_type;
    std::vector<Elf64_Shdr> headers;
    for (uint16_t i = 0; i < eh.e_shnum; ++i) {
      headers.push_back(at<Elf64_Shdr>(eh.e_shoff + uint64_t(i) * eh.e_shentsize));
    }
    // The headers are all collected before this point, because the name table and a symbol table's
    // string table may stand anywhere in the list.
    const Elf64_Shdr& names = headers.at(eh.e_shstrndx);
    for (const Elf64_Shdr& h : headers) {
      sections_.push_back(Section{string(names.sh_offset + h.sh_name), h.sh_type, h.sh_flags,
                                  h.sh_addr, h.sh_offset, h.sh_size, h.sh_addralign});
      if (h.sh_type == SHT_DYNSYM) {
        const Elf64_Shdr& strings = headers.at(h.sh_link);
        // Stops at the last whole symbol: with 24-byte symbols, a size of 50 gives two.
        for (uint64_t off = 0; off + sizeof(Elf64_Sym) <= h.sh_size; off += sizeof(Elf64_Sym)) {
          const auto& sym = at<Elf64_Sym>(h.sh_offset + off);
          const int bind = ELF64_ST_BIND(sym.st_info);
          // An undefined entry is an import, and local symbols are not visible outside, so neither
          // counts as exported.
          if (sym.st_shndx != SHN_UNDEF && (bind == STB_GLOBAL || bind == STB_WEAK)) {
            exported_.push_back(string(strings.sh_offset + sym.st_name));
          }
        }
      }
    }
  }

  uint16_t machine() const { return machine_; }
  uint16_t type() const { return type_; }
  const std::vector<Section>& sections() const { return sections_; }
  // Defined global and weak symbols of .dynsym, in table order.
  const std::vector<std::string>& exported() const { return exported_; }

  std::optional<Section> section(const std::string& name) const {
    for (const Section& s : sections_) {
      if (s.name == name) {
        return s;
      }
    }
    return std::nullopt;
  }
  std::vector<uint8_t> contents(const Section& s) const {
    check(s.offset, s.size);
    return std::vector<uint8_t>(bytes_.begin() + long(s.offset),
                                bytes_.begin() + long(s.offset + s.size));
  }
  // The first allocated section that starts at or after the end of s.
  std::optional<Section> nextAllocated(const Section& s) const {
    std::optional<Section> best;
    for (const Section& t : sections_) {
      // The name test matters for an empty s, which starts at its own end and would otherwise find
      // itself. On equal addresses the earlier section in the table stays.
      if ((t.flags & SHF_ALLOC) != 0 && t.address >= s.address + s.size && t.name != s.name &&
          (!best || t.address < best->address)) {
        best = t;
      }
    }
    return best;
  }

private:
  void check(uint64_t offset, uint64_t size) const {
    // Subtracting avoids a wrap: with 100 bytes, offset 40 and size 2^64 - 8, the sum would wrap
    // to 32 and pass.
    if (offset > bytes_.size() || size > bytes_.size() - offset) {
      throw std::runtime_error("ELF structure outside the file");
    }
  }
  template <class T> T at(uint64_t offset) const {
    check(offset, sizeof(T));
    T value;
    // Copied rather than cast, since the offset need not be aligned for T.
    std::memcpy(&value, bytes_.data() + offset, sizeof(T));
    return value;
  }
  std::string string(uint64_t offset) const {
    check(offset, 1);
    const char* p = reinterpret_cast<const char*>(bytes_.data() + offset);
    // The length is bounded by the end of the file, so a name without a terminating zero stops
    // there.
    return std::string(p, strnlen(p, bytes_.size() - offset));
  }

  std::vector<uint8_t> bytes_;
  uint16_t machine_ = 0;
  uint16_t type_ = 0;
  std::vector<Section> sections_;
  std::vector<std::string> exported_;
};

} // namespace elftest
