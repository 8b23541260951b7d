// Host values: the C++ API and the C ABI the module calls.
#include <gtest/gtest.h>

#include <array>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "vy/value.hpp"
#include "vy/vy.h"
#include "zelrt/runtime.hpp"
#include "zelrt/testing.hpp"

namespace {

using vy::ClassId;
using vy::Value;
using vy::View;

// ---- every element type round-trips through a 2 x 3 value ----

template <class T> class VyElementTest : public ::testing::Test {};
using ElementTypes =
    ::testing::Types<double, float, std::complex<double>, std::complex<float>, bool, char16_t,
                     int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t, int64_t, uint64_t>;
// Each type in the list gets its own run of the test below. A type added there needs a
// vy::ElementTraits with cls and complex, and must be constructible from a small int by
// static_cast.
TYPED_TEST_SUITE(VyElementTest, ElementTypes);

TYPED_TEST(VyElementTest, MatrixKeepsClassDimsAndColumnMajorData) {
  using T = TypeParam;
  std::array<T, 6> data{};
  for (int k = 0; k < 6; ++k) {
    // Converting k + 1 to bool would give true six times, and a misplaced element would go unseen.
    // Alternating gives false, true, false, true, false, true.
    if constexpr (std::is_same_v<T, bool>) {
      data[k] = k % 2 == 1;
    } else {
      data[k] = static_cast<T>(k + 1);
    }
  }
  // The span is taken in storage order, so with two rows element (r, c), counted from zero, sits
  // at r + 2 * c: data[3] is row 1, column 1.
  Value v = Value::matrix<T>(2, 3, std::span<const T>(data));
  EXPECT_EQ(v.classId(), vy::ElementTraits<T>::cls);
  EXPECT_EQ(v.isComplex(), vy::ElementTraits<T>::complex);
  EXPECT_EQ(v.dims(), (std::vector<std::size_t>{2, 3}));
  EXPECT_EQ(v.numel(), 6u);
  auto read = v.data<T>();
  ASSERT_EQ(read.size(), 6u);
  for (std::size_t k = 0; k < 6; ++k) {
    EXPECT_EQ(read[k], data[k]) << "element " << k;
  }
  // The C ABI sees the same block.
  EXPECT_EQ(zelrtVyGetData(v.get()), static_cast<const void*>(read.data()));
}

// At least two dimensions are kept: {4} becomes 4 x 1, and no dimensions at all become 0 x 0 with
// no elements. Only ones at the end are dropped, so 2 x 3 x 1 x 1 shrinks to 2 x 3 while the inner
// one of 2 x 1 x 3 stays.
TEST(VyValue, ZerosOfEveryShapeAreZeroAndDropTrailingSingletons) {
  struct Case {
    std::vector<std::size_t> dims;
    std::vector<std::size_t> kept;
    std::size_t numel;
  } cases[] = {{{4}, {4, 1}, 4},
               {{2, 3, 1, 1}, {2, 3}, 6},
               {{2, 1, 3}, {2, 1, 3}, 6},
               {{0, 5}, {0, 5}, 0},
               {{}, {0, 0}, 0}};
  for (const Case& c : cases) {
    // Complex values are asked for so that the loop checks both the real and the imaginary half of
    // each element. For the two empty shapes the loop has no iterations, but data() must still
    // return without throwing.
    Value v = Value::zeros(ClassId::Double, true, c.dims);
    EXPECT_EQ(v.dims(), c.kept);
    EXPECT_EQ(v.numel(), c.numel);
    for (auto z : v.data<std::complex<double>>()) {
      EXPECT_EQ(z, std::complex<double>(0, 0));
    }
  }
}

TEST(VyValue, ReadingWithTheWrongElementTypeThrows) {
  Value d = Value::scalar(2.5);
  EXPECT_EQ(d.asDouble(), 2.5);
  // Reads do not convert. The class must match, and so must the complexity: a real double is
  // refused as complex<double> even though the value would fit.
  EXPECT_THROW(d.data<float>(), vy::Error);
  EXPECT_THROW(d.data<std::complex<double>>(), vy::Error);
  EXPECT_THROW(d.text(), vy::Error);
  EXPECT_THROW(d.fieldNames(), vy::Error);
  // 2 x 2 needs four elements and three are given; the count must match exactly rather than being
  // padded with zeros.
  EXPECT_THROW(Value::matrix<double>(2, 2, {1.0, 2.0, 3.0}), vy::Error);
  // A default View refers to no value. Asking for its size is an error, not a count of zero.
  EXPECT_THROW(View().numel(), vy::Error);
  EXPECT_THROW(Value::matrix<double>(1, 2, {1.0, 2.0}).asDouble(), vy::Error);
}

TEST(VyValue, TextRoundTripsThroughUtf16) {
  // The units are UTF-16 code units, not bytes or characters: the third text has 11 bytes but 7
  // units, and the fourth is one character outside the basic plane, stored as a surrogate pair,
  // hence 2. The literals are split after some hex escapes because an escape takes in every hex
  // digit that follows, so a letter such as e or b would become part of it.
  struct Case {
    const char* utf8;
    std::size_t units;
  } cases[] = {{"", 0},
               {"Tavlo", 5},
               {"Gr\xc3\xbc\xc3\x9f"
                "e \xe2\x82\xac",
                7},
               {"\xf0\x9d\x84\x9e", 2},
               {"a\nb", 3}};
  for (const Case& c : cases) {
    Value s = Value::string(c.utf8);
    EXPECT_EQ(s.classId(), ClassId::Char);
    EXPECT_EQ(s.dims(), (std::vector<std::size_t>{1, c.units}));
    EXPECT_EQ(s.text(), c.utf8);
  }
  // Malformed UTF-8 becomes the replacement character rather than being dropped.
  EXPECT_EQ(Value::string("a\xff"
                          "b")
                .text(),
            "a\xef\xbf\xbd"
            "b");
}

TEST(VyValue, StructFieldsKeepOrderAndPerElementValues) {
  // The names are deliberately out of alphabetical order, so a struct that sorted its fields would
  // fail the next check.
  Value s = Value::structure(1, 2, {"b", "a", "c"});
  EXPECT_EQ(s.classId(), ClassId::Struct);
  EXPECT_EQ(s.fieldNames(), (std::vector<std::string>{"b", "a", "c"}));
  // A field that exists but was never set reads as an empty View, which tests false. That differs
  // from a field name or an element index the struct does not have, which throws below.
  EXPECT_FALSE(s.field(0, "a"));
  s.setField(0, "a", Value::scalar(1));
  s.setField(1, "a", Value::string("second"));
  s.setField(1, "a", Value::string("replaced"));
  EXPECT_EQ(s.field(0, "a").asDouble(), 1.0);
  EXPECT_EQ(s.field(1, "a").text(), "replaced");
  EXPECT_FALSE(s.field(0, "b"));
  EXPECT_THROW(s.field(0, "d"), vy::Error);
  EXPECT_THROW(s.field(2, "a"), vy::Error);
  EXPECT_THROW(s.setField(0, "d", Value::scalar(0)), vy::Error);

  // The copy is deep: it has its own field values, so replacing one in the source afterwards
  // leaves the copy's as it was.
  Value copy = Value::copyOf(s);
  s.setField(1, "a", Value::scalar(7));
  EXPECT_EQ(copy.field(1, "a").text(), "replaced");
}

TEST(VyValue, MoveReleaseAndAdopt) {
  Value a = Value::scalar(3);
  // The raw pointer is kept to show that a move hands over the same array instead of building a
  // new one.
  const vyArray* raw = a.get();
  Value b = std::move(a);
  EXPECT_FALSE(a);
  EXPECT_EQ(b.get(), raw);
  // After release nothing owns the array until adopt takes it; dropping the pointer between the
  // two would leak it.
  vyArray* out = b.release();
  EXPECT_FALSE(b);
  Value c = Value::adopt(out);
  EXPECT_EQ(c.asDouble(), 3.0);
  c = Value::scalar(4);
  EXPECT_EQ(c.asDouble(), 4.0);
}

TEST(VyValue, AliasDoublesReadsTheCallersElementsInPlace) {
  std::array<double, 6> block{1, 2, 3, 4, 5, 6};
  {
    Value v = Value::aliasDoubles(block.data(), 3, 2);
    EXPECT_EQ(v.dims(), (std::vector<std::size_t>{3, 2}));
    EXPECT_EQ(v.data<double>().data(), block.data());
    // With three rows, index 4 is row 1, column 1, counted from zero. The write comes after the
    // value was made, so reading 50 back proves that the elements were not copied. The block has
    // to outlive the value for the same reason.
    block[4] = 50;
    EXPECT_EQ(v.data<double>()[4], 50.0);
  }
  // The value is gone and the block untouched (a free here would fail under ASan).
  EXPECT_EQ(block[5], 6.0);
}

// ---- the C ABI ----

TEST(VyAbi, CreateNumericArrayIsZeroFilledWithTheClassAsked) {
  // The trailing 1 is dropped from the dimensions, leaving 2 x 2. Four complex elements of two
  // int16 parts each make the 8 numbers the loop reads.
  const int32_t dims[3] = {2, 2, 1};
  Value v = Value::adopt(zelrtCreateNumericArray(3, dims, VY_CLASS_INT16, 1));
  EXPECT_EQ(v.classId(), ClassId::Int16);
  EXPECT_TRUE(v.isComplex());
  EXPECT_EQ(v.dims(), (std::vector<std::size_t>{2, 2}));
  const auto* p = static_cast<const int16_t*>(zelrtVyGetData(v.get()));
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(p[k], 0);
  }
  // An array without elements has no data block, so its data pointer is null and callers must go
  // by the element count before reading.
  const int32_t empty[2] = {0, 0};
  Value e = Value::adopt(zelrtCreateNumericArray(2, empty, VY_CLASS_DOUBLE, 0));
  EXPECT_EQ(zelrtVyGetData(e.get()), nullptr);
  EXPECT_TRUE(e.isEmpty());
}

