// A recursive-descent reader of the expressions ast.literal_eval accepts: constants (numbers,
// strings and bytes with every prefix, quoting and escape, True, False, None, ...), tuples,
// lists, sets, dicts, set(), a sign on a number and real +/- imaginary. Everything else is
// refused, as is what the Python tokenizer refuses (leading zeros, a stray indent, unhashable
// keys, more than 4300 decimal digits, too deep a nesting).
#include "libtavlo/py_literal.hpp"

#include <algorithm>

namespace tavlo {
namespace {

using Kind = PyLiteral::Kind;

constexpr std::size_t kMaxDecimalDigits = 4300; // Python's int_max_str_digits

// No Unicode tables are consulted: every code point from 0x80 up counts as an identifier
// character, so a digit followed directly by an accented letter is refused by number().
bool isIdentStart(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}
bool isIdentChar(char32_t c) {
  return isIdentStart(c) || (c >= '0' && c <= '9');
}
bool isDigit(char32_t c) {
  return c >= '0' && c <= '9';
}
int hexValue(char32_t c) {
  if (c >= '0' && c <= '9')
    return int(c - '0');
  if (c >= 'a' && c <= 'f')
    return int(c - 'a' + 10);
  if (c >= 'A' && c <= 'F')
    return int(c - 'A' + 10);
  return -1;
}

// A tuple is hashable only if its items are, at every depth: (1, (2, 3)) passes and (1, [2]) does
// not. The empty tuple passes, since all_of holds for an empty range.
bool hashable(const PyLiteral& v) {
  if (v.kind == Kind::List || v.kind == Kind::Dict || v.kind == Kind::Set)
    return false;
  if (v.kind == Kind::Tuple)
    return std::all_of(v.items.begin(), v.items.end(), hashable);
  return true;
}

// What literal_eval needs to know of a parsed expression besides its value: a sign applies to
// a number constant only, and real +/- imaginary needs a (signed) real on the left and an
// imaginary constant on the right. Parentheses change nothing.
enum class Form { Constant, Signed, Other };

// An expression still being read. The sign and magnitude stay apart until finish(), because a
// minus is seen before the digits and the permitted range differs by one between the signs.
struct Eval {
  PyLiteral value;
  Form form = Form::Other;
  // Int: the magnitude, saturated; the sign is applied when the value is finished.
  unsigned __int128 magnitude = 0;
  bool negative = false;
};

// Far above the int64 range, yet low enough that one more step cannot overflow: 2^100 * 16 + 15
// still fits in 128 bits. A magnitude that reaches this cap stays there and ends up with fits
// false.
constexpr unsigned __int128 kSaturated = (static_cast<unsigned __int128>(1) << 100);

// Every Eval has to pass through here before its value is stored or returned, since the integer
// fields are filled in nowhere else. Kinds other than Int pass through unchanged.
PyLiteral finish(Eval e) {
  if (e.value.kind == Kind::Int) {
    constexpr unsigned __int128 kMaxPositive = static_cast<unsigned __int128>(INT64_MAX);
    // The negative range reaches one further: 9223372036854775808 does not fit, but with a minus
    // sign it does and gives INT64_MIN.
    e.value.fits = e.magnitude <= kMaxPositive + (e.negative ? 1 : 0);
    // The negation is done in 128 bits because 2^63 has no positive int64_t form to negate.
    if (e.value.fits)
      e.value.integer = e.negative ? static_cast<int64_t>(-static_cast<__int128>(e.magnitude))
                                   : static_cast<int64_t>(e.magnitude);
  }
  // A member of a parameter is not moved implicitly on return, so without std::move the whole tree
  // of items would be copied.
  return std::move(e.value);
}

// A single cursor, pos_, runs over src_. Each reading method starts at the cursor and leaves it
// after what it consumed; errors leave by exception. expression() calls unary(), which calls
// atom(), and atom() reaches bracketed(), which calls expression() again for the items. That loop
// passes through open(), so maxDepth bounds the recursion. An object serves one run(), as the
// cursor is never reset.
class Parser {
public:
  Parser(std::u32string source, const PyLiteralOptions& options)
      : src_(std::move(source)), options_(options) {}

