// The .npy header read as numpy reads it: every header of the table below is written to a
// file, numpy (Debian's, through /usr/bin/python3) says whether it loads it and what it gets,
// and the reader must agree: the same shape and values where numpy loads one of the four
// supported element types, a refusal everywhere else.
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "libtavlo/errors.hpp"
#include "libtavlo/npy.hpp"
#include "tests/support/test_files.hpp"

namespace tavlo {
namespace {

// One header to try. The name is also the stem of the file on disk and the key of numpy's verdict,
// so it must be unique and usable unquoted in a shell command. No expected result is stored,
// because numpy supplies it.
struct HeaderCase {
  const char* name;
  std::string header; // the dict text as it appears in the file
  int version = 1;
};

// Magic, version, length, header; then 4096 bytes of data (enough for every shape below).
std::string npyWithHeader(const HeaderCase& c) {
  // The hex escape ends at N, which is not a hex digit, so the first byte is 0x93 followed by the
  // five letters.
  std::string out = "\x93NUMPY";
  out += static_cast<char>(c.version);
  // The minor version. It is appended as a char, since an empty string literal would add nothing.
  out += '\0';
  // Version 1 stores the header length in two bytes, later versions in four. Either way the low
  // byte comes first: a length of 300 is 0x012C and starts 2C 01.
  const std::size_t lengthBytes = c.version == 1 ? 2 : 4;
  for (std::size_t b = 0; b < lengthBytes; ++b)
    out += static_cast<char>((c.header.size() >> (8 * b)) & 0xff);
  out += c.header;
  // The data is far longer than most shapes need: (2, 3) of 8-byte samples uses 48 bytes of the
  // 4096. Where numpy loads such a file, the reader must accept the leftover bytes as well.
  for (int k = 0; k < 512; ++k) {
    // The values run from -100 in steps of 1.25, so signs and fractions are covered and
    // neighbouring elements differ, which exposes a wrong element order.
    double v = k * 1.25 - 100;
    char bytes[8];
    std::memcpy(bytes, &v, 8);
    out.append(bytes, 8);
  }
  return out;
}

// The part of the dict that most cases leave alone. It has neither the descr entry nor the closing
// brace, so each case adds those around it.
const std::string kFields = "'fortran_order': False, 'shape': (2, 3)";

// The comments inside the table only group the cases; the verdict comes from numpy at run time. To
// add a case, give it a new name and a header. The version defaults to 1, and the cases that
// depend on another header version name it explicitly.
std::vector<HeaderCase> headerCases() {
  std::vector<HeaderCase> c = {
      // What numpy writes, and every spelling of the four types.
      {"written", "{'descr': '<f8', 'fortran_order': False, 'shape': (2, 3), }          \n"},
      {"fortran", "{'descr': '<f8', 'fortran_order': True, 'shape': (2, 3), }\n"},
      {"version2", "{'descr': '<f4', " + kFields + "}\n", 2},
      {"version3", "{'descr': '<u2', " + kFields + "}\n", 3},
      {"f8", "{'descr': 'f8', " + kFields + "}"},
      {"d", "{'descr': 'd', " + kFields + "}"},
      {"lessD", "{'descr': '<d', " + kFields + "}"},
      {"float64", "{'descr': 'float64', " + kFields + "}"},
      {"double", "{'descr': 'double', " + kFields + "}"},
      {"float", "{'descr': 'float', " + kFields + "}"},
      {"bigF8", "{'descr': '>f8', " + kFields + "}"},
      {"nativeF8", "{'descr': '=f8', " + kFields + "}"},
      {"pipeF8", "{'descr': '|f8', " + kFields + "}"},
      {"f4", "{'descr': 'f4', " + kFields + "}"},
      {"bigF", "{'descr': '>f', " + kFields + "}"},
      {"single", "{'descr': 'single', " + kFields + "}"},
      {"float32", "{'descr': 'float32', " + kFields + "}"},
      {"u1", "{'descr': '|u1', " + kFields + "}"},
      {"lessU1", "{'descr': '<u1', " + kFields + "}"},
      {"B", "{'descr': 'B', " + kFields + "}"},
      {"uint8", "{'descr': 'uint8', " + kFields + "}"},
      {"ubyte", "{'descr': 'ubyte', " + kFields + "}"},
      {"u2", "{'descr': 'u2', " + kFields + "}"},
      {"bigU2", "{'descr': '>u2', " + kFields + "}"},
      {"bigH", "{'descr': '>H', " + kFields + "}"},
      {"uint16", "{'descr': 'uint16', " + kFields + "}"},
      {"ushort", "{'descr': 'ushort', " + kFields + "}"},
      {"f08", "{'descr': 'f08', " + kFields + "}"},
      {"plainTuple", "{'descr': ('<f8', ()), " + kFields + "}"},
      // Python literal syntax.
      {"doubleQuotes", "{\"descr\": \"<f8\", \"fortran_order\": False, \"shape\": (2, 3)}"},
      {"reordered", "{'shape': (2, 3), 'fortran_order': False, 'descr': '<f8'}"},
      {"lastDuplicateWins",
       "{'descr': '<u1', 'fortran_order': True, 'shape': (6,), 'descr': '<f8', " + kFields + "}"},
      {"keyInsideAString",
       "{'descr': \"x 'shape': (1, 1), 'descr': '<u1'\", 'fortran_order': False, "
       "'shape': (2, 3), 'descr': '<f8'}"},
      {"keyInsideAComment",
       "{'descr': '<f8', # 'shape': (1, 1)\n 'fortran_order': False, 'shape': (2, 3)}"},
      {"nestedDictHidesAKey",
       "{'descr': '<f8', 'fortran_order': {'shape': (1, 1)}, 'fortran_order': False, "
       "'shape': (2, 3)}"},
      {"plusSign", "{'descr': '<f8', 'fortran_order': False, 'shape': (+2, +3)}"},
      {"trailingCommas", "{'descr': '<f8', 'fortran_order': False, 'shape': (2, 3,),}"},
      {"hexAndBinary", "{'descr': '<f8', 'fortran_order': False, 'shape': (0x2, 0b11)}"},
      {"underscores", "{'descr': '<f8', 'fortran_order': False, 'shape': (2, 1_0)}"},
      {"boolExtent", "{'descr': '<f8', 'fortran_order': False, 'shape': (True, 3)}"},
      {"pythonTwoLongs", "{'descr': '<f8', 'fortran_order': False, 'shape': (2L, 3L), }"},
      {"pythonTwoLongSpaced", "{'descr': '<f8', 'fortran_order': False, 'shape': (2 L, 3)}"},
      {"multiline", "{\n  'descr': '<f8',\n  'fortran_order': False,\n  'shape': (2,\n 3)\n}\n"},
      {"continuation", "{'descr': '<f8', 'fortran_order': \\\nFalse, 'shape': (2, 3)}"},
      {"crlf", "{'descr': '<f8',\r\n 'fortran_order': False, 'shape': (2, 3)}\r\n"},
      {"concatenated", "{'desc' \"r\": '<' 'f8', 'fortran_' 'order': False, 'shape': (2, 3)}"},
      {"prefixes", "{u'descr': r'<f8', U'fortran_order': False, R'shape': (2, 3)}"},
      {"tripleQuotes", "{'''descr''': \"\"\"<f8\"\"\", " + kFields + "}"},
      {"escapes", "{'\\x64escr': '\\u003cf\\70', " + kFields + "}"},
      {"parenthesized", "{('descr'): ('<f8'), 'fortran_order': (False), 'shape': (((2, 3)))}"},
      {"leadingSpaces", "   {'descr': '<f8', " + kFields + "}"},
      {"leadingNewline", "\n{'descr': '<f8', " + kFields + "}"},
      {"trailingComment", "{'descr': '<f8', " + kFields + "}  # written by hand\n\n"},
      {"emptyShape", "{'descr': '<f8', 'fortran_order': False, 'shape': ()}"},
      {"zeroExtent", "{'descr': '<f8', 'fortran_order': False, 'shape': (0, 3)}"},
      {"oneDimension", "{'descr': '<f8', 'fortran_order': False, 'shape': (5,)}"},
      {"utf8Comment", "{'descr': '<f8', # d\xc3\xa9j\xc3\xa0\n " + kFields + "}", 3},
      {"latin1Comment", "{'descr': '<f8', # d\xe9j\xe0\n " + kFields + "}"},
      // Headers numpy refuses, or types it loads and this reader does not convert.
      {"int32", "{'descr': '<i4', " + kFields + "}"},
      {"complex", "{'descr': '<c16', " + kFields + "}"},
      {"float16", "{'descr': '<f2', " + kFields + "}"},
      {"uint64", "{'descr': 'uint', " + kFields + "}"},
      {"structured", "{'descr': [('a', '<f8')], " + kFields + "}"},
      {"subarray", "{'descr': ('<f8', (2,)), " + kFields + "}"},
      {"spacedTypeName", "{'descr': ' f8', " + kFields + "}"},
      {"orderOnAName", "{'descr': '<float64', " + kFields + "}"},
      {"bytesDescr", "{'descr': b'<f8', " + kFields + "}"},
      {"fString", "{'descr': f'<f8', " + kFields + "}"},
      {"missingKey", "{'descr': '<f8', 'shape': (2, 3)}"},
      {"extraKey", "{'descr': '<f8', " + kFields + ", 'extra': 1}"},
      {"nonStringKey", "{'descr': '<f8', " + kFields + ", 1: 2}"},
      {"keyCase", "{'Descr': '<f8', " + kFields + "}"},
      {"listShape", "{'descr': '<f8', 'fortran_order': False, 'shape': [2, 3]}"},
      {"floatExtent", "{'descr': '<f8', 'fortran_order': False, 'shape': (2.0, 3)}"},
      {"intShape", "{'descr': '<f8', 'fortran_order': False, 'shape': 6}"},
      {"negativeExtent", "{'descr': '<f8', 'fortran_order': False, 'shape': (-2, 3)}"},
      {"hugeExtent",
       "{'descr': '<f8', 'fortran_order': False, 'shape': (99999999999999999999, 3)}"},
      {"leadingZeros", "{'descr': '<f8', 'fortran_order': False, 'shape': (02, 3)}"},
      {"zeroUnderscore", "{'descr': '<f8', 'fortran_order': False, 'shape': (0_2, 3)}"},
      {"doubleSign", "{'descr': '<f8', 'fortran_order': False, 'shape': (--2, 3)}"},
      {"signedBool", "{'descr': '<f8', 'fortran_order': False, 'shape': (+True, 3)}"},
      {"sum", "{'descr': '<f8', 'fortran_order': False, 'shape': (1 + 1, 3)}"},
      {"call", "{'descr': '<f8', 'fortran_order': False, 'shape': (int(2), 3)}"},
      {"intFortran", "{'descr': '<f8', 'fortran_order': 0, 'shape': (2, 3)}"},
      {"noneFortran", "{'descr': '<f8', 'fortran_order': None, 'shape': (2, 3)}"},
      {"notADict", "('<f8', False, (2, 3))"},
      {"set", "{'descr', 'fortran_order', 'shape'}"},
      {"unclosed", "{'descr': '<f8', 'fortran_order': False, 'shape': (2, 3)"},
      {"unterminatedString", "{'descr': '<f8, 'fortran_order': False, 'shape': (2, 3)}"},
      {"indentedStart", "\n  {'descr': '<f8', " + kFields + "}"},
      {"textAfter", "{'descr': '<f8', " + kFields + "} x"},
      {"secondExpression", "{'descr': '<f8', " + kFields + "}\n{}"},
      {"unhashableOverwritten",
       "{'shape': {[1]}, 'descr': '<f8', 'fortran_order': False, 'shape': (2, 3)}"},
      {"longSuffixInVersion3", "{'descr': '<f8', 'fortran_order': False, 'shape': (2L, 3)}", 3},
      {"nul", "{'descr': '<f8', " + kFields + "}"},
      {"invalidUtf8", "{'descr': '<f8', # \xff\n " + kFields + "}", 3},
      {"tooLong", "{'descr': '<f8', " + kFields + "}" + std::string(10001, ' ')},
  };
  // This changes the last entry, tooLong, so that entry must stay at the end of the table. With
  // the newline its header is 10059 bytes, which still fits the two-byte length of version 1.
  c.back().header.push_back('\n');
  // The NUL case: the literal above stops at the NUL.
  for (HeaderCase& h : c)
    if (std::string(h.name) == "nul")
      h.header.push_back('\0');
  return c;
}

// For each file name on the command line: one JSON line with numpy's verdict.
const char* kNumpyVerdicts = R"PY(
import json, struct, sys, warnings
import numpy as np
from numpy.lib import format as npf
warnings.simplefilter("ignore")
SUPPORTED = {"<f8", ">f8", "<f4", ">f4", "|u1", "<u2", ">u2"}
for path in sys.argv[1:]:
    out = {"file": path, "ok": False}
    try:
        with open(path, "rb") as f:
            version = npf.read_magic(f)
            npf._check_version(version)
            shape, fortran, dtype = npf._read_array_header(f, version)
        with open(path, "rb") as f:
            a = npf.read_array(f)
        out.update(ok=True, supported=(dtype.subdtype is None and dtype.str in SUPPORTED),
                   shape=list(a.shape), dtype=dtype.str)
        if out["supported"]:
            out["values"] = [struct.pack("<d", v).hex() for v in
                             np.ravel(a, order="C").astype("<f8").tolist()]
    except Exception as e:
        out["error"] = type(e).__name__ + ": " + str(e)[:200]
    print(json.dumps(out))
)PY";

// Gives the bytes of a double in memory order, two digits each, to match what the script prints
// with struct.pack("<d") on a little-endian machine: -100 becomes 00000000000059c0. Comparing
// these strings tells -0.0 from 0.0 and lets a NaN equal itself, which == on doubles would not do.
std::string hexOf(double v) {
  unsigned char b[8];
  std::memcpy(b, &v, 8);
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    // The high half of the byte comes first, as in Python's hex(), so 0x3f becomes "3f".
    s.push_back(digits[c >> 4]);
    s.push_back(digits[c & 15]);
  }
  return s;
}

