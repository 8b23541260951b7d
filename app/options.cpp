/*
 * Turns the text of command-line options into typed settings, and stops with a UsageError or
 * OptionError that quotes the offending value. Small readers do the number parsing, single-option
 * parsers build on them, and parseAnalysisOptions and parseResultOptions combine the results into
 * one settings object each. There an empty string means the option was not given, so the default
 * already in the settings object stays. Some steps depend on earlier ones: the pass schedule is
 * parsed after the window sizes, and the median epsilon after the threshold that can switch its
 * test off.
 */
#include "app/options.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <thread>

#include "libtavlo/derive/numbers.hpp"
#include "libtavlo/errors.hpp"
#include "libtavlo/option_error.hpp"
#include "libtavlo/pass_run.hpp"
#include "libtavlo/text.hpp"

namespace tavlo {
namespace {

// The whole text has to be consumed, so "1.5px" fails although a number starts it. In that case
// out has already been written, so callers must look at the result before using it.
bool readDouble(const std::string& text, double& out) {
  std::string t = text;
  // from_chars accepts a leading minus but no plus, so one plus is dropped first: "+2.5" reads as
  // 2.5.
  if (!t.empty() && t[0] == '+')
    t.erase(0, 1);
  if (t.empty())
    return false;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  return ec == std::errc() && end == t.data() + t.size();
}

// "A,B": two whole numbers from 1.
bool readWholePair(const std::string& text, int& a, int& b) {
  // from_chars skips no blanks and stops at the first character that is not a digit, so comparing
  // end with the end of the text rejects "2 " and "2b".
  auto whole = [](const std::string& s, int& out) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return !s.empty() && ec == std::errc() && end == s.data() + s.size() && out >= 1;
  };
  // Only the first comma splits. In "1,2,3" the second part is "2,3", which fails because reading
  // stops at its comma.
  std::size_t comma = text.find(',');
  return comma != std::string::npos && whole(text.substr(0, comma), a) &&
         whole(text.substr(comma + 1), b);
}

} // namespace

double parseValue(const std::string& text, const std::string& option) {
  double v = 0;
  if (!readDouble(text, v))
    throw UsageError(option + ": '" + text + "' is not a number");
  return v;
}

std::array<double, 2> parseValuePair(const std::string& text, const std::string& option) {
  // The first x of either case separates the two numbers: "32x16" gives {32, 16}, and a plain "32"
  // gives {32, 32}. An empty side, as in "32x", is an error.
  std::size_t x = text.find_first_of("xX");
  if (x == std::string::npos) {
    double v = parseValue(text, option);
    return {v, v};
  }
  double a = 0, b = 0;
  if (!readDouble(text.substr(0, x), a) || !readDouble(text.substr(x + 1), b))
    throw UsageError(option + ": '" + text + "' is not a number or a pair of numbers AxB");
  return {a, b};
}

FrameCrop parseCrop(const std::string& text) {
  std::vector<int> values;
  std::size_t start = 0;
  bool ok = true;
  // Reads one item per round and ends at the first bad item or after the last one. A trailing
  // comma leaves an empty last item, so "10,20," is refused. The start position is at most the
  // text's length, which substr still accepts.
  while (ok) {
    const std::size_t comma = text.find(',', start);
    const std::string s = text.substr(start, comma == std::string::npos ? comma : comma - start);
    int v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    ok = !s.empty() && ec == std::errc() && end == s.data() + s.size() && v >= 1;
    values.push_back(v);
    if (comma == std::string::npos)
      break;
    start = comma + 1;
  }
  if (!ok || (values.size() != 2 && values.size() != 4))
    throw UsageError("--crop: '" + text +
                     "' is not ROW,COL or ROW,COL,HEIGHT,WIDTH (the 1-based row and column of the "
                     "top-left pixel, then the extent; whole numbers from 1)");
  // With two values the extent keeps the defaults of FrameCrop; "5,9,100,200" sets row 5, column
  // 9, 100 rows and 200 columns.
  FrameCrop c;
  c.enabled = true;
  c.row = values[0];
  c.col = values[1];
  if (values.size() == 4) {
    c.rows = values[2];
    c.cols = values[3];
  }
  return c;
}