  PyLiteral run() {
    leadingLines();
    Eval value = expression();
    trailingLines();
    return finish(std::move(value));
  }

private:
  [[noreturn]] void fail(const std::string& why) const {
    // The position is one-based and counts in src_, after parsePyLiteral() has stripped leading
    // blanks and joined "\r\n", so it can be lower than the position in the caller's text.
    throw PyLiteralError(why + " (at character " + std::to_string(pos_ + 1) + ")");
  }
  // Returns 0 past the end, which lets callers look ahead without bounds checks. This is
  // unambiguous because parsePyLiteral() refuses a source that contains NUL.
  char32_t peek(std::size_t k = 0) const { return pos_ + k < src_.size() ? src_[pos_ + k] : 0; }
  bool atEnd() const { return pos_ >= src_.size(); }

  void skipComment() {
    // The newline itself is left for the caller, because it is trivia inside brackets but ends the
    // expression outside them.
    while (!atEnd() && peek() != '\n')
      ++pos_;
  }

  // Spaces, comments and line continuations; newlines too inside brackets, where they do not
  // end the expression.
  void skipTrivia() {
    for (;;) {
      char32_t c = peek();
      if (c == ' ' || c == '\t' || c == '\f' || (c == '\n' && depth_ > 0))
        ++pos_;
      else if (c == '#')
        skipComment();
      else if (c == '\\') {
        if (peek(1) != '\n')
          fail("unexpected character after line continuation character");
        pos_ += 2;
      } else
        return;
    }
  }

  // Blank and comment lines before the expression; the line it starts on must not be indented
  // (the first line's leading spaces were stripped, as literal_eval strips them).
  void leadingLines() {
    bool newline = false, indented = false, continued = false;
    for (;;) {
      char32_t c = peek();
      if (c == ' ' || c == '\t' || c == '\f') {
        ++pos_;
        // Blanks after a line continuation belong to the previous line and are no indent. A later
        // newline clears the flag, so an indented comment line followed by an unindented
        // expression is accepted.
        indented = indented || !continued;
      } else if (c == '#') {
        skipComment();
      } else if (c == '\n') {
        ++pos_;
        newline = true;
        indented = continued = false;
      } else if (c == '\\' && peek(1) == '\n') {
        pos_ += 2;
        continued = true;
      } else {
        break;
      }
    }
    if (atEnd())
      fail("no expression");
    // Without a preceding newline the expression is on the first line, where blanks do not count
    // as an indent.
    if (newline && indented)
      fail("unexpected indent");
  }

  // After the expression only blank and comment lines may follow.
  void trailingLines() {
    bool continued = false;
    for (;;) {
      char32_t c = peek();
      if (c == ' ' || c == '\t' || c == '\f' || c == '\n') {
        ++pos_;
      } else if (c == '#') {
        skipComment();
      } else if (c == '\\' && peek(1) == '\n') {
        pos_ += 2;
        continued = true;
        continue;
      } else if (atEnd()) {
        break;
      } else {
        // A second expression ends up here: in "1 2" the first call to expression() stops at the
        // 2.
        fail("invalid syntax after the expression");
      }
      continued = continued && c != '\n';
    }
    if (continued)
      fail("unexpected end after a line continuation");
  }

  Eval expression() {
    Eval left = unary();
    for (;;) {
      skipTrivia();
      char32_t op = peek();
      if (op != '+' && op != '-')
        return left;
      ++pos_;
      Eval right = unary();
      // Bool is not among the real kinds, so True + 1j is refused. The right side must be an
      // unsigned constant, so 1 + -2j is refused while -1 - 2j passes.
      const bool realLeft = (left.form == Form::Constant || left.form == Form::Signed) &&
                            (left.value.kind == Kind::Int || left.value.kind == Kind::Float);
      if (!realLeft || right.form != Form::Constant || right.value.kind != Kind::Complex)
        fail("only real +/- imaginary is a literal sum");
      // Only the kind of a sum is kept, not its parts. Form::Other makes the next round of the
      // loop refuse a third term, as in 1 + 2j + 3j.
      Eval sum;
      sum.value.kind = Kind::Complex;
      sum.form = Form::Other;
      left = std::move(sum);
    }
  }