// Blocks from zelrtMallocPlg belong to the running call and are freed when it ends, unless
// zelrtVySetData hands them to an array. The arrays themselves outlive the call and are not part
// of the count, which is why both can be adopted after the trap.
TEST(VyAbi, SetDataTakesTheBlockOutOfTheCallAndFreesItWithTheValue) {
  const std::size_t before = zelrt::liveBlocksTotal();
  vyArray* kept = nullptr;
  vyArray* plain = nullptr;
  auto body = [&](zelrtStack*) {
    auto* block = static_cast<double*>(zelrtMallocPlg(4 * sizeof(double)));
    for (int k = 0; k < 4; ++k) {
      block[k] = k + 0.5;
    }
    const int32_t zero[2] = {0, 0};
    const int32_t dims[2] = {2, 2};
    // The array starts as 0 x 0 and so has no block of its own to replace. The block is attached
    // first and the dimensions set after it; they must describe what the block holds, here 2 x 2
    // for four doubles.
    kept = zelrtCreateNumericArray(2, zero, VY_CLASS_DOUBLE, 0);
    zelrtVySetData(kept, block);
    zelrtSetDimensions(kept, dims, 2);
    // A block not handed to a value stays with the call.
    plain = zelrtCreateNumericArray(2, zero, VY_CLASS_DOUBLE, 0);
    // The result is dropped on purpose. If the end of the call did not free these 16 bytes, the
    // count below would be two above the start instead of one.
    zelrtMallocPlg(16);
  };
  ASSERT_FALSE(zelrt::trap(body));
  // The call has ended: only the detached block is still live.
  EXPECT_EQ(zelrt::liveBlocksTotal(), before + 1);
  Value v = Value::adopt(kept);
  Value p = Value::adopt(plain);
  EXPECT_EQ(v.dims(), (std::vector<std::size_t>{2, 2}));
  EXPECT_EQ(v.data<double>()[3], 3.5);
  // Assigning an empty Value destroys the array held before, and the block goes with it. The other
  // array never had a block, so the count is back at its start although p is still alive.
  v = Value();
  EXPECT_EQ(zelrt::liveBlocksTotal(), before);
}

