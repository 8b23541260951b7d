/*
 * Checks the .npy reader and writer on files held in memory, and then the reading of whole files
 * from disk. Reader tests build their input byte by byte with local helpers, so that a mistake
 * shared by encodeNpy and decodeNpy cannot hide. Writer tests go the other way: they encode,
 * inspect the raw header bytes and decode again. Malformed input must give an IoError that names
 * both the file and the reason.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "libtavlo/errors.hpp"
#include "libtavlo/file_io.hpp"
#include "libtavlo/npy.hpp"

namespace tavlo {
namespace {

// Builds a .npy file by hand, independently of the writer under test.
std::string npyFile(const std::string& descr, bool fortran, const std::string& shape,
                    const std::string& payload, int version = 1) {
  std::string dict = "{'descr': '" + descr + "', 'fortran_order': " + (fortran ? "True" : "False") +
                     ", 'shape': " + shape + ", }";
  std::size_t lengthBytes = version == 1 ? 2 : 4;
  // Counts the 8 bytes of magic and version, the length field, the dict and its newline. For <f8,
  // False and (2, 3) in version 1 that is 8 + 2 + 59 + 1 = 70, so 58 spaces bring the data to
  // offset 128. The outer remainder in the next line makes the padding 0 when the total is already
  // a multiple of 64.
  std::size_t total = 8 + lengthBytes + dict.size() + 1;
  dict.append((64 - total % 64) % 64, ' ');
  dict += '\n';
  std::string out = "\x93NUMPY";
  out += static_cast<char>(version);
  out += '\0';
  // Written after the padding, because the stored length covers the spaces and the newline too:
  // 118 in the example above, as bytes 76 00.
  for (std::size_t b = 0; b < lengthBytes; ++b)
    out += static_cast<char>((dict.size() >> (8 * b)) & 0xff);
  return out + dict + payload;
}

// Copies the samples in the machine's own byte order, which matches a '<' descr on a little-endian
// host. For '>' the bytes are reversed within each sample, not across the array: a uint16_t of 1
// goes from 01 00 to 00 01.
template <class T> std::string bytesOf(const std::vector<T>& v, bool bigEndian = false) {
  std::string s(v.size() * sizeof(T), '\0');
  std::memcpy(s.data(), v.data(), s.size());
  if (bigEndian)
    for (std::size_t k = 0; k < v.size(); ++k)
      std::reverse(s.begin() + k * sizeof(T), s.begin() + (k + 1) * sizeof(T));
  return s;
}

// The name passed here is what error messages must mention.
NpyArray decode(const std::string& file) {
  return decodeNpy(std::as_bytes(std::span<const char>(file.data(), file.size())), "test.npy");
}

// The element type expected from the reader carries no byte order: '<f8' and '>f8' both give
// float64.
struct TypedCase {
  const char* name;
  std::string file;
  std::string elementType;
};

// A 2 x 3 array with the values 1..6 in C order, stored in every supported way.
std::vector<TypedCase> typedCases() {
  // C order: 1 2 3 / 4 5 6. Fortran order stores the columns: 1 4 2 5 3 6.
  std::vector<double> c = {1, 2, 3, 4, 5, 6}, f = {1, 4, 2, 5, 3, 6};
  // Only the type of tag counts, as it selects T; its value is ignored.
  auto as = [](const std::vector<double>& v, auto tag) {
    using T = decltype(tag);
    return std::vector<T>(v.begin(), v.end());
  };
  return {
      {"f8_c", npyFile("<f8", false, "(2, 3)", bytesOf(c)), "float64"},
      {"f8_fortran", npyFile("<f8", true, "(2, 3)", bytesOf(f)), "float64"},
      {"f8_big_endian", npyFile(">f8", false, "(2, 3)", bytesOf(c, true)), "float64"},
      {"f4_c", npyFile("<f4", false, "(2, 3)", bytesOf(as(c, float{}))), "float32"},
      {"f4_fortran", npyFile("<f4", true, "(2, 3)", bytesOf(as(f, float{}))), "float32"},
      {"u1_c", npyFile("|u1", false, "(2, 3)", bytesOf(as(c, uint8_t{}))), "uint8"},
      {"u1_fortran", npyFile("|u1", true, "(2, 3)", bytesOf(as(f, uint8_t{}))), "uint8"},
      {"u2_c", npyFile("<u2", false, "(2, 3)", bytesOf(as(c, uint16_t{}))), "uint16"},
      {"u2_big_fortran", npyFile(">u2", true, "(2, 3)", bytesOf(as(f, uint16_t{}), true)),
       "uint16"},
      {"version2_header", npyFile("<f8", false, "(2, 3)", bytesOf(c), 2), "float64"},
  };
}

TEST(Npy, EveryTypeAndOrderGivesTheSameCOrderValues) {
  for (const TypedCase& tc : typedCases()) {
    SCOPED_TRACE(tc.name);
    NpyArray a = decode(tc.file);
    EXPECT_EQ(a.shape, (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(a.elementType, tc.elementType);
    EXPECT_EQ(a.data, (std::vector<double>{1, 2, 3, 4, 5, 6}));
  }
}

// Both samples are above 32767, so reading them as signed would show up as -1 and -25536.
TEST(Npy, LargeIntegerSamplesKeepTheirValues) {
  NpyArray a =
      decode(npyFile("<u2", false, "(1, 2)", bytesOf(std::vector<uint16_t>{65535, 40000})));
  EXPECT_EQ(a.data, (std::vector<double>{65535, 40000}));
}

TEST(Npy, WriterOutputReadsBackExactlyWithAlignedHeader) {
  const int64_t shape[] = {2, 2, 3};
  // Twelve values for the 2 x 2 x 3 shape, among them magnitudes near both ends of the double
  // range, a NaN, an infinity and a negative zero.
  std::vector<double> data = {0.1, -2.5e-300, 1e300, NAN, INFINITY, -0.0, 7, 8, 9, 10, 11, 12};
  std::string file = encodeNpy(shape, data);
  // Bytes 8 and 9 hold the header length, low byte first. The cast to unsigned char keeps a byte
  // of 128 or more from turning negative where char is signed.
  std::size_t headerLength = static_cast<unsigned char>(file[8]) |
                             (static_cast<std::size_t>(static_cast<unsigned char>(file[9])) << 8);
  EXPECT_EQ((10 + headerLength) % 64, 0u);
  EXPECT_EQ(file[10 + headerLength - 1], '\n');
  NpyArray a = decode(file);
  EXPECT_EQ(a.shape, (std::vector<int64_t>{2, 2, 3}));
  ASSERT_EQ(a.data.size(), data.size());
  for (std::size_t k = 0; k < data.size(); ++k) {
    // A NaN has only to stay a NaN. The other values are compared bit by bit, since == would
    // accept 0.0 in place of -0.0.
    if (std::isnan(data[k]))
      EXPECT_TRUE(std::isnan(a.data[k]));
    else
      EXPECT_EQ(std::memcmp(&a.data[k], &data[k], 8), 0) << k;
  }
}

TEST(Npy, IntegerWritersOutputReadsBackExactlyWithAlignedHeader) {
  const int64_t shape[] = {3, 2};
  const std::vector<uint8_t> bytes = {0, 1, 127, 128, 254, 255};
  const std::vector<uint16_t> words = {0, 1, 255, 256, 40000, 65535};
  struct Case {
    const char* elementType;
    std::string file;
    std::size_t sampleBytes;
    std::vector<double> values;
  };
  // The element type of the span decides what the file stores. The values lie around the points
  // where a sign bit or a second byte comes into play.
  const Case cases[] = {
      {"uint8", encodeNpy(shape, std::span<const uint8_t>(bytes)), 1, {0, 1, 127, 128, 254, 255}},
      {"uint16",
       encodeNpy(shape, std::span<const uint16_t>(words)),
       2,
       {0, 1, 255, 256, 40000, 65535}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elementType);
    std::size_t headerLength =
        static_cast<unsigned char>(c.file[8]) |
        (static_cast<std::size_t>(static_cast<unsigned char>(c.file[9])) << 8);
    EXPECT_EQ((10 + headerLength) % 64, 0u);
    // The file must end right after its six samples, with nothing appended.
    EXPECT_EQ(c.file.size(), 10 + headerLength + 6 * c.sampleBytes);
    NpyArray a = decode(c.file);
    EXPECT_EQ(a.elementType, c.elementType);
    EXPECT_EQ(a.shape, (std::vector<int64_t>{3, 2}));
    EXPECT_EQ(a.data, c.values);
  }
}

// In Python (3) is just the number 3, so the comma is what makes it a tuple.
TEST(Npy, OneDimensionalShapeIsWrittenAsPythonTuple) {
  const int64_t shape[] = {3};
  std::vector<double> data = {1, 2, 3};
  std::string file = encodeNpy(shape, data);
  EXPECT_NE(file.find("'shape': (3,)"), std::string::npos);
}

struct BadCase {
  const char* name;
  std::string file;
  const char* expected; // part of the message
};

TEST(Npy, MalformedFilesAreRejectedWithAReason) {
  std::string six = bytesOf(std::vector<double>{1, 2, 3, 4, 5, 6});
  std::string good = npyFile("<f8", false, "(2, 3)", six);
  // A structured dtype has a list as its descr.
  std::string structured = npyFile("<f8", false, "(1,)", std::string(8, '\0'));
  // The length field keeps its old value. The new text is 9 characters longer, but the header has
  // 60 spaces of padding, so the whole dict still lies within the stated length.
  structured.replace(structured.find("'<f8'"), 5, "[('a', '<f8')]");
  // Each file is wrong in one chosen way. The good file has 128 bytes of header and 48 of data: 30
  // bytes end inside the dict, and dropping 9 leaves four whole samples and part of a fifth. The
  // int32 and complex payloads have the right size, so only the type can be at fault. The version9
  // string needs its explicit length of 10, because it contains NUL bytes.
  std::vector<BadCase> cases = {
      {"not_npy", "P5\n2 3\n255\n......", "no NUMPY signature"},
      {"empty", "", "no NUMPY signature"},
      {"header_cut", good.substr(0, 30), "truncated inside its header"},
      {"data_cut", good.substr(0, good.size() - 9), "truncated"},
      {"int32", npyFile("<i4", false, "(2, 3)", std::string(24, '\0')), "unsupported element type"},
      {"complex", npyFile("<c16", false, "(1, 1)", std::string(16, '\0')),
       "unsupported element type"},
      {"structured", structured, "structured"},
      {"version9", std::string("\x93NUMPY\x09\x00\x10\x00", 10) + std::string(16, ' '),
       "unsupported .npy version"},
  };
  for (const BadCase& bc : cases) {
    SCOPED_TRACE(bc.name);
    try {
      decode(bc.file);
      ADD_FAILURE() << "accepted";
    } catch (const IoError& e) {
      EXPECT_NE(std::string(e.what()).find(bc.expected), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("test.npy"), std::string::npos) << e.what();
    }
  }
}

// Whole files come back byte for byte whatever their size relative to the read blocks.
TEST(ReadFileBytes, ReturnsEveryByteOfTheFile) {
  // The process id keeps test runs that go on at the same time in separate directories.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("tavlo-readfilebytes-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 gen(7);
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{3 * 65536 + 7}}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (char& c : bytes)
      c = static_cast<char>(gen() & 0xff);
    const auto path = dir / ("f" + std::to_string(size));
    // The temporary stream is flushed and closed at the end of this statement, so the read below
    // sees the complete file. Binary mode keeps newline bytes unchanged.
    std::ofstream(path, std::ios::binary) << bytes;
    const std::vector<char> got = readFileBytes(path);
    EXPECT_EQ(std::string(got.begin(), got.end()), bytes);
  }
  // A missing file must be an error, unlike the empty file above, which gives an empty vector.
  try {
    readFileBytes(dir / "missing.npy");
    ADD_FAILURE() << "a missing file was read";
  } catch (const IoError& e) {
    EXPECT_NE(std::string(e.what()).find("missing.npy': no such file"), std::string::npos)
        << e.what();
  }
  std::filesystem::remove_all(dir);
}

} // namespace
} // namespace tavlo