  Eval unary() {
    skipTrivia();
    char32_t c = peek();
    if (c == '~')
      fail("'~' is not allowed in a literal");
    if (c != '+' && c != '-')
      return atom();
    ++pos_;
    skipTrivia();
    // Calling atom() rather than unary() allows one sign only: --1 fails on the second minus. In
    // -(-1) the operand arrives as Signed and is refused below, while -(1) is still a Constant and
    // passes.
    Eval operand = atom();
    const Kind k = operand.value.kind;
    if (operand.form != Form::Constant ||
        (k != Kind::Int && k != Kind::Float && k != Kind::Complex))
      fail("a sign applies to a number only");
    operand.form = Form::Signed;
    if (c == '-')
      operand.negative = !operand.negative;
    return operand;
  }

  Eval atom() {
    skipTrivia();
    char32_t c = peek();
    // A dot starts a number only when a digit follows, which leaves "..." for the ellipsis test
    // below.
    if (isDigit(c) || (c == '.' && isDigit(peek(1))))
      return number();
    if (c == '.' && peek(1) == '.' && peek(2) == '.') {
      pos_ += 3;
      Eval e;
      e.value.kind = Kind::Ellipsis;
      e.form = Form::Constant;
      return e;
    }
    if (c == '\'' || c == '"')
      return strings();
    if (isIdentStart(c)) {
      std::size_t start = pos_;
      while (isIdentChar(peek()))
        ++pos_;
      std::u32string name = src_.substr(start, pos_ - start);
      // A name that touches a quote is a string prefix, as in b'x'. The cursor goes back so that
      // strings() can read the prefix itself, as it does for each adjacent piece.
      if (peek() == '\'' || peek() == '"') {
        pos_ = start;
        return strings();
      }
      Eval e;
      e.form = Form::Constant;
      if (name == U"True" || name == U"False") {
        e.value.kind = Kind::Bool;
        e.value.flag = name == U"True";
        return e;
      }
      // e.value is untouched here, so the result for None rests on the default kind of PyLiteral.
      if (name == U"None")
        return e;
      // Only the empty call is accepted. With an argument, as in set([1]), control falls through
      // to the name error.
      if (name == U"set") {
        skipTrivia();
        if (peek() == '(') {
          ++pos_;
          skipTrivia();
          if (peek() == ')') {
            ++pos_;
            e.value.kind = Kind::Set;
            e.form = Form::Other;
            return e;
          }
        }
      }
      fail("a name is not a literal");
    }
    if (c == '(' || c == '[' || c == '{')
      return bracketed(c);
    fail(atEnd() ? "unexpected end" : "invalid syntax");
  }

  // Steps over the opening bracket and counts it; closes() undoes the count. skipTrivia() reads
  // the same counter to decide whether a newline is trivia, so the two must stay paired.
  void open() {
    if (depth_ >= options_.maxDepth)
      fail("too many nested parentheses");
    ++depth_;
    ++pos_;
  }

  // Expects `close` after optional trivia; consumes it.
  bool closes(char32_t close) {
    // Trivia is skipped before the depth drops, so newlines in front of the closing bracket are
    // still allowed.
    skipTrivia();
    if (peek() != close)
      return false;
    ++pos_;
    --depth_;
    return true;
  }

  void expectComma(char32_t close) {
    skipTrivia();
    if (peek() != ',')
      fail(std::string("expected ',' or '") + char(close) + "'");
    ++pos_;
  }

  // Expressions separated by commas up to `close` (a trailing comma allowed).
  void elements(char32_t close, std::vector<PyLiteral>& into) {
    // For "[1, ]" the item is read, the inner test fails on the comma, expectComma() takes it, and
    // the loop condition then finds the bracket. "[]" ends on the first test.
    while (!closes(close)) {
      into.push_back(finish(expression()));
      if (closes(close))
        return;
      expectComma(close);
    }
  }