PlotOptions parsePlotOptions(const std::string& scale, const std::string& every) {
  PlotOptions o;
  if (!scale.empty()) {
    o.arrowScale = parseValue(scale, "--plot-scale");
    // Written as a negated comparison so that NaN, for which every ordering test is false, is
    // refused along with zero and negative numbers. Infinity passes that test and needs the second
    // one.
    if (!(o.arrowScale > 0) || !std::isfinite(o.arrowScale))
      throw UsageError("--plot-scale: '" + scale +
                       "' is not a positive number of screen pixels per pixel of displacement");
  }
  if (!every.empty()) {
    // Parsed straight into the field; a bad value can be left there only when the throw below
    // abandons the whole object.
    auto [end, ec] = std::from_chars(every.data(), every.data() + every.size(), o.every);
    if (ec != std::errc() || end != every.data() + every.size() || o.every < 1)
      throw UsageError("--plot-every: '" + every +
                       "' is not a whole number of windows from 1 (1: every window)");
  }
  return o;
}

int resolveJobs(int jobs) {
  if (jobs < 0)
    throw UsageError("--jobs: " + std::to_string(jobs) + " is not a number of processes");
  // hardware_concurrency may return 0 when the count is unknown, so the result is raised to at
  // least 1.
  if (jobs == 0)
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return jobs;
}

std::uint64_t parseMaxPixels(const std::string& text) {
  // 2^48 lies well below 2^53, up to which a double holds whole numbers exactly, so the limit test
  // and the final cast lose nothing.
  constexpr std::uint64_t kMost = std::uint64_t{1} << 48;
  const std::string usage = "--max-pixels: '" + text +
                            "' is not a number of pixels (a whole number from 1 to 2^48, "
                            "optionally with k, M or G: 250M)";
  std::string digits = text;
  double scale = 1;
  if (!digits.empty()) {
    // Only k is taken in both cases; M and G must be capitals. An unknown last letter stays in
    // digits and makes the parse below fail. "1.5G" becomes "1.5" with scale 1e9, which gives
    // 1500000000.
    const char unit = digits.back();
    scale = unit == 'k' || unit == 'K' ? 1e3 : unit == 'M' ? 1e6 : unit == 'G' ? 1e9 : 1;
    if (scale != 1)
      digits.pop_back();
  }
  double value = 0;
  // The fixed format reads no exponent: in "1e6" parsing stops at the e, and the leftover text
  // makes the value invalid.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                   std::chars_format::fixed);
  // The range and the wholeness are judged after scaling, so "1.5k" is accepted as 1500 while
  // "1.5" is refused. The negated comparison also catches NaN, and the upper limit catches
  // infinity. A lone "M" fails because no digits remain.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
      !(value * scale >= 1) || value * scale > double(kMost) ||
      value * scale != std::floor(value * scale))
    throw UsageError(usage);
  return static_cast<std::uint64_t>(value * scale);
}