TEST(VyAbi, AliasesNameTheSameElementsAndNeverFreeThem) {
  Value img = Value::matrix<double>(2, 2, {1.0, 2.0, 3.0, 4.0});
  // Counted after img was made, so that its own storage is in the baseline and only what the
  // aliases add or free can show.
  const std::size_t before = zelrt::liveBlocksTotal();
  vyArray* a = zelrtAlias(img.get());
  vyArray* b = zelrtAliasP(a); // an alias of an alias names the value itself
  EXPECT_EQ(zelrtVyGetData(a), zelrtVyGetData(img.get()));
  EXPECT_EQ(zelrtVyGetData(b), zelrtVyGetData(img.get()));
  EXPECT_TRUE(View(a).isAlias());
  EXPECT_EQ(View(b).dims(), img.dims());
  EXPECT_EQ(View(b).data<double>()[3], 4.0);
  // Takes the address of the pointer so that it can null it, which makes a second destroy through
  // the same variable harmless.
  zelrtDestroyArray(&a);
  EXPECT_EQ(a, nullptr);
  zelrtDestroyArray(&b);
  EXPECT_EQ(zelrt::liveBlocksTotal(), before);
  EXPECT_EQ(img.data<double>()[0], 1.0);
  EXPECT_EQ(zelrtAlias(nullptr), nullptr);
}

