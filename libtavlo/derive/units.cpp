/*
 * Turns the texts of --scale, --dt and --units into one Units value, or throws an OptionError for
 * the first problem met. parseUnits settles the unit name first, then the scale, then the time
 * step. Scale and time step share splitNumber, which parts the leading number from the unit text,
 * and positiveNumber, which refuses a missing number or one not above 0. The length unit may come
 * from --scale or --units, and when both name one they must agree.
 */
#include "libtavlo/derive/units.hpp"
#include "libtavlo/text.hpp"

#include <array>
#include <limits>
#include <utility>

#include "libtavlo/derive/numbers.hpp"
#include "libtavlo/option_error.hpp"

namespace tavlo {
namespace {

// Counted in bytes, so a micro sign uses up two of the 16. The error messages spell the limit out
// as text and have to change with it.
constexpr std::size_t kMaxUnitName = 16;

std::string quoted(std::string_view s) {
  return "'" + std::string(s) + "'";
}

bool isPixelWord(std::string_view s) {
  return s == "px" || s == "pixel" || s == "pixels";
}

// Letters, and the micro sign in UTF-8, so that a name can go into any file header as it is.
bool isUnitName(std::string_view s) {
  if (s.empty() || s.size() > kMaxUnitName) {
    return false;
  }
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      continue;
    }
    // The micro sign is the byte pair C2 B5, and the extra step passes over its second byte, which
    // would fail the letter test by itself. The Greek letter mu has other bytes and is refused.
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xB5) {
      ++i;
      continue;
    }
    return false;
  }
  return true;
}

// The leading number of text and the rest (trimmed); nullopt when text does not start with one.
std::pair<std::optional<double>, std::string_view> splitNumber(std::string_view text) {
  // The scan only finds how far number characters reach; readNumber then decides whether they form
  // a number. "0.08mm/px" parts into "0.08" and "mm/px", and "1e-3m" into "1e-3" and "m", while
  // "1.2.3" goes to readNumber whole.
  std::size_t n = 0;
  while (n < text.size() &&
         std::string_view("0123456789.eE+-").find(text[n]) != std::string::npos) {
    // An exponent sign belongs to the number only right after the 'e'.
    if ((text[n] == '+' || text[n] == '-') && n > 0 && text[n - 1] != 'e' && text[n - 1] != 'E') {
      break;
    }
    // An 'e' not followed by a digit or sign starts the unit ("2em" is not a number).
    if ((text[n] == 'e' || text[n] == 'E') &&
        (n + 1 >= text.size() ||
         std::string_view("0123456789+-").find(text[n + 1]) == std::string::npos)) {
      break;
    }
    ++n;
  }
  return {readNumber(text.substr(0, n)), trim(text.substr(n))};
}

double positiveNumber(std::optional<double> v, std::string_view text, const char* option,
                      const char* expected) {
  if (!v) {
    throw OptionError(option, quoted(text) + " is not " + expected);
  }
  // Written as a negated comparison so that a NaN, for which every comparison is false, is refused
  // as well.
  if (!(*v > 0.0)) {
    throw OptionError(option, quoted(text) + ": must be greater than 0 (" + expected + ")");
  }
  return *v;
}

void checkUnitName(std::string_view name, const char* option, std::string_view text) {
  if (!isUnitName(name)) {
    throw OptionError(option, quoted(text) + ": " + quoted(name) +
                                  " is not a unit name (letters only, at most 16, such as mm)");
  }
}

// The result of reading --scale, held as length per pixel whichever way round the user wrote it.
struct Scale {
  double lengthPerPixel = 1.0;
  std::string unit; // empty when the text names none
};

constexpr const char* kScaleForms =
    "a length per pixel such as 0.08 (with --units mm), 0.08mm/px, or pixels per unit such as "
    "12.5px/mm";

