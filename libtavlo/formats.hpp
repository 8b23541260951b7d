// The output formats: one table of names, file extensions and writers.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace tavlo {

enum class Format { Csv, Json, Npy, Vtk, Dat, Png, Svg, Pdf };

struct OutputData;

struct FormatInfo {
  Format format;
  const char* name;      // "csv"
  const char* what;      // "Tecplot ASCII", for the help text
  const char* extension; // ".csv"
  bool plot;             // a picture of the field rather than its numbers
  // The bytes of the output.
  std::string (*render)(const OutputData& data);
};

// Every format, field formats first.
std::span<const FormatInfo> formats();
const FormatInfo& formatInfo(Format f);

// The format named by a file's extension (case-insensitive), if any.
std::optional<Format> formatOfPath(const std::filesystem::path& path);
// The format named by a word such as "csv" or "png" (case-insensitive, a leading dot allowed).
std::optional<Format> formatOfName(const std::string& name);
const char* extensionOf(Format f); // ".csv", ...
// "csv, json, npy, vtk, dat, png, svg, pdf"
std::string formatNames();
// The extensions of the field formats (plot false) or of the picture formats (plot true):
// ".csv, .json, .npy, .vtk or .dat".
std::string formatExtensions(bool plot);
bool isPlotFormat(Format f);

} // namespace tavlo
