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

// The layout keeps a field readable in an editor: one line per window row of a layer, one line
// per member of a small object.
std::string rows(const json& matrix) {
  std::string s = "[";
  for (std::size_t i = 0; i < matrix.size(); ++i)
    s += (i ? ",\n    " : "\n    ") + text(matrix[i]);
  return s + (matrix.empty() ? "]" : "\n  ]");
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

} // namespace

std::string renderJson(const Results& r, const RunInfo& info) {
  std::vector<std::pair<std::string, std::string>> members;
  members.emplace_back("format", text("tavlo displacement field"));
  members.emplace_back("rows", text(r.rows));
  members.emplace_back("cols", text(r.cols));
  json names = json::array(), units = json::object();
  for (const ResultLayer& l : r.layers) {
    names.push_back(l.name);
    units[l.name] = l.unit;
  }
  members.emplace_back("layers", text(names));
  members.emplace_back("units", block(units));
  json convention = json::object();
  for (const auto& [key, value] : r.metadata)
    convention[key] = value;
  members.emplace_back("convention", block(convention));
  json codes = json::object(), counts = json::object();
  for (Status s : kAllStatuses) {
    codes[std::string(statusWord(s))] = statusCode(s);
    counts[std::string(statusWord(s))] = r.counts[s];
  }
  members.emplace_back("status_codes", text(codes));
  members.emplace_back("status_counts", text(counts));

  for (const ResultLayer& l : r.layers) {
    json m = json::array();
    for (std::size_t i = 0; i < r.rows; ++i) {
      json row = json::array();
      for (std::size_t j = 0; j < r.cols; ++j) {
        const std::size_t k = i * r.cols + j;
        if (l.kind == LayerKind::Status)
          row.push_back(statusWord(r.status[k]));
        else
          row.push_back(jsonNumber(l.values[k]));
      }
      m.push_back(std::move(row));
    }
    members.emplace_back(l.name, rows(m));
  }

  json parameters = json::object();
  for (auto& [name, value] : runSettings(info))
    parameters[name] = value;
  members.emplace_back("parameters", block(parameters));
  members.emplace_back("images", text(json{{"first", info.image1}, {"second", info.image2}}));
  // Present only for a run that read damaged images on purpose.
  if (!info.damaged.empty()) {
    json damaged = json::object();
    // Under the names of "images".
    for (auto& [image, what] : info.damaged)
      damaged[image == "im1" ? "first" : image == "im2" ? "second" : image] = what;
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
