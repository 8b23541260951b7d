// The coverage record the extension reports ("CoverageInfo") as a JSON document, and a
// one-line summary of it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "vy/value.hpp"

namespace tavlo {

// {"files": [{"file", "name", "path", "functions", "blocks", "ifs", "conditions", "mcdc",
// "loops"}, ...]}: files and points in number order, every point list an array (also with one
// element), counts as integers. Throws IoError when the value does not have this layout.
nlohmann::ordered_json coverageJson(vy::View coverageInfo);

// "coverage: Tavlo 30/34, tesqwindowsize32 11/12, ... points hit". A point is hit when any of
// its counts is non-zero.
std::string coverageSummary(const nlohmann::ordered_json& coverage);

} // namespace tavlo
