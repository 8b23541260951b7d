// Host values: the inner representation and the C ABI that the module and the shell call.
//
// The C functions can be reached from module code running under a call's jump buffer, where a
// failure leaves by longjmp. They therefore never let a C++ exception out, and they report
// through zelrt::raise only after every local with a destructor is gone (message texts are
// built in thread-local strings).
#include "array.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "zelrt/runtime.hpp"

namespace vy::detail {

// A request for 0 bytes gives a block whose data pointer is null.
std::shared_ptr<Block> Block::owned(std::size_t bytes) {
  auto b = std::make_shared<Block>(Kind::Owned, nullptr);
  if (bytes > 0) {
    b->storage_ = std::make_unique<std::byte[]>(bytes); // zero-filled, 16-byte aligned
    b->data_ = b->storage_.get();
  }
  return b;
}

// Takes over memory of the runtime's allocator: detachBlock here is paired with freeDetached in
// the destructor, so such a block must not be released in another way.
std::shared_ptr<Block> Block::detached(void* data) {
  zelrt::detachBlock(data);
  return std::make_shared<Block>(Kind::Detached, data);
}

// Wraps memory that stays with the caller, who must keep it alive as long as the block is in use.
std::shared_ptr<Block> Block::external(void* data) {
  return std::make_shared<Block>(Kind::External, data);
}

// Only detached memory needs an explicit release: owned storage goes with its unique_ptr, and
// external memory is not ours to free.
Block::~Block() {
  if (kind_ == Kind::Detached && data_ != nullptr) {
    zelrt::freeDetached(data_);
  }
}

// The struct owns its field values, nested structs included; unset fields are null, which destroy
// ignores.
StructData::~StructData() {
  for (vyArray* v : values) {
    destroy(v);
  }
}

// Bytes of one real element; callers double it for complex values. Struct gives 0 because its
// contents live in StructData.
std::size_t elementSize(ClassId cls) {
  switch (cls) {
  case ClassId::Logical:
  case ClassId::Int8:
  case ClassId::Uint8:
    return 1;
  case ClassId::Char:
  case ClassId::Int16:
  case ClassId::Uint16:
    return 2;
  case ClassId::Single:
  case ClassId::Int32:
  case ClassId::Uint32:
    return 4;
  case ClassId::Double:
  case ClassId::Int64:
  case ClassId::Uint64:
    return 8;
  case ClassId::Struct:
    return 0;
  }
  // Reached for a code outside the enumeration, which a cast from a plain integer can produce.
  return 0;
}

// Relies on className answering an empty name for unknown codes, so it also screens integers cast
// to ClassId.
bool isNumericLike(ClassId cls) {
  return cls != ClassId::Struct && !className(cls).empty();
}

// One zero dimension makes the count 0; an empty list counts as 1, so callers normalize first.
std::size_t countOf(const std::vector<std::size_t>& dims) {
  std::size_t n = 1;
  for (std::size_t d : dims) {
    n *= d;
  }
  return n;
}

// Brings dimensions to one canonical form, at least two with no trailing ones beyond the second,
// so that sizes can be compared with ==. {3, 4, 1, 1} becomes {3, 4}, {5} becomes {5, 1}, and an
// empty list becomes 0 x 0.
std::vector<std::size_t> normalizeDims(std::vector<std::size_t> dims) {
  if (dims.empty()) {
    return {0, 0};
  }
  if (dims.size() == 1) {
    dims.push_back(1);
  }
  while (dims.size() > 2 && dims.back() == 1) {
    dims.pop_back();
  }
  return dims;
}

// One step is enough, since makeAlias resolves its argument first and an alias therefore never
// names another alias.
const Full* resolve(const vyArray* a) {
  if (a == nullptr) {
    return nullptr;
  }
  if (a->tag == kAliasTag) {
    return static_cast<const Alias*>(a)->target;
  }
  return static_cast<const Full*>(a);
}

Full* resolveMutable(vyArray* a) {
  return const_cast<Full*>(resolve(a));
}

// A value without elements gets no block at all, so code that touches the data has to test `block`
// first. Otherwise the elements start as zeros.
std::unique_ptr<Full> makeNumeric(ClassId cls, bool complex, std::vector<std::size_t> dims) {
  auto v = std::make_unique<Full>();
  v->cls = cls;
  v->complex = complex;
  v->dims = normalizeDims(std::move(dims));
  std::size_t bytes = countOf(v->dims) * elementSize(cls) * (complex ? 2 : 1);
  if (bytes > 0) {
    v->block = Block::owned(bytes);
  }
  return v;
}

std::unique_ptr<Full> makeStruct(std::vector<std::size_t> dims, std::vector<std::string> names) {
  auto v = std::make_unique<Full>();
  v->cls = ClassId::Struct;
  v->dims = normalizeDims(std::move(dims));
  v->fields = std::make_unique<StructData>();
  // The slots are sized before `names` is moved from on the next line. The fields of one element
  // lie together: a 1 x 2 struct with 3 fields has 6 slots, and field 2 of element 1 is slot 1 * 3
  // + 2 = 5.
  v->fields->values.assign(countOf(v->dims) * names.size(), nullptr);
  v->fields->names = std::move(names);
  return v;
}

void destroy(vyArray* a) {
  if (a == nullptr) {
    return;
  }
  // An alias was allocated with zelrtMallocPlg, so it goes back to that allocator and not to
  // delete; the value it names is left alone.
  if (a->tag == kAliasTag) {
    zelrtFreePlg2018a(nullptr, a);
    return;
  }
  delete static_cast<Full*>(a);
}

// The copy shares nothing with the original: aliases in fields become full values, unset fields
// stay unset, and data held in detached or external blocks ends up in owned storage.
std::unique_ptr<Full> deepCopy(const Full& v) {
  if (v.cls == ClassId::Struct) {
    auto c = makeStruct(v.dims, v.fields->names);
    for (std::size_t i = 0; i < v.fields->values.size(); ++i) {
      if (const Full* f = resolve(v.fields->values[i])) {
        c->fields->values[i] = deepCopy(*f).release();
      }
    }
    return c;
  }
  auto c = makeNumeric(v.cls, v.complex, v.dims);
  // Either side may lack storage, the copy when it is empty and the source when zelrtVySetData was
  // given null; the copy then keeps its zeros.
  if (c->block && v.block && v.block->data() != nullptr) {
    std::memcpy(c->block->data(), v.block->data(),
                countOf(v.dims) * elementSize(v.cls) * (v.complex ? 2 : 1));
  }
  return c;
}

namespace {

// One code point from UTF-8; malformed input yields U+FFFD and consumes one byte.
char32_t nextCodePoint(std::string_view s, std::size_t& i) {
  // Through unsigned char, because a plain char may be signed and bytes from 0x80 up would turn
  // negative in the comparisons and shifts.
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  // The lead byte tells how many continuation bytes follow: 110xxxxx one, 1110xxxx two, 11110xxx
  // three. A stray continuation byte or any other pattern gives -1.
  int extra = (b0 >> 5) == 0x6 ? 1 : (b0 >> 4) == 0xe ? 2 : (b0 >> 3) == 0x1e ? 3 : -1;
  // The second test catches a sequence cut off by the end of the text, before its missing bytes
  // would be read.
  if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size()) {
    ++i;
    return 0xfffd;
  }
  // The mask keeps the payload bits of the lead byte: 0x1f, 0x0f or 0x07 for 1, 2 or 3 extra
  // bytes. For E2 82 AC the value grows from 0x2 over 0x82 to 0x20AC.
  char32_t cp = b0 & (0x3f >> extra);
  for (int k = 1; k <= extra; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xc0) != 0x80) {
      // Only the lead byte is consumed, so the byte that broke the sequence is examined again as a
      // possible start.
      ++i;
      return 0xfffd;
    }
    cp = (cp << 6) | (b & 0x3f);
  }
  // Smallest code point that needs each length. Overlong forms fall below it: C0 80 decodes to 0,
  // less than 0x80, and is rejected, as are surrogates and values above 0x10FFFF.
  static constexpr char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
    ++i;
    return 0xfffd;
  }
  i += extra + 1;
  return cp;
}

} // namespace

