/*
 * Converts a nested struct value into JSON and condenses that JSON into one line of hit counts.
 * One table, pointKinds, drives both directions: coverageJson copies the fields it names, and
 * coverageSummary reads the counts it names. A missing field or an unexpected class ends the
 * conversion with an IoError through badLayout, so no partial document is returned.
 */
#include "libtavlo/coverage.hpp"

#include <array>
#include <cmath>

#include "libtavlo/errors.hpp"

namespace tavlo {
namespace {

using json = nlohmann::ordered_json;

// One list of points in a file's record. Each name in counts must also be in fields, since the
// summary looks it up with at() in the JSON built from fields.
struct PointKind {
  const char* list;
  std::vector<const char*> fields;
  std::vector<const char*> counts; // the fields that say whether the point was reached
};

const std::array<PointKind, 6>& pointKinds() {
  static const std::array<PointKind, 6> kinds{{
      {"functions", {"name", "start", "end", "entries"}, {"entries"}},
      {"blocks", {"start", "end", "entries"}, {"entries"}},
      {"ifs", {"if", "cond_end", "else", "end", "true", "false"}, {"true", "false"}},
      {"conditions", {"start", "end", "true", "false"}, {"true", "false"}},
      {"mcdc", {"start", "end", "true", "false"}, {"true", "false"}},
      {"loops", {"for", "header_end", "end", "passes", "exits"}, {"passes", "exits"}},
  }};
  return kinds;
}

[[noreturn]] void badLayout(const std::string& what) {
  throw IoError("the extension's coverage record has an unexpected layout", {what});
}

vy::View field(vy::View s, std::size_t k, const char* name) {
  vy::View f = s.field(k, name);
  if (!f)
    badLayout(std::string("field '") + name + "' is missing");
  return f;
}

// Char values become strings. A 1 x 1 double becomes an integer when it is whole, so 3.0 is stored
// as 3 while 2.5 stays a double, as do infinities and NaN.
json scalar(vy::View v, const char* name) {
  if (v.classId() == vy::ClassId::Char)
    return v.text();
  if (v.classId() != vy::ClassId::Double || v.numel() != 1)
    badLayout(std::string("field '") + name + "' is a " + v.describe());
  double d = v.data<double>()[0];
  if (std::isfinite(d) && d == std::floor(d))
    return static_cast<int64_t>(d);
  return d;
}

// The result starts as an array, so an empty list gives [] and a single point still gives an array
// of one.
json structList(vy::View list, const PointKind& kind) {
  if (list.classId() != vy::ClassId::Struct)
    badLayout(std::string("'") + kind.list + "' is a " + list.describe());
  json a = json::array();
  for (std::size_t k = 0; k < list.numel(); ++k) {
    json point = json::object();
    for (const char* f : kind.fields)
      point[f] = scalar(field(list, k, f), f);
    a.push_back(std::move(point));
  }
  return a;
}

} // namespace

json coverageJson(vy::View info) {
  // A null view is tested first, so describe() is called only on a view that holds something.
  if (!info || info.classId() != vy::ClassId::Struct || info.numel() != 1)
    badLayout(info ? "it is a " + info.describe() : "there is none");
  vy::View files = field(info, 0, "files");
  if (files.classId() != vy::ClassId::Struct)
    badLayout("'files' is a " + files.describe());
  json out = json::object();
  out["files"] = json::array();
  for (std::size_t k = 0; k < files.numel(); ++k) {
    json file = json::object();
    file["file"] = scalar(field(files, k, "file"), "file");
    file["name"] = scalar(field(files, k, "name"), "name");
    file["path"] = scalar(field(files, k, "path"), "path");
    for (const PointKind& kind : pointKinds())
      file[kind.list] = structList(field(files, k, kind.list), kind);
    out["files"].push_back(std::move(file));
  }
  return out;
}

std::string coverageSummary(const json& coverage) {
  std::string line = "coverage:";
  std::size_t hitAll = 0, allPoints = 0;
  bool first = true;
  for (const json& file : coverage.at("files")) {
    std::size_t points = 0, hit = 0;
    for (const PointKind& kind : pointKinds())
      for (const json& p : file.at(kind.list)) {
        ++points;
        bool reached = false;
        for (const char* c : kind.counts)
          reached = reached || p.at(c).get<double>() > 0;
        // The bool adds 0 or 1, so a point counts once however many of its counts are set: true =
        // 5 with false = 0 adds 1, and both zero add 0.
        hit += reached;
      }
    line += std::string(first ? " " : ", ") + file.at("name").get<std::string>() + " " +
            std::to_string(hit) + "/" + std::to_string(points);
    hitAll += hit;
    allPoints += points;
    first = false;
  }
  // Still true only when the loop met no file.
  if (first)
    return "coverage: no files registered";
  return line + " points hit (" + std::to_string(hitAll) + "/" + std::to_string(allPoints) +
         " in all)";
}

} // namespace tavlo
