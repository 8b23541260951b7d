/*
 * Records the settings of a run as an ordered list of names and JSON values, and as plain text
 * made from that same list, so the two forms cannot differ in names or order. A setting that is
 * switched off stays in the list as null, which the text form shows as "off". Limits are recorded
 * in the user's axes and unit, as the options hold them.
 */
#include <cmath>

#include "libtavlo/derive/numbers.hpp"
#include "libtavlo/json_number.hpp"
#include "libtavlo/writers.hpp"

namespace tavlo {
namespace {

using json = nlohmann::ordered_json;

json optional(const std::optional<double>& v) {
  return v ? jsonNumber(*v) : json(nullptr);
}

json derivedNames(const DerivedSelection& d) {
  json names = json::array();
  const std::pair<bool, const char*> all[] = {{d.vorticity, "vorticity"},
                                              {d.divergence, "divergence"},
                                              {d.strain, "strain"},
                                              {d.greenLagrange, "green-lagrange"},
                                              {d.magnitude, "magnitude"}};
  for (auto [on, name] : all)
    if (on)
      names.push_back(name);
  return names;
}

// Null must be caught first, since the last line takes what is left for a string. Arrays are
// joined by calling this again for their elements, so [64, 32] becomes "64,32" and an empty array
// an empty text.
std::string text(const json& v) {
  if (v.is_null())
    return "off";
  if (v.is_boolean())
    return v.get<bool>() ? "true" : "false";
  if (v.is_number())
    return formatShortest(v.get<double>());
  if (v.is_array()) {
    std::string s;
    for (const json& e : v)
      s += (s.empty() ? "" : ",") + text(e);
    return s;
  }
  return plainText(v.get<std::string>());
}

} // namespace

std::string plainText(std::string s) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed and would count as
  // control characters, which would turn UTF-8 text into question marks.
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '"')
      c = '?';
  return s;
}

std::vector<std::pair<std::string, json>> runSettings(const RunInfo& info) {
  const Parameters& p = info.parameters;
  const ResultOptions& o = info.options;
  const ValidationOptions& v = o.validation;
  std::vector<std::pair<std::string, json>> s;
  // The parameters' x is the vertical direction and their y the horizontal one, so the names
  // written here say which is meant.
  s.emplace_back("window_height", jsonNumber(p.nx_pixel));
  s.emplace_back("window_width", jsonNumber(p.ny_pixel));
  s.emplace_back("overlap_vertical", jsonNumber(p.overlap_x));
  s.emplace_back("overlap_horizontal", jsonNumber(p.overlap_y));
  s.emplace_back("max_disp_vertical", jsonNumber(p.iu_max));
  s.emplace_back("max_disp_horizontal", jsonNumber(p.iv_max));
  s.emplace_back("min_corr", optional(v.minCorrelation));
  s.emplace_back("min_peak_ratio", optional(v.minPeakRatio));
  // An open bound is infinite, which JSON cannot hold as a number.
  auto bound = [](double b) {
    return std::isinf(b) ? json(b > 0 ? "inf" : "-inf") : jsonNumber(b);
  };
  s.emplace_back("limits", v.limits ? json::array({bound(v.limits->umin), bound(v.limits->umax),
                                                   bound(v.limits->vmin), bound(v.limits->vmax)})
                                    : json(nullptr));
  s.emplace_back("std_threshold", optional(v.stdThreshold));
  s.emplace_back("median_eps", v.medianTest ? jsonNumber(v.medianEpsilon) : json(nullptr));
  s.emplace_back("median_threshold", v.medianTest ? jsonNumber(v.medianThreshold) : json(nullptr));
  s.emplace_back("replace_iterations",
                 o.replace ? json(o.replacement.maxIterations) : json(nullptr));
  // Without a mask the fraction has no effect, so both entries are null together.
  s.emplace_back("mask", info.mask.empty() ? json(nullptr) : json(info.mask));
  s.emplace_back("mask_fraction", info.mask.empty() ? json(nullptr) : jsonNumber(o.maskFraction));
  s.emplace_back("y_up", o.yAxis == YAxis::Up);
  s.emplace_back("derive", derivedNames(o.derive));
  s.emplace_back("raw", o.raw);
  // Unlike the settings that become null, an unknown image size is left out altogether.
  if (info.imageRows > 0 && info.imageCols > 0)
    s.emplace_back("image_size", json::array({info.imageRows, info.imageCols}));
  const FrameCrop& c = info.crop;
  s.emplace_back("crop", c.enabled ? json::array({c.row, c.col, c.rows, c.cols}) : json(nullptr));
  // Pass parameters come last under their own names, which are not checked against the names
  // above.
  for (auto& [name, value] : info.passParameters)
    s.emplace_back(name, jsonNumber(value));
  return s;
}

Metadata runSettingsText(const RunInfo& info) {
  Metadata m;
  for (auto& [key, value] : runSettings(info))
    m.emplace_back(key, text(value));
  return m;
}

} // namespace tavlo