// Fills the settings from defaults, option by option. p is a reference into s, so the sizes
// written through it are part of the returned object.
AnalysisSettings parseAnalysisOptions(const AnalysisOptions& o) {
  AnalysisSettings s;
  Parameters& p = s.parameters;
  // The first number of a pair goes to the x parameter and the second to y: "32x16" sets nx_pixel
  // to 32 and ny_pixel to 16. No range is checked at this point.
  if (!o.window.empty()) {
    auto [a, b] = parseValuePair(o.window, "--window");
    p.nx_pixel = a;
    p.ny_pixel = b;
  }
  if (!o.overlap.empty()) {
    auto [a, b] = parseValuePair(o.overlap, "--overlap");
    p.overlap_x = a;
    p.overlap_y = b;
  }
  if (!o.maxDisp.empty()) {
    auto [a, b] = parseValuePair(o.maxDisp, "--max-disp");
    p.iu_max = a;
    p.iv_max = b;
  }
  if (!o.crop.empty())
    s.crop = parseCrop(o.crop);
  if (!o.passTolerance.empty()) {
    s.passTolerance = parseValue(o.passTolerance, "--pass-tolerance");
    // NaN fails the negated comparison and infinity has its own test; zero is a valid tolerance.
    if (!(s.passTolerance >= 0) || std::isinf(s.passTolerance))
      throw UsageError("--pass-tolerance " + o.passTolerance +
                       ": expected a finite RMS change in pixels, 0 or more (0: every pass)");
    if (o.passes.empty())
      throw UsageError("--pass-tolerance needs --passes");
  }
  // Has to follow the --window step, because parsePasses is handed p and should see the sizes
  // typed there.
  if (!o.passes.empty())
    s.schedule = parsePasses(o.passes, p);
  if (!o.maxPixels.empty())
    s.read.maxPixels = parseMaxPixels(o.maxPixels);
  s.read.allowDamaged = o.allowDamaged;
  return s;
}

namespace {

// A finite number, or OptionError naming the option and what was expected.
double number(const std::string& text, std::string_view option, const std::string& expected) {
  // Blanks around the number are ignored. The range described in expected only words the message;
  // nothing here tests it.
  std::optional<double> v = readNumber(trimmed(text));
  if (!v)
    throw OptionError(option, "'" + text + "' is not " + expected);
  return *v;
}

// Surrounding blanks are ignored but case counts, so "OFF" is not recognised.
bool isOff(const std::string& text) {
  return trimmed(text) == "off";
}

std::vector<std::string> commaList(const std::string& text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  // Using <= lets an empty text, or the place after a trailing comma, yield one empty item: "a,b,"
  // gives three items. This way a caller that counts items notices the extra comma. After the last
  // item start is size + 1, which ends the loop.
  while (start <= text.size()) {
    std::size_t comma = std::min(text.find(',', start), text.size());
    items.push_back(trimmed(text.substr(start, comma - start)));
    start = comma + 1;
  }
  return items;
}

// A number that may be infinite (an open bound), for --limits.
std::optional<double> bound(const std::string& text) {
  double v = 0;
  // Infinity is let through as an open bound; NaN is refused because comparing against it could
  // never hold.
  if (!readDouble(text, v) || std::isnan(v))
    return std::nullopt;
  return v;
}

} // namespace