TEST(VyAbi, AliasesLeftByAnErrorAreReclaimedWithTheCall) {
  Value img = Value::scalar(1);
  const std::size_t before = zelrt::liveBlocksTotal();
  std::size_t during = 0;
  auto body = [&](zelrtStack* root) {
    vyArray* a = zelrtAlias(img.get());
    vyArray* b = zelrtAlias(a);
    // Has to be read before the check below raises, since nothing after that line in the body
    // runs.
    during = zelrt::liveBlocks();
    zelrtMsgIdentifier id{"x", nullptr, 0};
    // The alias is of a 1 x 1 value, so asking for 2 x 2 gives a size error while class and
    // complexity match.
    const int32_t size[2] = {2, 2};
    zelrtCheckBuiltInR2012b(root, &id, b, "double", 0, 2, size); // fails: a and b stay
  };
  auto err = zelrt::trap(body);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->identifier, "ZELRT:runTime:WrongSize");
  EXPECT_EQ(during, 2u); // both headers belong to the call
  EXPECT_EQ(zelrt::liveBlocksTotal(), before);
}

TEST(VyAbi, AssignReturnAndDestroy) {
  vyArray* slot = nullptr;
  zelrtAssign(&slot, zelrtVyCreateDoubleScalar(1));
  zelrtAssign(&slot, zelrtVyCreateDoubleScalar(2)); // the first value goes
  EXPECT_EQ(View(slot).asDouble(), 2.0);

  // Ownership of the array in slot passes to local[0] and then to out[0]. From here on slot is
  // only a stale copy of the pointer and must not be destroyed as well.
  vyArray* local[3] = {slot, zelrtVyCreateString("b"), zelrtVyCreateString("c")};
  vyArray* out[3] = {nullptr, nullptr, nullptr};
  // Only the first two entries move, and their sources become null so that they have one owner.
  // The third stays in local and is destroyed separately, while out[2] remains null and the loop
  // passes over it without effect.
  zelrtReturnArrays(2, out, local);
  EXPECT_EQ(local[0], nullptr);
  EXPECT_EQ(local[1], nullptr);
  EXPECT_NE(local[2], nullptr);
  EXPECT_EQ(out[2], nullptr);
  EXPECT_EQ(View(out[1]).text(), "b");
  for (vyArray*& v : out) {
    zelrtDestroyArray(&v);
  }
  zelrtDestroyArray(&local[2]);
  zelrtDestroyArray(&local[2]); // null: nothing happens
  vyDestroyArray(nullptr);
}

TEST(VyAbi, StructsOfTheAbiAreReadableFromTheCppApi) {
  const char* names[3] = {"Name", "ConstantInputs", "TimeStamp"};
  vyArray* s = zelrtCreateStructMatrix(1, 1, 3, names);
  // The struct takes over each value given to it, so only the struct is adopted and destroyed at
  // the end, never the values one by one.
  zelrtSetField(s, 0, "Name", zelrtVyCreateString("Tavlo"));
  zelrtSetField(s, 0, "ConstantInputs", zelrtCreateLogicalMatrix(1, 9));
  zelrtSetField(s, 0, "TimeStamp", zelrtVyCreateDoubleScalar(737273.7182175926));
  Value v = Value::adopt(s);
  EXPECT_EQ(v.fieldNames(), (std::vector<std::string>{"Name", "ConstantInputs", "TimeStamp"}));
  EXPECT_EQ(v.field(0, "Name").text(), "Tavlo");
  // The field is borrowed from the struct: this View is valid only while v lives and the field is
  // not replaced.
  View logical = v.field(0, "ConstantInputs");
  EXPECT_EQ(logical.classId(), ClassId::Logical);
  EXPECT_EQ(logical.dims(), (std::vector<std::size_t>{1, 9}));
  for (bool b : logical.data<bool>()) {
    EXPECT_FALSE(b);
  }
  EXPECT_EQ(v.field(0, "TimeStamp").asDouble(), 737273.7182175926);

  const char* two[2] = {"x", "y"};
  Value w = Value::adopt(vyCreateStructMatrix(2, 1, 2, two));
  EXPECT_EQ(w.dims(), (std::vector<std::size_t>{2, 1}));
  // The index is zero-based, so this fills the second of the two elements; the first keeps its
  // field unset, as the last check shows.
  zelrtSetField(w.get(), 1, "y", zelrtVyCreateDoubleScalar(5));
  EXPECT_EQ(w.field(1, "y").asDouble(), 5.0);
  EXPECT_FALSE(w.field(0, "y"));
}

