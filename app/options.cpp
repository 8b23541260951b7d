#include "app/options.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "libtavlo/errors.hpp"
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

std::pair<int, int> parseCrop(const std::string& text) {
  std::size_t comma = text.find(',');
  auto whole = [&](const std::string& s, int& out) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return !s.empty() && ec == std::errc() && end == s.data() + s.size() && out >= 1;
  };
  int r = 0, c = 0;
  if (comma == std::string::npos || !whole(text.substr(0, comma), r) ||
      !whole(text.substr(comma + 1), c))
    throw UsageError("--crop: '" + text +
                     "' is not ROW,COL (the 1-based row and column of the top-left pixel)");
  return {r, c};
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
  if (!o.crop.empty()) {
    auto [r, c] = parseCrop(o.crop);
    s.crop = {true, r, c};
  }
  if (!o.maxPixels.empty())
    s.read.maxPixels = parseMaxPixels(o.maxPixels);
  s.read.allowDamaged = o.allowDamaged;
  return s;
}

Pairing parsePairing(const std::string& text) {
  if (text == "sequential")
    return Pairing::Sequential;
  if (text == "consecutive")
    return Pairing::Consecutive;
  throw UsageError("--pairing: '" + text + "' is neither sequential nor consecutive");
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
