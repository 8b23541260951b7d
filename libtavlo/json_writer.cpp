#include <nlohmann/json.hpp>

#include "libtavlo/json_number.hpp"
#include "libtavlo/writers.hpp"

namespace tavlo {
namespace {

using json = nlohmann::ordered_json;

// Text of a value on one line. File names need not be UTF-8: invalid bytes become U+FFFD, the
// only way to keep the document valid JSON.
std::string text(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

json numbers(std::span<const double> values) {
  json a = json::array();
  for (double v : values)
    a.push_back(jsonNumber(v));
  return a;
}

// The layout keeps a field readable in an editor: one line per window row of a matrix, one
// line per member of a small object, short objects on one line.
std::string rows(const json& matrix) {
  std::string s = "[";
  for (std::size_t i = 0; i < matrix.size(); ++i)
    s += (i ? ",\n    " : "\n    ") + text(matrix[i]);
  return s + "\n  ]";
}

std::string block(const json& object) {
  if (object.empty())
    return "{}";
  std::string s = "{";
  bool first = true;
  for (auto& [key, value] : object.items()) {
    s += std::string(first ? "" : ",") + "\n    " + text(key) + ": " + text(value);
    first = false;
  }
  return s + "\n  }";
}

std::string line(const json& object) {
  std::string s = "{";
  bool first = true;
  for (auto& [key, value] : object.items()) {
    s += std::string(first ? "" : ", ") + text(key) + ": " + text(value);
    first = false;
  }
  return s + "}";
}

} // namespace

std::string renderJson(const Field& f, const RunInfo& info) {
  std::vector<std::pair<std::string, std::string>> members;
  members.emplace_back("xi", text(numbers(f.xi())));
  members.emplace_back("yi", text(numbers(f.yi())));
  // Each layer as Nx arrays of Ny values (one array per window row).
  for (const Layer& l : f.layers()) {
    json m = json::array();
    for (std::size_t i = 0; i < f.nx(); ++i) {
      json row = json::array();
      for (std::size_t j = 0; j < f.ny(); ++j)
        row.push_back(jsonNumber(l.values[f.index(i, j)]));
      m.push_back(std::move(row));
    }
    members.emplace_back(l.key, rows(m));
  }
  json parameters = json::object();
  for (auto& [name, value] : info.parameters.named())
    parameters[name] = jsonNumber(value);
  for (auto& [name, value] : info.passParameters)
    parameters[name] = jsonNumber(value);
  if (info.imageRows > 0 && info.imageCols > 0)
    parameters["image_size"] = json::array({info.imageRows, info.imageCols});
  const FrameCrop& c = info.crop;
  parameters["crop"] = c.enabled ? json::array({c.row, c.col, c.rows, c.cols}) : json(nullptr);
  members.emplace_back("parameters", block(parameters));
  members.emplace_back("images", line(json{{"im1", info.image1}, {"im2", info.image2}}));
  // Present only for a run that read damaged images on purpose.
  if (!info.damaged.empty()) {
    json damaged = json::object();
    for (auto& [image, what] : info.damaged)
      damaged[image] = what;
    members.emplace_back("damaged", block(damaged));
  }
  json timing = json::object();
  for (auto& [name, seconds] : info.timing)
    timing[name] = jsonNumber(seconds);
  members.emplace_back("timing", block(timing));

  std::string out = "{\n";
  for (std::size_t k = 0; k < members.size(); ++k)
    out += "  " + text(members[k].first) + ": " + members[k].second +
           (k + 1 < members.size() ? ",\n" : "\n");
  return out + "}\n";
}

} // namespace tavlo