// Checks contradictions between options as it goes, then hands the filled ResultOptions to
// checkResultOptions before turning to the picture options. r and v are references into s, so
// later steps see what earlier ones set.
ResultSettings parseResultOptions(const ResultCliOptions& o) {
  ResultSettings s;
  ResultOptions& r = s.options;
  // An empty string becomes nullopt, so parseUnits can tell a missing option from a typed one. The
  // views point into o, which outlives the call.
  r.units = parseUnits(o.scale.empty() ? std::nullopt : std::optional<std::string_view>(o.scale),
                       o.dt.empty() ? std::nullopt : std::optional<std::string_view>(o.dt),
                       o.units.empty() ? std::nullopt : std::optional<std::string_view>(o.units));
  r.yAxis = o.yUp ? YAxis::Up : YAxis::Down;

  // Pairs the text of each validation option with its name, so that the conflict with
  // --no-validate is reported for the option actually typed.
  const std::pair<const std::string*, std::string_view> tests[] = {
      {&o.minCorr, option::minCorrelation},  {&o.minPeakRatio, option::minPeakRatio},
      {&o.limits, option::limits},           {&o.stdThreshold, option::stdThreshold},
      {&o.medianEps, option::medianEpsilon}, {&o.medianThreshold, option::medianThreshold}};
  ValidationOptions& v = r.validation;
  // Once this loop passes, all six validation strings are empty, so the blocks below skip and the
  // settings from none() stay as they are.
  if (o.noValidate) {
    for (auto [text, option] : tests)
      if (!text->empty())
        throw OptionError(option, "validation is off (--no-validate); give one or the other");
    v = ValidationOptions::none();
  }
  if (!o.minCorr.empty())
    v.minCorrelation = isOff(o.minCorr)
                           ? std::nullopt
                           : std::optional(number(o.minCorr, option::minCorrelation,
                                                  "a correlation from -1 to 1, or off"));
  if (!o.minPeakRatio.empty())
    v.minPeakRatio = number(o.minPeakRatio, option::minPeakRatio, "a ratio of at least 1");
  if (!o.limits.empty()) {
    std::vector<std::string> items = commaList(o.limits);
    // At most four items are read, to stay inside the array; a longer list is then refused by its
    // size. "-inf,inf,-5,5" leaves u unbounded and limits v to -5 to 5.
    std::optional<double> b[4];
    for (std::size_t k = 0; k < items.size() && k < 4; ++k)
      b[k] = bound(items[k]);
    if (items.size() != 4 || !b[0] || !b[1] || !b[2] || !b[3])
      throw OptionError(option::limits,
                        "'" + o.limits +
                            "' is not umin,umax,vmin,vmax: four numbers (inf for no bound), u "
                            "along x and v along y in the unit of the vectors");
    v.limits = Limits{*b[0], *b[1], *b[2], *b[3]};
  }
  if (!o.stdThreshold.empty())
    v.stdThreshold =
        number(o.stdThreshold, option::stdThreshold, "a positive number of standard deviations");
  // Handled before --median-eps, since "off" here clears medianTest, which the next block checks.
  if (!o.medianThreshold.empty()) {
    if (isOff(o.medianThreshold))
      v.medianTest = false;
    else
      v.medianThreshold = number(o.medianThreshold, option::medianThreshold,
                                 "a positive threshold of the normalised residual, or off");
  }
  if (!o.medianEps.empty()) {
    if (!v.medianTest)
      throw OptionError(option::medianEpsilon, "the median test is off (--median-threshold off)");
    v.medianEpsilon = number(o.medianEps, option::medianEpsilon, "a positive number of pixels");
  }

  r.replace = o.replace;
  if (!o.replaceIterations.empty()) {
    if (!o.replace)
      throw OptionError(option::replaceIterations, "it counts the rounds of --replace; give both");
    double n =
        number(o.replaceIterations, option::replaceIterations,
               "a whole number of rounds from 1 to " + std::to_string(kMaxReplaceIterations));
    // The value is read as a double so that "2.5" gets this message rather than being cut to 2.
    // The range test comes before the cast to int.
    if (n != std::floor(n) || n < 1 || n > kMaxReplaceIterations)
      throw OptionError(option::replaceIterations,
                        "'" + o.replaceIterations + "' is not a whole number of rounds from 1 to " +
                            std::to_string(kMaxReplaceIterations));
    r.replacement.maxIterations = static_cast<int>(n);
  }

  s.mask = o.mask;
  if (!o.maskFraction.empty()) {
    if (o.mask.empty())
      throw OptionError(option::maskFraction, "it applies to a mask; give --mask too");
    r.maskFraction =
        number(o.maskFraction, option::maskFraction, "a fraction of a window from 0 to 1");
  }

  if (!o.derive.empty())
    r.derive = parseDeriveList(o.derive);
  r.raw = o.raw;
  // Runs once all of r is filled, so the check sees the final combination; only picture settings
  // change after this.
  checkResultOptions(r);

  // Only the two parsed fields are copied, which leaves the other defaults of s.plot alone. Bad
  // values here raise UsageError, unlike the OptionError used around it.
  const PlotOptions layout = parsePlotOptions(o.plotScale, o.plotEvery);
  s.plot.arrowScale = layout.arrowScale;
  s.plot.every = layout.every;
  if (!o.plotField.empty()) {
    checkPlotField(o.plotField);
    // Depends on the validation settings being final: without the peak ratio test there would be
    // no values to colour by.
    if (o.plotField == "peak_ratio" && !v.needsPeakRatio())
      throw OptionError("--plot-field",
                        "the peak ratio is computed for its test only; give --min-peak-ratio too");
    s.plot.field = o.plotField;
  }
  if (!o.plotRange.empty()) {
    std::vector<std::string> items = commaList(o.plotRange);
    // A list of any length other than two leaves both ends empty and so fails the same test as an
    // unreadable number. Equal ends are refused too: "5,5" spans no range.
    std::optional<double> lo = items.size() == 2 ? readNumber(items[0]) : std::nullopt;
    std::optional<double> hi = items.size() == 2 ? readNumber(items[1]) : std::nullopt;
    if (!lo || !hi || !(*lo < *hi))
      throw OptionError("--plot-range", "'" + o.plotRange +
                                            "' is not MIN,MAX: two numbers, the first below the "
                                            "second, in the unit of the coloured field");
    s.plot.range = ColourRange{*lo, *hi};
  }
  // Each name only sets a flag, so order and repeats do not matter. An empty item, as after a
  // trailing comma, is an error.
  if (!o.plotHide.empty())
    for (const std::string& item : commaList(o.plotHide)) {
      if (item == "outliers")
        s.plot.hideOutliers = true;
      else if (item == "replaced")
        s.plot.hideReplaced = true;
      else if (item == "masked")
        s.plot.hideMasked = true;
      else
        throw OptionError("--plot-hide", "'" + item +
                                             "' is not something a picture can hide; expected a "
                                             "comma-separated list of outliers, replaced, masked");
    }
  return s;
}

