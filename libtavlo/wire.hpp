// Bytes between the program's own processes: numbers, text and arrays of doubles packed in the
// machine's byte order, read back with every length checked.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "libtavlo/errors.hpp"

namespace tavlo::wire {

// Appends values back to back without padding or type marks, so a reader must ask for the same
// types in the same order.
class Writer {
public:
  template <class T> Writer& put(T v) {
    static_assert(std::is_arithmetic_v<T>);
    bytes_.append(reinterpret_cast<const char*>(&v), sizeof v);
    return *this;
  }
  // The length goes first as 8 bytes: "abc" takes 11 bytes in all, an empty text 8.
  Writer& text(std::string_view s) {
    put<uint64_t>(s.size());
    bytes_.append(s);
    return *this;
  }
  template <class T> Writer& array(std::span<const T> v) {
    static_assert(std::is_arithmetic_v<T>);
    put<uint64_t>(v.size());
    bytes_.append(reinterpret_cast<const char*>(v.data()), v.size_bytes());
    return *this;
  }
  // Moves the bytes out, so this is the last call on a writer.
  std::string take() { return std::move(bytes_); }

private:
  std::string bytes_;
};

// Holds a view, not a copy: the message must outlive the reader.
class Reader {
public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  template <class T> T get() {
    static_assert(std::is_arithmetic_v<T>);
    T v;
    // Copied with memcpy because a value may start at any offset, aligned or not.
    std::memcpy(&v, take(sizeof v), sizeof v);
    return v;
  }
  std::string text() {
    const uint64_t n = get<uint64_t>();
    const char* p = take(n);
    return std::string(p, n);
  }
  template <class T> std::vector<T> array() {
    static_assert(std::is_arithmetic_v<T>);
    const uint64_t n = get<uint64_t>();
    // Dividing avoids an overflow in n * sizeof(T), and an absurd length fails before memory is
    // allocated for it.
    if (n > bytes_.size() / sizeof(T))
      malformed();
    std::vector<T> v(n);
    std::memcpy(v.data(), take(n * sizeof(T)), n * sizeof(T));
    return v;
  }
  bool done() const { return at_ == bytes_.size(); }

private:
  const char* take(uint64_t n) {
    // at_ never passes the end, so the subtraction cannot wrap.
    if (n > bytes_.size() - at_)
      malformed();
    const char* p = bytes_.data() + at_;
    at_ += n;
    return p;
  }
  [[noreturn]] static void malformed() {
    throw IoError("a worker process sent a malformed message");
  }

  std::string_view bytes_;
  std::size_t at_ = 0;
};

} // namespace tavlo::wire
