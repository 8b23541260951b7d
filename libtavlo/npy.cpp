/*
 * Reads .npy arrays as doubles in C order and encodes arrays as .npy bytes. Reading goes in two
 * stages: parseNpyHeader checks the signature, version and length, decodes the header text and has
 * its dictionary turned into an NpyHeader; a Converter then uses that header to turn raw elements
 * into doubles. Files go through readNpyHeader and readNpyData in bounded blocks, bytes already in
 * memory through decodeNpy in one pass. The data stage relies on the item size, offset and count
 * that the header stage has checked. Encoding builds a version 1.0 header and appends the
 * elements, low byte first.
 */
#include "libtavlo/npy.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

#include "libtavlo/errors.hpp"
#include "libtavlo/file_io.hpp"
#include "libtavlo/image_limits.hpp"
#include "libtavlo/py_literal.hpp"

namespace tavlo {
namespace {

constexpr char kMagic[] = "\x93NUMPY";
// Given separately because the array above also holds a terminating zero, which is not part of the
// signature.
constexpr std::size_t kMagicLength = 6;
constexpr std::size_t kMaxHeaderCharacters = 10000; // numpy's own limit

[[noreturn]] void fail(const std::string& name, const std::string& why) {
  throw IoError("cannot read '" + name + "': " + why);
}

// Latin-1 (versions 1.0 and 2.0) or UTF-8 (3.0), as numpy decodes the header.
std::u32string decodeHeaderText(std::span<const std::byte> bytes, bool utf8,
                                const std::string& name) {
  std::u32string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = std::to_integer<unsigned char>(bytes[i]);
    if (!utf8 || b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    // The lead byte tells how many continuation bytes follow: 0xE2 gives 2. A stray continuation
    // byte (0x80 to 0xBF) gives -1, and lead bytes above 0xF4 could only encode values beyond
    // U+10FFFF.
    const int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
    if (extra < 0 || b > 0xF4)
      fail(name, "the .npy header is not valid UTF-8");
    // The mask keeps the payload bits of the lead byte. For E2 82 AC, extra is 2 and the mask
    // 0x0F, leaving 0x2; the next two bytes make it 0x82 and then 0x20AC.
    char32_t cp = b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      if (i + k >= bytes.size())
        fail(name, "the .npy header is not valid UTF-8");
      const auto c = std::to_integer<unsigned char>(bytes[i + k]);
      if ((c & 0xC0) != 0x80)
        fail(name, "the .npy header is not valid UTF-8");
      cp = (cp << 6) | (c & 0x3F);
    }
    // The least code point that needs each length. C0 80 decodes to 0, below 0x80, and is refused
    // as overlong; surrogates are refused too.
    static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      fail(name, "the .npy header is not valid UTF-8");
    out.push_back(cp);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

// Anything but printable ASCII becomes '?', so that text from a file cannot put control characters
// into an error message.
std::string shown(std::u32string_view s) {
  std::string out;
  for (char32_t c : s)
    out.push_back(c >= 0x20 && c < 0x7F ? char(c) : '?');
  return out;
}

struct ElementType {
  const char* name;
  std::size_t size;
  char kind;
};

// The dtype strings numpy turns into the four element types read here: an optional byte order
// and a kind with its size ("<f8", "u2"), a one-letter type code ("d", "B") or a type name
// ("float64", "double"; names take no byte order).
bool elementTypeOf(std::u32string_view descr, ElementType& type, bool& swap) {
  static constexpr struct {
    std::u32string_view text;
    ElementType type;
  } kNames[] = {{U"float64", {"float64", 8, 'f'}}, {U"double", {"float64", 8, 'f'}},
                {U"float", {"float64", 8, 'f'}},   {U"float_", {"float64", 8, 'f'}},
                {U"float32", {"float32", 4, 'f'}}, {U"single", {"float32", 4, 'f'}},
                {U"uint8", {"uint8", 1, 'u'}},     {U"ubyte", {"uint8", 1, 'u'}},
                {U"uint16", {"uint16", 2, 'u'}},   {U"ushort", {"uint16", 2, 'u'}}};
  const bool little = std::endian::native == std::endian::little;
  swap = false;
  for (const auto& n : kNames)
    if (descr == n.text) {
      type = n.type;
      return true;
    }
  std::u32string_view code = descr;
  if (!code.empty() && (code[0] == '<' || code[0] == '>' || code[0] == '|' || code[0] == '=')) {
    // On a little-endian machine '>' asks for a swap and '<' does not; '|' and '=' leave swap
    // false.
    swap = (code[0] == '<' && !little) || (code[0] == '>' && little);
    code.remove_prefix(1);
  }
  static constexpr struct {
    char32_t letter;
    ElementType type;
  } kCodes[] = {{'d', {"float64", 8, 'f'}},
                {'f', {"float32", 4, 'f'}},
                {'B', {"uint8", 1, 'u'}},
                {'H', {"uint16", 2, 'u'}}};
  if (code.size() == 1)
    for (const auto& c : kCodes)
      if (code[0] == c.letter) {
        type = c.type;
        // A single byte has no order, so ">B" reads like "B".
        swap = swap && type.size > 1;
        return true;
      }
  if (code.size() < 2 || (code[0] != 'f' && code[0] != 'u') ||
      !std::all_of(code.begin() + 1, code.end(), [](char32_t c) { return c >= '0' && c <= '9'; }))
    return false;
  std::size_t size = 0;
  // Capping at 1000 keeps a long run of digits from overflowing and wrapping round to an accepted
  // size.
  for (char32_t c : code.substr(1))
    size = std::min<std::size_t>(size * 10 + (c - '0'), 1000);
  if (code[0] == 'f' && (size == 8 || size == 4))
    type = size == 8 ? ElementType{"float64", 8, 'f'} : ElementType{"float32", 4, 'f'};
  else if (code[0] == 'u' && (size == 1 || size == 2))
    type = size == 1 ? ElementType{"uint8", 1, 'u'} : ElementType{"uint16", 2, 'u'};
  else
    return false;
  swap = swap && type.size > 1;
  return true;
}

// numpy's checks of the evaluated header, in numpy's order.
void readHeaderDict(const PyLiteral& d, NpyHeader& out, const std::string& name) {
  using Kind = PyLiteral::Kind;
  if (d.kind != Kind::Dict)
    fail(name, "the .npy header is not a dictionary");
  const PyLiteral *descr = nullptr, *fortran = nullptr, *shape = nullptr;
  bool others = false;
  // Keys and values alternate in items, hence the step of 2. A repeated key keeps its last value,
  // as in a Python dictionary.
  for (std::size_t k = 0; k < d.items.size(); k += 2) {
    const PyLiteral& key = d.items[k];
    if (key.isStr(U"descr"))
      descr = &d.items[k + 1];
    else if (key.isStr(U"fortran_order"))
      fortran = &d.items[k + 1];
    else if (key.isStr(U"shape"))
      shape = &d.items[k + 1];
    else
      others = true;
  }
  if (!descr || !fortran || !shape || others)
    fail(name, "the .npy header does not have exactly the keys 'descr', 'fortran_order' and "
               "'shape'");
  if (shape->kind != Kind::Tuple)
    fail(name, "the .npy header's shape is not a tuple of integers");
  for (const PyLiteral& e : shape->items) {
    // numpy's header check lets True and False through, but no array takes them as extents.
    if (e.kind != Kind::Int)
      fail(name, "the .npy header's shape is not a tuple of integers");
    const int64_t extent = e.integer;
    if (!e.fits || extent < 0)
      fail(name, "the .npy header's shape has an extent that is negative or too large");
    out.shape.push_back(extent);
  }
  if (fortran->kind != Kind::Bool)
    fail(name, "the .npy header's 'fortran_order' is neither True nor False");
  out.fortranOrder = fortran->flag;

  // A (type, ()) pair describes the plain type too.
  const PyLiteral* type = descr;
  // Only the outer pair is unwrapped; a type with a non-empty subarray shape stays a tuple and is
  // refused below.
  if (type->kind == Kind::Tuple && type->items.size() == 2 && type->items[1].kind == Kind::Tuple &&
      type->items[1].items.empty())
    type = &type->items[0];
  if (type->kind == Kind::List)
    fail(name, "the .npy header describes a structured array, which is not an image");
  if (type->kind != Kind::Str)
    fail(name, "unsupported element type in the .npy header (expected float64, float32, uint8 "
               "or uint16)");
  ElementType t{};
  if (!elementTypeOf(type->text, t, out.swap))
    fail(name, "unsupported element type '" + shown(type->text) +
                   "' (expected float64, float32, uint8 or uint16)");
  out.elementType = t.name;
  out.itemSize = t.size;
  out.kind = t.kind;
}

// The bytes are copied out because p may not be aligned for the element's type. With swap set on a
// little-endian machine, the big-endian uint16 01 02 becomes 02 01 in memory and reads as 258.
double element(const std::byte* p, const NpyHeader& t) {
  std::byte b[8];
  std::memcpy(b, p, t.itemSize);
  if (t.swap)
    std::reverse(b, b + t.itemSize);
  if (t.kind == 'f' && t.itemSize == 8) {
    double v;
    std::memcpy(&v, b, 8);
    return v;
  }
  if (t.kind == 'f') {
    float v;
    std::memcpy(&v, b, 4);
    return v;
  }
  if (t.itemSize == 1)
    return static_cast<double>(std::to_integer<uint8_t>(b[0]));
  uint16_t v;
  std::memcpy(&v, b, 2);
  return v;
}

// Converts elements in the file's order, block by block, storing each at its C-order place.
class Converter {
public:
  Converter(const NpyHeader& h, std::vector<double>& out) : h_(h), out_(out) {
    // With fewer than two dimensions both orders are the same, and the running counter is enough.
    fortran_ = h.fortranOrder && h.shape.size() >= 2;
    if (fortran_) {
      const std::size_t nd = h.shape.size();
      // cStride_[d] is the distance in the output between neighbours along dimension d: shape (2,
      // 3) gives {3, 1}. The file's elements then go to places 0, 3, 1, 4, 2, 5.
      cStride_.assign(nd, 1);
      for (std::size_t d = nd - 1; d > 0; --d)
        cStride_[d - 1] = cStride_[d] * static_cast<std::size_t>(h.shape[d]);
      index_.assign(nd, 0);
    }
  }
  // `bytes` holds whole elements.
  void feed(std::span<const std::byte> bytes) {
    // The position carries over between calls, so successive blocks continue the same array. Bytes
    // short of a whole element at the end would be dropped, which would misalign the next block.
    for (std::size_t at = 0; at + h_.itemSize <= bytes.size(); at += h_.itemSize) {
      out_[destination()] = element(bytes.data() + at, h_);
      ++next_;
    }
  }

private:
  // Returns the place of the current element; in Fortran order it also advances index_, so it must
  // be called exactly once per element.
  std::size_t destination() {
    if (!fortran_)
      return next_;
    // The first index runs fastest in a Fortran-order file.
    std::size_t c = 0;
    for (std::size_t d = 0; d < index_.size(); ++d)
      c += static_cast<std::size_t>(index_[d]) * cStride_[d];
    // Counts like an odometer: a dimension that reaches its extent returns to 0 and carries into
    // the next.
    for (std::size_t d = 0; d < index_.size(); ++d) {
      if (++index_[d] < h_.shape[d])
        break;
      index_[d] = 0;
    }
    return c;
  }
  // Both are references, so header and output must outlive the converter. The output must already
  // have its full size, since elements are stored by index.
  const NpyHeader& h_;
  std::vector<double>& out_;
  bool fortran_ = false;
  std::vector<std::size_t> cStride_;
  std::vector<int64_t> index_;
  std::size_t next_ = 0;
};

} // namespace

NpyHeader parseNpyHeader(std::span<const std::byte> bytes, const std::string& name) {
  if (bytes.size() < kMagicLength + 2 || std::memcmp(bytes.data(), kMagic, kMagicLength) != 0)
    fail(name, "not a .npy file (no NUMPY signature)");
  auto u8 = [&](std::size_t i) { return std::to_integer<uint32_t>(bytes[i]); };
  const uint32_t major = u8(6), minor = u8(7);
  if ((major != 1 && major != 2 && major != 3) || minor != 0)
    fail(name, "unsupported .npy version " + std::to_string(major) + "." + std::to_string(minor) +
                   " (numpy writes 1.0, 2.0 and 3.0)");
  // The length is little-endian, in two bytes for version 1.0 and four for the others. The bytes
  // 76 00 mean 118, which puts the data of a 1.0 file at 10 + 118 = 128.
  const std::size_t lengthBytes = major == 1 ? 2 : 4;
  if (bytes.size() < 8 + lengthBytes)
    fail(name, "the .npy file is truncated inside its header");
  std::size_t headerLength = 0;
  for (std::size_t k = 0; k < lengthBytes; ++k)
    headerLength |= static_cast<std::size_t>(u8(8 + k)) << (8 * k);
  const std::size_t headerStart = 8 + lengthBytes;
  // Comes before the truncation test because readNpyHeader supplies at most kNpyHeaderLimit bytes:
  // a longer header would otherwise be reported as truncated.
  if (headerLength > kNpyHeaderLimit - headerStart)
    fail(name, "the .npy header is " + std::to_string(headerLength) +
                   " bytes long; more than 10000 characters are refused, as numpy refuses them");
  if (bytes.size() < headerStart + headerLength)
    fail(name, "the .npy file is truncated inside its header");
  const std::u32string text =
      decodeHeaderText(bytes.subspan(headerStart, headerLength), major == 3, name);
  // Counted again after decoding, as the limit is in characters and the test above was in bytes.
  if (text.size() > kMaxHeaderCharacters)
    fail(name, "the .npy header is " + std::to_string(text.size()) +
                   " characters long; more than 10000 are refused, as numpy refuses them");
  PyLiteral dict;
  try {
    PyLiteralOptions options;
    // Python 2 could write extents as long integers, such as 10L, in these versions.
    options.dropLongSuffix = major <= 2;
    dict = parsePyLiteral(text, options);
  } catch (const PyLiteralError& e) {
    fail(name, std::string("the .npy header is not a Python literal: ") + e.what());
  }
  NpyHeader out;
  readHeaderDict(dict, out, name);
  out.dataOffset = headerStart + headerLength;
  // Dividing first keeps the product from overflowing: count times itemSize stays within 2^62, so
  // 8-byte elements may number 2^59 at most. The test for zero avoids a division by zero. itemSize
  // has to be set by readHeaderDict before this loop.
  for (int64_t e : out.shape) {
    if (e != 0 &&
        out.count > (std::uint64_t{1} << 62) / out.itemSize / static_cast<std::uint64_t>(e))
      fail(name, "the .npy shape is too large");
    out.count *= static_cast<std::uint64_t>(e);
  }
  return out;
}

NpyHeader readNpyHeader(const InputFile& file) {
  return parseNpyHeader(file.readPrefix(kNpyHeaderLimit), file.name());
}

std::vector<double> readNpyData(const InputFile& file, const NpyHeader& h) {
  // The comparison keeps the unsigned subtraction from wrapping when the file ends before the
  // data.
  const std::uint64_t available = file.size() > h.dataOffset ? file.size() - h.dataOffset : 0;
  // Must come before the allocation below, so that a short file with a huge declared shape is
  // refused first. The doubles can still take eight times the file's data, for uint8.
  checkFileHolds(file.name(), available, h.dataBytes(), ".npy file");
  std::vector<double> out(static_cast<std::size_t>(h.count));
  Converter convert(h, out);
  // Blocks of whole elements, so that memory holds the doubles and one block only.
  const std::size_t block = (std::size_t{1} << 20) / h.itemSize * h.itemSize;
  std::vector<std::byte> buffer(
      static_cast<std::size_t>(std::min<std::uint64_t>(block, h.dataBytes())));
  for (std::uint64_t done = 0; done < h.dataBytes();) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), h.dataBytes() - done));
    const std::span<std::byte> chunk(buffer.data(), n);
    // Inside the loop done is below dataBytes(), so this call always throws; it reports the bytes
    // converted before the short read.
    if (file.readAt(h.dataOffset + done, chunk) != n)
      checkFileHolds(file.name(), done, h.dataBytes(), ".npy file"); // it shrank meanwhile
    convert.feed(chunk);
    done += n;
  }
  return out;
}

