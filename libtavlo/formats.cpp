/*
 * Keeps the table that ties each Format to its names, extension and render function. formatInfo
 * indexes it by enumerator value, while the name and path lookups search it by text. The render
 * functions share one signature, so each adapter picks from OutputData what its renderer needs.
 */
#include "libtavlo/formats.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "libtavlo/outputs.hpp"
#include "libtavlo/plot.hpp"
#include "libtavlo/writers.hpp"

namespace tavlo {
namespace {

std::string fieldCsv(const OutputData& d) {
  return renderCsv(d.results, d.info);
}
std::string fieldJson(const OutputData& d) {
  return renderJson(d.results, d.info);
}
std::string fieldNpy(const OutputData& d) {
  return renderNpy(d.results);
}
std::string fieldVtk(const OutputData& d) {
  return renderVtk(d.results);
}
std::string fieldTecplot(const OutputData& d) {
  return renderTecplotField(d.results, d.info);
}
template <Format F> std::string picture(const OutputData& d) {
  PlotOptions o = d.plot;
  // The crop position is 1-based and the plot offsets are 0-based: a crop at row 101 gives
  // rowOffset 100.
  if (d.info.crop.enabled) {
    o.rowOffset = d.info.crop.row - 1;
    o.colOffset = d.info.crop.col - 1;
  }
  return renderPlot(d.image1, d.results,
                    d.info.title.empty() ? plotTitle(d.info.image1, d.info.image2) : d.info.title,
                    F, o);
}

// In the order of the enumeration, so that a format indexes its own row.
constexpr std::array<FormatInfo, 8> kFormats{{
    {Format::Csv, "csv", "comma-separated table", ".csv", false, fieldCsv},
    {Format::Json, "json", "JSON document", ".json", false, fieldJson},
    {Format::Npy, "npy", "numpy array", ".npy", false, fieldNpy},
    {Format::Vtk, "vtk", "legacy VTK", ".vtk", false, fieldVtk},
    {Format::Dat, "dat", "Tecplot ASCII", ".dat", false, fieldTecplot},
    {Format::Png, "png", "picture", ".png", true, picture<Format::Png>},
    {Format::Svg, "svg", "picture", ".svg", true, picture<Format::Svg>},
    {Format::Pdf, "pdf", "picture", ".pdf", true, picture<Format::Pdf>},
}};

constexpr bool inEnumerationOrder() {
  for (std::size_t k = 0; k < kFormats.size(); ++k)
    if (static_cast<std::size_t>(kFormats[k].format) != k)
      return false;
  return true;
}
// A row out of place stops the build here, since formatInfo would otherwise return another
// format's entry.
static_assert(inEnumerationOrder());

} // namespace

std::span<const FormatInfo> formats() {
  return kFormats;
}

// There is no range check, so f must be one of the eight enumerators.
const FormatInfo& formatInfo(Format f) {
  return kFormats[static_cast<std::size_t>(f)];
}

// One leading dot is dropped after lowering the case, so .CSV and csv both find the csv row; an
// empty or unknown name gives nullopt.
std::optional<Format> formatOfName(const std::string& name) {
  std::string n = name;
  std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return std::tolower(c); });
  if (!n.empty() && n[0] == '.')
    n.erase(0, 1);
  for (const FormatInfo& f : kFormats)
    if (n == f.name)
      return f.format;
  return std::nullopt;
}

std::optional<Format> formatOfPath(const std::filesystem::path& path) {
  std::string e = path.extension().string();
  // A file called just .csv has no extension either, because its leading dot starts a hidden name.
  if (e.empty())
    return std::nullopt;
  return formatOfName(e);
}

const char* extensionOf(Format f) {
  return formatInfo(f).extension;
}

std::string formatNames() {
  std::string out;
  for (const FormatInfo& f : kFormats)
    out += (out.empty() ? "" : ", ") + std::string(f.name);
  return out;
}

std::string formatExtensions(bool plot) {
  std::vector<std::string> e;
  for (const FormatInfo& f : kFormats)
    if (f.plot == plot)
      e.push_back(f.extension);
  std::string out;
  // The last of several extensions is joined with "or", the others with commas: the picture
  // formats give .png, .svg or .pdf.
  for (std::size_t k = 0; k < e.size(); ++k)
    out += (k == 0 ? "" : k + 1 == e.size() ? " or " : ", ") + e[k];
  return out;
}

bool isPlotFormat(Format f) {
  return formatInfo(f).plot;
}

} // namespace tavlo