// Works in two passes. The first writes every file and runs Python once over all of them, since
// starting numpy for each case would be slow. The second decodes each file with decodeNpy and
// holds the result against the stored verdict.
TEST(NpyHeader, IsReadAsNumpyReadsIt) {
  testing::ScratchDir dir;
  const std::vector<HeaderCase> cases = headerCases();
  // The paths go to the shell without quotes, so neither the scratch directory nor a case name may
  // contain spaces or shell characters.
  std::string command = "/usr/bin/python3 " + (dir / "verdicts.py").string();
  // The script catches exceptions file by file, so a header numpy refuses yields a line with ok
  // set to false and the run goes on to the next file.
  testing::writeFile(dir / "verdicts.py", kNumpyVerdicts);
  for (const HeaderCase& c : cases) {
    testing::writeFile(dir / (std::string(c.name) + ".npy"), npyWithHeader(c));
    command += " " + (dir / (std::string(c.name) + ".npy")).string();
  }
  // Only standard output comes through the pipe. Python's own error messages go to the test's
  // standard error.
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::map<std::string, nlohmann::json> verdicts;
  // Each verdict must fit in one fgets call, because a partial line would not parse as JSON. The
  // largest array in the table that loads has 20 elements at 16 digits each, far below this limit.
  char line[65536];
  while (std::fgets(line, sizeof line, pipe)) {
    nlohmann::json v = nlohmann::json::parse(line);
    // The stem turns the path back into the case name: a path ending in bigF8.npy is stored under
    // bigF8.
    verdicts[std::filesystem::path(v["file"].get<std::string>()).stem().string()] = v;
  }
  // The loop above has read to the end of the output before the pipe is closed. A non-zero status
  // means the script itself failed, for instance because numpy could not be imported.
  ASSERT_EQ(::pclose(pipe), 0) << "numpy (python3-numpy) is needed: scripts/setup installs it";
  // Two cases with the same name would share one file and one map entry, and the counts would then
  // differ here.
  ASSERT_EQ(verdicts.size(), cases.size());

  std::size_t loaded = 0, refused = 0;
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The lookup throws if there is no verdict for the name.
    const nlohmann::json& numpy = verdicts.at(c.name);
    const std::string file = testing::readFile(dir / (std::string(c.name) + ".npy"));
    // The order of the two tests matters: a refused file has no "supported" entry, and looking up
    // a missing key in a const json object is undefined.
    const bool expectLoad = numpy["ok"].get<bool>() && numpy["supported"].get<bool>();
    try {
      // The span only points into the file string, which has to stay alive during the call.
      NpyArray a = decodeNpy(std::as_bytes(std::span(file.data(), file.size())), c.name);
      EXPECT_TRUE(expectLoad) << "loaded what numpy " << numpy.dump();
      // A verdict without support carries no "values" entry, so the comparisons below cannot be
      // made for it.
      if (!expectLoad)
        continue;
      ++loaded;
      std::vector<int64_t> shape = numpy["shape"].get<std::vector<int64_t>>();
      // For the shape () both sides must be empty lists, although the array still holds one value.
      EXPECT_EQ(a.shape, shape);
      std::vector<std::string> values;
      // The script flattens in C order and widens to 64-bit floats, so a.data must have the same
      // order and type even when the file is stored in Fortran order or as a smaller type.
      for (double v : a.data)
        values.push_back(hexOf(v));
      EXPECT_EQ(values, numpy["values"].get<std::vector<std::string>>());
    } catch (const IoError& e) {
      // Counts both headers that numpy refuses and types that numpy loads but this reader does not
      // convert.
      ++refused;
      EXPECT_FALSE(expectLoad) << "refused (" << e.what() << ") what numpy loads";
      EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
      // When numpy does load the file, the refusal may only be about its element type. A complaint
      // about the header's syntax would mean that the reader misread a valid header, so int32, for
      // example, must be reported as an unsupported type.
      if (numpy["ok"].get<bool>()) {
        const std::string why = e.what();
        EXPECT_TRUE(why.find("unsupported element type") != std::string::npos ||
                    why.find("structured") != std::string::npos)
            << why;
      }
    }
  }
  // The table holds both kinds, so neither half can pass vacuously.
  EXPECT_GT(loaded, 40u);
  // The two thresholds are lower bounds, so adding cases does not break them, but a table cut down
  // too far does.
  EXPECT_GT(refused, 30u);
}

} // namespace
} // namespace tavlo
