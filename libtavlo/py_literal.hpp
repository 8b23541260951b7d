// Python literal expressions, evaluated the way Python's ast.literal_eval evaluates them: the
// .npy header is such an expression, and a file must mean here what it means to numpy.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo {

struct PyLiteral {
  enum class Kind { None, Ellipsis, Bool, Int, Float, Complex, Str, Bytes, Tuple, List, Set, Dict };
  Kind kind = Kind::None;
  bool flag = false;            // Bool
  int64_t integer = 0;          // Int, when it fits
  bool fits = true;             // Int: false when outside the int64 range
  std::u32string text;          // Str (code points); Bytes (one element per byte)
  std::vector<PyLiteral> items; // Tuple, List, Set; Dict: key, value, key, value, ... with
                                // equal keys merged as Python merges them (last value wins)
  bool isStr(std::u32string_view s) const { return kind == Kind::Str && text == s; }
};

// A source that is not a literal expression: the reason, as Python would roughly put it.
class PyLiteralError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct PyLiteralOptions {
  // Drops a name token "L" that directly follows a number, as numpy does for headers written
  // by Python 2 (versions 1.0 and 2.0 of the format).
  bool dropLongSuffix = false;
  // Python's limit on nested brackets.
  int maxDepth = 200;
};

// Evaluates `source` (code points; the caller decodes the bytes). Throws PyLiteralError.
PyLiteral parsePyLiteral(std::u32string_view source, const PyLiteralOptions& options = {});

} // namespace tavlo