std::u16string utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // Enough for any input: no sequence yields more UTF-16 units than it has bytes, four bytes
  // giving two units.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = nextCodePoint(text, i);
    if (cp >= 0x10000) {
      // Splits the code point into a surrogate pair: U+1F600 leaves 0xF600, whose upper ten bits
      // 0x3D give D83D and lower ten bits 0x200 give DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xd800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xdc00 + (cp & 0x3ff)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    // A high surrogate counts only with a low one right after it; the bounds test comes first so
    // that the last unit does not look past the end.
    if (cp >= 0xd800 && cp <= 0xdbff && i + 1 < text.size() && text[i + 1] >= 0xdc00 &&
        text[i + 1] <= 0xdfff) {
      // Reverses the split: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra
      // increment skips the low half.
      cp = 0x10000 + ((cp - 0xd800) << 10) + (text[i + 1] - 0xdc00);
      ++i;
    } else if (cp >= 0xd800 && cp <= 0xdfff) {
      cp = 0xfffd; // a lone surrogate
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
      out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
  }
  return out;
}

std::string dimsText(const std::vector<std::size_t>& dims) {
  std::string s;
  for (std::size_t k = 0; k < dims.size(); ++k) {
    if (k > 0) {
      s += " x ";
    }
    s += std::to_string(dims[k]);
  }
  return s;
}

} // namespace vy::detail