NpyArray decodeNpy(std::span<const std::byte> bytes, const std::string& name) {
  NpyHeader h = parseNpyHeader(bytes, name);
  // The subtraction cannot wrap: parseNpyHeader has already made sure that the whole header lies
  // within bytes.
  checkFileHolds(name, bytes.size() - h.dataOffset, h.dataBytes(), ".npy file");
  NpyArray out;
  out.shape = h.shape;
  out.elementType = h.elementType;
  out.data.resize(static_cast<std::size_t>(h.count));
  Converter(h, out.data).feed(bytes.subspan(h.dataOffset, static_cast<std::size_t>(h.dataBytes())));
  return out;
}

NpyArray readNpy(const std::filesystem::path& path) {
  InputFile file(path);
  NpyHeader h = readNpyHeader(file);
  NpyArray out;
  out.data = readNpyData(file, h);
  // Moved only after readNpyData, which still needs the shape to place the elements.
  out.shape = std::move(h.shape);
  out.elementType = h.elementType;
  return out;
}

namespace {

// Magic, version, header length and the header dict for `descr` elements in C order, padded so
// that the data starts on a 64-byte boundary.
std::string npyHeader(const char* descr, std::span<const int64_t> shape) {
  std::string dict = std::string("{'descr': '") + descr + "', 'fortran_order': False, 'shape': (";
  for (std::size_t d = 0; d < shape.size(); ++d) {
    dict += std::to_string(shape[d]);
    // A one-element tuple needs its comma in Python: one extent of 5 gives "(5,)", while 2 and 3
    // give "(2, 3)".
    if (d + 1 < shape.size() || shape.size() == 1)
      dict += ",";
    if (d + 1 < shape.size())
      dict += " ";
  }
  dict += "), }";
  // Magic, version and length take 10 bytes; the header ends with '\n'.
  std::size_t total = 10 + dict.size() + 1;
  // Rounds up to a multiple of 64. For "<f8" and shape (2, 3) the dict has 59 characters, so total
  // is 70 and padded 128; 58 spaces and the newline bring the dict to 118.
  std::size_t padded = (total + 63) / 64 * 64;
  dict.append(padded - total, ' ');
  dict += '\n';

  std::string out(kMagic, kMagicLength);
  // Version 1.0, whose length field is the two bytes appended below, low byte first.
  out += '\x01';
  out += '\x00';
  out += static_cast<char>(dict.size() & 0xff);
  out += static_cast<char>((dict.size() >> 8) & 0xff);
  out += dict;
  return out;
}

} // namespace

// The header comes from shape alone and the body from data alone, so the caller must keep their
// element counts equal; this holds for the other overloads too.
std::string encodeNpy(std::span<const int64_t> shape, std::span<const double> data) {
  std::string out = npyHeader("<f8", shape);
  std::size_t at = out.size();
  out.resize(at + data.size() * 8);
  for (std::size_t k = 0; k < data.size(); ++k) {
    // Shifting the bits out writes the low byte first on any machine, matching the "<" in the
    // header.
    uint64_t bits = std::bit_cast<uint64_t>(data[k]);
    for (int b = 0; b < 8; ++b)
      out[at + k * 8 + b] = static_cast<char>((bits >> (8 * b)) & 0xff);
  }
  return out;
}

std::string encodeNpy(std::span<const int64_t> shape, std::span<const uint8_t> data) {
  // '|' marks a type without byte order, so the bytes are appended as they are.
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