TEST(VyAbi, SetFieldOfAnUnknownFieldIsReported) {
  const char* names[1] = {"a"};
  Value s = Value::adopt(zelrtCreateStructMatrix(1, 1, 1, names));
  // A missing name, an index just past the single element and a negative index are all reported
  // under the same identifier, and the struct is left as it was.
  struct Case {
    int32_t index;
    const char* field;
  } cases[] = {{0, "b"}, {1, "a"}, {-1, "a"}};
  for (const Case& c : cases) {
    auto body = [&](zelrtStack*) {
      zelrtSetField(s.get(), c.index, c.field, zelrtVyCreateDoubleScalar(1));
    };
    auto err = zelrt::trap(body);
    ASSERT_TRUE(err) << c.field << " " << c.index;
    EXPECT_EQ(err->identifier, "VY:runTime:NoSuchField");
    EXPECT_FALSE(s.field(0, "a"));
  }
}

// ---- the input check ----

struct CheckCase {
  const char* name;
  // A function rather than a value, so that the table holds no arrays and each one is created
  // inside the test that uses it.
  Value (*make)();
  // 0 asks for a scalar, and the size passed along then plays no part; 2 asks for 480 x 640.
  int32_t rank;
  const char* identifier; // null: passes
  const char* message;
};
// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter; otherwise
// it would print the raw bytes of the struct.
void PrintTo(const CheckCase& c, std::ostream* os) {
  *os << c.name;
}

Value image() {
  return Value::matrix<double>(480, 640);
}
// Has the same number of elements as image, so a check that compared only the totals would let it
// through.
Value transposed() {
  return Value::matrix<double>(640, 480);
}
Value singleImage() {
  return Value::matrix<float>(480, 640);
}
Value complexImage() {
  return Value::matrix<std::complex<double>>(480, 640);
}
Value one() {
  return Value::scalar(1);
}
Value pair() {
  return Value::matrix<double>(1, 2, {32.0, 32.0});
}
Value int32One() {
  return Value::scalarOf(int32_t{1});
}
Value letter() {
  return Value::string("a");
}
Value complexOne() {
  return Value::scalarOf(std::complex<double>(1, 0));
}
Value none() {
  return Value();
}

// Each failing row is wrong in one respect for the check to name. A size error describes the value
// by its dimensions alone, while class and complexity errors put the class in front of them.
const CheckCase kCheckCases[] = {
    {"image", image, 2, nullptr, nullptr},
    {"transposed", transposed, 2, "ZELRT:runTime:WrongSize",
     "Expected input 'arg' to be a real double 480 x 640 array; got a 640 x 480 array."},
    {"single", singleImage, 2, "ZELRT:runTime:WrongClass",
     "Expected input 'arg' to be a real double 480 x 640 array; got a single 480 x 640 array."},
    {"complex", complexImage, 2, "ZELRT:runTime:WrongComplexity",
     "Expected input 'arg' to be a real double 480 x 640 array; got a complex double 480 x 640 "
     "array."},
    {"scalar", one, 0, nullptr, nullptr},
    {"pair", pair, 0, "ZELRT:runTime:WrongSize",
     "Expected input 'arg' to be a real double scalar; got a 1 x 2 array."},
    {"int32", int32One, 0, "ZELRT:runTime:WrongClass",
     "Expected input 'arg' to be a real double scalar; got a int32 1 x 1 array."},
    {"char", letter, 0, "ZELRT:runTime:WrongClass",
     "Expected input 'arg' to be a real double scalar; got a char 1 x 1 array."},
    {"complexScalar", complexOne, 0, "ZELRT:runTime:WrongComplexity",
     "Expected input 'arg' to be a real double scalar; got a complex double 1 x 1 array."},
    {"none", none, 0, "ZELRT:runTime:WrongClass",
     "Expected input 'arg' to be a real double scalar; got no value."},
};

class VyCheckBuiltIn : public ::testing::TestWithParam<CheckCase> {};