using namespace vy::detail;
using vy::ClassId;

namespace {

// The report of the current failure. Kept thread-local so that nothing with a destructor is
// alive in the reporting frame when zelrt::raise leaves it by longjmp.
thread_local std::string tlIdentifier;
thread_local std::string tlMessage;

// Callers must have no live local with a destructor at this point, because the jump would skip it.
[[noreturn]] void raisePending(const zelrtStack* sp) {
  zelrt::raise(sp, tlIdentifier, tlMessage);
}

// Runs fn; a C++ exception becomes a host report once fn's frame is gone.
template <class F> auto guarded(const char* what, F&& fn) -> decltype(fn()) {
  // The handler is left empty on purpose: the report is raised after it, when the exception object
  // has been released, since a longjmp from inside would skip that. For the same reason `fn` must
  // not raise by itself; it sets a flag or returns instead.
  try {
    return fn();
  } catch (const std::exception&) {
    // Only allocation can throw in the functions guarded.
  }
  tlIdentifier = "VY:runTime:OutOfMemory";
  tlMessage = std::string("Out of memory in ") + what + ".";
  raisePending(nullptr);
}

// Negative dimensions count as 0. A rank of 0 or less gives an empty list, which normalizeDims
// turns into 0 x 0.
std::vector<std::size_t> dimsFrom(int32_t ndims, const int32_t* dims) {
  std::vector<std::size_t> d;
  for (int32_t k = 0; k < ndims; ++k) {
    d.push_back(dims[k] < 0 ? 0 : static_cast<std::size_t>(dims[k]));
  }
  return d;
}

// The full name of an argument: parents first, joined with '.'.
std::string identifierText(const zelrtMsgIdentifier* id) {
  if (id == nullptr || id->identifier == nullptr) {
    return "input";
  }
  // Built from the innermost name outwards: identifier "x" with parent "s" gives "s.x". Parents
  // without a name are skipped.
  std::string name = id->identifier;
  for (const zelrtMsgIdentifier* p = id->parent; p != nullptr; p = p->parent) {
    if (p->identifier != nullptr) {
      name = std::string(p->identifier) + "." + name;
    }
  }
  return name;
}

// The first failed requirement of zelrtCheckBuiltInR2012b, as (identifier, message).
std::optional<std::pair<std::string, std::string>> checkBuiltIn(const zelrtMsgIdentifier* id,
                                                                const vyArray* value,
                                                                const char* className, bool complex,
                                                                int32_t rank, const int32_t* size) {
  // Normalized like the stored dimensions, so a requested {3, 4, 1} matches a 3 x 4 value in the
  // comparison below.
  std::vector<std::size_t> want =
      rank == 0 ? std::vector<std::size_t>{1, 1} : normalizeDims(dimsFrom(rank, size));
  bool wantScalar = rank == 0;
  // Common start of all the messages; the finished text reads, for instance, "Expected input 'x'
  // to be a real double 480 x 640 array; got a 3 x 3 array."
  std::string expected =
      "Expected input '" + identifierText(id) + "' to be a " + (complex ? "complex " : "real ") +
      className + " " + (wantScalar ? std::string("scalar") : dimsText(want) + " array") + "; got ";
  const Full* v = resolve(value);
  if (v == nullptr) {
    return std::make_pair(std::string("ZELRT:runTime:WrongClass"), expected + "no value.");
  }
  std::string_view cls = vy::className(v->cls);
  // Class comes before complexity and complexity before size, so a value wrong in several ways is
  // reported for its class.
  if (cls != className) {
    return std::make_pair(std::string("ZELRT:runTime:WrongClass"),
                          expected + "a " + std::string(cls) + " " + dimsText(v->dims) + " array.");
  }
  if (v->complex != complex) {
    return std::make_pair(std::string("ZELRT:runTime:WrongComplexity"),
                          expected + "a " + (v->complex ? "complex " : "real ") + std::string(cls) +
                              " " + dimsText(v->dims) + " array.");
  }
  if (v->dims != want) {
    return std::make_pair(std::string("ZELRT:runTime:WrongSize"),
                          expected + "a " + dimsText(v->dims) + " array.");
  }
  return std::nullopt;
}

// Makes a reference without ownership: the value named must outlive it. Null gives null, and an
// alias of an alias names the underlying value directly.
vyArray* makeAlias(const vyArray* value) {
  const Full* target = resolve(value);
  if (target == nullptr) {
    return nullptr;
  }
  void* mem = zelrtMallocPlg(sizeof(Alias));
  if (mem == nullptr) {
    tlIdentifier = "VY:runTime:OutOfMemory";
    tlMessage = "Out of memory for a value reference.";
    raisePending(nullptr);
  }
  Alias* a = static_cast<Alias*>(mem);
  a->tag = kAliasTag;
  a->target = target;
  return a;
}

// Mutation through an alias would change the value it names; the module never does it.
Full* ownFull(vyArray* value, const char* what) {
  // Null passes through, and each caller decides what it means: the data and dimension setters do
  // nothing, while zelrtSetField reports it.
  if (value != nullptr && value->tag == kAliasTag) {
    tlIdentifier = "VY:runTime:AliasIsReadOnly";
    tlMessage = std::string(what) + " cannot change a value through a reference to it.";
    raisePending(nullptr);
  }
  return static_cast<Full*>(value);
}

// Accepts both letter cases; `out` is left untouched when the character is no hexadecimal digit.
bool hexValue(char c, unsigned& out) {
  if (c >= '0' && c <= '9') {
    out = static_cast<unsigned>(c - '0');
  } else if (c >= 'a' && c <= 'f') {
    out = static_cast<unsigned>(c - 'a' + 10);
  } else if (c >= 'A' && c <= 'F') {
    out = static_cast<unsigned>(c - 'A' + 10);
  } else {
    return false;
  }
  return true;
}

// Gives a 1 x N char row, N counting UTF-16 units and not bytes or characters. Empty text gives 1
// x 0, which has no block, hence the test before the copy.
Full* newString(std::string_view utf8) {
  std::u16string units = utf8ToUtf16(utf8);
  auto v = makeNumeric(ClassId::Char, false, {1, units.size()});
  if (!units.empty()) {
    std::memcpy(v->block->data(), units.data(), units.size() * sizeof(char16_t));
  }
  return v.release();
}

} // namespace

