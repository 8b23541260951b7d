#include "libtavlo/npy.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

#include "libtavlo/errors.hpp"
#include "libtavlo/file_io.hpp"

namespace tavlo {
namespace {

constexpr char kMagic[] = "\x93NUMPY";
constexpr std::size_t kMagicLength = 6;

[[noreturn]] void fail(const std::string& name, const std::string& why) {
  throw IoError("cannot read '" + name + "': " + why);
}

// The header is a Python dict literal; only the three keys numpy writes matter.
struct Header {
  std::string descr;
  bool fortranOrder = false;
  std::vector<int64_t> shape;
};

std::size_t skipSpace(const std::string& s, std::size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r'))
    ++i;
  return i;
}

// Position just after the value of `key`'s colon, or npos.
std::size_t findValue(const std::string& h, const std::string& key) {
  for (char q : {'\'', '"'}) {
    std::string quoted = std::string(1, q) + key + std::string(1, q);
    std::size_t at = h.find(quoted);
    if (at == std::string::npos)
      continue;
    std::size_t i = skipSpace(h, at + quoted.size());
    if (i < h.size() && h[i] == ':')
      return skipSpace(h, i + 1);
  }
  return std::string::npos;
}

Header parseHeader(const std::string& h, const std::string& name) {
  Header out;
  std::size_t i = findValue(h, "descr");
  if (i == std::string::npos || (h[i] != '\'' && h[i] != '"'))
    fail(name, "the .npy header has no simple 'descr' (structured arrays are not images)");
  std::size_t close = h.find(h[i], i + 1);
  if (close == std::string::npos)
    fail(name, "the .npy header is malformed");
  out.descr = h.substr(i + 1, close - i - 1);

  i = findValue(h, "fortran_order");
  if (i == std::string::npos)
    fail(name, "the .npy header has no 'fortran_order'");
  if (h.compare(i, 4, "True") == 0)
    out.fortranOrder = true;
  else if (h.compare(i, 5, "False") == 0)
    out.fortranOrder = false;
  else
    fail(name, "the .npy header's 'fortran_order' is neither True nor False");

  i = findValue(h, "shape");
  if (i == std::string::npos || h[i] != '(')
    fail(name, "the .npy header has no 'shape' tuple");
  ++i;
  for (;;) {
    i = skipSpace(h, i);
    if (i >= h.size())
      fail(name, "the .npy header's shape is not closed");
    if (h[i] == ')')
      break;
    int64_t extent = 0;
    auto [end, ec] = std::from_chars(h.data() + i, h.data() + h.size(), extent);
    if (ec != std::errc() || extent < 0)
      fail(name, "the .npy header's shape is not a tuple of non-negative integers");
    out.shape.push_back(extent);
    i = skipSpace(h, static_cast<std::size_t>(end - h.data()));
    if (i < h.size() && h[i] == ',')
      ++i;
  }
  return out;
}

struct ElementType {
  std::string name;
  std::size_t size;
  char kind; // 'f' or 'u'
};

ElementType elementType(const std::string& descr, bool& swap, const std::string& name) {
  if (descr.size() < 3)
    fail(name, "unsupported element type '" + descr + "'");
  char order = descr[0];
  std::string code = descr.substr(1);
  bool little = std::endian::native == std::endian::little;
  if (order == '<' || order == '|' || order == '=')
    swap = (order == '<') ? !little : false;
  else if (order == '>')
    swap = little;
  else
    fail(name, "unsupported element type '" + descr + "'");
  if (code == "f8")
    return {"float64", 8, 'f'};
  if (code == "f4")
    return {"float32", 4, 'f'};
  if (code == "u1")
    return {"uint8", 1, 'u'};
  if (code == "u2")
    return {"uint16", 2, 'u'};
  fail(name,
       "unsupported element type '" + descr + "' (expected float64, float32, uint8 or uint16)");
}

double element(const std::byte* p, const ElementType& t, bool swap) {
  std::byte b[8];
  std::memcpy(b, p, t.size);
  if (swap)
    std::reverse(b, b + t.size);
  if (t.kind == 'f' && t.size == 8) {
    double v;
    std::memcpy(&v, b, 8);
    return v;
  }
  if (t.kind == 'f') {
    float v;
    std::memcpy(&v, b, 4);
    return v;
  }
  if (t.size == 1)
    return static_cast<double>(std::to_integer<uint8_t>(b[0]));
  uint16_t v;
  std::memcpy(&v, b, 2);
  return v;
}

} // namespace

NpyArray decodeNpy(std::span<const std::byte> bytes, const std::string& name) {
  if (bytes.size() < kMagicLength + 4 || std::memcmp(bytes.data(), kMagic, kMagicLength) != 0)
    fail(name, "not a .npy file (no NUMPY signature)");
  auto u8 = [&](std::size_t i) { return std::to_integer<uint32_t>(bytes[i]); };
  uint32_t major = u8(6);
  std::size_t headerLength = 0, headerStart = 0;
  if (major == 1) {
    headerLength = u8(8) | (u8(9) << 8);
    headerStart = 10;
  } else if (major == 2 || major == 3) {
    if (bytes.size() < 12)
      fail(name, "the .npy file is truncated");
    headerLength = u8(8) | (u8(9) << 8) | (u8(10) << 16) | (u8(11) << 24);
    headerStart = 12;
  } else {
    fail(name, "unsupported .npy version " + std::to_string(major));
  }
  if (bytes.size() < headerStart + headerLength)
    fail(name, "the .npy file is truncated inside its header");
  std::string text(reinterpret_cast<const char*>(bytes.data()) + headerStart, headerLength);
  Header header = parseHeader(text, name);
  bool swap = false;
  ElementType type = elementType(header.descr, swap, name);

  NpyArray out;
  out.shape = header.shape;
  out.elementType = type.name;
  std::size_t count = 1;
  for (int64_t e : header.shape) {
    if (e != 0 && count > (std::size_t{1} << 40) / static_cast<std::size_t>(e))
      fail(name, "the .npy shape is too large");
    count *= static_cast<std::size_t>(e);
  }
  std::size_t dataStart = headerStart + headerLength;
  std::size_t need = count * type.size;
  if (bytes.size() - dataStart < need)
    fail(name, "the .npy file is truncated: " + std::to_string(bytes.size() - dataStart) +
                   " bytes of data, " + std::to_string(need) + " expected");

  out.data.resize(count);
  const std::byte* p = bytes.data() + dataStart;
  if (!header.fortranOrder || header.shape.size() < 2) {
    for (std::size_t k = 0; k < count; ++k)
      out.data[k] = element(p + k * type.size, type, swap);
    return out;
  }
  // Fortran order: the first index runs fastest in the file; walk it with a multi-index and
  // store each element at its C-order position.
  std::size_t nd = header.shape.size();
  std::vector<std::size_t> cStride(nd, 1);
  for (std::size_t d = nd - 1; d > 0; --d)
    cStride[d - 1] = cStride[d] * static_cast<std::size_t>(header.shape[d]);
  std::vector<int64_t> index(nd, 0);
  for (std::size_t k = 0; k < count; ++k) {
    std::size_t c = 0;
    for (std::size_t d = 0; d < nd; ++d)
      c += static_cast<std::size_t>(index[d]) * cStride[d];
    out.data[c] = element(p + k * type.size, type, swap);
    for (std::size_t d = 0; d < nd; ++d) {
      if (++index[d] < header.shape[d])
        break;
      index[d] = 0;
    }
  }
  return out;
}

NpyArray readNpy(const std::filesystem::path& path) {
  const std::vector<char> raw = readFileBytes(path);
  return decodeNpy(std::as_bytes(std::span<const char>(raw)), path.string());
}

namespace {

// Magic, version, header length and the header dict for `descr` elements in C order, padded so
// that the data starts on a 64-byte boundary.
std::string npyHeader(const char* descr, std::span<const int64_t> shape) {
  std::string dict = std::string("{'descr': '") + descr + "', 'fortran_order': False, 'shape': (";
  for (std::size_t d = 0; d < shape.size(); ++d) {
    dict += std::to_string(shape[d]);
    if (d + 1 < shape.size() || shape.size() == 1)
      dict += ",";
    if (d + 1 < shape.size())
      dict += " ";
  }
  dict += "), }";
  // Magic, version and length take 10 bytes; the header ends with '\n'.
  std::size_t total = 10 + dict.size() + 1;
  std::size_t padded = (total + 63) / 64 * 64;
  dict.append(padded - total, ' ');
  dict += '\n';

  std::string out(kMagic, kMagicLength);
  out += '\x01';
  out += '\x00';
  out += static_cast<char>(dict.size() & 0xff);
  out += static_cast<char>((dict.size() >> 8) & 0xff);
  out += dict;
  return out;
}

} // namespace

std::string encodeNpy(std::span<const int64_t> shape, std::span<const double> data) {
  std::string out = npyHeader("<f8", shape);
  std::size_t at = out.size();
  out.resize(at + data.size() * 8);
  for (std::size_t k = 0; k < data.size(); ++k) {
    uint64_t bits = std::bit_cast<uint64_t>(data[k]);
    for (int b = 0; b < 8; ++b)
      out[at + k * 8 + b] = static_cast<char>((bits >> (8 * b)) & 0xff);
  }
  return out;
}

std::string encodeNpy(std::span<const int64_t> shape, std::span<const uint8_t> data) {
  std::string out = npyHeader("|u1", shape);
  out.append(reinterpret_cast<const char*>(data.data()), data.size());
  return out;
}

std::string encodeNpy(std::span<const int64_t> shape, std::span<const uint16_t> data) {
  std::string out = npyHeader("<u2", shape);
  for (const uint16_t x : data) {
    out += static_cast<char>(x & 0xff);
    out += static_cast<char>(x >> 8);
  }
  return out;
}

} // namespace tavlo