  Eval bracketed(char32_t c) {
    open();
    Eval out;
    out.form = Form::Other;
    if (c == '(') {
      out.value.kind = Kind::Tuple;
      if (closes(')'))
        return out;
      Eval first = expression();
      // The Eval goes back with its form intact, so (-1) + 2j is still a signed real plus an
      // imaginary. A comma makes the difference: (1,) becomes a tuple of one item.
      if (closes(')'))
        return first; // parentheses around one expression are no tuple
      expectComma(')');
      out.value.items.push_back(finish(std::move(first)));
      elements(')', out.value.items);
      return out;
    }
    if (c == '[') {
      out.value.kind = Kind::List;
      elements(']', out.value.items);
      return out;
    }
    // A dict, or a set when the first item has no colon; {} is a dict.
    out.value.kind = Kind::Dict;
    for (bool first = true; !closes('}'); first = false) {
      if (!first) {
        expectComma('}');
        // This second test permits a trailing comma: in {1, } the comma is consumed first and the
        // brace then ends the loop.
        if (closes('}'))
          break;
      }
      skipTrivia();
      if (peek() == '*')
        fail("unpacking is not a literal");
      PyLiteral key = finish(expression());
      skipTrivia();
      const bool pair = peek() == ':';
      // The first item settles the kind and later ones must agree: {1: 2, 3} and {1, 2: 3} are
      // both refused.
      if (first)
        out.value.kind = pair ? Kind::Dict : Kind::Set;
      else if (pair != (out.value.kind == Kind::Dict))
        fail("a dict and a set cannot be mixed");
      if (pair) {
        ++pos_;
        addDictItem(out.value, std::move(key), finish(expression()));
      } else {
        addSetItem(out.value, std::move(key));
      }
    }
    return out;
  }

  void addSetItem(PyLiteral& set, PyLiteral item) {
    if (!hashable(item))
      fail("unhashable type in a set");
    set.items.push_back(std::move(item));
  }

  void addDictItem(PyLiteral& dict, PyLiteral key, PyLiteral value) {
    if (!hashable(key))
      fail("unhashable type as a dict key");
    // Items alternate between key and value, hence the step of two. With {'a': 1, 'b': 2, 'a': 3}
    // the third pair overwrites slot 1, leaving a: 3, b: 2. Only Str keys are compared with
    // earlier ones; a key of another kind is appended.
    if (key.kind == Kind::Str)
      for (std::size_t k = 0; k < dict.items.size(); k += 2)
        if (dict.items[k].kind == Kind::Str && dict.items[k].text == key.text) {
          dict.items[k + 1] = std::move(value); // the key keeps its place; the value is the last
          return;
        }
    dict.items.push_back(std::move(key));
    dict.items.push_back(std::move(value));
  }

  // Digits with single underscores between them; false when there are none.
  bool digitRun(int base, std::u32string& digits) {
    auto valid = [&](char32_t ch) {
      int v = hexValue(ch);
      return v >= 0 && v < base && (base == 16 || isDigit(ch));
    };
    if (!valid(peek()))
      return false;
    while (valid(peek())) {
      digits.push_back(peek());
      ++pos_;
      // An underscore must have a digit of the base on both sides, so 1_000 gives the digits 1000
      // while 1__0 and 1_ fail. Underscores never enter the digits.
      if (peek() == '_') {
        if (!valid(peek(1)))
          fail("invalid number literal");
        ++pos_;
      }
    }
    return true;
  }

