/*
 * Fetches the extension's record of properties through an Analyzer and presents it as JSON or as
 * lines of text. The three public functions get the record from propertiesOf, so a runtime error
 * reaches their callers as the library's own error kind. describeExtension walks the properties
 * and picks a helper by name and class, and the helpers append to one shared string. The JSON
 * functions leave the conversion to toJson and coverageJson.
 */
#include "libtavlo/extension_info.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "libtavlo/coverage.hpp"
#include "libtavlo/errors.hpp"
#include "libtavlo/vyjson.hpp"
#include "zelrt/runtime.hpp"

namespace tavlo {
namespace {

// Only zelrt::Error is translated; other exceptions pass through unchanged.
vy::Value propertiesOf(Analyzer& analyzer) {
  try {
    return analyzer.properties();
  } catch (const zelrt::Error& e) {
    throw toAnalysisError(e);
  }
}

// Formats twice: once to learn the length, once to write. The attribute has the compiler check the
// arguments against the format. No argument may point into out, because resize can move its buffer
// before the second pass reads it.
[[gnu::format(printf, 2, 3)]] void appendf(std::string& out, const char* format, ...) {
  std::va_list args, again;
  va_start(args, format);
  // The first vsnprintf uses up args, so the second needs a copy taken beforehand.
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n > 0) {
    std::size_t at = out.size();
    // vsnprintf also writes a terminating zero, so 5 characters need 6 bytes; the last resize
    // drops the zero again. An empty result or a formatting error leaves out as it was.
    out.resize(at + static_cast<std::size_t>(n) + 1);
    std::vsnprintf(out.data() + at, static_cast<std::size_t>(n) + 1, format, again);
    out.resize(at + static_cast<std::size_t>(n));
  }
  va_end(again);
}

// Reads element 0 only; the caller has made sure that the struct has exactly one element.
void describeEntryPoints(std::string& out, const std::string& name, vy::View v) {
  appendf(out, "%s:\n", name.c_str());
  for (const std::string& f : v.fieldNames()) {
    vy::View e = v.field(0, f);
    std::string shown = !e ? "(not set)" : toJson(e).dump();
    if (e && e.numel() > 1 && e.classId() != vy::ClassId::Char)
      shown = e.describe() + " " + shown;
    appendf(out, "  %s: %s\n", f.c_str(), shown.c_str());
  }
}

void describeCoverage(std::string& out, const std::string& name, vy::View v) {
  nlohmann::ordered_json cov;
  // A value that coverageJson refuses with an IoError is shown as a one-line description, so it
  // does not cost the user the rest of the report.
  try {
    cov = coverageJson(v);
  } catch (const IoError&) {
    appendf(out, "%s: %s\n", name.c_str(), v.describe().c_str());
    return;
  }
  appendf(out, "%s: %zu files registered\n", name.c_str(), cov["files"].size());
  for (auto& file : cov["files"]) {
    appendf(out, "  %s (file %s): ", file["name"].get<std::string>().c_str(),
            file["file"].dump().c_str());
    bool first = true;
    // These are keys of coverageJson's document as well as the words printed. A key absent from a
    // file would print as 0, since operator[] adds a null there and a null has size 0.
    for (const char* kind : {"functions", "blocks", "ifs", "conditions", "mcdc", "loops"}) {
      appendf(out, "%s%zu %s", first ? "" : ", ", file[kind].size(), kind);
      first = false;
    }
    out += "\n";
  }
  if (cov["files"].empty())
    out += "  (registered on the first analysis call of a process)\n";
}

// Long texts (the resolved-functions list) are summarized by their first line.
void describeText(std::string& out, const std::string& name, vy::View v) {
  std::string text = v.text();
  // A closing newline starts no further line: "a\nb\nc" and "a\nb\nc\n" hold 2 and 3 newlines, and
  // both report 2 more lines. A single line that ends in a newline takes the second branch.
  std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  std::size_t eol = text.find('\n');
  if (eol != std::string::npos && eol + 1 < text.size())
    appendf(out, "%s: %s (and %zu more lines)\n", name.c_str(), text.substr(0, eol).c_str(),
            lines - (text.back() == '\n' ? 1 : 0));
  else
    appendf(out, "%s: %s\n", name.c_str(), text.c_str());
}

} // namespace

nlohmann::ordered_json extensionInfoJson(Analyzer& analyzer) {
  vy::Value props = propertiesOf(analyzer);
  nlohmann::ordered_json out;
  out["extension"]["path"] = analyzer.path();
  // Two plain numbers in braces become a JSON array, [version, release]; an object would need
  // pairs that begin with a string.
  out["extension"]["required_api"] = {analyzer.requiredVersion(), analyzer.requiredRelease()};
  out["properties"] = toJson(props);
  return out;
}

std::string describeExtension(Analyzer& analyzer) {
  vy::Value props = propertiesOf(analyzer);
  std::string out;
  appendf(out, "extension: %s\n", analyzer.path().c_str());
  appendf(out, "required interface: version %u (0x%X), release %u (0x%08X)\n",
          analyzer.requiredVersion(), analyzer.requiredVersion(), analyzer.requiredRelease(),
          analyzer.requiredRelease());
  // Only a struct of one element is listed property by property; anything else gets a single line.
  if (!props || props.classId() != vy::ClassId::Struct || props.numel() != 1) {
    appendf(out, "properties: %s\n", props ? props.describe().c_str() : "none");
    return out;
  }
  for (const std::string& name : props.fieldNames()) {
    vy::View v = props.field(0, name);
    // The order of the tests matters: an unset value must be caught before its class is asked for,
    // and the two names come before the general classes to get their own layout. An EntryPoints
    // that is not a one-element struct falls through to the general branches, while
    // describeCoverage has its own fallback.
    if (!v) {
      appendf(out, "%s: (not set)\n", name.c_str());
    } else if (name == "EntryPoints" && v.classId() == vy::ClassId::Struct && v.numel() == 1) {
      describeEntryPoints(out, name, v);
    } else if (name == "CoverageInfo") {
      describeCoverage(out, name, v);
    } else if (v.classId() == vy::ClassId::Char) {
      describeText(out, name, v);
    } else if (v.classId() == vy::ClassId::Struct) {
      std::string fields;
      for (const std::string& f : v.fieldNames())
        fields += (fields.empty() ? "" : ", ") + f;
      appendf(out, "%s: %s with fields %s\n", name.c_str(), v.describe().c_str(),
              fields.empty() ? "(none)" : fields.c_str());
    } else {
      appendf(out, "%s: %s\n", name.c_str(), v.describe().c_str());
    }
  }
  return out;
}

nlohmann::ordered_json extensionCoverage(Analyzer& analyzer) {
  vy::Value props = propertiesOf(analyzer);
  // An absent record or one that is not a struct is an error here, where describeExtension prints
  // a line instead. An IoError from coverageJson goes straight to the caller.
  if (!props || props.classId() != vy::ClassId::Struct)
    throw IoError("the extension reported no properties record");
  return coverageJson(props.field(0, "CoverageInfo"));
}

} // namespace tavlo