Pairing parsePairing(const std::string& text) {
  if (text == "sequential")
    return {PairingMode::Sequential};
  if (text == "consecutive")
    return {PairingMode::Consecutive};
  if (text == "pattern")
    return {PairingMode::Pattern};
  if (text == "reference")
    return {PairingMode::Reference};
  // The prefix is 10 characters long, and something must follow it: "reference:7" passes on "7",
  // while "reference:" falls through to the error.
  if (text.rfind("reference:", 0) == 0 && text.size() > 10)
    return {PairingMode::Reference, text.substr(10)};
  throw UsageError("--pairing: '" + text +
                   "' is not one of sequential, consecutive, reference[:FRAME], pattern");
}

std::array<int, 2> parsePages(const std::string& text) {
  int a = 0, b = 0;
  if (!readWholePair(text, a, b))
    throw UsageError("--pages: '" + text + "' is not A,B (two page numbers, the first page is 1)");
  // Compared before the shift to zero-based numbers. The order typed is kept, so "2,1" returns {1,
  // 0}.
  if (a == b)
    throw UsageError("--pages: '" + text + "' pairs a page with itself");
  return {a - 1, b - 1};
}

std::vector<Format> parseFormats(const std::string& text) {
  std::vector<Format> out;
  std::size_t start = 0;
  // Leaves through the break after the last word, so there is at least one entry in the result: an
  // empty text is an unknown name and throws.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    std::string word =
        trimmed(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    auto f = formatOfName(word);
    if (!f)
      throw UsageError("--format: '" + word + "' is not one of " + formatNames());
    // Repeats are dropped and the first position kept. Names are matched without regard to case,
    // so "csv,CSV,png" gives csv and png.
    if (std::find(out.begin(), out.end(), *f) == out.end())
      out.push_back(*f);
    if (comma == std::string::npos)
      break;
    start = comma + 1;
  }
  return out;
}

} // namespace tavlo