  // Reads an unsigned number; the sign belongs to unary(). Int gets its magnitude, while for Float
  // and Complex only the syntax is checked and the kind recorded.
  Eval number() {
    Eval e;
    e.form = Form::Constant;
    e.value.kind = Kind::Int;
    std::u32string digits;
    int base = 10;
    const char32_t p = peek(1);
    if (peek() == '0' && (p == 'x' || p == 'X' || p == 'o' || p == 'O' || p == 'b' || p == 'B')) {
      base = (p == 'x' || p == 'X') ? 16 : (p == 'o' || p == 'O') ? 8 : 2;
      pos_ += 2;
      // One underscore may directly follow the base prefix, as in 0x_1f, which digitRun() would
      // not accept as a start.
      if (peek() == '_')
        ++pos_;
      if (!digitRun(base, digits))
        fail("invalid number literal");
      // digitRun() stops at a digit too large for the base: in 0b12 it reads the 1 and the 2 is
      // caught here.
      if (isDigit(peek()))
        fail("invalid digit in a number literal");
    } else {
      bool isFloat = false;
      const bool whole = digitRun(10, digits);
      if (peek() == '.') {
        ++pos_;
        std::u32string fraction;
        // One side of the dot may be empty, as in "5." and ".5", but not both.
        if (!digitRun(10, fraction) && !whole)
          fail("invalid number literal");
        isFloat = true;
      }
      if (peek() == 'e' || peek() == 'E') {
        std::size_t at = pos_++;
        if (peek() == '+' || peek() == '-')
          ++pos_;
        std::u32string exponent;
        if (!digitRun(10, exponent)) {
          // Going back makes the error point at the exponent letter instead of the place where its
          // digits were expected.
          pos_ = at;
          fail("invalid number literal");
        }
        isFloat = true;
      }
      if (peek() == 'j' || peek() == 'J') {
        ++pos_;
        e.value.kind = Kind::Complex;
      } else if (isFloat) {
        e.value.kind = Kind::Float;
      } else {
        // 007 is refused and 00 is accepted. Floats and imaginaries have taken an earlier branch,
        // so 007.5 and 007j pass.
        if (digits.size() > 1 && digits[0] == '0' &&
            std::any_of(digits.begin(), digits.end(), [](char32_t d) { return d != '0'; }))
          fail("leading zeros in decimal integer literals are not permitted");
        // Only decimal integers are limited; the branch for base prefixes never gets here.
        if (digits.size() > kMaxDecimalDigits)
          fail("an integer literal of more than 4300 digits");
      }
    }
    if (e.value.kind == Kind::Int)
      for (char32_t d : digits)
        e.magnitude = std::min(kSaturated, e.magnitude * base + unsigned(hexValue(d)));
    // The suffix has to go before the next check, which would otherwise take the L of 480L for a
    // name glued to the number.
    dropLongSuffix();
    if (isIdentChar(peek()))
      fail("invalid number literal");
    return e;
  }

  // "480L": a number token, then the name token "L", which numpy removes before evaluating.
  void dropLongSuffix() {
    if (!options_.dropLongSuffix)
      return;
    std::size_t at = pos_;
    for (;;) {
      char32_t c = src_.size() > at ? src_[at] : 0;
      if (c == ' ' || c == '\t' || c == '\f')
        ++at;
      else if (c == '\\' && at + 1 < src_.size() && src_[at + 1] == '\n')
        at += 2;
      else
        break;
    }
    // The cursor moves only if the L stands alone. For "480Lx" it stays put, and number() then
    // refuses the literal.
    if (at < src_.size() && src_[at] == 'L' &&
        (at + 1 >= src_.size() || !isIdentChar(src_[at + 1])))
      pos_ = at + 1;
  }

  // One or more adjacent string literals, joined.
  Eval strings() {
    Eval e;
    e.form = Form::Constant;
    bool first = true, bytes = false;
    for (;;) {
      skipTrivia();
      std::size_t start = pos_;
      while (isIdentChar(peek()))
        ++pos_;
      std::u32string prefix = src_.substr(start, pos_ - start);
      // No quote after the name characters means that the joined strings are over. The cursor
      // returns to where those characters began, so the caller sees them unread.
      if (peek() != '\'' && peek() != '"') {
        pos_ = start;
        break;
      }
      std::string lower;
      for (char32_t ch : prefix)
        lower.push_back(char(ch | 0x20));
      const bool raw = lower.find('r') != std::string::npos;
      const bool isBytes = lower.find('b') != std::string::npos;
      if (lower.find('f') != std::string::npos)
        fail("an f-string is not a literal");
      if (!(lower.empty() || lower == "r" || lower == "u" || lower == "b" || lower == "br" ||
            lower == "rb"))
        fail("invalid string prefix");
      // Adjacent pieces must agree on bytes or text, but each has its own raw setting: r'\n' '\n'
      // joins a backslash and an n with a newline.
      if (!first && isBytes != bytes)
        fail("cannot mix bytes and nonbytes literals");
      bytes = isBytes;
      first = false;
      e.value.text += stringBody(raw, isBytes);
    }
    e.value.kind = bytes ? Kind::Bytes : Kind::Str;
    return e;
  }

