// What the analysis extension reports about itself: for people, and as JSON documents.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "libtavlo/analyzer.hpp"

namespace tavlo {

// {"extension": {"path", "required_api"}, "properties": {...}}. Throws AnalysisError when the
// extension fails to report its properties.
nlohmann::ordered_json extensionInfoJson(Analyzer& analyzer);

// The same facts as lines of text: the loader's, then one line per property (entry points one
// per line, the coverage record one line per file, long texts by their first line).
std::string describeExtension(Analyzer& analyzer);

// The extension's coverage record as a document (see coverageJson). Throws IoError when it
// reports none, AnalysisError when it fails to report.
nlohmann::ordered_json extensionCoverage(Analyzer& analyzer);

} // namespace tavlo
