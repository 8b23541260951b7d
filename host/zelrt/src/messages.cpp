// The host's message table: one text per identifier, with the report's arguments filled in.
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

#include "internal.hpp"

namespace zelrt {
namespace detail {

// Turns an error identifier and its recorded arguments into one line of English. The lookup at the
// end compares the identifier with each table entry in turn and calls the function of the first
// match, which picks its arguments by position; an identifier without an entry gets a general text
// that lists the arguments. A missing argument shows as "?", so a short argument list still yields
// a message. The formatter for doubles stands apart: the table's texts do not go through it.
std::string formatNumber(double v) {
  if (std::isnan(v)) {
    return "NaN";
  }
  if (std::isinf(v)) {
    return v > 0 ? "Inf" : "-Inf";
  }
  // The shortest form of a double needs at most 24 characters, as in -2.2250738585072014e-308, so
  // 64 leave ample room.
  std::array<char, 64> buf{};
  // Shortest text that reads back as the same double.
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  // std::to_chars writes no terminating zero, so the string is built from the range up to end.
  return ec == std::errc() ? std::string(buf.data(), end) : std::string("?");
}

} // namespace detail

namespace {

using Args = std::vector<MessageArg>;

// The i-th argument as text: characters as they are, numbers in decimal; "?" when missing.
std::string arg(const Args& a, std::size_t i) {
  if (i >= a.size()) {
    return "?";
  }
  // Only int32 arguments are read from value; an argument of another class shows whatever its text
  // field holds.
  if (a[i].classCode == ZELRT_CLASS_INT32) {
    return std::to_string(a[i].value);
  }
  return a[i].text;
}

std::string quoted(const Args& a, std::size_t i) {
  return "'" + arg(a, i) + "'";
}

// Arguments by position: the index, the lower bound, the upper bound, the array's name.
std::string indexOutOfBounds(const Args& a) {
  const std::string name = arg(a, 3);
  // An empty name and a missing one (which arg turns into "?") both fall back to "the array".
  const std::string what = name.empty() || name == "?" ? "the array" : "'" + name + "'";
  // An upper bound below the lower one marks an empty array: index 1 with bounds 1 and 0 reads "is
  // empty" instead of "1..0". The size test comes first because a[1] and a[2] are read directly,
  // without arg's check.
  if (a.size() >= 3 && a[2].value < a[1].value) {
    return "Index " + arg(a, 0) + " is out of bounds: " + what + " is empty.";
  }
  return "Index " + arg(a, 0) + " is outside the bounds " + arg(a, 1) + ".." + arg(a, 2) + " of " +
         what + ".";
}

struct Entry {
  std::string_view id;
  // A plain function pointer, so the lambdas in the table cannot capture anything. Those that
  // return a bare literal spell out std::string, since the deduced const char* would not convert
  // to this type.
  std::string (*text)(const Args&);
};

// Searched from the top, so if an identifier were listed twice, the later entry would never be
// reached.
const Entry kMessages[] = {
    // Raised by the module.
    {"ZELRT:runTime:WrongNumberOfInputs",
     [](const Args& a) {
       // The count is argument 0 and the name argument 1, the reverse of their order in the
       // sentence: (2, "f") gives "'f' takes exactly 2 inputs."
       return "Wrong number of input arguments: " + quoted(a, 1) + " takes exactly " + arg(a, 0) +
              " inputs.";
     }},
    {"ZELRT:runTime:TooManyOutputArguments",
     [](const Args& a) {
       return "Too many output arguments: " + quoted(a, 0) +
              " cannot return as many results as were requested.";
     }},
    {"Genix:toolbox:ElFunDomainError",
     [](const Args& a) {
       return "Domain error: the argument of " + quoted(a, 0) +
              " is negative, so the result would be complex; only real results are computed.";
     }},
    {"Genix:toolbox:int_forloop_overflow",
     [](const Args& a) {
       return "A for-loop over " + quoted(a, 0) + " values ends at the largest " + quoted(a, 0) +
              " value: its counter would overflow on the last step.";
     }},
    {"Genix:toolbox:zel_min_or_max_varDimZero",
     [](const Args&) -> std::string {
       return "The minimum or maximum of an empty array is not defined: the dimension it runs "
              "along has extent 0.";
     }},
    {"Vorlan:dimagree",
     [](const Args&) -> std::string {
       return "Array dimensions must agree: the operands of the element-wise division have "
              "different lengths.";
     }},
    {"Genix:toolbox:find_incompatibleShape",
     [](const Args&) -> std::string {
       return "find: the input's shape at run time is incompatible with the shape of the result "
              "(a variable-size matrix became a row vector).";
     }},
    {"Genix:Vorlan:pmaxsize",
     [](const Args&) -> std::string {
       return "Maximum variable size exceeded: the range would hold more than 2147483647 "
              "elements.";
     }},
    {"Genix:toolbox:ValidateattributesexpectedFinite",
     [](const Args& a) { return "Expected " + arg(a, 0) + " to be finite."; }},
    {"Vorlan:xcorr2_norm:expectedFinite",
     [](const Args& a) { return "Expected " + arg(a, 0) + " to be finite."; }},
    {"Tavlo:findpeak32:surfaceTooLarge",
     [](const Args& a) {
       return "The correlation surface is " + arg(a, 0) + " x " + arg(a, 1) +
              "; the peak search supports at most 32767 rows and 32767 columns.";
     }},
    // The host's own reporters.
    {"ZELRT:runTime:IndexOutOfBounds", indexOutOfBounds},
    {"ZELRT:runTime:NonIntegerIndex",
     [](const Args& a) { return "Index " + arg(a, 0) + " is not a whole number."; }},
    {"ZELRT:runTime:NegativeValue",
     [](const Args& a) { return "Expected a non-negative size or count; got " + arg(a, 0) + "."; }},
    {"ZELRT:runTime:SizeMismatch",
     [](const Args& a) {
       return "Sizes do not agree: " + arg(a, 0) + " x " + arg(a, 1) + " and " + arg(a, 2) + " x " +
              arg(a, 3) + ".";
     }},
    {"ZELRT:runTime:SubAssignSizeMismatch",
     [](const Args& a) {
       // Places come first in the arguments but second in the text: (3, 4) reads "Cannot assign 4
       // elements to 3 places".
       return "Cannot assign " + arg(a, 1) + " elements to " + arg(a, 0) +
              " places: the counts must be equal.";
     }},
    {"ZELRT:runTime:DivideByZero",
     [](const Args&) -> std::string { return "Integer division by zero."; }},
    {"ZELRT:runTime:OutOfMemory",
     [](const Args&) -> std::string {
       return "Out of memory: the block for a run-time array could not be allocated.";
     }},
    {"ZELRT:runTime:SizeOverflow",
     [](const Args& a) {
       return "Array too large: the element count " + arg(a, 0) + " x " + arg(a, 1) +
              " exceeds 2147483647.";
     }},
    {"ZELRT:runTime:HostCallFailed",
     [](const Args& a) {
       // Argument 0 is the caller, 1 the host function it called, and 2 the reason, which is
       // inserted without quotes.
       return "The host function " + quoted(a, 1) + " called from " + quoted(a, 0) +
              " failed: " + arg(a, 2) + ".";
     }},
    {"ZELRT:runTime:Interrupted",
     [](const Args&) -> std::string {
       return "Interrupted: the call was stopped by a break request.";
     }},
    {"ZELRT:runTime:NoPendingError",
     [](const Args&) -> std::string {
       return "The call ended by error, but no error report was recorded.";
     }},
};

} // namespace

std::string formatMessage(const std::string& messageId, const std::vector<MessageArg>& args) {
  for (const Entry& e : kMessages) {
    // The whole identifier must match, including upper and lower case.
    if (e.id == messageId) {
      return e.text(args);
    }
  }
  // An identifier without a text of its own: name it and show the arguments.
  std::string s = "Error " + messageId;
  // The first argument opens the parenthesis and the later ones follow a comma: 3 and "abc" give
  // "Error <id> (3, abc)."
  for (std::size_t i = 0; i < args.size(); ++i) {
    s += (i == 0 ? " (" : ", ") + arg(args, i);
  }
  return s + (args.empty() ? "." : ").");
}

} // namespace zelrt