extern "C" {

vyArray* zelrtCreateNumericArray(int32_t ndims, const int32_t* dims, int32_t classId,
                                 int32_t complexity) {
  ClassId cls = static_cast<ClassId>(classId);
  // Tested outside guarded, whose function must not raise. The struct code is refused here too, as
  // structs need field names.
  if (!isNumericLike(cls)) {
    tlIdentifier = "VY:runTime:UnknownClass";
    tlMessage = "A numeric value cannot have the class code " + std::to_string(classId) + ".";
    raisePending(nullptr);
  }
  return guarded("zelrtCreateNumericArray", [&]() -> vyArray* {
    return makeNumeric(cls, complexity != 0, dimsFrom(ndims, dims)).release();
  });
}

// Null for a null value and for one without storage. Through an alias this is the data of the
// value it names, not a copy.
void* zelrtVyGetData(const vyArray* value) {
  const Full* v = resolve(value);
  return v != nullptr && v->block ? v->block->data() : nullptr;
}

void zelrtVySetData(vyArray* value, void* data) {
  Full* v = ownFull(value, "zelrtVySetData");
  if (v == nullptr) {
    return;
  }
  guarded("zelrtVySetData", [&]() -> int {
    // The previous block is released by the assignment unless it is shared; null leaves the value
    // without storage. The dimensions are not touched, so the block has to hold as many elements
    // as they state.
    v->block = data != nullptr ? Block::detached(data) : nullptr;
    return 0;
  });
}

// Changes the shape only: the storage is neither resized nor moved, so the new element count has
// to fit the data already there or set separately.
void zelrtSetDimensions(vyArray* value, const int32_t* dims, int32_t ndims) {
  Full* v = ownFull(value, "zelrtSetDimensions");
  if (v == nullptr) {
    return;
  }
  guarded("zelrtSetDimensions", [&]() -> int {
    v->dims = normalizeDims(dimsFrom(ndims, dims));
    return 0;
  });
}

void zelrtCheckBuiltInR2012b(const zelrtStack* sp, const zelrtMsgIdentifier* id,
                             const vyArray* value, const char* className, boolean_T complex,
                             int32_t rank, const int32_t* size) {
  // The failure is only noted inside the try block and raised after it, once the optional and its
  // strings are destroyed.
  bool failed = false;
  try {
    if (auto f = checkBuiltIn(id, value, className, complex != 0, rank, size)) {
      tlIdentifier = std::move(f->first);
      tlMessage = std::move(f->second);
      failed = true;
    }
  } catch (const std::exception&) {
    tlIdentifier = "VY:runTime:OutOfMemory";
    tlMessage = "Out of memory while checking an input.";
    failed = true;
  }
  if (failed) {
    // The caller's stack is passed on here, unlike in the other reports of these functions, which
    // pass null.
    raisePending(sp);
  }
}

// The slot takes over the value and what it held before is destroyed. Assigning the value already
// there must not destroy it, hence the comparison.
void zelrtAssign(vyArray** slot, vyArray* value) {
  if (slot == nullptr) {
    return;
  }
  if (*slot != value) {
    destroy(*slot);
  }
  *slot = value;
}

vyArray* zelrtAlias(const vyArray* value) {
  return makeAlias(value);
}

vyArray* zelrtAliasP(const vyArray* value) {
  return makeAlias(value);
}

// Clears the caller's pointer as well, so a second call on the same variable does nothing.
void zelrtDestroyArray(vyArray** value) {
  if (value == nullptr) {
    return;
  }
  destroy(*value);
  *value = nullptr;
}

// Moves ownership to the output slots. Clearing the local entries keeps a later cleanup of them
// from destroying the returned values; an earlier content of a slot is overwritten without being
// destroyed.
void zelrtReturnArrays(int32_t count, vyArray** outSlots, vyArray** local) {
  for (int32_t k = 0; k < count; ++k) {
    outSlots[k] = local[k];
    local[k] = nullptr;
  }
}

vyArray* zelrtCreateStructMatrix(int32_t rows, int32_t cols, int32_t nFields, const char** names) {
  return guarded("zelrtCreateStructMatrix", [&]() -> vyArray* {
    // Negative counts are taken as 0. The names are copied, so the caller's strings need not
    // outlive the call.
    std::vector<std::string> n(names, names + std::max(nFields, 0));
    return makeStruct({static_cast<std::size_t>(std::max(rows, 0)),
                       static_cast<std::size_t>(std::max(cols, 0))},
                      std::move(n))
        .release();
  });
}

vyArray* vyCreateStructMatrix(size_t rows, size_t cols, int nFields, const char** names) {
  return guarded("vyCreateStructMatrix", [&]() -> vyArray* {
    std::vector<std::string> n(names, names + std::max(nFields, 0));
    return makeStruct({rows, cols}, std::move(n)).release();
  });
}

vyArray* zelrtCreateLogicalMatrix(int32_t rows, int32_t cols) {
  // The storage starts zeroed, so every element is false.
  return guarded("zelrtCreateLogicalMatrix", [&]() -> vyArray* {
    return makeNumeric(ClassId::Logical, false,
                       {static_cast<std::size_t>(std::max(rows, 0)),
                        static_cast<std::size_t>(std::max(cols, 0))})
        .release();
  });
}

// Null text is treated as empty and gives a 1 x 0 char value.
vyArray* zelrtVyCreateString(const char* text) {
  return guarded("zelrtVyCreateString",
                 [&]() -> vyArray* { return newString(text != nullptr ? text : ""); });
}

vyArray* zelrtVyCreateDoubleScalar(double value) {
  return guarded("zelrtVyCreateDoubleScalar", [&]() -> vyArray* {
    auto v = makeNumeric(ClassId::Double, false, {1, 1});
    std::memcpy(v->block->data(), &value, sizeof value);
    return v.release();
  });
}

// On success the struct owns `value`, and null leaves the field unset. The index is 0-based over
// the elements in column-major order.
void zelrtSetField(vyArray* structure, int32_t index, const char* field, vyArray* value) {
  Full* s = ownFull(structure, "zelrtSetField");
  std::size_t slot = 0;
  bool found = false;
  // Everything is verified before anything changes; the order matters, as the class and element
  // count can be read only from a value that is not null.
  if (s != nullptr && s->cls == ClassId::Struct && field != nullptr && index >= 0 &&
      static_cast<std::size_t>(index) < countOf(s->dims)) {
    const auto& names = s->fields->names;
    auto it = std::find(names.begin(), names.end(), std::string_view(field));
    if (it != names.end()) {
      // With the fields {a, b, c}, field "b" of element 2 is slot 2 * 3 + 1 = 7, the layout
      // makeStruct sets up.
      slot = static_cast<std::size_t>(index) * names.size() +
             static_cast<std::size_t>(it - names.begin());
      found = true;
    }
  }
  if (!found) {
    // The struct did not take the value over, so it goes now rather than leak.
    destroy(value);
    tlIdentifier = "VY:runTime:NoSuchField";
    tlMessage = "No field '" + std::string(field != nullptr ? field : "") + "' in element " +
                std::to_string(index) + " of the structure.";
    raisePending(nullptr);
  }
  destroy(s->fields->values[slot]);
  s->fields->values[slot] = value;
}

void zelrtNameCaptureVyArrayR2016a(const char** entries, int32_t /*count*/, vyArray** result) {
  // The entries are hexadecimal digits, two per byte, concatenated across entries up to the
  // first empty one; the bytes are UTF-8 text, possibly followed by NUL padding. The count stands
  // for the data as generated and is not needed to read it: the entry list delimits itself.
  bool bad = false;
  // Malformed digits only set `bad`: raising inside would jump over the destructor of `bytes`.
  vyArray* made = guarded("zelrtNameCaptureVyArrayR2016a", [&]() -> vyArray* {
    std::string bytes;
    // The pending upper half survives from one entry to the next, so a byte may be split between
    // them: entries "4" and "1" give 0x41, the letter A.
    unsigned high = 0;
    bool haveHigh = false;
    for (const char** e = entries; e != nullptr && *e != nullptr && **e != '\0'; ++e) {
      for (const char* c = *e; *c != '\0'; ++c) {
        unsigned nibble = 0;
        if (!hexValue(*c, nibble)) {
          bad = true;
          return nullptr;
        }
        if (haveHigh) {
          bytes.push_back(static_cast<char>((high << 4) | nibble));
        } else {
          high = nibble;
        }
        haveHigh = !haveHigh;
      }
    }
    // A digit left without its partner means the data is incomplete.
    if (haveHigh) {
      bad = true;
      return nullptr;
    }
    // NUL bytes pad the data to its generated size: the text ends at the first of them.
    return newString(std::string_view(bytes.data(), std::min(bytes.find('\0'), bytes.size())));
  });
  if (bad) {
    tlIdentifier = "VY:runTime:BadNameCapture";
    tlMessage = "The resolved-functions data is not an even run of hexadecimal digits.";
    raisePending(nullptr);
  }
  // Replaces, and destroys, a value that `result` already held.
  zelrtAssign(result, made);
}

void vyDestroyArray(vyArray* value) {
  destroy(value);
}

} // extern "C"
