// Host values for host programs and tests: an owning, move-only handle around vyArray*, with
// factories for every class the value library knows and typed readers.
//
// Failure channel: misuse (reading with the wrong element type, a field that does not exist,
// data of the wrong length) throws vy::Error; memory exhausted throws std::bad_alloc.
// Exported: the classes and functions marked VY_API.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vy/vy.h"

namespace vy {

enum class ClassId : int32_t {
  Struct = VY_CLASS_STRUCT,
  Logical = VY_CLASS_LOGICAL,
  Char = VY_CLASS_CHAR,
  Double = VY_CLASS_DOUBLE,
  Single = VY_CLASS_SINGLE,
  Int8 = VY_CLASS_INT8,
  Uint8 = VY_CLASS_UINT8,
  Int16 = VY_CLASS_INT16,
  Uint16 = VY_CLASS_UINT16,
  Int32 = VY_CLASS_INT32,
  Uint32 = VY_CLASS_UINT32,
  Int64 = VY_CLASS_INT64,
  Uint64 = VY_CLASS_UINT64
};

// "double", "single", "logical", "char", "int8", ..., "struct"; empty for an unknown code.
VY_API std::string_view className(ClassId cls);

// Misuse of the C++ API: reading with the wrong element type, a field that does not exist, a
// data span of the wrong length.
class VY_API Error : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
  ~Error() override;
};

// Element type <-> class and complexity. Logical elements are bool, char elements char16_t
// (UTF-16 code units), complex elements std::complex (interleaved real, imaginary). Complex
// integer values can be made with zeros() but have no element type here.
template <class T> struct ElementTraits;
#define VY_ELEMENT(T, C, X)                                                                        \
  template <> struct ElementTraits<T> {                                                            \
    static constexpr ClassId cls = ClassId::C;                                                     \
    static constexpr bool complex = X;                                                             \
  };
VY_ELEMENT(double, Double, false)
VY_ELEMENT(float, Single, false)
VY_ELEMENT(std::complex<double>, Double, true)
VY_ELEMENT(std::complex<float>, Single, true)
VY_ELEMENT(bool, Logical, false)
VY_ELEMENT(char16_t, Char, false)
VY_ELEMENT(int8_t, Int8, false)
VY_ELEMENT(uint8_t, Uint8, false)
VY_ELEMENT(int16_t, Int16, false)
VY_ELEMENT(uint16_t, Uint16, false)
VY_ELEMENT(int32_t, Int32, false)
VY_ELEMENT(uint32_t, Uint32, false)
VY_ELEMENT(int64_t, Int64, false)
VY_ELEMENT(uint64_t, Uint64, false)
#undef VY_ELEMENT

// A non-owning view of a value (null when it names no value). Readers throw vy::Error on a
// null view.
class VY_API View {
public:
  View() = default;
  explicit View(const vyArray* a) : p_(a) {}

  const vyArray* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  ClassId classId() const;
  bool isComplex() const;
  std::vector<std::size_t> dims() const;
  std::size_t rows() const { return dims()[0]; }
  std::size_t cols() const;
  std::size_t numel() const;
  bool isEmpty() const { return numel() == 0; }
  // True for a handle made by zelrtAlias/zelrtAliasP.
  bool isAlias() const;

  // The elements in column-major order; T must match the class and complexity.
  template <class T> std::span<const T> data() const {
    using E = ElementTraits<T>;
    return std::span<const T>(static_cast<const T*>(checkedData(E::cls, E::complex)), numel());
  }
  // The single element of a 1 x 1 real double.
  double asDouble() const;
  // The text of a char value, as UTF-8.
  std::string text() const;
  std::vector<std::string> fieldNames() const;
  // The value of a field of struct element `index` (0-based, column-major); a null view for a
  // field not set.
  View field(std::size_t index, std::string_view name) const;
  // "real double 480 x 640", "complex single 1 x 1", "struct 1 x 1".
  std::string describe() const;

protected:
  const void* checkedData(ClassId cls, bool complex) const;
  const vyArray* p_ = nullptr;
};

// An owning handle: the value dies with the handle unless it is released.
class VY_API Value : public View {
public:
  Value() = default;
  ~Value();
  Value(Value&& other) noexcept : View(other.p_) { other.p_ = nullptr; }
  Value& operator=(Value&& other) noexcept;
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;

  // Takes ownership of a raw value (null gives an empty handle).
  static Value adopt(vyArray* a);
  // Hands the raw value over; the handle becomes empty.
  vyArray* release();
  vyArray* get() const { return const_cast<vyArray*>(p_); }
  // A deep copy (an alias copies what it names).
  static Value copyOf(View v);

  // Zero-filled values of any class but struct and any dimensions (at least two kept).
  static Value zeros(ClassId cls, bool complex, std::vector<std::size_t> dims);
  // Values filled from column-major data; an empty span gives zeros.
  template <class T> static Value array(std::vector<std::size_t> dims, std::span<const T> data) {
    using E = ElementTraits<T>;
    Value v = zeros(E::cls, E::complex, std::move(dims));
    v.fill(data.data(), data.size(), sizeof(T));
    return v;
  }
  template <class T>
  static Value matrix(std::size_t rows, std::size_t cols, std::span<const T> data) {
    return array<T>({rows, cols}, data);
  }
  template <class T>
  static Value matrix(std::size_t rows, std::size_t cols, std::initializer_list<T> data) {
    return array<T>({rows, cols}, std::span<const T>(data.begin(), data.size()));
  }
  template <class T> static Value matrix(std::size_t rows, std::size_t cols) {
    return array<T>({rows, cols}, std::span<const T>());
  }
  // A real double 1 x 1.
  static Value scalar(double value);
  // A 1 x 1 of the element type given (scalarOf(int8_t{3}), scalarOf(std::complex<double>{})).
  template <class T> static Value scalarOf(T value) {
    return array<T>({1, 1}, std::span<const T>(&value, 1));
  }
  // A 1 x N char row from UTF-8 text.
  static Value string(std::string_view utf8);
  static Value logical(bool value);
  static Value logical(std::size_t rows, std::size_t cols, std::span<const bool> data = {});
  // A struct with the field names in order, every field of every element unset.
  static Value structure(std::size_t rows, std::size_t cols, std::vector<std::string> names);
  // A real double value over caller-owned elements, which must outlive it; never freed here.
  static Value aliasDoubles(const double* data, std::size_t rows, std::size_t cols);

  template <class T> std::span<T> mutableData() {
    using E = ElementTraits<T>;
    return std::span<T>(static_cast<T*>(const_cast<void*>(checkedData(E::cls, E::complex))),
                        numel());
  }
  // Sets (replacing) a field of element `index`; the struct takes over the value.
  void setField(std::size_t index, std::string_view name, Value value);

private:
  void fill(const void* src, std::size_t count, std::size_t elementBytes);
};

} // namespace vy
