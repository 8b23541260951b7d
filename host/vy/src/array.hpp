// Inner layout of host values. A vyArray is either a full value (class, complexity,
// dimensions, element block, struct fields) or an alias: a small header naming a full value.
// Aliases are what the module's marshalling chains pass around; their headers come from the
// per-call allocator so that a chain left by an error is reclaimed with the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vy/value.hpp"
#include "vy/vy.h"

struct vyArray {
  uint32_t tag;
};

namespace vy::detail {

constexpr uint32_t kFullTag = 0x76794655;  // "UFyv"
constexpr uint32_t kAliasTag = 0x7679414c; // "LAyv"

// An element block. Owned blocks are freed with the value that holds the last reference;
// detached blocks came from the per-call allocator and go back through zelrt::freeDetached;
// external blocks belong to someone else and are never freed here.
class Block {
public:
  enum class Kind { Owned, Detached, External };
  static std::shared_ptr<Block> owned(std::size_t bytes);
  static std::shared_ptr<Block> detached(void* data);
  static std::shared_ptr<Block> external(void* data);
  Block(Kind kind, void* data) : kind_(kind), data_(data) {}
  ~Block();
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  void* data() const { return data_; }
  Kind kind() const { return kind_; }

private:
  Kind kind_;
  void* data_;
  std::unique_ptr<std::byte[]> storage_;
};

struct Full;

// Field values of a struct: element-major, numel x fieldCount slots, each owning its value
// (null for a field not set yet).
struct StructData {
  std::vector<std::string> names;
  std::vector<vyArray*> values;
  ~StructData();
};

struct Full : vyArray {
  ClassId cls = ClassId::Double;
  bool complex = false;
  std::vector<std::size_t> dims{0, 0};
  std::shared_ptr<Block> block; // null for an empty value
  std::unique_ptr<StructData> fields;

  Full() : vyArray{kFullTag} {}
};

struct Alias : vyArray {
  const Full* target;
};

// Bytes of one element of a class (complex values hold two).
std::size_t elementSize(ClassId cls);
bool isNumericLike(ClassId cls);
std::size_t countOf(const std::vector<std::size_t>& dims);
// At least two dimensions; trailing singletons beyond the second are dropped.
std::vector<std::size_t> normalizeDims(std::vector<std::size_t> dims);

// The full value behind a handle (itself, or the target of an alias); null for null.
const Full* resolve(const vyArray* a);
Full* resolveMutable(vyArray* a);

// A new zero-filled value of a numeric, logical or char class.
std::unique_ptr<Full> makeNumeric(ClassId cls, bool complex, std::vector<std::size_t> dims);
std::unique_ptr<Full> makeStruct(std::vector<std::size_t> dims, std::vector<std::string> names);
// Destroys a full value or an alias header.
void destroy(vyArray* a);
// A deep copy of a full value (fields copied too); aliases copy their target.
std::unique_ptr<Full> deepCopy(const Full& v);

std::u16string utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);

// "1 x 2", "480 x 640".
std::string dimsText(const std::vector<std::size_t>& dims);

} // namespace vy::detail