TEST_P(VyCheckBuiltIn, ReportsClassComplexityAndSizeNamingTheInput) {
  const CheckCase& c = GetParam();
  Value v = c.make();
  static const int32_t size[2] = {480, 640};
  zelrtRSInfo site{42, "caller", "x.cpp"};
  auto body = [&](zelrtStack* root) {
    zelrtMsgIdentifier id{"arg", nullptr, 0};
    // Links a frame for the call site to the root that trap supplies. The error's trace is read
    // from this chain; the root adds no entry, hence exactly one frame, named after site.
    zelrtStack frame{&site, root->tls, root};
    zelrtCheckBuiltInR2012b(&frame, &id, v.get(), "double", 0, c.rank, size);
  };
  auto err = zelrt::trap(body);
  if (c.identifier == nullptr) {
    // The message is evaluated only when the expectation fails, that is, when err holds an error,
    // so the empty err of a passing case is not dereferenced.
    EXPECT_FALSE(err) << err->message;
    return;
  }
  ASSERT_TRUE(err);
  EXPECT_EQ(err->identifier, c.identifier);
  EXPECT_EQ(err->message, c.message);
  ASSERT_EQ(err->frames.size(), 1u);
  EXPECT_EQ(err->frames[0].function, "caller");
}

// The names become part of the test names, so they have to be unique and made of letters, digits
// or underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, VyCheckBuiltIn, ::testing::ValuesIn(kCheckCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VyCheckBuiltInNames, NestedIdentifiersNameTheirParents) {
  Value v = Value::string("x");
  auto body = [&](zelrtStack* root) {
    zelrtMsgIdentifier parent{"opts", nullptr, 0};
    zelrtMsgIdentifier id{"width", &parent, 0};
    // A scalar is expected, so no size array is needed and null is passed. The char value fails on
    // its class, and the message must join the names from the outermost parent inwards with a dot.
    zelrtCheckBuiltInR2012b(root, &id, v.get(), "double", 0, 0, nullptr);
  };
  auto err = zelrt::trap(body);
  ASSERT_TRUE(err);
  EXPECT_NE(err->message.find("'opts.width'"), std::string::npos) << err->message;
}

// ---- the resolved-functions text ----

TEST(VyNameCapture, DecodesHexDigitsAcrossEntriesUpToTheEmptyOne) {
  // The digits of the entries form one stream, read two at a time in either case: "4" and "8" give
  // 0x48, H. An empty or null entry ends the list, so the "49" after it is not read, and a zero
  // byte ends the text, so the 49 after 4800 is dropped too. The bytes are UTF-8: c3 bc is one
  // character, not two.
  struct Case {
    std::vector<const char*> entries;
    const char* text;
  } cases[] = {
      {{"48656c", "6c6f0A7b7D", ""}, "Hello\n{}"},
      {{"4", "8", "", "49"}, "H"}, // a byte may straddle entries; nothing after the empty one
      {{""}, ""},
      {{"4800", "490000", ""}, "H"}, // NUL padding ends the text
      {{"c3bc", nullptr}, "\xc3\xbc"},
  };
  for (const Case& c : cases) {
    vyArray* result = nullptr;
    zelrtNameCaptureVyArrayR2016a(const_cast<const char**>(c.entries.data()), 1041648, &result);
    Value v = Value::adopt(result);
    EXPECT_EQ(v.classId(), ClassId::Char);
    EXPECT_EQ(v.text(), c.text);
  }
}

TEST(VyNameCapture, RejectsWhatIsNotHexadecimal) {
  struct Case {
    // The cases are an odd number of digits, which leaves half a byte over, a letter beyond f, and
    // a space, which is not skipped. The error comes before the result is stored, so it stays null
    // and there is nothing to destroy.
    std::vector<const char*> entries;
  } cases[] = {{{"48656", ""}}, {{"4g", ""}}, {{"48 65", ""}}};
  for (const Case& c : cases) {
    vyArray* result = nullptr;
    auto body = [&](zelrtStack*) {
      zelrtNameCaptureVyArrayR2016a(const_cast<const char**>(c.entries.data()), 0, &result);
    };
    auto err = zelrt::trap(body);
    ASSERT_TRUE(err) << c.entries[0];
    EXPECT_EQ(err->identifier, "VY:runTime:BadNameCapture");
    EXPECT_EQ(result, nullptr);
  }
}

} // namespace
