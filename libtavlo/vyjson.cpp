/*
 * Turns a host value into JSON recursively. toJson chooses by class, shaped turns the dimensions
 * into nesting and asks a callback for each element by column-major index, and structElement calls
 * toJson again for each field, so structs may nest.
 */
#include "libtavlo/vyjson.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>

#include "libtavlo/json_number.hpp"

namespace tavlo {
namespace {

using json = nlohmann::ordered_json;

// Element k (column-major) of a numeric, logical or char value.
json element(vy::View v, std::size_t k) {
  using vy::ClassId;
  // Tested before the switch because the class id gives only the component type and does not tell
  // complex from real.
  if (v.isComplex()) {
    if (v.classId() == ClassId::Single) {
      auto z = v.data<std::complex<float>>()[k];
      return json::array({jsonNumber(z.real()), jsonNumber(z.imag())});
    }
    if (v.classId() == ClassId::Double) {
      auto z = v.data<std::complex<double>>()[k];
      return json::array({jsonNumber(z.real()), jsonNumber(z.imag())});
    }
    return nullptr; // complex integers have no element type to read
  }
  switch (v.classId()) {
  case ClassId::Double:
    return jsonNumber(v.data<double>()[k]);
  case ClassId::Single:
    return jsonNumber(v.data<float>()[k]);
  case ClassId::Logical:
    return static_cast<bool>(v.data<bool>()[k]);
  case ClassId::Char:
    return static_cast<int64_t>(v.data<char16_t>()[k]);
  case ClassId::Int8:
    return v.data<int8_t>()[k];
  case ClassId::Uint8:
    return v.data<uint8_t>()[k];
  case ClassId::Int16:
    return v.data<int16_t>()[k];
  case ClassId::Uint16:
    return v.data<uint16_t>()[k];
  case ClassId::Int32:
    return v.data<int32_t>()[k];
  case ClassId::Uint32:
    return v.data<uint32_t>()[k];
  case ClassId::Int64:
    return v.data<int64_t>()[k];
  case ClassId::Uint64:
    return v.data<uint64_t>()[k];
  default:
    return nullptr;
  }
}

json structElement(vy::View v, std::size_t k) {
  json o = json::object();
  for (const std::string& name : v.fieldNames())
    o[name] = toJson(v.field(k, name));
  return o;
}

// The shape rule shared by every class: scalar, flat vector, or nested by the first index.
template <class F> json shaped(vy::View v, F&& at) {
  std::vector<std::size_t> dims = v.dims();
  std::size_t n = v.numel();
  // At most one dimension may differ from 1, so a 1 x 1 x 5 value is also written flat.
  bool isVector =
      std::count_if(dims.begin(), dims.end(), [](std::size_t d) { return d != 1; }) <= 1;
  if (n == 1 && dims.size() <= 2)
    return at(0);
  // Empty values end here too: 0 x 3 gives [], with no nested arrays.
  if (isVector || n == 0) {
    json a = json::array();
    for (std::size_t k = 0; k < n; ++k)
      a.push_back(at(k));
    return a;
  }
  // Arrays of rows, and for more dimensions one nesting level per dimension, first outermost.
  std::vector<std::size_t> stride(dims.size(), 1);
  // The stride is the distance between neighbours along a dimension: 2 x 3 x 4 gives 1, 2, 6, so
  // element (1, 2, 3) lies at 1 + 4 + 18 = 23.
  for (std::size_t d = 1; d < dims.size(); ++d)
    stride[d] = stride[d - 1] * dims[d - 1];
  // base is the offset fixed by the outer indices. A 2 x 3 matrix yields elements 0, 2, 4 and then
  // 1, 3, 5. The std::function type lets the lambda call itself by name.
  std::function<json(std::size_t, std::size_t)> nest = [&](std::size_t d, std::size_t base) {
    json a = json::array();
    for (std::size_t i = 0; i < dims[d]; ++i) {
      std::size_t k = base + i * stride[d];
      a.push_back(d + 1 == dims.size() ? at(k) : nest(d + 1, k));
    }
    return a;
  };
  return nest(0, 0);
}

} // namespace

json toJson(vy::View v) {
  if (!v)
    return nullptr;
  if (v.classId() == vy::ClassId::Struct)
    return shaped(v, [&](std::size_t k) { return structElement(v, k); });
  if (v.classId() == vy::ClassId::Char) {
    std::vector<std::size_t> dims = v.dims();
    if (dims.size() == 2 && dims[0] <= 1)
      return v.text();
    // A char matrix: one string per row.
    json rows = json::array();
    auto chars = v.data<char16_t>();
    for (std::size_t r = 0; r < dims[0]; ++r) {
      std::string s;
      // Dimensions past the second are folded into the columns: 2 x 3 x 2 gives two strings of 6.
      // With no rows this division is never reached.
      for (std::size_t c = 0; c < v.numel() / dims[0]; ++c) {
        char16_t ch = chars[r + c * dims[0]];
        // Works per UTF-16 unit, so a surrogate pair becomes two question marks and the string
        // stays plain ASCII.
        s += ch < 0x80 ? static_cast<char>(ch) : '?';
      }
      rows.push_back(s);
    }
    return rows;
  }
  return shaped(v, [&](std::size_t k) { return element(v, k); });
}

} // namespace tavlo