Scale parseScale(std::string_view text) {
  const std::string_view t = trim(text);
  auto [number, rest] = splitNumber(t);
  // Checked before the unit text is looked at; being above 0, the value can be inverted below.
  const double value = positiveNumber(number, text, "--scale", kScaleForms);
  if (rest.empty()) {
    return {value, {}};
  }
  // A unit without a slash, as in "0.08mm", does not say what the length is per, so it is refused.
  // A bare number has already returned with an empty unit, which parseUnits fills from --units.
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) {
    throw OptionError("--scale", quoted(text) + " is not " + kScaleForms);
  }
  const std::string_view top = trim(rest.substr(0, slash));
  const std::string_view bottom = trim(rest.substr(slash + 1));
  // This test has to come before the next two, or "2px/px" would be taken as a scale whose length
  // unit is px.
  if (isPixelWord(top) && isPixelWord(bottom)) {
    throw OptionError("--scale", quoted(text) + " relates pixels to pixels; " + kScaleForms);
  }
  if (isPixelWord(top)) {
    checkUnitName(bottom, "--scale", text);
    // "12.5px/mm" counts pixels per mm, so one pixel is 1 / 12.5 = 0.08 mm.
    return {1.0 / value, std::string(bottom)};
  }
  if (isPixelWord(bottom)) {
    checkUnitName(top, "--scale", text);
    return {value, std::string(top)};
  }
  throw OptionError("--scale", quoted(text) + " is not " + kScaleForms);
}

double parseTimeStep(std::string_view text) {
  constexpr const char* expected = "a time in seconds such as 0.002, or with a unit: 2ms, 500us";
  auto [number, rest] = splitNumber(trim(text));
  double seconds = positiveNumber(number, text, "--dt", expected);
  // The names are compared exactly, case included. The empty name at the end takes a bare number
  // as seconds, and "2ms" becomes 2 * 1e-3 = 0.002.
  static constexpr std::array<std::pair<std::string_view, double>, 6> kTimeUnits{
      {{"s", 1.0}, {"ms", 1e-3}, {"us", 1e-6}, {"\xC2\xB5s", 1e-6}, {"ns", 1e-9}, {"", 1.0}}};
  for (const auto& [name, factor] : kTimeUnits) {
    if (rest == name) {
      seconds *= factor;
      // The limit is the smallest normal double, about 2.2e-308. "1e-305ns" would give 1e-314, and
      // vectorScale, which divides by the time step, could then overflow to infinity.
      if (!(seconds >= std::numeric_limits<double>::min())) {
        throw OptionError("--dt", quoted(text) + " is too small to be a time step");
      }
      return seconds;
    }
  }
  throw OptionError("--dt", quoted(text) + ": " + quoted(rest) +
                                " is not a time unit (s, ms, us, ns); expected " + expected);
}

} // namespace

Units parseUnits(std::optional<std::string_view> scale, std::optional<std::string_view> dt,
                 std::optional<std::string_view> units) {
  Units u;
  std::string unitName;
  if (units) {
    const std::string_view name = trim(*units);
    if (!isUnitName(name)) {
      throw OptionError(
          "--units", quoted(*units) + " is not a unit name (letters only, at most 16, such as mm)");
    }
    unitName = std::string(name);
  }
  if (scale) {
    const Scale s = parseScale(*scale);
    // Names are compared byte by byte, so "um" and "µm" count as different units.
    if (!s.unit.empty() && !unitName.empty() && s.unit != unitName) {
      throw OptionError("--units", quoted(unitName) + " disagrees with --scale " + quoted(*scale) +
                                       ", which is in " + s.unit + "; give one unit name");
    }
    const std::string name = s.unit.empty() ? unitName : s.unit;
    if (name.empty()) {
      throw OptionError("--scale", quoted(*scale) +
                                       " needs a length unit: add --units mm (or "
                                       "the unit one pixel is " +
                                       formatShortest(s.lengthPerPixel) + " of), or write it as " +
                                       formatShortest(s.lengthPerPixel) + "mm/px");
    }
    // Only --units can bring a pixel word here, because parseScale never returns one as its unit.
    // A scale of exactly 1 then says the same as no scale, and "pixel" or "pixels" is stored as
    // "px".
    if (isPixelWord(name)) {
      if (s.lengthPerPixel != 1.0) {
        throw OptionError("--scale", quoted(*scale) + " with --units px would make a pixel " +
                                         formatShortest(s.lengthPerPixel) +
                                         " pixels; name a length unit such as mm");
      }
      u.length = "px";
    } else {
      u.length = name;
      u.lengthPerPixel = s.lengthPerPixel;
    }
  } else if (!unitName.empty() && !isPixelWord(unitName)) {
    // A pixel word without --scale does not get here and leaves the defaults, one px per pixel.
    // Another name alone does not tell how long a pixel is.
    throw OptionError("--units", quoted(unitName) + " needs --scale: how many " + unitName +
                                     " one pixel is (such as --scale 0.08), or pixels per " +
                                     unitName + " (--scale 12.5px/" + unitName + ")");
  }
  if (dt) {
    u.timeStep = parseTimeStep(*dt);
  }
  return u;
}

} // namespace tavlo
