#include "app/options.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <thread>

#include "libtavlo/errors.hpp"
#include "libtavlo/number_text.hpp"
#include "libtavlo/pass_run.hpp"
#include "libtavlo/text.hpp"

namespace tavlo {
namespace {

bool readDouble(const std::string& text, double& out) {
  std::string t = text;
  if (!t.empty() && t[0] == '+')
    t.erase(0, 1);
  if (t.empty())
    return false;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  return ec == std::errc() && end == t.data() + t.size();
}

// "A,B": two whole numbers from 1.
bool readWholePair(const std::string& text, int& a, int& b) {
  auto whole = [](const std::string& s, int& out) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return !s.empty() && ec == std::errc() && end == s.data() + s.size() && out >= 1;
  };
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
    if (!(o.arrowScale > 0) || !std::isfinite(o.arrowScale))
      throw UsageError("--plot-scale: '" + scale +
                       "' is not a positive number of screen pixels per pixel of displacement");
  }
  if (!every.empty()) {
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
  if (jobs == 0)
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return jobs;
}

std::uint64_t parseMaxPixels(const std::string& text) {
  constexpr std::uint64_t kMost = std::uint64_t{1} << 48;
  const std::string usage = "--max-pixels: '" + text +
                            "' is not a number of pixels (a whole number from 1 to 2^48, "
                            "optionally with k, M or G: 250M)";
  std::string digits = text;
  double scale = 1;
  if (!digits.empty()) {
    const char unit = digits.back();
    scale = unit == 'k' || unit == 'K' ? 1e3 : unit == 'M' ? 1e6 : unit == 'G' ? 1e9 : 1;
    if (scale != 1)
      digits.pop_back();
  }
  double value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                   std::chars_format::fixed);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
      !(value * scale >= 1) || value * scale > double(kMost) ||
      value * scale != std::floor(value * scale))
    throw UsageError(usage);
  return static_cast<std::uint64_t>(value * scale);
}

AnalysisSettings parseAnalysisOptions(const AnalysisOptions& o) {
  AnalysisSettings s;
  Parameters& p = s.parameters;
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
  if (!o.mode.empty())
    p.i_mode = parseValue(o.mode, "--mode");
  if (!o.crop.empty())
    s.crop = parseCrop(o.crop);
  if (!o.passTolerance.empty()) {
    s.passTolerance = parseValue(o.passTolerance, "--pass-tolerance");
    if (!(s.passTolerance >= 0) || std::isinf(s.passTolerance))
      throw UsageError("--pass-tolerance " + o.passTolerance +
                       ": expected a finite RMS change in pixels, 0 or more (0: every pass)");
    if (o.passes.empty())
      throw UsageError("--pass-tolerance needs --passes");
  }
  if (!o.passes.empty())
    s.schedule = parsePasses(o.passes, p);
  if (!o.maxPixels.empty())
    s.read.maxPixels = parseMaxPixels(o.maxPixels);
  s.read.allowDamaged = o.allowDamaged;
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
  if (text.rfind("reference:", 0) == 0 && text.size() > 10)
    return {PairingMode::Reference, text.substr(10)};
  throw UsageError("--pairing: '" + text +
                   "' is not one of sequential, consecutive, reference[:FRAME], pattern");
}

std::array<int, 2> parsePages(const std::string& text) {
  int a = 0, b = 0;
  if (!readWholePair(text, a, b))
    throw UsageError("--pages: '" + text + "' is not A,B (two page numbers, the first page is 1)");
  if (a == b)
    throw UsageError("--pages: '" + text + "' pairs a page with itself");
  return {a - 1, b - 1};
}

std::vector<Format> parseFormats(const std::string& text) {
  std::vector<Format> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    std::string word =
        trimmed(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    auto f = formatOfName(word);
    if (!f)
      throw UsageError("--format: '" + word + "' is not one of csv, json, npy, vtk, png, svg, pdf");
    if (std::find(out.begin(), out.end(), *f) == out.end())
      out.push_back(*f);
    if (comma == std::string::npos)
      break;
    start = comma + 1;
  }
  return out;
}

} // namespace tavlo