  std::u32string stringBody(bool raw, bool bytes) {
    const char32_t quote = peek();
    // The empty string '' is not mistaken for a triple quote because the third character must
    // match too. The loop then meets the closing quote at once and returns an empty text.
    const bool triple = peek(1) == quote && peek(2) == quote;
    pos_ += triple ? 3 : 1;
    std::u32string out;
    for (;;) {
      if (atEnd())
        fail("unterminated string literal");
      char32_t c = peek();
      // Inside a triple-quoted string, one or two quotes in a row are content unless a third
      // follows.
      if (c == quote && (!triple || (peek(1) == quote && peek(2) == quote))) {
        pos_ += triple ? 3 : 1;
        return out;
      }
      if (c == '\n' && !triple)
        fail("unterminated string literal");
      if (bytes && c >= 0x80)
        fail("bytes can only contain ASCII literal characters");
      ++pos_;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (atEnd())
        fail("unterminated string literal");
      char32_t n = peek();
      if (raw) {
        // A backslash keeps the next character (even a quote) from ending the string, and
        // both stay.
        out.push_back('\\');
        out.push_back(n);
        ++pos_;
        continue;
      }
      // The cursor is on the character after the backslash, which is where escape() expects it.
      out += escape(bytes);
    }
  }

  std::u32string escape(bool bytes) {
    char32_t n = peek();
    ++pos_;
    switch (n) {
    case '\n':
      // A backslash at the end of a line joins the lines: neither character reaches the text.
      return {};
    case '\\':
    case '\'':
    case '"':
      return std::u32string(1, n);
    case 'a':
      return U"\a";
    case 'b':
      return U"\b";
    case 'f':
      return U"\f";
    case 'n':
      return U"\n";
    case 'r':
      return U"\r";
    case 't':
      return U"\t";
    case 'v':
      return U"\v";
    case 'x':
      return std::u32string(1, hexDigits(2));
    default:
      break;
    }
    if (n >= '0' && n <= '7') {
      char32_t v = n - '0';
      // At most three octal digits are taken in total, so \1012 is 'A' (1 * 64 + 0 * 8 + 1 = 65)
      // followed by a 2. The largest, \777, is 511 in text and is masked to 255 in bytes.
      for (int k = 0; k < 2 && peek() >= '0' && peek() <= '7'; ++k)
        v = v * 8 + (peek() - '0'), ++pos_;
      return std::u32string(1, bytes ? (v & 0xff) : v);
    }
    if (!bytes && (n == 'u' || n == 'U')) {
      char32_t v = hexDigits(n == 'u' ? 4 : 8);
      if (v > 0x10FFFF)
        fail("illegal Unicode character in an escape");
      return std::u32string(1, v);
    }
    if (!bytes && n == 'N')
      fail("named Unicode escapes are not supported");
    return std::u32string{U'\\', n}; // an unknown escape stays as it is
  }

  // Exactly count digits are required, so \x4 before the closing quote fails. Eight digits, the
  // most requested, just fill a char32_t.
  char32_t hexDigits(int count) {
    char32_t v = 0;
    for (int k = 0; k < count; ++k) {
      int d = hexValue(peek());
      if (d < 0)
        fail("truncated escape in a string");
      v = v * 16 + char32_t(d);
      ++pos_;
    }
    return v;
  }

  std::u32string src_;
  PyLiteralOptions options_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

} // namespace

// Prepares the text and parses it, throwing PyLiteralError on anything refused. The NUL test comes
// first because peek() uses 0 to mean the end. Newlines are unified before the parser runs, since
// it recognises only '\n' as a line end.
PyLiteral parsePyLiteral(std::u32string_view source, const PyLiteralOptions& options) {
  if (source.find(U'\0') != std::u32string_view::npos)
    throw PyLiteralError("the source contains a NUL character");
  // Line ends as Python reads a source string: "\r\n" and a lone "\r" are newlines.
  std::u32string text;
  text.reserve(source.size());
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (source[i] == '\r') {
      text.push_back('\n');
      if (i + 1 < source.size() && source[i + 1] == '\n')
        ++i;
    } else {
      text.push_back(source[i]);
    }
  }
  // literal_eval strips leading spaces and tabs.
  std::size_t start = text.find_first_not_of(U" \t");
  // A source of blanks alone is erased completely, and leadingLines() then reports that there is
  // no expression.
  text.erase(0, start == std::u32string::npos ? text.size() : start);
  return Parser(std::move(text), options).run();
}

} // namespace tavlo
