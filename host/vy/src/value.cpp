// The C++ API of host values (vy/value.hpp) over the inner representation.
#include <cstring>

#include "array.hpp"

namespace vy {

// Reads and builds host values through two handle types: a View borrows a value, while a Value
// owns one and destroys it. Reads go through full(), which follows an alias to its target and
// throws on a null handle, so they see the same contents either way. Typed reads then pass through
// checkedData. Factories build a full value in a unique_ptr and release it into adopt, which
// leaves exactly one owner. Errors are C++ exceptions whose texts mostly come from describe().
Error::~Error() = default;

using detail::Full;

std::string_view className(ClassId cls) {
  switch (cls) {
  case ClassId::Struct:
    return "struct";
  case ClassId::Logical:
    return "logical";
  case ClassId::Char:
    return "char";
  case ClassId::Double:
    return "double";
  case ClassId::Single:
    return "single";
  case ClassId::Int8:
    return "int8";
  case ClassId::Uint8:
    return "uint8";
  case ClassId::Int16:
    return "int16";
  case ClassId::Uint16:
    return "uint16";
  case ClassId::Int32:
    return "int32";
  case ClassId::Uint32:
    return "uint32";
  case ClassId::Int64:
    return "int64";
  case ClassId::Uint64:
    return "uint64";
  }
  // Reached only by a value outside the listed cases, which gets an empty name instead of an
  // error.
  return {};
}

namespace {

const Full& full(const vyArray* p) {
  const Full* v = detail::resolve(p);
  if (v == nullptr) {
    throw Error("no value");
  }
  return *v;
}

} // namespace

ClassId View::classId() const {
  return full(p_).cls;
}
bool View::isComplex() const {
  return full(p_).complex;
}
std::vector<std::size_t> View::dims() const {
  return full(p_).dims;
}
std::size_t View::numel() const {
  return detail::countOf(full(p_).dims);
}
bool View::isAlias() const {
  return p_ != nullptr && p_->tag == detail::kAliasTag;
}

std::size_t View::cols() const {
  // Trailing dimensions fold into the columns, as a two-dimensional reading of the value.
  const auto& d = full(p_).dims;
  // Starts past the rows: 480 x 640 x 3 reads as 480 rows by 640 * 3 = 1920 columns.
  std::size_t n = 1;
  for (std::size_t k = 1; k < d.size(); ++k) {
    n *= d[k];
  }
  return n;
}

// Class and complexity must both match exactly, as nothing is converted: an int32 value read as
// double throws. A matching value without a block gives null.
const void* View::checkedData(ClassId cls, bool complex) const {
  const Full& v = full(p_);
  if (v.cls != cls || v.complex != complex) {
    throw Error("a " + describe() + " value read as " + (complex ? "complex " : "real ") +
                std::string(className(cls)));
  }
  return v.block ? v.block->data() : nullptr;
}

double View::asDouble() const {
  auto d = data<double>();
  if (d.size() != 1) {
    throw Error("a " + describe() + " value read as a scalar");
  }
  return d[0];
}

std::string View::text() const {
  auto units = data<char16_t>();
  return detail::utf16ToUtf8(std::u16string_view(units.data(), units.size()));
}

std::vector<std::string> View::fieldNames() const {
  const Full& v = full(p_);
  if (v.cls != ClassId::Struct) {
    throw Error("a " + describe() + " value has no fields");
  }
  return v.fields->names;
}

// The result borrows the slot, so it must not outlive the struct or a later setField on that slot.
// A field not set yet gives a null View, which throws once it is read.
View View::field(std::size_t index, std::string_view name) const {
  const Full& v = full(p_);
  if (v.cls != ClassId::Struct) {
    throw Error("a " + describe() + " value has no fields");
  }
  const auto& names = v.fields->names;
  for (std::size_t f = 0; f < names.size(); ++f) {
    if (names[f] == name) {
      if (index >= detail::countOf(v.dims)) {
        throw Error("element " + std::to_string(index) + " is outside a " + describe() + " value");
      }
      // Slots are grouped by element: with 3 names, field 1 of element 2 is slot 2 * 3 + 1 = 7.
      return View(v.fields->values[index * names.size() + f]);
    }
  }
  throw Error("no field '" + std::string(name) + "'");
}

std::string View::describe() const {
  const Full& v = full(p_);
  std::string s;
  if (v.cls != ClassId::Struct) {
    s = v.complex ? "complex " : "real ";
  }
  return s + std::string(className(v.cls)) + " " + detail::dimsText(v.dims);
}

Value::~Value() {
  detail::destroy(const_cast<vyArray*>(p_));
}

Value& Value::operator=(Value&& other) noexcept {
  // Without this test a self-move would destroy the value and then leave the handle null.
  if (this != &other) {
    detail::destroy(const_cast<vyArray*>(p_));
    p_ = other.p_;
    other.p_ = nullptr;
  }
  return *this;
}

Value Value::adopt(vyArray* a) {
  Value v;
  v.p_ = a;
  return v;
}

// Clearing the handle keeps the destructor from destroying what the caller now owns.
vyArray* Value::release() {
  vyArray* a = const_cast<vyArray*>(p_);
  p_ = nullptr;
  return a;
}

Value Value::copyOf(View v) {
  return adopt(detail::deepCopy(full(v.get())).release());
}

Value Value::zeros(ClassId cls, bool complex, std::vector<std::size_t> dims) {
  if (!detail::isNumericLike(cls)) {
    throw Error("zeros of class " + std::to_string(static_cast<int32_t>(cls)));
  }
  return adopt(detail::makeNumeric(cls, complex, std::move(dims)).release());
}

// A zero count returns before the size check, leaving the contents as they are. Otherwise count
// must equal numel(), and elementBytes must be the value's real element size, since it isn't
// checked.
void Value::fill(const void* src, std::size_t count, std::size_t elementBytes) {
  if (count == 0) {
    return;
  }
  if (count != numel()) {
    throw Error(std::to_string(count) + " elements given for a " + describe() + " value");
  }
  std::memcpy(detail::resolveMutable(get())->block->data(), src, count * elementBytes);
}

Value Value::scalar(double value) {
  return scalarOf(value);
}

// The length counts UTF-16 units, so a character beyond U+FFFF takes two columns.
Value Value::string(std::string_view utf8) {
  std::u16string units = detail::utf8ToUtf16(utf8);
  return array<char16_t>({1, units.size()}, std::span<const char16_t>(units.data(), units.size()));
}

Value Value::logical(bool value) {
  return scalarOf(value);
}

Value Value::logical(std::size_t rows, std::size_t cols, std::span<const bool> data) {
  return array<bool>({rows, cols}, data);
}

Value Value::structure(std::size_t rows, std::size_t cols, std::vector<std::string> names) {
  return adopt(detail::makeStruct({rows, cols}, std::move(names)).release());
}

// Builds a full value, so isAlias() is false, over memory it never frees. The caller must keep
// data alive as long as the value, and fill() would write straight into it.
Value Value::aliasDoubles(const double* data, std::size_t rows, std::size_t cols) {
  auto v = std::make_unique<Full>();
  v->cls = ClassId::Double;
  v->dims = detail::normalizeDims({rows, cols});
  if (data != nullptr) {
    v->block = detail::Block::external(const_cast<double*>(data));
  }
  return adopt(v.release());
}

void Value::setField(std::size_t index, std::string_view name, Value value) {
  Full* s = detail::resolveMutable(get());
  // An alias is refused because the write would land in its target.
  if (s == nullptr || isAlias() || s->cls != ClassId::Struct) {
    throw Error("setField on a value that is not a struct");
  }
  const auto& names = s->fields->names;
  for (std::size_t f = 0; f < names.size(); ++f) {
    if (names[f] == name) {
      if (index >= detail::countOf(s->dims)) {
        throw Error("element " + std::to_string(index) + " is outside a " + describe() + " value");
      }
      vyArray*& slot = s->fields->values[index * names.size() + f];
      detail::destroy(slot);
      // release() hands ownership to the struct; on the throwing paths the parameter still owns
      // the value and destroys it.
      slot = value.release();
      return;
    }
  }
  throw Error("no field '" + std::string(name) + "'");
}

} // namespace vy
